#include "foundation/file_system.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <new>

#include "foundation/debug_log.h"

namespace {

std::string takeGlibString(gchar* text) {
  if (!text) return std::string();
  std::string result = text;
  g_free(text);
  return result;
}

const char* orEmpty(const char* text) { return text ? text : ""; }

int refuseNullPath() {
  errno = EINVAL;
  return -1;
}

}  // namespace

std::string buildFileName(const char* a, const char* b) {
  return takeGlibString(g_build_filename(orEmpty(a), orEmpty(b), nullptr));
}

std::string pathDirName(const char* path) { return takeGlibString(g_path_get_dirname(orEmpty(path))); }

std::string pathBaseName(const char* path) { return takeGlibString(g_path_get_basename(orEmpty(path))); }

std::string nearestExistingFolder(const std::string& path) {
  // Far more folders than any path has; only a broken name could need more steps.
  constexpr int kMaxFolderSteps = 4096;
  std::string folder = path;
  for (int step = 0; step < kMaxFolderSteps; ++step) {
    GStatBuf info;
    if (g_stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return folder;
    const std::string parent = pathDirName(folder.c_str());
    if (parent == folder) break;
    folder = parent;
  }
  return std::string();
}

std::string tempDirectory() {
  const gchar* folder = g_get_tmp_dir();
  gchar* utf8 = g_filename_to_utf8(folder, -1, nullptr, nullptr, nullptr);
  return utf8 ? takeGlibString(utf8) : std::string(folder);
}

bool fileExists(const char* path) { return path && g_access(path, F_OK) == 0; }

// A dangling symbolic link is not free either: creating a file through it
// would fail or write somewhere else.
bool pathIsFree(const char* path) {
  GStatBuf info;
  return path && g_lstat(path, &info) != 0;
}

int accessPath(const char* path, int mode) { return path ? g_access(path, mode) : refuseNullPath(); }

int setFileTimes(const char* path, struct utimbuf* times) { return path ? g_utime(path, times) : refuseNullPath(); }

int statPath(const char* path, GStatBuf* buffer) {
  return path && buffer ? g_stat(path, buffer) : refuseNullPath();
}

int removeFile(const char* path) { return path ? g_unlink(path) : refuseNullPath(); }

int makeDirectories(const char* path, int mode) {
  return path ? g_mkdir_with_parents(path, mode) : refuseNullPath();
}

int makeDirectory(const char* path, int mode) { return path ? g_mkdir(path, mode) : refuseNullPath(); }

// Descriptors never leak into programs the desktop starts for us.
int openPath(const char* path, int flags, int mode) {
  return path ? g_open(path, flags | O_CLOEXEC, mode) : refuseNullPath();
}

bool readWholeFile(const char* path, std::string& data) {
  data.clear();
  if (!path) return false;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &contents, &length, nullptr)) return false;
  data.assign(contents, length);
  g_free(contents);
  return true;
}

bool readRegularFile(const char* path, uint64_t maxBytes, std::string& data) {
  data.clear();
  // Without O_NONBLOCK opening a FIFO would wait for a writer before fstat could
  // tell it is no regular file; reads of a regular file do not mind the flag.
  const int fd = openPath(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= maxBytes;
  std::string bytes;
  try {
    if (ok) bytes.reserve(size_t(info.st_size));
    // Read to the end, whatever fstat said (the file may be growing), never past the cap.
    char chunk[65536];
    while (ok) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      if (uint64_t(n) > maxBytes - bytes.size()) {
        ok = false;
      } else {
        bytes.append(chunk, size_t(n));
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (close(fd) != 0) ok = false;
  if (ok) data.swap(bytes);
  return ok;
}

bool writeWholeFile(const char* path, const void* bytes, uint64_t length) {
  if (!path || (!bytes && length > 0) || length > static_cast<uint64_t>(G_MAXSSIZE)) return false;
  return g_file_set_contents_full(path, bytes ? static_cast<const gchar*>(bytes) : "", static_cast<gssize>(length),
                                  GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0644, nullptr);
}

TmpFiles::~TmpFiles() {
  for (const std::string& path : paths_) {
    if (g_unlink(path.c_str()) != 0) *debugLog << "TmpFiles(18): " << path << '\n';
  }
  paths_.clear();
}

void TmpFiles::add(const char* path) {
  if (path) paths_.push_back(path);
}
