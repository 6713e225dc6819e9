#pragma once
// Which storage a path names, so that a copy can tell when it would read from and
// write to the same file or device, and refuse overlapping ranges there (it would
// read bytes it had already overwritten).
#include <sys/types.h>

#include <cstdint>
#include <string>

struct StorageIdentity {
  bool known = false;  // unknown ends are never the same
  dev_t device = 0;
  ino_t inode = 0;
  bool sameAs(const StorageIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// A regular file by its device and inode; a device node by the device it stands
// for, so two nodes of one disk match. Unknown when the path cannot be examined.
StorageIdentity storageIdentityOf(const std::string& path);

// True when [a, a + size) and [b, b + size) share a unit, without forming the sums.
bool rangesOverlap(uint64_t a, uint64_t b, uint64_t size);
