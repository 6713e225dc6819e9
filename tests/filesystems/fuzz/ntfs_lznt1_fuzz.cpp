// Feeds arbitrary bytes to the LZNT1 decoder, as a whole compression unit or as the
// data of one compressed chunk, into an output buffer of exactly the unit's size so
// that any write beyond it is caught; then checks that both positions stayed inside
// their views.
// Input: a 4-byte header, then the compressed bytes. Header: mode (bit 0 one chunk,
// bits 1-2 the unit size), the output position to start at, the input position.
#include "filesystems/ntfs/lznt1.h"
#include "foundation/byte_order.h"
#include "ntfs_fuzz_volume.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ntfs_fuzz::silenceDebugLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  // Units of 16 clusters of 512 bytes to 4 KiB, and one odd size.
  static const uint32_t kUnitBytes[] = {8192, 65536, 16384, 4000};
  const bool oneChunk = (data[0] & 1) != 0;
  std::vector<uint8_t> unit(kUnitBytes[(data[0] >> 1) & 3]);
  const uint32_t unitBytes = uint32_t(unit.size());
  // A start a little past the end too: the decoder must write nothing then.
  uint32_t outPos = readLittleEndian16(data, 1) % (unitBytes + 16);
  const uint32_t outStart = outPos;
  const ConstArray in(data + kHeaderBytes, uint32_t(size - kHeaderBytes));
  uint32_t inPos = data[3] % 8;
  const uint32_t inStart = inPos;

  Array out(unit.data(), unitBytes);
  if (oneChunk) {
    ntfs::lznt1DecompressChunk(out, outPos, in, inPos);
  } else {
    ntfs::lznt1Decompress(out, outPos, in, inPos);
  }
  if (outPos < outStart || (outStart <= unitBytes && outPos > unitBytes)) std::abort();
  if (inPos < inStart || (inStart <= in.size() && inPos > in.size())) std::abort();
  return 0;
}
