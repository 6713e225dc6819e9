#pragma once
// Puts written files on the disk a batch at a time: one syncfs of the destination's
// file system makes every file of a batch durable at once, where an fsync of each
// would wait for the disk once per file. A batch closes after limits.files files,
// limits.bytes bytes or limits.age after its first file, whichever comes first, or
// as soon as someone waits for one of its files; copying goes on into the next batch
// while it syncs. When syncfs fails, or cannot be trusted to report write errors,
// each file of the batch is synced on its own, so only the files whose own sync
// fails fail. The folders made for a batch are synced once, at its end.
#include "tree/destination_sync.h"
#include "tree/written_files.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tree {

class BatchSyncQueue : public WrittenFiles {
 public:
  // root: the folder the paths are relative to, with its separator at its end.
  BatchSyncQueue(std::string root, Durability durability);
  // Waits for the batch syncing now; the files not synced yet are closed without it.
  ~BatchSyncQueue() override;

  void push(int fd, const std::string& path, uint64_t bytes, std::vector<std::string> newFolders) override;
  size_t size() const override;
  bool oldestDone() const override;
  int takeOldest(std::string& path) override;

  // The most files a batch holds: limits.files, fewer when the descriptors the
  // process may open cannot hold two batches (one syncing, one filling).
  size_t batchFiles() const { return durability_.limits.files; }

  // Descriptors kept for everything else the program opens.
  static constexpr size_t kSpareDescriptors = 256;

 private:
  struct File {
    int fd;
    std::string path;
    dev_t device;
    bool done;
    int error;
    std::exception_ptr thrown;
  };
  struct Batch {
    uint64_t end;  // the number of the file after its last one
    std::vector<std::string> folders;
  };

  // Closes the batch filling now. Called with the lock held.
  void closeOpenBatch();
  uint64_t openFiles() const { return taken_ + files_.size() - closed_; }
  void run();
  // Syncs and closes the batch's files and syncs its folders; on the queue's thread,
  // without the lock: nobody else touches these files until they are done.
  void syncBatch(const std::vector<File*>& files, const std::vector<std::string>& folders);
  bool trusted(dev_t device, int fd);
  int syncFolder(const std::string& folder, std::exception_ptr& thrown);

  std::string root_;
  Durability durability_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // for the thread
  std::condition_variable done_;  // for the one who waits for the oldest file
  std::deque<File> files_;
  uint64_t taken_ = 0;     // files taken back: the number of files_.front()
  uint64_t closed_ = 0;    // the number of the file after the closed batches
  uint64_t started_ = 0;   // the number of the file after those the thread took up
  std::deque<Batch> batches_;  // closed, waiting for the thread
  uint64_t openBytes_ = 0;
  std::vector<std::string> openFolders_;
  std::chrono::steady_clock::time_point openSince_;
  std::exception_ptr broken_;  // what stopped the thread, for every file left
  bool stop_ = false;
  std::map<dev_t, bool> trusted_;  // the thread's own
  std::thread thread_;
};

}  // namespace tree
