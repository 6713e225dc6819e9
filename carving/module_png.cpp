#include "carving/module_png.h"

#include "foundation/byte_order.h"

#include <cstring>

namespace cbr {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Length and type before a chunk's data, its CRC after.
constexpr uint64_t kChunkHeader = 8;
constexpr uint64_t kChunkOverhead = 12;

}  // namespace

bool FileModulePng::scan(const uint8_t* data, uint32_t available) {
  return available >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

bool FileModulePng::analyze(dt::Reader& window, FoundFile& file) {
  uint64_t pos = sizeof kSignature;
  // Every chunk moves pos on by at least 12 bytes and each must start inside the
  // window, so the walk ends.
  for (;;) {
    uint8_t header[kChunkHeader];
    if (!window.read(pos, header, sizeof header)) return false;
    if (std::memcmp(header + 4, "IEND", 4) == 0) {
      if (!dt::rangeFits(pos, kChunkOverhead, window.size())) return false;
      file.reset();
      file.setType("png");
      file.setSize(pos + kChunkOverhead);
      return true;
    }
    const uint64_t chunk = readBigEndian32(header, 0) + kChunkOverhead;
    // A chunk that runs past the window leaves no room for IEND.
    if (chunk > window.size() - pos) return false;
    pos += chunk;
  }
}

}  // namespace cbr
