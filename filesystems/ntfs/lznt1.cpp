#include "filesystems/ntfs/lznt1.h"

#include "foundation/debug_log.h"

#include <algorithm>
#include <stdexcept>

namespace ntfs {

namespace {

constexpr uint32_t kChunkSizeMask = 0x0FFF;
constexpr uint16_t kChunkCompressed = 0x8000;

bool fail(const char* tag) {
  *debugLog << tag << '\n';
  return false;
}

// Bits of a back-reference token that hold the length, given the bytes the chunk has
// produced: the further back a reference can reach, the more bits its offset needs.
uint32_t lengthBits(uint32_t produced) {
  uint32_t bits = 12;
  for (uint32_t limit = 16; limit <= 2048 && limit < produced; limit <<= 1) --bits;
  return bits;
}

}  // namespace

bool lznt1DecompressChunk(Array out, uint32_t& outPos, ConstArray chunk, uint32_t& pos) {
  try {
    const uint32_t chunkStart = outPos;
    if (pos >= chunk.size()) return fail("NtfsCompression(123)");
    for (;;) {
      if (outPos >= out.size()) return true;
      if (pos >= chunk.size()) return fail("NtfsCompression(123)");
      const uint8_t tag = chunk.getU8(pos);
      ++pos;
      for (int bit = 0; bit < 8; ++bit) {
        if ((tag & (1u << bit)) == 0) {
          if (pos >= chunk.size() || outPos >= out.size()) return true;
          out.setU8(outPos, chunk.getU8(pos));
          ++pos;
          ++outPos;
        } else {
          if (chunk.size() - pos < 2) return fail("NtfsCompression(139)");
          const uint32_t token = chunk.getLE16(pos);
          pos += 2;
          const uint32_t produced = outPos - chunkStart;
          const uint32_t bits = lengthBits(produced);
          const uint32_t offset = (token >> bits) + 1;
          if (offset > produced) return fail("NtfsCompression(154)");
          const uint32_t length = (token & (0x0FFFu >> (12 - bits))) + 3;
          if (length > out.size() - outPos) return fail("NtfsCompression(165)");
          uint8_t* data = out.data();
          // Byte by byte: an overlapping reference repeats the bytes it has just written.
          for (uint32_t k = 0; k < length; ++k, ++outPos) data[outPos] = data[outPos - offset];
        }
        if (pos >= chunk.size()) return true;
        if (outPos >= out.size()) return true;
      }
    }
  } catch (const std::out_of_range&) {
    return fail("NtfsCompression(188)");
  }
}

bool lznt1Decompress(Array out, uint32_t& outPos, ConstArray in, uint32_t& inPos) {
  try {
    // A chunk takes its header and at least one byte; a lone 0 header ends the data.
    while (inPos <= in.size() && in.size() - inPos >= 2) {
      const uint16_t header = in.getLE16(inPos);
      inPos += 2;
      if (header == 0) return true;
      const uint32_t size = (header & kChunkSizeMask) + 1;
      if (size > in.size() - inPos) return fail("NtfsCompression(73)");
      if (header & kChunkCompressed) {
        uint32_t consumed = 0;
        const bool decoded = lznt1DecompressChunk(out, outPos, ConstArray(in, inPos, size), consumed);
        inPos += consumed;
        if (!decoded) return fail("NtfsCompression(78)");
      } else {
        const uint32_t n = std::min(size, outPos <= out.size() ? out.size() - outPos : 0u);
        out.copyIn(outPos, in.data() + inPos, n);
        inPos += n;
        outPos += n;
      }
    }
    return fail("NtfsCompression(61)");
  } catch (const std::out_of_range&) {
    return fail("NtfsCompression(95)");
  }
}

}  // namespace ntfs
