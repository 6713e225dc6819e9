#pragma once
// Read-only access to a FAT12, FAT16 or FAT32 volume: sector reads through the shared
// driver (Drive), FAT entries taken from the healthier of the two FAT copies
// (FatsAnalyzer, FatsReader), and the volume itself (FATDrive): cluster reads, chain
// checks, directories, the root directory, file data and the entry dump of the
// information view.
//
// Every value read from the volume is hostile: cluster numbers are tested before use,
// every chain walk has a bound, and buffers are sized from the volume's geometry only.
#include "devices/driver.h"
#include "foundation/bitmap.h"
#include "foundation/pointers.h"
#include "foundation/progress.h"
#include "foundation/sector_ranges.h"
#include "scan/fat_structures.h"
#include "scan/fs_params.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>

namespace tree {
class Element;
class Node;
}  // namespace tree

// Volume sector access -------------------------------------------------------

// The base of the volume readers: sector reads from the source with a cancel check
// before every read, and the scan's unreadable ranges.
class Drive : public UsesInterfaceCallback {
 public:
  // The driver is shared; the unreadable ranges are not owned and must outlive the
  // drive (null: nothing is unreadable).
  Drive(const CountedPointer<Driver>& driver, UnreadableSectors* unreadable);
  ~Drive() override;

  uint64_t sectorSize() const { return sectorSize_; }
  Driver* driver() { return driver_.get(); }

  // Polls the progress sink (which may throw InterruptedException), then reads count
  // whole sectors into buffer (count x sectorSize bytes). True only when all were
  // read; after a failure the buffer's content is unspecified.
  bool readSectors(uint64_t lba, uint64_t count, void* buffer);
  // True when [lba, lba + count) meets a committed unreadable range.
  bool overlapsUnreadable(uint32_t lba, uint32_t count) const;

  // While a DirectoryReads guard lives, a failed readSectors is read again sector by
  // sector: the sectors that read are kept, the others are zeros and are counted as
  // directory sectors that could not be read. The result is still false then.
  class DirectoryReads {
   public:
    explicit DirectoryReads(Drive& drive) : drive_(drive), before_(drive.countingDirectoryReads_) {
      drive.countingDirectoryReads_ = true;
    }
    ~DirectoryReads() { drive_.countingDirectoryReads_ = before_; }
    DirectoryReads(const DirectoryReads&) = delete;
    DirectoryReads& operator=(const DirectoryReads&) = delete;

   private:
    Drive& drive_;
    bool before_;
  };

  // The distinct directory sectors that could not be read so far (a bad sector, or
  // one past the end of the source), each counted once however often it was tried.
  uint64_t unreadDirectorySectors() const { return unreadDirectorySectors_; }

 private:
  void noteUnreadDirectorySectors(uint64_t lba, uint64_t count);

  uint64_t sectorSize_;
  CountedPointer<Driver> driver_;
  UnreadableSectors* unreadable_;
  bool countingDirectoryReads_ = false;
  // Disjoint, not touching: first sector -> one past the last.
  std::map<uint64_t, uint64_t> unreadDirectoryRanges_;
  uint64_t unreadDirectorySectors_ = 0;
};

// FAT table reader and FAT mirror analysis ----------------------------------------

// One past the highest cluster whose FAT entry lies inside a FAT of the params' size,
// that the data area holds and that a chain can link to: clusters at or above it are
// no clusters. 2 (no cluster at all) for an unknown FAT kind, no data area, or a
// cluster size of 0 or larger than the largest directory (kMaxFatDirectoryBytes).
uint32_t fatClusterLimit(const FAT_FS_PARAMS& params);

// Compares the two FAT copies sector by sector and, for each sector that differs,
// votes which copy looks healthier. The selection has one bit per FAT sector; a set
// bit takes that sector from the mirror.
class FatsAnalyzer {
 public:
  // The caller creates the selection with Sectors Per FAT bits, all clear.
  static void run(Bitmap& fatCopySelection, Driver* driver, const FAT_FS_PARAMS* params,
                  InterfaceCallback* callback);

