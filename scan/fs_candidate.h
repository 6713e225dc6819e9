#pragma once
// Candidate file systems: hypotheses about FAT and NTFS volumes on a source, each
// with the pieces of scan evidence that support it, and the ordered collection the
// analysis stages build, the filters thin out and the disk layout copies.
#include "foundation/progress.h"
#include "scan/scan_records.h"
#include "scan/scan_results.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class Driver;

// a + b, or UINT64_MAX when the sum would wrap: sector limits built from on-disk
// values never come out small.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Classes of file system, as classifyPartitionType and candidateFsKind give them.
constexpr int kFsKindNone = 0;
constexpr int kFsKindFat = 1;
constexpr int kFsKindNtfs = 2;

// What the application of a disk layout did to one sector of a node.
struct SectorRepair {
  enum Status : uint32_t { kNotExamined = 0, kChanged = 1, kUnchanged = 2 };
  uint32_t status = kNotExamined;
  uint32_t lba = 0;
};

// One hypothesis about a volume. Each evidence part starts with `present`; its other
// fields mean something only while that is set. A new candidate has no part present.
struct FSCandidate {
  uint32_t lba = 0;  // first sector of the volume; the collection's key

  // The partition entry that points here.
  struct PartitionPart {
    bool present = false;
    uint8_t type = 0;
    uint32_t sectors = 0;
    uint32_t tableLba = 0;    // the table sector holding the entry
    uint32_t entryIndex = 0;  // its slot, 0-3
  } part;

  // The boot sector found at lba.
  struct BootPart {
    bool present = false;
    BootParams params;
  } boot;

  // A backup boot sector of this volume and where it was found.
  struct BootBackupPart {
    bool present = false;
    BootParams params;
    uint32_t lba = 0;
  } bootBackup;

  // Where the first FAT copy starts and how long one copy is; the second follows it.
  struct FatsPart {
    bool present = false;
    uint32_t kind = kFatNone;  // a FatKind, 1-3
    uint32_t fatLba = 0;
    uint32_t sectorsPerFat = 0;
    bool fat1Found = false;  // the scan saw a FAT start at the first copy
    bool fat2Found = false;  // ... and at the second
  } fats;

  // The directory run taken as root directory.
  struct RootDirPart {
    bool present = false;
    uint32_t lba = 0;
    uint32_t lastCluster = 0;  // highest start cluster named in the run
  } rootDir;

  // Cluster geometry voted by subdirectory heads.
  struct SubDirPart {
    bool present = false;
    uint32_t sectorsPerCluster = 0;
    uint32_t cluster2Lba = 0;
    uint32_t lastCluster = 0;     // highest cluster named by the voting directories
    uint32_t maxThisCluster = 0;  // highest own cluster among them
    uint32_t count = 0;           // votes; a new hypothesis starts at 2
  } subDir;

  // NTFS geometry from the $MFT, $MFTMirr and $Bitmap records.
  struct NtfsVolumePart {
    bool present = false;
    uint64_t mftLba = 0;
    uint64_t mftMirrLba = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t sectorsPerFileRecord = 0;
    uint64_t bitmapSize = 0;  // bytes
  } ntfsVolume;

  // Plausible size range of the volume.
  uint32_t minSectors = 0;
  uint32_t maxSectors = 0;

  // Offered to the user.
  bool selected = false;

  // Filled by the disk layout.
  struct LayoutPart {
    bool valid = false;
    bool isPartitionTable = false;
    PartitionEntry entries[4];  // of a table node; startLba absolute
    uint32_t sectors = 0;       // size given to the node
    uint32_t parentLba = 0;     // the table node holding this node's entry
    uint32_t extendedLba = 0;   // first extended table, for tables of a chain
    SectorRepair tableRepair;
    SectorRepair bootRepair;
    SectorRepair backupRepair;
  } dl;

  bool operator<(const FSCandidate& other) const { return lba < other.lba; }
};

// Candidates ordered by lba alone. Equal LBAs are all kept, in insertion order.
// Elements may be changed in place, but a change of lba must be followed by
// reorder(). insert() and reorder() invalidate iterators and references.
class FSCollection {
 public:
  using Storage = std::vector<FSCandidate>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;

  // Inserts after every candidate with the same lba; returns the new element.
  iterator insert(const FSCandidate& candidate);
  void clear() { items_.clear(); }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  // The candidates with this lba, in insertion order.
  std::pair<iterator, iterator> equalRange(uint32_t lba);
  std::pair<const_iterator, const_iterator> equalRange(uint32_t lba) const;
  // First candidate with lba >= the given one.
  iterator lowerBound(uint32_t lba);
  const_iterator lowerBound(uint32_t lba) const;

  // Restores the order after lbas were changed in place; equal lbas keep their
  // relative order.
  void reorder();

 private:
  Storage items_;
};

// Input of the candidate search: the scan results' maps, the source, and how far a
// volume may reach past the source's end and still be believed. Progress checks go
// to the attached callback.
class CreateFSCollectionParameters : public UsesInterfaceCallback {
 public:
  CreateFSCollectionParameters(ScanResults* results, Driver* driver, uint32_t windowSectors);

