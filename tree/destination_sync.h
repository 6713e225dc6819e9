#pragma once
// How written files are put on the disk: one fsync per file, or one syncfs for the
// whole file system and a batch of files at once. Tests stand in a destination whose
// syncs fail on demand.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tree {

// Puts one file or folder on the disk: 0, or the error number. path is relative to
// the destination's root (messages and tests only).
using FileSync = std::function<int(int fd, const std::string& path)>;
// Puts everything written to the file system holding fd on the disk: 0, or the
// error number.
using FileSystemSync = std::function<int(int fd)>;

int fsyncFile(int fd, const std::string& path);
int syncFileSystem(int fd);

// When a batch of files is closed and synced: whichever limit comes first.
struct BatchLimits {
  size_t files = 1000;
  uint64_t bytes = uint64_t(64) << 20;
  std::chrono::milliseconds age{250};
};

struct Durability {
  FileSync fsync = fsyncFile;
  // Empty: every file is synced on its own.
  FileSystemSync syncfs = syncFileSystem;
  BatchLimits limits;
};

// Whether syncfs on a file system of this type (statfs f_type) reports the write
// errors met while it writes back. FUSE and network file systems may drop them, or
// see them only when each file is synced or closed.
bool syncfsReportsWriteErrors(long fileSystemType);
// The same for the file system holding fd; false when it cannot be told.
bool syncfsReportsWriteErrorsFor(int fd);

}  // namespace tree