  FatsAnalyzer(Driver* driver, InterfaceCallback* callback);
  // Sets the bits of the sectors to take from the mirror. Unreadable FAT sectors
  // count as zeros; a cancel throws InterruptedException, leaving the bits set so far.
  void analyze(Bitmap& fatCopySelection, const FAT_FS_PARAMS* params);

 private:
  // Reads in pieces of at most sectorsPerRead_ sectors; a failed piece is zeros.
  void readPieces(uint64_t lba, uint64_t count, uint8_t* buffer);
  void report(uint64_t differing);

  Driver* driver_;
  InterfaceCallback* callback_;
  uint64_t bytesPerSector_;
  uint64_t sectorsPerRead_;
};

// FAT entries of one volume, each FAT sector taken from the copy the selection names.
class FatsReader {
 public:
  // Throws std::runtime_error "FatsReader(24)" unless the sectors are 512 bytes and
  // Sectors Per FAT names a FAT kind. A selection shorter than the FAT takes the
  // sectors beyond it from the first copy.
  FatsReader(Driver* driver, const FAT_FS_PARAMS* params, const Bitmap* fatCopySelection);
  FatsReader(const FatsReader&) = delete;
  FatsReader& operator=(const FatsReader&) = delete;
  ~FatsReader();

  // 2 <= cluster < the cluster limit (fatClusterLimit): the cluster lies in the data
  // area and its FAT entry inside the FAT. Anything else is no cluster.
  bool isValidCluster(uint32_t cluster) const { return cluster >= 2 && cluster < clusterLimit_; }
  uint32_t clusterLimit() const { return clusterLimit_; }
  int entryType() const { return entryType_; }
  // The cluster's FAT entry; 0 for a cluster that is not valid.
  uint32_t nextCluster(uint32_t cluster);
  FatClusterKind clusterKind(uint32_t entryValue) const { return classifyFatEntry(entryType_, entryValue); }
  // FAT sectors firstSector .. firstSector + count - 1, 512 bytes each; a sector that
  // cannot be read is zeros.
  void readFatSectors(uint64_t firstSector, uint64_t count, void* buffer);

 private:
  bool fromMirror(uint64_t fatSector) const;

  Driver* driver_;
  FAT_FS_PARAMS params_;
  Bitmap selection_;
  uint32_t clusterLimit_;
  int entryType_;
  uint64_t cachedWindow_;
  ScopedArray window_;
};

// FAT volume ------------------------------------------------------------------

// The largest directory the FAT format allows (65536 entries of 32 bytes): the bound
// of the fixed root region and of the cluster size. Directories in clusters are not
// cut there: volumes written by other tools hold longer ones.
constexpr uint64_t kMaxFatDirectoryBytes = 2 * 1024 * 1024;

// The directory entries of one buffer, plus optionally the buffer read before it,
// where a long name may start.
class FatEntryWindow {
 public:
  // Throws std::runtime_error "FATDrive(48)" for a count of 0.
  explicit FatEntryWindow(uint64_t count);
  void set(const uint8_t* current, const uint8_t* previous);
  uint64_t count() const { return count_; }
  // Throws "FATDrive(64)" without a current buffer or for k >= count.
  FatDirEntry entry(uint64_t k) const;
  // Throws "FATDrive(70)" on the same conditions.
  void seek(uint64_t k);
  // The entry before the cursor, moving back through the current buffer and then the
  // previous one; false at the start. Throws "FATDrive(77)" without a current buffer.
  bool previous(FatDirEntry& out);

 private:
  const uint8_t* current_ = nullptr;
  const uint8_t* previous_ = nullptr;
  uint64_t count_;
  uint64_t cursor_ = 0;
  bool inPrevious_ = false;
};

class FATDrive : public Drive {
 public:
  // Throws "FatsReader(24)" for sectors other than 512 bytes or an unknown FAT kind.
  // A cluster size of 0 or above kMaxFatDirectoryBytes leaves no valid clusters.
  FATDrive(const CountedPointer<Driver>& driver, const FAT_FS_PARAMS* params, const Bitmap* fatCopySelection,
           UnreadableSectors* unreadable);
  ~FATDrive() override;

