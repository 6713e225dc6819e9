#include "tree/sync_queue.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tree {

SyncQueue::SyncQueue(Sync sync, size_t batchFiles, size_t threads)
    : sync_(std::move(sync)), batchFiles_(batchFiles == 0 ? 1 : batchFiles), threadCount_(threads == 0 ? 1 : threads) {}

SyncQueue::~SyncQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // Nobody is left to hear how they end; their data stays for the system to write.
  for (size_t i = started_; i < files_.size(); ++i) close(files_[i].fd);
}

void SyncQueue::push(int fd, const std::string& path, uint64_t, std::vector<std::string>) {
  if (threads_.empty()) {
    for (size_t i = 0; i < threadCount_; ++i) threads_.emplace_back(&SyncQueue::run, this);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back(File{fd, path, false, 0, nullptr});
  // The threads sleep until a batch is full: waking them for every file would cost
  // more than the copying between two files.
  const size_t waiting = files_.size() - started_;
  if (waiting == batchFiles_) {
    work_.notify_all();
  } else if (draining_) {
    work_.notify_one();
  }
}

size_t SyncQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.size();
}

bool SyncQueue::oldestDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !files_.empty() && files_.front().done;
}

int SyncQueue::takeOldest(std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (files_.empty()) return 0;
  if (!files_.front().done) {
    // The batch need not fill up first: someone waits for it.
    someoneWaits_ = true;
    work_.notify_all();
    done_.wait(lock, [this] { return files_.front().done; });
    someoneWaits_ = false;
  }
  path = std::move(files_.front().path);
  const int error = files_.front().error;
  const std::exception_ptr thrown = files_.front().thrown;
  files_.pop_front();
  --started_;
  if (thrown) std::rethrow_exception(thrown);
  return error;
}

bool SyncQueue::hasWork() {
  const size_t waiting = files_.size() - started_;
  if (waiting == 0) {
    draining_ = false;
    return false;
  }
  if (waiting >= batchFiles_ || someoneWaits_) draining_ = true;
  return draining_;
}

void SyncQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || hasWork(); });
    if (stop_) return;
    // Only this thread touches a file taken up until it is done, and a file is
    // never taken back before; other files come and go around it.
    File& file = files_[started_++];
    lock.unlock();
    int error = 0;
    std::exception_ptr thrown;
    // Nothing may leave the thread: whoever takes the file back hears of it.
    try {
      error = sync_(file.fd, file.path);
    } catch (...) {
      thrown = std::current_exception();
    }
    // close is not retried: on Linux the descriptor is gone even after EINTR.
    if (close(file.fd) != 0 && error == 0) error = errno;
    lock.lock();
    file.error = error;
    file.thrown = thrown;
    file.done = true;
    if (someoneWaits_) done_.notify_one();
  }
}

}  // namespace tree
