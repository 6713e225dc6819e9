#pragma once
// Syncs and closes written files on threads of their own, so that copying goes on
// while the disk catches up; the results are taken back in the order the files
// were handed over. The threads wait until a batch of files is waiting, or someone
// waits for the oldest: the first sync of a batch commits the journal for every
// file in it, and the others then cost no commit of their own. A commit for every
// file would also hold up the copying, whose every new file must join the journal.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tree {

class SyncQueue {
 public:
  // Puts the file on the disk: 0, or the error number. Called on the queue's threads.
  using Sync = std::function<int(int fd, const std::string& path)>;

  SyncQueue(Sync sync, size_t batchFiles, size_t threads);
  // Waits for the sync running now; the files not synced yet are closed without it.
  ~SyncQueue();
  SyncQueue(const SyncQueue&) = delete;
  SyncQueue& operator=(const SyncQueue&) = delete;

  // Hands over a written file; the descriptor belongs to the queue from now on.
  void push(int fd, const std::string& path);
  // Files handed over and not taken back yet.
  size_t size() const;
  // Whether the oldest of them is synced and closed.
  bool oldestDone() const;
  // Waits until the oldest file is synced and closed and takes it back: its path,
  // and 0 when it reached the disk, else the error number of the sync or the close.
  // What the sync threw on its thread is thrown here, once the file is taken back.
  int takeOldest(std::string& path);

 private:
  struct File {
    int fd;
    std::string path;
    bool done = false;
    int error = 0;
    std::exception_ptr thrown;
  };

  // Whether a thread should take up the next file: a batch is full, someone waits,
  // or the threads are still draining the last batch. Called with the lock held.
  bool hasWork();
  void run();

  Sync sync_;
  size_t batchFiles_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // for the threads
  std::condition_variable done_;  // for the one who waits for the oldest file
  std::deque<File> files_;
  size_t started_ = 0;  // the files at the front that the threads took up
  bool someoneWaits_ = false;
  bool draining_ = false;
  bool stop_ = false;
  size_t threadCount_;
  std::vector<std::thread> threads_;  // started with the first file
};

}  // namespace tree
