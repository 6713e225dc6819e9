#include "foundation/new_file.h"

#include "foundation/file_names.h"
#include "foundation/file_system.h"
#include "platform/fd_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int createNewFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int createUniqueFile(std::string& path, int maxTries) {
  std::string folder = pathDirName(path.c_str());
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string wanted = pathBaseName(path.c_str());
  std::string name = wanted;
  int fd = -1;
  int error = EEXIST;
  // Creating is the test of a free name, so a name taken meanwhile is never opened.
  const auto created = [&fd, &error](const std::string& candidate) {
    fd = createNewFile(candidate);
    if (fd >= 0) return true;
    error = errno;
    // Any other failure would fail every numbered name alike.
    return error != EEXIST;
  };
  if (!makeUniqueName(folder, name, created, maxTries) || fd < 0) {
    errno = error;
    return -1;
  }
  if (name != wanted) path = folder + name;
  return fd;
}

bool writeNewFile(std::string& path, const void* bytes, size_t length) {
  std::string name = path;
  const int fd = createUniqueFile(name);
  if (fd < 0) return false;
  errno = 0;
  bool ok = platform::writeAll(fd, bytes, length);
  int error = ok ? 0 : (errno != 0 ? errno : ENOSPC);  // a write of 0 bytes sets no errno
  if (ok && fsync(fd) != 0 && errno != EINVAL) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(name.c_str());
    errno = error;
    return false;
  }
  path = name;
  return true;
}
