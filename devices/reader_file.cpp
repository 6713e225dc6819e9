/*
 * Gives random access to image files and devices, with one descriptor per object and separate
 * classes for reading and writing. Both classes open through openRandomAccess, and a new
 * descriptor replaces the old one only once it has passed every check. Reads are bounded by the
 * size taken at open, writes by the largest file position. Failures return false and leave a line
 * in the debug log; write and flush also leave the reason in errno.
 */
#include "devices/reader_file.h"

#include "foundation/debug_log.h"
#include "platform/fd_io.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dt {
namespace {

constexpr uint64_t kMaxFilePosition = INT64_MAX;

static_assert(sizeof(off_t) == 8, "image files need 64-bit file positions");
static_assert(sizeof(size_t) == 8, "a read length must fit a system call's length");

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Opens without waiting (a named pipe would block the open until a peer came),
// then keeps only what can be read at any offset: files and devices. Returns the
// descriptor, or -1 with errno set.
int openRandomAccess(const std::string& path, int flags, int mode) {
  const int fd = ::g_open(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0)
    error = errno;
  else if (S_ISDIR(info.st_mode))
    error = EISDIR;
  else if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
    error = ESPIPE;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  // The close may change errno, so the reason is kept in a local and put back afterwards.
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

ReaderFile::~ReaderFile() { closeQuietly(fd_); }

bool ReaderFile::open(const std::string& path) {
  openError_.clear();
  const int fd = openRandomAccess(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    openError_ = g_strerror(errno);
    *debugLog << "ReaderFile(31): " << path << ' ' << openError_ << '\n';
    return false;
  }
  // Seeking to the end also gives the length of a block device, for which fstat reports a size of
  // 0.
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    openError_ = g_strerror(errno);
    *debugLog << "ReaderFile(36): " << path << ' ' << openError_ << '\n';
    ::close(fd);
    return false;
  }
  closeQuietly(fd_);
  fd_ = fd;
  setSize(static_cast<uint64_t>(end));
  return true;
}

bool ReaderFile::read(uint64_t offset, void* buffer, uint64_t length) {
  // Bytes beyond the end would come back short; say how many were there.
  if (!rangeFits(offset, length, size())) {
    // With a size of 1000, a read of 200 bytes at 900 logs 100; at 1200 it logs 0, where the bare
    // subtraction would wrap around.
    const uint64_t available = offset < size() ? size() - offset : 0;
    *debugLog << "ReaderFile(54): " << offset << ' ' << length << ' ' << available << " end of file\n";
    return false;
  }
  if (length == 0) return true;
  if (!platform::preadAll(fd_, buffer, static_cast<size_t>(length), offset)) {
    *debugLog << "ReaderFile(54): " << offset << ' ' << length << " -1 " << g_strerror(errno) << '\n';
    return false;
  }
  return true;
}

WriterFile::~WriterFile() { closeQuietly(fd_); }

bool WriterFile::open(const std::string& path) {
  openError_.clear();
  // A named pipe without a reader already fails in the open itself with ENXIO, because of
  // O_NONBLOCK.
  const int fd = openRandomAccess(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    openError_ = g_strerror(errno);
    *debugLog << "WriterFile(30): " << path << ' ' << openError_ << '\n';
    return false;
  }
  closeQuietly(fd_);
  fd_ = fd;
  return true;
}

bool WriterFile::write(uint64_t offset, const void* data, uint64_t length) {
  if (!rangeFits(offset, length, kMaxFilePosition)) {
    *debugLog << "WriterFile(42): " << offset << '\n';
    errno = EFBIG;
    return false;
  }
  if (length == 0) return true;
  // Cleared first, so that an error left by an earlier call is not taken for the reason this write
  // stopped.
  errno = 0;
  if (!platform::pwriteAll(fd_, data, static_cast<size_t>(length), offset)) {
    // A write that stops without an error is a full disk in effect.
    const int error = errno != 0 ? errno : ENOSPC;
    *debugLog << "WriterFile(47): " << offset << ' ' << length << " -1 " << g_strerror(error) << '\n';
    // Logging may overwrite errno, so it is set last for the caller.
    errno = error;
    return false;
  }
  return true;
}

bool WriterFile::flush() {
  if (fd_ < 0) return true;
  // Special files that cannot be synchronised (EINVAL) have nothing to flush.
  if (fsync(fd_) != 0 && errno != EINVAL) {
    const int error = errno;
    *debugLog << "WriterFile(60): " << g_strerror(error) << '\n';
    errno = error;
    return false;
  }
  return true;
}

bool WriterFile::close() {
  if (fd_ < 0) return true;
  bool ok = flush();
  const int fd = fd_;
  // Forgotten before the close, whatever its result: a second close of the same number, here or in
  // the destructor, could hit a descriptor opened since.
  fd_ = -1;
  if (::close(fd) != 0) {
    *debugLog << "WriterFile(64): " << g_strerror(errno) << '\n';
    ok = false;
  }
  return ok;
}

}  // namespace dt
