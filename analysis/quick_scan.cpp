#include "analysis/quick_scan.h"

#include <algorithm>

namespace {

class ReadList {
 public:
  explicit ReadList(uint64_t scannable) : scannable_(scannable) {}

  void add(uint64_t first, uint64_t count) {
    if (count == 0 || first >= scannable_ || count > UINT64_MAX - first) return;
    reads_.push_back({first, std::min({count, scannable_ - first, kMaxQuickScanRead})});
  }
  // first = base + factor × multiple, left out when that wraps.
  void addScaled(uint64_t base, uint64_t factor, uint64_t multiple, uint64_t count) {
    if (factor != 0 && multiple > UINT64_MAX / factor) return;
    const uint64_t offset = factor * multiple;
    if (offset > UINT64_MAX - base) return;
    add(base + offset, count);
  }
  std::vector<SectorRun>& reads() { return reads_; }

 private:
  uint64_t scannable_;
  std::vector<SectorRun> reads_;
};

void addFatReads(ReadList& reads, const FAT_FS_PARAMS& fat) {
  const bool fat32 = fat.rootDirectoryEntries == 0;
  if (fat32) reads.add(uint64_t(fat.startingLba) + 6, 1);  // the backup boot sector
  reads.add(fat.fatLba, 1);
  reads.add(fat.fatMirrLba, 1);
  if (fat32) {
    // One cluster of the root directory; clusters below 2 lie before the data area.
    if (fat.rootDirectoryCluster >= 2) {
      reads.addScaled(fat.dataClusterLba, fat.rootDirectoryCluster - 2, fat.sectorsPerCluster, fat.sectorsPerCluster);
    }
  } else if (fat.dataClusterLba >= fat.rootDirectoryLba) {
    // The whole fixed root directory, which ends where the data area begins.
    reads.add(fat.rootDirectoryLba, uint64_t(fat.dataClusterLba) - fat.rootDirectoryLba);
  }
}

void addNtfsReads(ReadList& reads, const NTFS_FS_PARAMS& ntfs, uint64_t sourceSectors) {
  const uint64_t start = ntfs.startingLba;
  reads.add(start, 1);
  // The backup boot sector follows the volume, when the source holds it.
  if (ntfs.totalSectors <= UINT64_MAX - start && start + ntfs.totalSectors < sourceSectors) {
    reads.add(start + ntfs.totalSectors, 1);
  }
  const uint64_t record = ntfs.sectorsPerFileRecord;
  // The first seven records of $MFT and the four of $MFTMirr.
  if (record <= UINT64_MAX / 7) reads.addScaled(start, ntfs.sectorsPerCluster, ntfs.mftLcn, 7 * record);
  if (record <= UINT64_MAX / 4) reads.addScaled(start, ntfs.sectorsPerCluster, ntfs.mftMirrLcn, 4 * record);
}

}  // namespace

std::vector<SectorRun> quickScanReads(uint64_t lba, bool isFat, const FAT_FS_PARAMS& fat, const NTFS_FS_PARAMS& ntfs,
                                      uint64_t sourceSectors, uint64_t scannable) {
  ReadList reads(std::min(scannable, sourceSectors));
  reads.add(lba, 1);
  if (isFat) {
    addFatReads(reads, fat);
  } else {
    addNtfsReads(reads, ntfs, sourceSectors);
  }
  return std::move(reads.reads());
}
