/*
 * Turns a path into device and inode numbers, and tests two ranges of equal length for overlap.
 */
#include "analysis/storage_identity.h"

#include <sys/stat.h>

StorageIdentity storageIdentityOf(const std::string& path) {
  StorageIdentity identity;
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return identity;
  identity.known = true;
  if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) {
    identity.device = info.st_rdev;
  } else {
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
  }
  return identity;
}

bool rangesOverlap(uint64_t a, uint64_t b, uint64_t size) {
  if (size == 0) return false;
  // Starts 10 and 14 differ by 4: with size 5 they overlap, with size 4 they only touch.
  return a >= b ? a - b < size : b - a < size;
}
