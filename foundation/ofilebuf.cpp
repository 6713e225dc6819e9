#include "foundation/ofilebuf.h"

#include "foundation/debug_log.h"
#include "foundation/new_file.h"
#include "platform/fd_io.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

ofilebuf::~ofilebuf() { close(); }

namespace {

// The files open now, by writer; read only after a crash. Writers may live on
// worker threads, and a writer may close after static destruction began.
std::mutex openFilesLock;
std::map<const ofilebuf*, std::string>& openFiles() {
  static auto* files = new std::map<const ofilebuf*, std::string>;
  return *files;
}

// An existing character device is opened as it is: it holds nothing to empty.
int openExistingDevice(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

}  // namespace

bool ofilebuf::open(const char* path) {
  close();
  int fd = createNewFile(path);
  if (fd < 0 && errno == EEXIST) fd = openExistingDevice(path);
  return adopt(path, fd);
}

bool ofilebuf::openNew(const char* path) {
  close();
  return adopt(path, createNewFile(path));
}

bool ofilebuf::openUnique(std::string& path) {
  close();
  const int fd = createUniqueFile(path);
  return adopt(path.c_str(), fd);
}

bool ofilebuf::adopt(const char* path, int fd) {
  failed_ = false;
  error_ = 0;
  if (fd < 0) {
    error_ = errno;
    *debugLog << "filebuf(27): " << path << " " << g_strerror(error_) << '\n';
    // Whatever is written now is lost, so the stream must not look good.
    failed_ = true;
    errno = error_;
    return false;
  }
  fd_ = fd;
  std::lock_guard<std::mutex> hold(openFilesLock);
  openFiles()[this] = path;
  return true;
}

std::vector<std::string> ofilebuf::forgetOpenFiles() {
  std::lock_guard<std::mutex> hold(openFilesLock);
  std::vector<std::string> paths;
  for (const auto& file : openFiles()) paths.push_back(file.second);
  openFiles().clear();
  return paths;
}

bool ofilebuf::flush() {
  if (used_ > 0 && fd_ >= 0 && !failed_) {
    errno = 0;
    if (!platform::writeAll(fd_, buffer_, used_)) {
      const int error = errno != 0 ? errno : EIO;  // a write of 0 bytes sets no errno
      if (error_ == 0) error_ = error;
      *debugLog << "filebuf(69): " << g_strerror(error) << '\n';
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
      if (error_ == 0) error_ = errno;
      *debugLog << "filebuf(75): " << g_strerror(errno) << '\n';
      ok = false;
    }
    // The descriptor is released even when close reports an error; never retry it.
    if (::close(fd_) != 0) {
      if (error_ == 0) error_ = errno;
      *debugLog << "filebuf(81): " << g_strerror(errno) << '\n';
      ok = false;
    }
    fd_ = -1;
    std::lock_guard<std::mutex> hold(openFilesLock);
    openFiles().erase(this);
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
