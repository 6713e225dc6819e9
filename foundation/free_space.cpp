/*
 * Asks statvfs about the path and, while the name does not exist, climbs one folder at a time
 * until one answers.
 */
#include "foundation/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>

#include "foundation/file_system.h"

FreeSpace freeSpaceAt(const std::string& path) {
  FreeSpace space;
  std::string folder = path.empty() ? std::string(".") : path;
  // Each step takes one name off, so the climb ends at "/" or ".".
  for (;;) {
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) == 0) {
      const uint64_t blocks = info.f_bavail;
      const uint64_t blockSize = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
      space.known = true;
      // Capped, since an overflowing product would wrap to a small number.
      space.bytes = blockSize != 0 && blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
      return space;
    }
    // Any other error ends the climb with known still false, which fits() accepts.
    if (errno != ENOENT) return space;
    const std::string parent = pathDirName(folder.c_str());
    if (parent.empty() || parent == folder) return space;
    folder = parent;
  }
}
