#include "carving/module_x3f.h"

#include "foundation/byte_order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cbr {
namespace {

constexpr uint64_t kSearchStart = 40;
constexpr uint64_t kBlockBytes = 262144;

// The file's end when a directory section at `position` is the one the file ends
// with: the last four bytes hold its position. 0 otherwise.
uint64_t sectionEnd(dt::Reader& window, uint64_t position, bool& readFailed) {
  uint8_t count[4];
  if (!window.read(position + 8, count, 4)) {
    readFailed = true;
    return 0;
  }
  const uint64_t end = position + 16 + 12 * uint64_t(readLittleEndian32(count, 0));
  uint8_t pointer[4];
  if (end > window.size() || !window.read(end - 4, pointer, 4)) return 0;
  return readLittleEndian32(pointer, 0) == position ? end : 0;
}

}  // namespace

bool FileModuleX3F::scan(const uint8_t* data, uint32_t available) {
  return available >= 4 && std::memcmp(data, "FOVb", 4) == 0;
}

bool FileModuleX3F::analyze(dt::Reader& window, FoundFile& file) {
  // On the heap: a quarter of a megabyte.
  std::vector<uint8_t> block(kBlockBytes);
  uint64_t length = kBlockBytes;
  // Each block moves on by at least one byte (length is at least 4) and the search
  // stops 12 bytes before the window's end.
  for (uint64_t pos = kSearchStart;;) {
    if (pos + 12 > window.size()) return false;
    length = std::min(length, window.size() - pos - 8);
    if (!window.read(pos, block.data(), length)) return false;
    for (uint64_t i = 0; i + 3 < length; ++i) {
      if (std::memcmp(&block[i], "SECd", 4) != 0) continue;
      bool readFailed = false;
      const uint64_t end = sectionEnd(window, pos + i, readFailed);
      if (readFailed) return false;
      // "SECd" may also occur in image data; only the section the file points at counts.
      if (end == 0) continue;
      file.reset();
      file.setType("x3f");
      file.setSize(end);
      file.setByte(found_key::kRaw, 1);
      return true;
    }
    // The last three bytes again, so that a "SECd" across the boundary is seen.
    pos += length - 3;
  }
}

}  // namespace cbr
