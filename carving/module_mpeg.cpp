#include "carving/module_mpeg.h"

#include <algorithm>
#include <vector>

namespace cbr {
namespace {

constexpr uint32_t kSequenceHeader = 0x000001B3;
constexpr uint32_t kSequenceEnd = 0x000001B7;
constexpr uint32_t kPackHeader = 0x000001BA;
constexpr uint32_t kProgramEnd = 0x000001B9;

// Read in blocks of this size; the last bytes of a block are kept in front of the
// next, so that a start code across the seam is seen.
constexpr uint64_t kBlock = 1024 * 1024;
constexpr uint64_t kKept = 3;
// A stream without an end code ends this far behind its last start code: streams
// carry start codes far more often, so a gap this long is no longer the stream.
constexpr uint64_t kGap = 1024 * 1024;

uint32_t bigEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

bool accept(FoundFile& file, uint64_t size) {
  file.reset();
  file.setType("mpeg");
  file.setSize(size);
  return true;
}

}  // namespace

bool FileModuleMpeg::scan(const uint8_t* data, uint32_t available) {
  if (available < 4) return false;
  const uint32_t code = bigEndian32(data);
  return code == kSequenceHeader || code == kPackHeader;
}

bool FileModuleMpeg::analyze(dt::Reader& window, FoundFile& file) {
  const uint64_t size = window.size();
  if (size < 4) return false;
  // buffer[kKept] is the byte at blockStart; the kKept bytes before it end the
  // previous block.
  std::vector<uint8_t> buffer(kKept + kBlock);
  uint8_t* const block = buffer.data() + kKept;
  uint64_t blockStart = 0;
  uint64_t n = std::min(size, kBlock);
  if (!window.read(0, block, n)) return false;
  const uint32_t endCode = bigEndian32(block) == kSequenceHeader ? kSequenceEnd : kProgramEnd;
  uint64_t last = 0;
  uint64_t from = 4;  // the start code at 0 is the one the signature found
  for (;;) {
    // Every position whose 4 bytes lie in what is in memory.
    const uint64_t to = blockStart + n;
    for (uint64_t pos = from; pos + 4 <= to; ++pos) {
      const uint8_t* at = buffer.data() + (pos + kKept - blockStart);
      if (at[2] != 1 || at[1] != 0 || at[0] != 0) continue;
      last = pos;
      if (bigEndian32(at) == endCode) return accept(file, last + 4);
    }
    blockStart += n;
    if (blockStart >= size || last + kGap < blockStart) break;
    std::copy(block + n - kKept, block + n, buffer.data());
    n = std::min(size - blockStart, kBlock);
    if (!window.read(blockStart, block, n)) return false;
    from = blockStart - kKept;
  }
  const uint64_t end = std::min(last + kGap, size);
  if (end < kGap) return false;
  return accept(file, end);
}

}  // namespace cbr
