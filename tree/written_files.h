#pragma once
// Files written and handed over to be put on the disk while copying goes on; they
// are taken back in the order they were handed over, each with its outcome.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tree {

class WrittenFiles {
 public:
  WrittenFiles() = default;
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;
  virtual ~WrittenFiles() = default;

  // Hands over a written file of `bytes` bytes; the descriptor belongs to the queue
  // from now on. newFolders: the folders (relative paths, parents first) made for
  // it since the last file was handed over; their entries must reach the disk too.
  virtual void push(int fd, const std::string& path, uint64_t bytes, std::vector<std::string> newFolders) = 0;
  // Files handed over and not taken back yet.
  virtual size_t size() const = 0;
  // Whether the oldest of them is synced and closed.
  virtual bool oldestDone() const = 0;
  // Waits until the oldest file is synced and closed and takes it back: its path,
  // and 0 when it reached the disk, else the error number of the sync or the close.
  // What a sync threw on its thread is thrown here, once the file is taken back.
  virtual int takeOldest(std::string& path) = 0;
};

}  // namespace tree
