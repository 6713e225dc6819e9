#pragma once
// The room a destination has left, asked before a copy starts, so that the user
// hears that the selection will not fit before anything is written.
#include <cstdint>
#include <string>

struct FreeSpace {
  bool known = false;   // the file system could be asked
  uint64_t bytes = 0;   // free to an unprivileged writer (f_bavail * f_frsize)

  // Whether `needed` bytes fit; an unknown room is taken to fit.
  bool fits(uint64_t needed) const { return !known || needed <= bytes; }
};

// The free space of the file system that holds `path`, or would hold it: a path
// that does not exist yet is looked up through the nearest folder above it that does.
FreeSpace freeSpaceAt(const std::string& path);
