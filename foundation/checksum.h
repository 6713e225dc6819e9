#pragma once
// A running checksum of the bytes written to a file.
#include <glib.h>

#include <cstddef>
#include <string>

class Checksum {
 public:
  Checksum() = default;
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  // Kind 0 starts a new MD5 (true); any other kind changes nothing (false).
  bool reset(int kind);
  // Feeds the running checksum, when one was started.
  void update(const void* bytes, size_t length);
  // Lower-case hexadecimal digest so far, or "" when none was started.
  // The checksum can still be fed afterwards.
  std::string hexDigest() const;

 private:
  GChecksum* checksum_ = nullptr;
};
