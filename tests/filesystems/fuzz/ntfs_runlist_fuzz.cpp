// Feeds arbitrary mapping pairs to the runlist decoder and reads the decoded runlist,
// whatever it came out as, through the runlist reader over a small volume: sector by
// sector and in pieces from the start, backwards, and at two places the input names;
// compressed (LZNT1 units) or not as the input chooses.
// Input: a 5-byte header, the first mapping-pairs array, the second one (a later piece
// of the same attribute), then the bytes of the volume from the window cluster on.
// Header: flags (bit 0 compressed, bits 1-2 the cluster size, bit 3 a second array),
// the length of each array, the window cluster.
#include "filesystems/ntfs/runlist_reader.h"
#include "foundation/byte_order.h"
#include "ntfs_fuzz_volume.h"
#include "scan/ntfs_runlist.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 5;
constexpr uint64_t kVolumeClusters = 4096;
constexpr uint64_t kBufferSectors = 64;
// Sectors read in all from the start; the rest of a long runlist is holes or repeats.
constexpr uint64_t kSequentialSectors = 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ntfs_fuzz::silenceDebugLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const bool compressed = (data[0] & 1) != 0;
  const bool secondArray = (data[0] & 8) != 0;
  NTFS_FS_PARAMS params;
  params.sectorsPerCluster = ntfs_fuzz::sectorsPerClusterChoice(uint8_t(data[0] >> 1));
  params.totalSectors = kVolumeClusters * params.sectorsPerCluster;
  params.sectorsPerFileRecord = 2;
  const uint64_t clusterBytes = params.sectorsPerCluster * ntfs_fuzz::kSectorSize;

  size_t used = kHeaderBytes;
  const size_t firstLength = std::min<size_t>(data[1], size - used);
  const uint8_t* firstPairs = data + used;
  used += firstLength;
  const size_t secondLength = secondArray ? std::min<size_t>(data[2], size - used) : 0;
  const uint8_t* secondPairs = data + used;
  used += secondLength;
  const uint64_t windowCluster = readLittleEndian16(data, 3) % kVolumeClusters;

  RunlistParser parser(compressed);
  if (parser.parse(firstPairs, uint32_t(firstLength)) && secondArray)
    parser.parse(secondPairs, uint32_t(secondLength));
  parser.finish();
  parser.endVcn();
  const Runlist runlist = parser.extents();
  ntfs::runlistClusterCount(runlist);
  ntfs::uncompressedRunlist(runlist);

  auto* reader = new ntfs_fuzz::WindowReader(params.totalSectors * ntfs_fuzz::kSectorSize);
  reader->addWindow(windowCluster * clusterBytes, data + used, size - used);
  ntfs_fuzz::Volume volume(reader, params, nullptr);
  RunlistReader runs(&volume.drive);
  runs.setRunlist(runlist, compressed);
  std::vector<uint8_t> buffer(kBufferSectors * ntfs_fuzz::kSectorSize);

  // Forwards in pieces of varied sizes, carrying on past a failed piece.
  static const uint64_t kPieces[] = {1, 3, 16, 40, 7, 64, 2};
  uint64_t sector = 0;
  for (size_t k = 0; sector < kSequentialSectors; ++k) {
    const uint64_t count = kPieces[k % (sizeof kPieces / sizeof kPieces[0])];
    runs.read(sector, count, buffer.data());
    sector += count;
  }
  // Backwards, which starts the reader's cursor over, then where the input says.
  runs.read(5, 9, buffer.data());
  runs.read(0, 1, buffer.data());
  if (size >= kHeaderBytes + 4) {
    runs.read(readLittleEndian16(data, size - 4), 1 + data[size - 2] % kBufferSectors, buffer.data());
    runs.read(uint64_t(data[size - 1]) << 4, kBufferSectors, buffer.data());
  }
  return 0;
}
