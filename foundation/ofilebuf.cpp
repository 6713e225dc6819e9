#include "foundation/ofilebuf.h"

#include "foundation/debug_log.h"
#include "platform/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

ofilebuf::~ofilebuf() { close(); }

bool ofilebuf::open(const char* path) { return openWith(path, O_TRUNC); }

bool ofilebuf::openNew(const char* path) { return openWith(path, O_EXCL); }

bool ofilebuf::openWith(const char* path, int flags) {
  close();
  failed_ = false;
  error_ = 0;
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    noteError(errno);
    *debugLog << "filebuf(27): " << path << " " << g_strerror(errno) << '\n';
    // Whatever is written now is lost, so the stream must not look good.
    failed_ = true;
    return false;
  }
  fd_ = fd;
  return true;
}

void ofilebuf::noteError(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool ofilebuf::flush() {
  if (used_ > 0 && fd_ >= 0 && !failed_) {
    errno = 0;
    if (!platform::writeAll(fd_, buffer_, used_)) {
      const int error = errno != 0 ? errno : EIO;  // a write of 0 bytes sets no errno
      *debugLog << "filebuf(69): " << g_strerror(error) << '\n';
      noteError(error);
      failed_ = true;
    }
  }
  // Bytes with no file to go to, or of a failed write, are dropped.
  used_ = 0;
  return !failed_;
}

bool ofilebuf::close() {
  bool ok = flush();
  if (fd_ >= 0) {
    // Devices and pipes cannot be synced (EINVAL); that is no loss of data.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      noteError(errno);
      *debugLog << "filebuf(75): " << g_strerror(errno) << '\n';
      ok = false;
    }
    // The descriptor is released even when close reports an error; never retry it.
    if (::close(fd_) != 0) {
      noteError(errno);
      *debugLog << "filebuf(81): " << g_strerror(errno) << '\n';
      ok = false;
    }
    fd_ = -1;
  }
  failed_ = false;
  return ok;
}

std::streamsize ofilebuf::xsputn(const char* data, std::streamsize count) {
  if (failed_) return 0;
  std::streamsize copied = 0;
  std::streamsize written = 0;  // bytes of this call known to be in the file
  while (copied < count) {
    const std::streamsize piece =
        std::min<std::streamsize>(kBufferSize - used_, count - copied);
    std::memcpy(buffer_ + used_, data + copied, static_cast<size_t>(piece));
    used_ += static_cast<uint32_t>(piece);
    copied += piece;
    if (used_ == kBufferSize) {
      // Fewer than asked tells the stream to set badbit.
      if (!flush()) return written;
      written = copied;
    }
  }
  return count;
}

ofilebuf::int_type ofilebuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}
