// Feeds arbitrary FAT sectors and directory sectors to the FAT volume reader: the
// mirror vote, the root directory, every directory reachable from it (a few levels),
// the chain check and the data of every file, and the entry dump.
// Input: an 8-byte header, then 4 sectors of the first FAT copy, 4 sectors of the
// mirror, then the root region and the data area (missing bytes are zeros). Header:
// FAT kind, cluster size, root cluster (FAT32), then fuzzed geometry offsets.
#include "devices/driver.h"
#include "devices/reader.h"
#include "filesystems/fat/fat_drive.h"
#include "foundation/byte_order.h"
#include "support/bytes_reader.h"
#include "tree/tree_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr uint64_t kSectorSize = 512;
constexpr uint64_t kFatInputSectors = 4;
constexpr uint32_t kClusters = 256;

void copyIn(std::vector<uint8_t>& volume, uint64_t at, const uint8_t* data, size_t size, size_t& used,
            uint64_t length) {
  if (used >= size || at >= volume.size()) return;
  const uint64_t count = std::min<uint64_t>({length, size - used, volume.size() - at});
  std::memcpy(volume.data() + at, data + used, count);
  used += count;
}

void walk(FATDrive& drive, const tree::Node& node, uint64_t nodeAddress, int depth, int& directoriesLeft) {
  for (const tree::Element& element : node.elements()) {
    std::ostringstream info;
    drive.dumpNodeInfo(info, nodeAddress, node, element);
    if (element.hasFlag(tree::DIRECTORY)) {
      if (depth >= 3 || directoriesLeft <= 0) continue;
      --directoriesLeft;
      tree::Node child;
      bool deleted = false;
      drive.readDirectory(element.address(), child, deleted, true, false, true, element.hasFlag(tree::DELETED));
      walk(drive, child, element.address(), depth + 1, directoriesLeft);
      continue;
    }
    bool touches = false;
    const bool deleted = element.hasFlag(tree::DELETED);
    drive.checkChain(uint32_t(element.address()), uint32_t((element.size() + 511) / 512), deleted, touches);
    uint64_t received = 0;
    drive.readFile(uint32_t(element.address()), deleted, element.size() / 3, std::min<uint64_t>(element.size(), 1 << 16),
                   [&](const uint8_t*, uint64_t length) { received += length; });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  static const uint32_t kSectorsPerFat[] = {3, 16, 512};
  const int kind = data[0] % 3;
  FAT_FS_PARAMS params;
  params.sectorsPerCluster = data[1] % 9;  // 0 included: no clusters at all
  params.sectorsPerFat = kSectorsPerFat[kind];
  params.fatLba = 1;
  params.fatMirrLba = 1 + params.sectorsPerFat;
  params.rootDirectoryEntries = kind == 2 ? 0 : 64;
  params.rootDirectoryLba = kind == 2 ? 0 : 1 + 2 * params.sectorsPerFat;
  params.rootDirectoryCluster = kind == 2 ? readLittleEndian16(data, 2) : 0;
  const uint32_t dataStart = 1 + 2 * params.sectorsPerFat + (kind == 2 ? 0 : 4);
  // A data area a little off from where the root region ends, as damage leaves it.
  params.dataClusterLba = dataStart + data[4] % 3;
  params.totalSectors = params.dataClusterLba + kClusters * std::max<uint32_t>(params.sectorsPerCluster, 1) -
                        (data[5] % 4);

  std::vector<uint8_t> volume(uint64_t(params.totalSectors) * kSectorSize);
  size_t used = kHeaderBytes;
  copyIn(volume, params.fatLba * kSectorSize, data, size, used, kFatInputSectors * kSectorSize);
  copyIn(volume, params.fatMirrLba * kSectorSize, data, size, used, kFatInputSectors * kSectorSize);
  const uint64_t rest = kind == 2 ? params.dataClusterLba : params.rootDirectoryLba;
  copyIn(volume, rest * kSectorSize, data, size, used, volume.size());

  CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(new BytesReader(std::move(volume))), kSectorSize));
  Bitmap selection(params.sectorsPerFat);
  FatsAnalyzer::run(selection, driver.get(), &params, nullptr);
  UnreadableSectors unreadable;
  unreadable.addSector(params.dataClusterLba + data[6]);
  unreadable.commit();
  FATDrive drive(driver, &params, &selection, &unreadable);
  tree::Node root;
  drive.readRootDirectory(root);
  int directoriesLeft = 32;
  walk(drive, root, kind == 2 ? params.rootDirectoryCluster : 1, 0, directoriesLeft);
  return 0;
}
