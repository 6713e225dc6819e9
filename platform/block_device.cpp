#include "platform/block_device.h"

#include "platform/fd_io.h"

#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

BlockDevice::~BlockDevice() { close(); }

bool BlockDevice::open(const std::string& path, bool forWriting) {
  const int flags = forWriting ? (O_RDWR | O_EXCL | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  if (!S_ISBLK(info.st_mode) && !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : ENOTBLK;
    return false;
  }
  close();
  fd_ = fd;
  isBlock_ = S_ISBLK(info.st_mode);
  device_ = isBlock_ ? info.st_rdev : 0;
  return true;
}

bool BlockDevice::close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close reports an error: never retry.
  const int result = ::close(fd_);
  fd_ = -1;
  isBlock_ = false;
  device_ = 0;
  return result == 0 || errno == EINTR;
}

void BlockDevice::swap(BlockDevice& other) {
  std::swap(fd_, other.fd_);
  std::swap(isBlock_, other.isBlock_);
  std::swap(device_, other.device_);
}

bool BlockDevice::querySize(uint64_t& size, uint64_t& sectorSize) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!isBlock_) {
    struct stat info;
    if (fstat(fd_, &info) != 0) return false;
    size = static_cast<uint64_t>(info.st_size);
    sectorSize = 512;
    return true;
  }
  uint64_t bytes = 0;
  int logicalSector = 0;
  if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return false;
  if (ioctl(fd_, BLKSSZGET, &logicalSector) != 0) return false;
  if (logicalSector <= 0) {
    errno = EINVAL;
    return false;
  }
  size = bytes;
  sectorSize = static_cast<uint64_t>(logicalSector);
  return true;
}

bool BlockDevice::readAt(uint64_t offset, void* buffer, size_t length) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return preadAll(fd_, buffer, length, offset);
}

bool BlockDevice::writeAt(uint64_t offset, const void* data, size_t length) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  errno = 0;
  if (!pwriteAll(fd_, data, length, offset)) {
    if (errno == 0) errno = ENOSPC;  // the device took no more bytes
    return false;
  }
  return true;
}

bool BlockDevice::sync() const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int result;
  do {
    result = fsync(fd_);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool BlockDevice::rereadPartitionTable() const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!isBlock_) {
    errno = ENOTBLK;
    return false;
  }
  return ioctl(fd_, BLKRRPART) == 0;
}

std::string systemErrorText() { return g_strerror(errno); }

}  // namespace platform
