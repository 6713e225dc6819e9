#include "tree/sync_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A descriptor the queue may close: a copy of one to /dev/null.
int freshDescriptor() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The results come back in the order the files were handed over, each with its
// own error, though the threads finish them in another order.
TEST(SyncQueueTest, ResultsComeBackInOrderWhateverFinishesFirst) {
  std::promise<void> lastSynced;
  std::shared_future<void> lastDone = lastSynced.get_future().share();
  std::mutex mutex;
  std::vector<std::string> order;
  tree::SyncQueue queue(
      [&](int, const std::string& path) {
        // The first file is held until the last one is synced.
        if (path == "a") lastDone.wait();
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(path);
        if (path == "d") lastSynced.set_value();
        return path == "b" ? EIO : 0;
      },
      4, 3);
  for (const char* path : {"a", "b", "c", "d"}) queue.push(freshDescriptor(), path);
  EXPECT_EQ(queue.size(), 4u);

  std::vector<std::string> paths;
  std::vector<int> errors;
  while (queue.size() != 0) {
    std::string path;
    errors.push_back(queue.takeOldest(path));
    paths.push_back(path);
  }
  EXPECT_EQ(paths, std::vector<std::string>({"a", "b", "c", "d"}));
  EXPECT_EQ(errors, std::vector<int>({0, EIO, 0, 0}));
  // "a" was synced after "d".
  EXPECT_GT(std::find(order.begin(), order.end(), "a"), std::find(order.begin(), order.end(), "d"));
  EXPECT_FALSE(queue.oldestDone());
}

// Waiting for the oldest file does not wait for a batch to fill up.
TEST(SyncQueueTest, SomeoneWaitingSyncsALoneFile) {
  std::vector<std::string> synced;
  tree::SyncQueue queue(
      [&](int, const std::string& path) {
        synced.push_back(path);
        return 0;
      },
      32, 1);
  const int fd = freshDescriptor();
  queue.push(fd, "lone");
  std::string path;
  EXPECT_EQ(queue.takeOldest(path), 0);
  EXPECT_EQ(path, "lone");
  EXPECT_EQ(synced, std::vector<std::string>({"lone"}));
  EXPECT_FALSE(isOpen(fd));
}

// A full batch is synced though nobody waits for it.
TEST(SyncQueueTest, AFullBatchIsSyncedWithoutAnyoneWaiting) {
  std::promise<void> allSynced;
  std::future<void> synced = allSynced.get_future();
  std::mutex mutex;
  size_t count = 0;
  tree::SyncQueue queue(
      [&](int, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        if (++count == 3) allSynced.set_value();
        return 0;
      },
      3, 2);
  for (const char* path : {"p", "q", "r"}) queue.push(freshDescriptor(), path);
  // Only a watchdog: the batch is synced at once, or never without this.
  ASSERT_EQ(synced.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::string path;
  while (queue.size() != 0) EXPECT_EQ(queue.takeOldest(path), 0);
}

// Files nobody waits for, short of a batch, are closed unsynced when the queue goes.
TEST(SyncQueueTest, FilesLeftAreClosedWithoutTheirSync) {
  std::vector<std::string> synced;
  std::vector<int> fds;
  {
    tree::SyncQueue queue(
        [&](int, const std::string& path) {
          synced.push_back(path);
          return 0;
        },
        3, 2);
    for (const char* path : {"x", "y"}) {
      fds.push_back(freshDescriptor());
      queue.push(fds.back(), path);
    }
  }
  EXPECT_TRUE(synced.empty());
  for (int fd : fds) EXPECT_FALSE(isOpen(fd)) << fd;
}

// What a sync throws on the queue's thread is thrown to whoever takes that file
// back, with the file closed; the files after it go on as ever.
TEST(SyncQueueTest, ASyncThatThrowsThrowsToWhoTakesTheFileBack) {
  tree::SyncQueue queue(
      [](int, const std::string& path) -> int {
        if (path == "bad") throw std::runtime_error("sync of " + path);
        return 0;
      },
      1, 2);
  // Both are open before either is handed over, so neither number is reused.
  const int bad = freshDescriptor();
  const int good = freshDescriptor();
  queue.push(bad, "bad");
  queue.push(good, "good");
  std::string path;
  try {
    queue.takeOldest(path);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "sync of bad");
  }
  EXPECT_EQ(path, "bad");
  EXPECT_FALSE(isOpen(bad));
  EXPECT_EQ(queue.takeOldest(path), 0);
  EXPECT_EQ(path, "good");
  EXPECT_FALSE(isOpen(good));
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
