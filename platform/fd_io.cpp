/*
 * Repeats write, pread or pwrite until the whole length has moved, advancing the pointer and
 * shrinking the remainder by what each call transferred. A call interrupted by a signal is
 * repeated with nothing advanced, and a zero length succeeds without a system call.
 */
#include "platform/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

bool writeAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool preadAll(int fd, void* data, size_t length, uint64_t offset) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // pread reports the end of the file as 0 and leaves errno alone, so EIO is set to give the
      // caller a reason.
      errno = EIO;
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool pwriteAll(int fd, const void* data, size_t length, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
