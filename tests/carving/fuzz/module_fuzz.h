#pragma once
// What the fuzz targets of the file-type modules share: arbitrary bytes become a
// source, a candidate sector in it and a window over it, as the content scanner would
// hand them over, and the module's answers are checked against its promises.
// Input: a 5-byte header, then the source. Header: the candidate's sector (byte 0,
// modulo the source's sectors), the largest window (bytes 1-3, little-endian; FFFFFF:
// no limit but the source's end), a sector of the source that cannot be read (byte
// 4; beyond the source: none).
#include "carving/file_module.h"
#include "devices/composite_readers.h"
#include "devices/reader.h"
#include "foundation/debug_log.h"
#include "foundation/streambuf_null.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace module_fuzz {

constexpr size_t kHeaderBytes = 5;
constexpr uint64_t kSector = 512;
constexpr uint32_t kNoLimit = 0xFFFFFF;

class SourceWithBadSector : public dt::Reader {
 public:
  SourceWithBadSector(const uint8_t* bytes, uint64_t size, uint64_t badSector) : bytes_(bytes), bad_(badSector) {
    setSize(size);
  }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    if (length != 0 && offset / kSector <= bad_ && bad_ <= (offset + length - 1) / kSector) return false;
    if (length != 0) std::memcpy(buffer, bytes_ + offset, length);
    return true;
  }

 private:
  const uint8_t* bytes_;
  uint64_t bad_;
};

// Runs scan and analyze of the module on the input; traps when the module breaks a
// promise: a size beyond its window (unless the format counts its last piece whole,
// `sizeWithinWindow` false), a type it does not give, or a rejected record that is
// not left as it came.
inline int run(cbr::FileModule& module, std::initializer_list<const char*> types, const uint8_t* data, size_t size,
               bool sizeWithinWindow = true) {
  static StreambufNull discard;
  static std::ostream quiet(&discard);
  debugLog = &quiet;
  if (size <= kHeaderBytes) return 0;
  const uint64_t sectors = (size - kHeaderBytes + kSector - 1) / kSector;
  const uint64_t start = data[0] % sectors * kSector;
  const uint32_t limit = uint32_t(data[1]) | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16);
  const uint64_t badSector = data[4];
  data += kHeaderBytes;
  size -= kHeaderBytes;

  // Exactly the bytes from the candidate on (at least the 512 the interface
  // promises), so that a read past them trips the sanitizer.
  std::vector<uint8_t> inMemory(data + start, data + size);
  if (inMemory.size() < kSector) inMemory.resize(kSector, 0);
  module.scan(inMemory.data(), uint32_t(inMemory.size()));

  SourceWithBadSector source(data, size, badSector);
  dt::ReaderReader window(&source);
  if (!window.setWindow(start, limit == kNoLimit ? UINT64_MAX : limit)) return 0;
  cbr::FoundFile file;
  if (module.analyze(window, file)) {
    // Past the window a size is the format's claim; the scanner keeps it within
    // what an end can be formed from.
    if (sizeWithinWindow && file.size() > window.size()) __builtin_trap();
    if (std::none_of(types.begin(), types.end(), [&](const char* type) { return file.type() == type; })) {
      __builtin_trap();
    }
  } else if (file != cbr::FoundFile()) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace module_fuzz
