#pragma once
// Syncs each file on its own and closes it, on threads of their own, so that copying
// goes on while the disk catches up; for destinations where one sync of the whole file
// system cannot be trusted (see batch_sync_queue.h). The results are taken back in
// the order the files were handed over. The threads wait until a batch of files is
// waiting, or someone waits for the oldest: the first sync of a batch commits the
// journal for every file in it, and the others then cost no commit of their own. A
// commit for every file would also hold up the copying, whose every new file must
// join the journal.
#include "tree/written_files.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tree {

class SyncQueue : public WrittenFiles {
 public:
  // Puts the file on the disk: 0, or the error number. Called on the queue's threads.
  using Sync = std::function<int(int fd, const std::string& path)>;

  SyncQueue(Sync sync, size_t batchFiles, size_t threads);
  // Waits for the sync running now; the files not synced yet are closed without it.
  ~SyncQueue() override;
  SyncQueue(const SyncQueue&) = delete;
  SyncQueue& operator=(const SyncQueue&) = delete;

  // The folders are left alone: each file's own sync puts its entry on the disk.
  void push(int fd, const std::string& path, uint64_t bytes = 0, std::vector<std::string> newFolders = {}) override;
  size_t size() const override;
  bool oldestDone() const override;
  int takeOldest(std::string& path) override;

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
