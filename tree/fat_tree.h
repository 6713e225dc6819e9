#pragma once
// The recovery tree of one FAT12, FAT16 or FAT32 volume. Directories are read through
// their cluster chains; a sub-directory found from its own side is one whose ".."
// names its parent; the scan's runs of directory sectors bring in directories that
// nothing reachable lists any more. FAT files carry no link back to their directory,
// so each file is judged by its cluster chain instead (its FAT status).
#include "filesystems/fat/fat_drive.h"
#include "foundation/bitmap.h"
#include "foundation/pointers.h"
#include "foundation/sector_ranges.h"
#include "scan/fs_params.h"
#include "scan/scan_results.h"
#include "tree/tree_map.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tree {

// Walks a file's clusters for random access: the FAT chain while it names valid
// clusters, then the clusters that follow the last good one. It remembers where it
// stopped, so reading a file from start to end walks its chain once.
class FatChainCursor {
 public:
  explicit FatChainCursor(FatsReader* fats) : fats_(fats) {}

  // Starts over at start; 0 when start is no cluster (the cursor then fails).
  uint32_t reset(uint32_t start);
  // The next cluster of the file, 0 on failure.
  uint32_t advance();
  // The cluster steps clusters after start, 0 on failure. Moving forward on the same
  // file continues from where the cursor stands.
  uint32_t seek(uint32_t start, uint32_t steps);

 private:
  enum State { kChain = 0, kContiguous = 1, kFailed = 2 };

  FatsReader* fats_;
  uint32_t start_ = 0;
  uint32_t steps_ = 0;
  uint32_t current_ = 0;
  int state_ = kFailed;
};

// Clusters [first index + 2, first index + 2 + count) of the data area.
struct FatClusterRange {
  uint32_t firstIndex;
  uint32_t count;
  bool operator==(const FatClusterRange& other) const {
    return firstIndex == other.firstIndex && count == other.count;
  }
};

// The scan's runs of directory sectors (ascending by first sector) as data-area
// cluster ranges: runs outside the data area, and runs that do not start where their
// cluster starts, are left out; a run is cut to the data area.
std::vector<FatClusterRange> fatDirectoryClusterRanges(const ScanEvidenceMap& directoryRuns,
                                                       const FAT_FS_PARAMS& params);

class FATMapImpl : public MapImpl {
 public:
  // Reads the root directory. The unreadable ranges must outlive the tree; the
  // selection is copied, and of the runs only their cluster ranges in this volume's
  // data area are kept. Throws "FatsReader(24)" for sectors other than 512 bytes.
  FATMapImpl(const CountedPointer<Driver>& driver, const FAT_FS_PARAMS& params, const Bitmap& fatCopySelection,
             UnreadableSectors* unreadable, const ScanEvidenceMap& directoryRuns);
  ~FATMapImpl() override;

  void analyzeFoundFiles() override;
  // False when part of the file could not be read and was filled, when a live file's
  // chain ends before its size (the clusters after it are taken), or when the size
  // exceeds the volume's clusters (the output stops there).
  bool recoverFile(Recoverer* recoverer, const std::vector<std::string>& path, const Element& file) override;
  int readFileData(const Element& file, void* destination, uint32_t length, uint64_t offset) override;
  uint64_t addressToLba(uint64_t address) override;
  int fileSystemKind() override { return kFat; }
  void ostreamPartitionInfo(std::ostream& out) override;

  Drive* getDrive() override { return &drive_; }
  Node* readDirectory(uint64_t address, Element* own) override;
  bool readElement(uint64_t address, Element* own) override;
  void checkStatuses(Node* node) override;
  bool linkMatches(const Element& listed, const Element& found) override;
  bool prefer(const Element& candidate, const Element& current) override;
  void ostreamInfo(std::ostream& out, const MapPosition& position, Node* node, const Element& element) override;

  FATDrive& fatDrive() { return drive_; }
  // Reads the directory at cluster into node and describes it from its own side.
  void readDirectoryCluster(uint64_t cluster, Node& node, Element& own, bool requireDot);
  // Brings a directory cluster that the scan found into the tree.
  void processFoundDirectory(uint32_t cluster);

 private:
  // Writes length bytes of fill text to the recoverer.
  void writeFill(Recoverer* recoverer, uint64_t length);
  // Reads the first bytes of the count clusters from first on, which lie one after
  // another on the disk, into runBuffer_ with one call. When that fails each cluster
  // is read on its own, so a bad sector costs only its cluster, which is filled;
  // false when any cluster was filled.
  bool readClusterRun(uint32_t first, uint64_t count, uint64_t bytes);

  FATDrive drive_;
  uint64_t bytesPerSector_;
  uint64_t sectorsPerCluster_;
  uint64_t clusterBytes_;
  ScopedArray clusterBuffer_;
  // Whole clusters, up to 256 KiB (at least one cluster): the recovery reads a
  // file's clusters that follow one another on the disk together.
  std::vector<uint8_t> runBuffer_;
  // The directory runs of the scan in the data area: a scan of a large disk finds
  // millions of runs, most of them on other volumes, so the tree keeps no copy of them.
  std::vector<FatClusterRange> directoryClusters_;
  FatChainCursor cursor_;
};

}  // namespace tree