  FatsReader& fatsReader() { return fats_; }
  const FAT_FS_PARAMS& fsParams() const { return params_; }
  Bitmap& visitedClusters() { return visited_; }
  uint64_t clusterBytes() const { return clusterBytes_; }
  uint64_t entriesPerCluster() const { return entriesPerCluster_; }
  // The bytes of all clusters a chain can name: more than any one file can hold.
  uint64_t dataBytes() const { return dataBytes_; }

  // The first sector of the cluster; -1 (logged "FATDrive(577)") for no cluster.
  int64_t clusterToLba(uint32_t cluster);
  // sectorCount 0 reads the whole cluster; more than a cluster is refused. An invalid
  // cluster is logged "FATDrive(565)" and gives false.
  bool readCluster(uint32_t cluster, void* buffer, uint64_t sectorCount);

  // True when a file of sectorCount sectors lies on an intact chain from firstCluster
  // that ends exactly at its last cluster (a live file), or on free consecutive
  // clusters (contiguous: a deleted file). touchesUnreadable becomes true when a
  // sector of it is unreadable. The walk ends after sectorCount sectors.
  bool checkChain(uint32_t firstCluster, uint32_t sectorCount, bool contiguous, bool& touchesUnreadable);

  bool parseDirectoryEntries(FatEntryWindow& window, uint64_t firstIndex, bool requireDot, bool forbidDot,
                             bool directoryDeleted, bool& hasDotDot, uint32_t& parentCluster, tree::Node& list,
                             bool& clean);

  // Reads the directory starting at firstCluster into list. A first cluster whose FAT
  // entry is free makes a deleted directory (deleted = true), read on consecutive
  // clusters for as long as they are free: a cluster in use belongs to a live file or
  // directory and ends it. entryDeleted says the entry naming the directory is
  // deleted: when its first cluster is in use, the cluster was reused and nothing is
  // read (false). The read stops (false) at a cluster already visited when marking,
  // and at a cluster the chain already took (a loop); otherwise it follows the chain
  // however long it is. A cluster that cannot be read whole is read sector by sector:
  // the unreadable sectors are counted (unreadDirectorySectors) and the entries of
  // the others are listed; a live chain goes on after it, a deleted directory ends.
  bool readDirectory(uint64_t firstCluster, tree::Node& list, bool& deleted, bool requireDot, bool forbidDot,
                     bool markVisited, bool entryDeleted = false);
  // FAT12/16: the fixed root region (at most kMaxFatDirectoryBytes); FAT32: the root
  // directory's cluster chain.
  void readRootDirectory(tree::Node& list);

  // Reads bytes [offset, offset + length) of a file that starts at firstCluster: a
  // live file follows its chain until an entry is no valid cluster, then takes the
  // following clusters; a deleted file (contiguous) takes consecutive clusters. Each
  // piece goes to sink (data, length); a piece that cannot be read goes with data
  // null, and so does the whole file when firstCluster is no cluster (never another
  // file's clusters). False when any piece could not be read. Polls for cancel.
  bool readFile(uint32_t firstCluster, bool contiguous, uint64_t offset, uint64_t length,
                const std::function<void(const uint8_t* data, uint64_t length)>& sink);

  // The information-view text of one entry of the directory at nodeAddress.
  void dumpNodeInfo(std::ostream& out, uint64_t nodeAddress, const tree::Node& node, const tree::Element& element);

 private:
  void printClusterInfo(std::ostream& out, const char* label, uint64_t cluster);
  // Follows the directory's chain for steps clusters; 0 when it cannot.
  uint32_t traceDirectoryCluster(uint64_t nodeAddress, uint64_t steps);

  FatsReader fats_;
  FAT_FS_PARAMS params_;
  uint64_t clusterBytes_;
  uint64_t entriesPerCluster_;
  uint64_t dataBytes_;
  ScopedArray directoryBuffer_;
  Bitmap visited_;
  ScopedArray fileBuffer_;  // one cluster, made on the first file read
};

// The write date and time as local time (seconds since 1970), -1 when they do not
// convert.
int64_t fatDirTime(const FatDirEntry& entry);
// The translated name of the kind; nothing for other values.
void fatClusterKindName(std::ostream& out, FatClusterKind kind);
// The information-view lines of one directory entry.
void dumpFatDirEntry(std::ostream& out, const FatDirEntry& entry);
