/*
 * Recognises placeable Windows metafiles and takes their size from the metafile header. scan
 * compares the leading bytes; analyze does not repeat that test, so it relies on scan having
 * passed, and reads only ten bytes behind the placeable header.
 */
#include "carving/module_wmf.h"

#include "foundation/byte_order.h"

#include <cstring>

namespace cbr {
namespace {

constexpr uint8_t kPlaceableKey[] = {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00};
constexpr uint64_t kPlaceableBytes = 22;
// The placeable header and the 18-byte (9-word) metafile header.
constexpr uint64_t kSmallestFile = 40;
constexpr uint16_t kMemoryMetafile = 1;
constexpr uint16_t kDiskMetafile = 2;
constexpr uint16_t kHeaderWords = 9;

}  // namespace

bool FileModuleWmf::scan(const uint8_t* data, uint32_t available) {
  return available >= sizeof kPlaceableKey && std::memcmp(data, kPlaceableKey, sizeof kPlaceableKey) == 0;
}

bool FileModuleWmf::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t header[10];
  if (!window.read(kPlaceableBytes, header, sizeof header)) return false;
  const uint16_t type = readLittleEndian16(header, 0);
  // Type and header length are the only checks on content.
  if ((type != kMemoryMetafile && type != kDiskMetafile) || readLittleEndian16(header, 2) != kHeaderWords) return false;
  // 64 bits: twice a 32-bit word count does not fit in 32.
  const uint64_t size = kPlaceableBytes + 2 * uint64_t(readLittleEndian32(header, 6));
  // A count of 9 words gives 22 + 18 = 40, the least accepted; 8 words give 38 and fail.
  if (size < kSmallestFile || size > window.size()) return false;
  file.reset();
  file.setType("wmf");
  file.setSize(size);
  return true;
}

}  // namespace cbr
