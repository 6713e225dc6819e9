#pragma once
// Little-endian TIFF files built byte by byte: directories of 12-byte entries placed
// where a test wants them, for the cases no tool writes.
#include "foundation/byte_order.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tiff_fixtures {

using Bytes = std::vector<uint8_t>;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // SHORT values inline go in the low half, as little-endian puts them
};

// A file of `size` zero bytes that starts with a little-endian header pointing at `first`.
inline Bytes file(uint32_t size, uint32_t first) {
  Bytes bytes(size, 0);
  bytes[0] = 'I';
  bytes[1] = 'I';
  bytes[2] = 42;
  writeLittleEndian32(bytes.data(), 4, first);
  return bytes;
}

// Writes a directory at `at` with its next pointer; returns the position behind it.
inline uint32_t putDirectory(Bytes& bytes, uint32_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
  writeLittleEndian16(bytes.data(), at, uint16_t(entries.size()));
  uint32_t pos = at + 2;
  for (const Entry& e : entries) {
    writeLittleEndian16(bytes.data(), pos, e.tag);
    writeLittleEndian16(bytes.data(), pos + 2, e.type);
    writeLittleEndian32(bytes.data(), pos + 4, e.count);
    writeLittleEndian32(bytes.data(), pos + 8, e.value);
    pos += 12;
  }
  writeLittleEndian32(bytes.data(), pos, next);
  return pos + 4;
}

inline void putText(Bytes& bytes, uint32_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + at);
}

// The Make and Model entries of text written at `at` (each 32 bytes long, zero-filled).
inline std::vector<Entry> makeAndModel(Bytes& bytes, uint32_t at, const std::string& make, const std::string& model) {
  putText(bytes, at, make);
  putText(bytes, at + 32, model);
  return {{0x010F, 2, 32, at}, {0x0110, 2, 32, at + 32}};
}

}  // namespace tiff_fixtures