  // The end LBA a volume may reach: the source's sector count plus the window,
  // saturating (never wrapping) in 64 bits.
  uint64_t sizeLimit() const;

  const ScanEvidenceMap* partitionTables;  // FoundPartitionTable
  const ScanEvidenceMap* bootSectors;      // BootParams
  const ScanEvidenceMap* fatStarts;        // FatKind
  const ScanEvidenceMap* directoryRuns;    // DirectoryRun
  const ScanEvidenceMap* specialRecords;   // SpecialFileRecord
  Driver* driver;                          // not owned
  uint32_t windowSectors;
};

// Input of the disk layout.
struct DLayoutParameters {
  DLayoutParameters(const FSCollection* fileSystems_, uint32_t lastLba_, bool usesPartitionTables_,
                    bool useMaxSizes_)
      : fileSystems(fileSystems_),
        lastLba(lastLba_),
        usesPartitionTables(usesPartitionTables_),
        useMaxSizes(useMaxSizes_) {}

  const FSCollection* fileSystems;
  uint32_t lastLba;  // device sectors - 1
  bool usesPartitionTables;
  bool useMaxSizes;
};

// Partition-type classes ----------------------------------------------------

// fsKind 1 FAT (fatKind 1-3), 2 NTFS, 0 neither (fatKind 0 unless FAT).
void classifyPartitionType(uint8_t type, int& fsKind, int& fatKind);
// Whether a partition entry of this type may hold a volume of that class and FAT kind
// (fatKind 4: FAT16 or FAT32). Type 0x06 fits FAT12 and FAT16.
bool isCompatiblePartitionType(uint8_t type, int fsKind, int fatKind);
// FAT when any FAT evidence is present, else NTFS when any NTFS evidence is, else 0.
int candidateFsKind(const FSCandidate& candidate);
// The partition type the volume should carry (NTFS class always as 0x07); 0 unknown.
uint8_t expectedPartitionType(const FSCandidate& candidate);

// The n-th (from 0) selected candidate that is no partition-table node, or null.
FSCandidate* nthSelectedFileSystem(const FSCollection& collection, int n);

// Dumps ---------------------------------------------------------------------

// The size range as text: the minimum, then " - " and the maximum when it reads differently.
std::string sizeRangeText(const FSCandidate& candidate);
void printFSCandidate(std::ostream& out, int index, const FSCandidate& candidate, Driver* driver);
void printFSCollection(std::ostream& out, const FSCollection& collection, Driver* driver);
// The NTFS-volume part with translated labels, no line break after the last line.
void printNtfsVolume(std::ostream& out, const FSCandidate& candidate);

// Stages of the candidate search, in the order CreateFSCollection runs them --------

// 1: one candidate per usable partition entry.
void addPartitionEntryCandidates(FSCollection& out, CreateFSCollectionParameters& params);
// 2: boot sectors as primaries of their own LBA, FAT32/NTFS ones also as backups.
void addBootSectorCandidates(FSCollection& out, CreateFSCollectionParameters& params);
// 3: cluster geometry voted by pairs of subdirectory heads.
void addSubdirectoryGeometry(FSCollection& out, CreateFSCollectionParameters& params);
// 4: root directories; may throw InterruptedException.
void addRootDirectories(FSCollection& out, CreateFSCollectionParameters& params);
// 5: location and length of the FATs; may move candidates; may throw InterruptedException.
void addFats(FSCollection& out, CreateFSCollectionParameters& params);
// 6: NTFS volumes from special FILE records and NTFS boot sectors.
void addNtfsVolumes(FSCollection& out, CreateFSCollectionParameters& params);
// 7: the size range of every candidate.
void computeSizeRanges(FSCollection& out, CreateFSCollectionParameters& params);

// Parts of stage 6: the NTFS hypotheses found so far (lba and the NTFS-volume part
// only) and the special-record map they came from.
struct NtfsVolumeContext {
  FSCollection hypotheses;
  const ScanEvidenceMap* specialRecords = nullptr;
};
// True when the special-record map holds a $MFT record at lba.
bool isMftRecordAt(NtfsVolumeContext& context, uint32_t lba);
// Adds the volume the boot parameters describe at volumeLba, unless one is there
// already or no $MFT record lies where they place $MFT or its mirror.
void addBootNtfsHypothesis(NtfsVolumeContext& context, uint32_t volumeLba, const NtfsBootParams& boot);
// Part of stage 7: minSectors and maxSectors of one candidate.
void computeSizeRange(FSCandidate& candidate, Driver* driver);

// Filters run after the search ---------------------------------------------

// Insert into out (not cleared first) the candidates of in that pass, in order.
void filterByEvidence(FSCollection& out, const FSCollection& in, Driver* driver);
void filterByConsistency(FSCollection& out, const FSCollection& in, int strict, Driver* driver);
bool hasEnoughEvidence(const FSCandidate& candidate, Driver* driver);
bool isConsistentCandidate(const FSCandidate& candidate, int strict, Driver* driver);
