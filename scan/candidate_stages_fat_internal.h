#pragma once
// The building blocks of the FAT stages of the candidate search (cluster geometry voted by
// subdirectories, root directories, FAT location), open to their tests.
#include "scan/fs_candidate.h"

#include <cstdint>
#include <vector>

class Driver;

// Stage 3: cluster geometry ---------------------------------------------------

// The smallest FAT kind whose entries reach maxThisCluster; 0 counts as unknown
// and gives FAT32.
FatKind minimumFatKind(uint32_t maxThisCluster);

// Votes over every pair of neighbouring subdirectory heads of the map. Each
// hypothesis is a candidate with lba = cluster2Lba and only the subdirectory part;
// they come out in ascending cluster2Lba, equal ones in the order they were made.
std::vector<FSCandidate> voteSubdirectoryGeometry(const ScanEvidenceMap& directoryRuns);

// The candidate's partition entry leaves room before the hypothesis's cluster 2 for
// two FATs big enough for the partition, and the partition reaches its clusters.
bool fitsPartitionEntry(const FSCandidate& candidate, const FSCandidate& hypothesis);
// The boot parameters are FAT, of a kind big enough for the hypothesis, and place
// the data area at its cluster 2.
bool fitsBootSector(const FSCandidate& candidate, const BootParams& params, const FSCandidate& hypothesis);

// Stage 4: root directories -----------------------------------------------------

// Where a candidate's root directory can lie: the sectors its boot sector and backup
// name, and the last 128 sectors before the voted cluster 2 when a fixed FAT12/16 root
// is possible there.
struct RootDirectoryPlaces {
  static constexpr uint64_t kNowhere = UINT64_MAX;
  uint64_t bootLba = kNowhere;
  uint64_t backupLba = kNowhere;
  bool fixedRoot = false;
  uint32_t fixedFirst = 0;
  uint32_t fixedLast = 0;
  bool noKind = false;  // the evidence leaves the candidate no FAT kind at all
};
RootDirectoryPlaces rootDirectoryPlaces(const FSCandidate& candidate);

// Whether the directory run at lba can be the root directory of the candidate: where
// its boot sector (or backup) puts the root, or a fixed FAT12/16 root directory of at
// most 128 sectors ending at the voted cluster 2. Logs "FSs(689)" when the evidence
// leaves the candidate no FAT kind at all.
bool rootDirectoryFits(const FSCandidate& candidate, uint32_t lba);

// Stage 5: locating the FATs ------------------------------------------------------

// One guess at where a volume's first FAT copy starts and how long a copy is.
struct FatHypothesis {
  uint32_t fatLba = 0;         // first sector of the first copy
  uint32_t sectorsPerFat = 0;  // the second copy follows directly
  uint32_t equalProbes = 0;    // 0-5, from compareFatCopies
  uint32_t bootLba = 0;        // the volume start it implies
};

// The hypotheses of one candidate, kept as consecutive groups of the four fields of
// FatHypothesis in insertion order.
using FatHypothesisList = std::vector<uint32_t>;
constexpr size_t kFatHypothesisFields = 4;

FatHypothesis fatHypothesisAt(const FatHypothesisList& list, size_t index);

// Appends the hypothesis, with its copies compared, unless its length fits no FAT kind
// or the list has one with the same start and length. Throws std::runtime_error
// "FSs(245)" for a list that is not whole groups.
void addFatHypothesis(FatHypothesisList& list, uint32_t fatLba, uint32_t sectorsPerFat, uint32_t bootLba,
                      Driver* driver);
// How many of five probes (first, last, middle, quarter and three-quarter sector)
// read the same in both copies.
int compareFatCopies(uint32_t fatLba, uint32_t sectorsPerFat, Driver* driver);
// The best-scored hypothesis: equal probes plus 3 for each copy whose start the scan
// saw; the first of equal scores wins. False for an empty list; throws
// std::runtime_error "FSs(270)" for a list that is not whole groups.
bool selectBestFatHypothesis(const FatHypothesisList& list, uint32_t& fatLba, uint32_t& sectorsPerFat,
                             uint32_t& bootLba, bool& fat1Found, bool& fat2Found, const ScanEvidenceMap& fatStarts);
// The guesses for a candidate known only from its directories: the FAT starts the
// scan found combined with the room left before the root directory or the data
// area, then the usual volume start. At most five tries.
void searchFatHypotheses(const FSCandidate& candidate, bool isFloppy, CreateFSCollectionParameters& params,
                         FatHypothesisList& list);
