#include "carving/module_rar.h"

#include "carving/module_routines.h"
#include "foundation/byte_order.h"

#include <cstring>

namespace cbr {
namespace {

constexpr uint8_t kSignature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
// Positions point at a block's type byte, behind its 2-byte CRC.
constexpr uint64_t kCrcBytes = 2;
constexpr uint64_t kMainHeader = sizeof kSignature + kCrcBytes;
constexpr uint8_t kTypeMain = 0x73;
constexpr uint8_t kTypeFile = 0x74;
constexpr uint8_t kTypeService = 0x7A;
constexpr uint8_t kTypeEnd = 0x7B;
constexpr uint16_t kFlagAddedSize = 0x8000;
// File and service blocks of files of 4 GiB and more: the high 32 bits of the packed
// size follow the fixed fields, at byte 32 of the block.
constexpr uint16_t kFlagLarge = 0x0100;
constexpr uint64_t kHighPackOffset = 32 - kCrcBytes;
constexpr uint32_t kEndBlockSize = 7;
constexpr uint32_t kLeastMainBlock = 13;
constexpr uint32_t kLeastFileBlock = 33;
constexpr uint32_t kLeastServiceBlock = 11;
constexpr uint32_t kLeastLargeBlock = 40;

// The block's header size and the data behind it; false when the block cannot be used.
bool blockStep(dt::Reader& window, uint64_t pos, const uint8_t* fields, uint64_t& step) {
  const uint8_t type = fields[0];
  const uint16_t flags = readLittleEndian16(fields, 1);
  const uint32_t size = readLittleEndian16(fields, 3);
  uint32_t least;
  if (type == kTypeFile) {
    least = kLeastFileBlock;
  } else if (type == kTypeService) {
    least = kLeastServiceBlock;
  } else {
    return false;
  }
  const bool large = (flags & kFlagLarge) != 0;
  if (large && least < kLeastLargeBlock) least = kLeastLargeBlock;
  if (size < least) return false;
  uint8_t added[4];
  if (!window.read(pos + 5, added, sizeof added)) return false;
  // 64 bits: a 32-bit sum of a hostile added size and the block size can be 0, and
  // the walk would stand still.
  step = uint64_t(readLittleEndian32(added, 0)) + size;
  if (large) {
    uint8_t high[4];
    if (!window.read(pos + kHighPackOffset, high, sizeof high)) return false;
    return advance(step, uint64_t(readLittleEndian32(high, 0)) << 32);
  }
  return true;
}

}  // namespace

bool FileModuleRar::scan(const uint8_t* data, uint32_t available) {
  return available >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

bool FileModuleRar::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t fields[5];
  if (!window.read(kMainHeader, fields, sizeof fields) || fields[0] != kTypeMain) return false;
  const uint32_t mainSize = readLittleEndian16(fields, 3);
  if (mainSize < kLeastMainBlock) return false;

  uint64_t pos = kMainHeader + mainSize;
  // Every step is at least 11 bytes and each block must be read inside the window,
  // so the walk ends.
  for (;;) {
    if (!window.read(pos, fields, sizeof fields)) break;
    if ((readLittleEndian16(fields, 1) & kFlagAddedSize) == 0) {
      if (fields[0] == kTypeEnd && readLittleEndian16(fields, 3) == kEndBlockSize) pos += kEndBlockSize;
      break;
    }
    uint64_t step = 0;
    if (!blockStep(window, pos, fields, step) || !advance(pos, step)) break;
  }
  file.reset();
  file.setType("rar");
  file.setSize(pos - kCrcBytes);
  return true;
}

}  // namespace cbr
