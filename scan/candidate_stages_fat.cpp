// Stages 3 to 5 of the candidate search: the cluster geometry that subdirectories
// vote for, the root directories, and where the FATs lie.
#include "devices/driver.h"
#include "foundation/debug_log.h"
#include "scan/boot_sector.h"
#include "scan/candidate_stages_fat_internal.h"
#include "scan/fat_root_search.h"
#include "scan/fat_structures.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace {
// The highest cluster count of FAT12, FAT16 and FAT32 volumes.
constexpr uint32_t kFat12MaxClusters = 0xFF4;
constexpr uint32_t kFat16MaxClusters = 0xFFF4;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;

// Sets of FAT kinds as bit masks.
constexpr unsigned kindBit(int kind) { return 1u << kind; }
constexpr unsigned kFat12Bit = kindBit(kFat12);
constexpr unsigned kFat16Bit = kindBit(kFat16);
constexpr unsigned kFat32Bit = kindBit(kFat32);
constexpr unsigned kFixedRootKinds = kFat12Bit | kFat16Bit;

int partitionFatKind(const FSCandidate& candidate) {
  if (!candidate.part.present) return kFatNone;
  int fsKind = kFsKindNone;
  int fatKind = kFatNone;
  classifyPartitionType(candidate.part.type, fsKind, fatKind);
  return fsKind == kFsKindFat ? fatKind : kFatNone;
}

const BootParams* fatBoot(const FSCandidate::BootPart& part) {
  return part.present && part.params.kind == BootParams::kFat ? &part.params : nullptr;
}

const BootParams* fatBackup(const FSCandidate::BootBackupPart& part) {
  return part.present && part.params.kind == BootParams::kFat ? &part.params : nullptr;
}

// Stage 3 ----------------------------------------------------------------------

// The votes, found by geometry, kept in the order they were first cast.
class GeometryVotes {
 public:
  void vote(uint32_t sectorsPerCluster, uint32_t cluster2Lba, uint32_t lastCluster, uint32_t maxThisCluster) {
    const auto key = std::make_pair(cluster2Lba, sectorsPerCluster);
    const auto known = index_.find(key);
    if (known != index_.end()) {
      FSCandidate::SubDirPart& part = hypotheses_[known->second].subDir;
      part.lastCluster = std::max(part.lastCluster, lastCluster);
      part.maxThisCluster = std::max(part.maxThisCluster, maxThisCluster);
      ++part.count;
      return;
    }
    FSCandidate hypothesis;
    hypothesis.lba = cluster2Lba;
    hypothesis.subDir.present = true;
    hypothesis.subDir.sectorsPerCluster = sectorsPerCluster;
    hypothesis.subDir.cluster2Lba = cluster2Lba;
    hypothesis.subDir.lastCluster = lastCluster;
    hypothesis.subDir.maxThisCluster = maxThisCluster;
    hypothesis.subDir.count = 2;  // the pair that found it
    index_.emplace(key, hypotheses_.size());
    hypotheses_.push_back(hypothesis);
  }

  // Ordered as a collection would hold them: by cluster2Lba, equal ones as made.
  std::vector<FSCandidate> take() {
    std::stable_sort(hypotheses_.begin(), hypotheses_.end());
    return std::move(hypotheses_);
  }

 private:
  std::map<std::pair<uint32_t, uint32_t>, size_t> index_;
  std::vector<FSCandidate> hypotheses_;
};

// Two subdirectory heads in ascending LBA, each naming its own cluster, fix a
// cluster size and the LBA of cluster 2.
void votePair(uint32_t prevLba, const DirectoryRun& prev, uint32_t curLba, const DirectoryRun& cur,
              GeometryVotes& votes) {
  if (prev.ownCluster >= cur.ownCluster || cur.ownCluster < 2) return;
  // Truncated: heads a little off the exact spacing still vote.
  const uint32_t sectorsPerCluster = (curLba - prevLba) / (cur.ownCluster - prev.ownCluster);
  if (!isValidClusterSize(sectorsPerCluster)) return;
  // Room for at least a boot sector and two FATs before cluster 2.
  const uint64_t offset = uint64_t(cur.ownCluster - 2) * sectorsPerCluster;
  if (offset + 3 > curLba) return;
  const uint32_t maxThis = std::max(prev.ownCluster, cur.ownCluster);
  const uint32_t last = std::max({prev.maxCluster, cur.maxCluster, maxThis});
  votes.vote(sectorsPerCluster, uint32_t(curLba - offset), last, maxThis);
}

// The best hypothesis for the candidate by the test its evidence allows: the first
// that passes, unless a later one has strictly more votes. -1 when none passes.
long bestHypothesisFor(const FSCandidate& candidate, const std::vector<FSCandidate>& hypotheses) {
  const BootParams* params = candidate.boot.present         ? &candidate.boot.params
                             : candidate.bootBackup.present ? &candidate.bootBackup.params
                                                            : nullptr;
  if (!params && !candidate.part.present) return -1;
  long winner = -1;
  for (size_t i = 0; i < hypotheses.size(); ++i) {
    const FSCandidate& hypothesis = hypotheses[i];
    if (winner >= 0 && hypothesis.subDir.count <= hypotheses[size_t(winner)].subDir.count) continue;
    const bool fits =
        params ? fitsBootSector(candidate, *params, hypothesis) : fitsPartitionEntry(candidate, hypothesis);
    if (fits) winner = long(i);
  }
  return winner;
}

// Stage 5 ----------------------------------------------------------------------

// Where to look for the FATs of one kind.
struct FatSearchRange {
  int64_t end = -1;         // last sector of the second copy; below 0: no room
  uint32_t reserved = 0;    // sectors before the first copy
  uint64_t minSectors = 0;  // per FAT, for the clusters the directories need
  uint64_t maxSectors = 0;
};

FatSearchRange fatSearchRange(int kind, int64_t end, uint64_t need) {
  const uint64_t clusters = need + 2;
  FatSearchRange range;
  range.end = end;
  switch (kind) {
    case kFat12:
      range.reserved = 1;
      range.minSectors = (((clusters * 3) >> 1) + 511) >> 9;
      range.maxSectors = 12;
      break;
    case kFat16:
      range.reserved = 1;
      range.minSectors = (clusters * 2 + 511) >> 9;
      range.maxSectors = 256;
      break;
    default:
      range.reserved = 32;
      range.minSectors = (clusters * 4 + 511) >> 9;
      range.maxSectors = 2097152;
      break;
  }
  return range;
}

// Counts the tries of the arithmetic search; the search ends after the fifth.
class FatTries {
 public:
  FatTries(CreateFSCollectionParameters& params, FatHypothesisList& list) : params_(params), list_(list) {}
  // True when no try is left.
  bool add(uint64_t fatLba, uint64_t sectorsPerFat, uint64_t bootLba) {
    params_.check();
    addFatHypothesis(list_, uint32_t(fatLba), uint32_t(sectorsPerFat), uint32_t(bootLba), params_.driver);
    return ++tries_ >= kMaxTries;
  }

 private:
  static constexpr int kMaxTries = 5;
  CreateFSCollectionParameters& params_;
  FatHypothesisList& list_;
  int tries_ = 0;
};

bool inRange(uint64_t value, const FatSearchRange& range) {
  return range.minSectors <= value && value <= range.maxSectors;
}

// First pass for one kind: every FAT start the scan saw between the start of the
// first copy and the end, taken as the start of the second copy and as the start of
// the first. True when the tries are used up.
bool tryFatStarts(const FatSearchRange& range, uint64_t start, const ScanEvidenceMap& fatStarts, FatTries& tries) {
  if (range.end < 0 || start > uint64_t(range.end)) return false;
  const uint64_t end = uint64_t(range.end);
  // From high to low LBA: the copies grow as the start falls.
  for (auto it = fatStarts.upper_bound(uint32_t(end)); it != fatStarts.begin();) {
    --it;
    const uint64_t f = it->first;
    if (f < start) break;
    const uint64_t s = end - f + 1;
    if (s > range.maxSectors * 2 + 1) break;  // neither guess can fit any more
    if (inRange(s, range) && f >= start + s && tries.add(f - s, s, f - s - range.reserved)) return true;
    if (s % 2 == 0 && inRange(s / 2, range) && tries.add(f, s / 2, f - range.reserved)) return true;
  }
  return false;
}

// Second pass for one kind: the smallest reserved area at the usual volume start,
// both copies filling the space up to the end.
bool tryUsualStart(const FatSearchRange& range, uint64_t base, FatTries& tries) {
  const uint64_t bootLba = base != 0 ? base : 63;
  const uint64_t fatLba = bootLba + range.reserved;
  if (range.end < 0 || fatLba >= uint64_t(range.end)) return false;
  const uint64_t space = uint64_t(range.end) - fatLba + 1;
  if (space % 2 != 0 || !inRange(space / 2, range)) return false;
  return tries.add(fatLba, space / 2, bootLba);
}

// The most reserved sectors a boot sector can state (a 16-bit field).
constexpr uint32_t kMaxReservedSectors = 0xFFFF;

// Where a volume without a boot sector starts, given its chosen first FAT. The search
// assumes the smallest usual reserved area, but formatters pad it (mkfs.vfat aligns
// the data area to the cluster size, giving FAT16 4 reserved sectors instead of 1):
// a partition entry whose start lies before the first FAT, by no more than a boot
// sector can state, names the start better than that guess.
uint32_t volumeStart(const FSCandidate& candidate, uint32_t fatLba, uint32_t guessedLba) {
  if (!candidate.part.present || candidate.lba >= fatLba) return guessedLba;
  return fatLba - candidate.lba <= kMaxReservedSectors ? candidate.lba : guessedLba;
}
}  // namespace

// Stage 3 ------------------------------------------------------------------------

FatKind minimumFatKind(uint32_t maxThisCluster) {
  const uint32_t m = maxThisCluster - 1;  // unsigned: 0 gives FAT32
  if (m <= kFat12MaxClusters) return kFat12;
  if (m <= kFat16MaxClusters) return kFat16;
  return kFat32;
}

std::vector<FSCandidate> voteSubdirectoryGeometry(const ScanEvidenceMap& directoryRuns) {
  GeometryVotes votes;
  const DirectoryRun* prev = nullptr;
  uint32_t prevLba = 0;
  for (const auto& entry : directoryRuns) {
    const DirectoryRun& run = entry.second.directoryRun;
    if (!run.subdirectoryHead) continue;
    if (prev) votePair(prevLba, *prev, entry.first, run, votes);
    prev = &run;
    prevLba = entry.first;
  }
  return votes.take();
}

bool fitsBootSector(const FSCandidate& candidate, const BootParams& params, const FSCandidate& hypothesis) {
  if (params.kind != BootParams::kFat) return false;
  if (fatKindBySectorsPerFat(params.fat.sectorsPerFAT) < minimumFatKind(hypothesis.subDir.maxThisCluster)) {
    return false;
  }
  return uint64_t(candidate.lba) + params.fat.dataLbaOffset == hypothesis.subDir.cluster2Lba;
}

bool fitsPartitionEntry(const FSCandidate& candidate, const FSCandidate& hypothesis) {
  const int kind = partitionFatKind(candidate);
  if (kind == kFatNone) return false;
  const FSCandidate::SubDirPart& geometry = hypothesis.subDir;
  const FatKind minimum = minimumFatKind(geometry.maxThisCluster);
  if (kind < minimum) return false;
  // The least room before cluster 2 that a volume of each minimum kind leaves, by
  // FatKind: FAT32's 32 reserved sectors and two FATs of at least 512 sectors.
  static const uint32_t kMinimumGap[] = {0, 3, 33, 1056};

  const uint64_t lba = candidate.lba;
  const uint64_t cluster2Lba = geometry.cluster2Lba;
  if (lba + kMinimumGap[minimum] > cluster2Lba || cluster2Lba > lba + 4194336) return false;
  // The partition reaches the highest cluster the directories live in.
  const uint64_t m = uint32_t(geometry.maxThisCluster - 1);
  const uint64_t sectorsPerCluster = geometry.sectorsPerCluster;
  if (sectorsPerCluster == 0) return false;
  if (lba + candidate.part.sectors < cluster2Lba + m * sectorsPerCluster) return false;

  // Two FATs of the partition's kind in the space before cluster 2 must be able to
  // hold an entry for every cluster of the partition.
  const bool fat32 = kind == kFat32;
  const uint64_t reserved = fat32 ? 32 : 1;
  const uint64_t beforeData = cluster2Lba - lba;
  const uint64_t fatSectors = beforeData > reserved ? (beforeData - reserved) / 2 : 0;
  const uint64_t entriesLimit = kind == kFat12   ? kFat12MaxClusters
                                : kind == kFat16 ? kFat16MaxClusters
                                                 : kFat32MaxClusters;
  const uint64_t entries = std::min(fatSectors * (fat32 ? 128 : 256), entriesLimit);
  const uint64_t clusters = (candidate.part.sectors - beforeData + sectorsPerCluster - 1) / sectorsPerCluster;
  return clusters <= entries;
}

void addSubdirectoryGeometry(FSCollection& out, CreateFSCollectionParameters& params) {
  const std::vector<FSCandidate> hypotheses = voteSubdirectoryGeometry(*params.directoryRuns);
  if (hypotheses.empty()) return;
  // A hypothesis copied into a candidate stays eligible for the others; it only
  // does not become a candidate of its own.
  std::vector<bool> used(hypotheses.size(), false);
  for (FSCandidate& candidate : out) {
    const long winner = bestHypothesisFor(candidate, hypotheses);
    if (winner < 0) continue;
    candidate.subDir = hypotheses[size_t(winner)].subDir;
    used[size_t(winner)] = true;
  }
  for (size_t i = 0; i < hypotheses.size(); ++i) {
    if (!used[i]) out.insert(hypotheses[i]);
  }
}

// Stage 4 ------------------------------------------------------------------------

RootDirectoryPlaces rootDirectoryPlaces(const FSCandidate& candidate) {
  RootDirectoryPlaces places;
  if (const BootParams* boot = fatBoot(candidate.boot)) {
    places.bootLba = uint64_t(candidate.lba) + boot->fat.rootDirectoryLbaOffset;
  }
  if (const BootParams* backup = fatBackup(candidate.bootBackup)) {
    places.backupLba = uint64_t(candidate.lba) + backup->fat.rootDirectoryLbaOffset;
  }
  if (!candidate.subDir.present) return places;

  // The kinds the evidence allows; only FAT12 and FAT16 have a fixed root directory.
  const uint32_t m = candidate.subDir.lastCluster - 1;  // unsigned: 0 allows only FAT32
  unsigned allowed = kFat32Bit;
  if (m <= kFat12MaxClusters) allowed |= kFat12Bit;
  if (m <= kFat16MaxClusters) allowed |= kFat16Bit;
  const int partKind = partitionFatKind(candidate);
  if (partKind != kFatNone) allowed &= kindBit(partKind);
  for (const BootParams* sector : {fatBoot(candidate.boot), fatBackup(candidate.bootBackup)}) {
    if (!sector || !(allowed & kFat32Bit)) continue;
    const int bootKind = fatKindBySectorsPerFat(sector->fat.sectorsPerFAT);
    if (bootKind != kFatNone) allowed &= kindBit(bootKind);
  }
  if (allowed == 0) {
    places.noKind = true;
    return places;
  }
  // A fixed root directory of at most 2048 entries ends where the data area begins.
  const uint32_t cluster2Lba = candidate.subDir.cluster2Lba;
  if ((allowed & kFixedRootKinds) && cluster2Lba > 0) {
    places.fixedRoot = true;
    places.fixedFirst = cluster2Lba > 128 ? cluster2Lba - 128 : 0;
    places.fixedLast = cluster2Lba - 1;
  }
  return places;
}

bool rootDirectoryFits(const FSCandidate& candidate, uint32_t lba) {
  const RootDirectoryPlaces places = rootDirectoryPlaces(candidate);
  if (places.bootLba == lba || places.backupLba == lba) return true;
  if (places.noKind) {
    *debugLog << "FSs(689): " << candidate.lba << '\n';
    return false;
  }
  return places.fixedRoot && places.fixedFirst <= lba && lba <= places.fixedLast;
}

namespace {
// Hands each plain directory run, in ascending LBA, to the first candidate (in
// collection order) still without a root that can take it, as a walk over all
// candidates for every run would, without that walk: the candidates whose places
// cover the run are kept ordered by their position.
class RootRunAssignment {
 public:
  explicit RootRunAssignment(FSCollection& candidates) : candidates_(candidates.begin()) {
    const size_t count = candidates.size();
    for (size_t i = 0; i < count; ++i) {
      if (candidates_[i].rootDir.present) continue;
      const RootDirectoryPlaces places = rootDirectoryPlaces(candidates_[i]);
      for (uint64_t lba : {places.bootLba, places.backupLba}) {
        if (lba <= UINT32_MAX) openings_.push_back({uint32_t(lba), uint32_t(lba), i});
      }
      if (places.fixedRoot) openings_.push_back({places.fixedFirst, places.fixedLast, i});
      if (places.noKind) noKind_.insert(i);
    }
    std::sort(openings_.begin(), openings_.end(),
              [](const Opening& a, const Opening& b) { return a.first < b.first; });
  }

  // Gives the run at lba as root to the candidate that takes it; false when none
  // does. Runs come in ascending LBA.
  bool take(uint32_t lba, const DirectoryRun& run) {
    for (; next_ < openings_.size() && openings_[next_].first <= lba; ++next_) {
      covering_.emplace(openings_[next_].candidate, openings_[next_].last);
    }
    size_t owner = kNone;
    while (!covering_.empty()) {
      const auto first = covering_.begin();
      // Passed places stay passed, and a candidate takes one root only.
      if (first->second < lba || candidates_[first->first].rootDir.present) {
        covering_.erase(first);
        continue;
      }
      owner = first->first;
      break;
    }
    // The walk would have found no FAT kind for every such candidate before the owner.
    for (size_t i : noKind_) {
      if (i >= owner) break;
      *debugLog << "FSs(689): " << candidates_[i].lba << '\n';
    }
    if (owner == kNone) return false;
    noKind_.erase(owner);
    FSCandidate& candidate = candidates_[owner];
    candidate.rootDir.present = true;
    candidate.rootDir.lba = lba;
    candidate.rootDir.lastCluster = run.maxCluster;
    return true;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  // Sectors first to last where the candidate's root may lie.
  struct Opening {
    uint32_t first, last;
    size_t candidate;
  };

  FSCollection::iterator candidates_;
  std::vector<Opening> openings_;                   // by first sector
  size_t next_ = 0;                                 // the first opening not yet reached
  std::set<std::pair<size_t, uint32_t>> covering_;  // reached openings: candidate, last sector
  std::set<size_t> noKind_;                         // candidates without root that allow no FAT kind
};
}  // namespace

void addRootDirectories(FSCollection& out, CreateFSCollectionParameters& params) {
  const bool isFloppy = params.driver && params.driver->isFloppy();
  std::vector<FSCandidate> floppyRoots;
  {
    RootRunAssignment assignment(out);
    for (const auto& entry : *params.directoryRuns) {
      const DirectoryRun& run = entry.second.directoryRun;
      if (run.subdirectoryHead || assignment.take(entry.first, run)) continue;
      // A floppy has no partition table: its root directory alone makes a candidate.
      if (!isFloppy) continue;
      FSCandidate fresh;
      fresh.lba = entry.first;
      fresh.rootDir.present = true;
      fresh.rootDir.lba = entry.first;
      fresh.rootDir.lastCluster = run.maxCluster;
      floppyRoots.push_back(fresh);
    }
  }
  // Inserted only now, so the assignment's positions hold; each goes after the
  // candidates of its LBA, as it would have when its run came.
  for (const FSCandidate& fresh : floppyRoots) out.insert(fresh);

  Fat32RootSearch search(params);
  for (FSCandidate& candidate : out) {
    if (!candidate.rootDir.present) search.find(candidate);
  }
}

// Stage 5 ------------------------------------------------------------------------

FatHypothesis fatHypothesisAt(const FatHypothesisList& list, size_t index) {
  const size_t at = index * kFatHypothesisFields;
  FatHypothesis hypothesis;
  hypothesis.fatLba = list.at(at);
  hypothesis.sectorsPerFat = list.at(at + 1);
  hypothesis.equalProbes = list.at(at + 2);
  hypothesis.bootLba = list.at(at + 3);
  return hypothesis;
}

void addFatHypothesis(FatHypothesisList& list, uint32_t fatLba, uint32_t sectorsPerFat, uint32_t bootLba,
                      Driver* driver) {
  if (list.size() % kFatHypothesisFields != 0) throw std::runtime_error("FSs(245)");
  if (fatKindBySectorsPerFat(sectorsPerFat) == kFatNone) return;
  for (size_t at = 0; at < list.size(); at += kFatHypothesisFields) {
    if (list[at] == fatLba && list[at + 1] == sectorsPerFat) return;
  }
  const uint32_t equalProbes = uint32_t(compareFatCopies(fatLba, sectorsPerFat, driver));
  list.insert(list.end(), {fatLba, sectorsPerFat, equalProbes, bootLba});
}

int compareFatCopies(uint32_t fatLba, uint32_t sectorsPerFat, Driver* driver) {
  if (!driver || sectorsPerFat == 0) return 0;
  const size_t sectorSize = size_t(driver->sectorSize());
  std::vector<uint8_t> first(sectorSize), second(sectorSize);
  const uint32_t offsets[] = {0, sectorsPerFat - 1, sectorsPerFat / 2, sectorsPerFat / 4,
                              uint32_t((uint64_t(sectorsPerFat) * 3) / 4)};
  int equal = 0;
  for (uint32_t offset : offsets) {
    const uint64_t lba = uint64_t(fatLba) + offset;
    if (driver->read(lba, 1, first.data()) && driver->read(lba + sectorsPerFat, 1, second.data()) &&
        std::memcmp(first.data(), second.data(), sectorSize) == 0) {
      ++equal;
    }
  }
  return equal;
}

bool selectBestFatHypothesis(const FatHypothesisList& list, uint32_t& fatLba, uint32_t& sectorsPerFat,
                             uint32_t& bootLba, bool& fat1Found, bool& fat2Found, const ScanEvidenceMap& fatStarts) {
  if (list.size() % kFatHypothesisFields != 0) throw std::runtime_error("FSs(270)");
  int bestScore = -1;
  for (size_t i = 0; i < list.size() / kFatHypothesisFields; ++i) {
    const FatHypothesis hypothesis = fatHypothesisAt(list, i);
    const uint64_t secondCopy = uint64_t(hypothesis.fatLba) + hypothesis.sectorsPerFat;
    const bool found1 = fatStarts.count(hypothesis.fatLba) != 0;
    const bool found2 = secondCopy <= UINT32_MAX && fatStarts.count(uint32_t(secondCopy)) != 0;
    const int score = int(hypothesis.equalProbes) + (found1 ? 3 : 0) + (found2 ? 3 : 0);
    if (score <= bestScore) continue;  // the first of equal scores wins
    bestScore = score;
    fatLba = hypothesis.fatLba;
    sectorsPerFat = hypothesis.sectorsPerFat;
    bootLba = hypothesis.bootLba;
    fat1Found = found1;
    fat2Found = found2;
  }
  return bestScore >= 0;
}

void searchFatHypotheses(const FSCandidate& candidate, bool isFloppy, CreateFSCollectionParameters& params,
                         FatHypothesisList& list) {
  // Directory evidence alone cannot tell a floppy's FAT12 from the FAT16 and FAT32
  // of a hard disk, so the drive decides.
  unsigned allowed = isFloppy ? kFat12Bit : (kFat16Bit | kFat32Bit);
  uint64_t base = 0;
  if (candidate.part.present) {
    base = candidate.lba;
    const int partKind = partitionFatKind(candidate);
    if (partKind != kFatNone) allowed &= kindBit(partKind);
  }

  // The last sector of the second FAT copy per kind (below 0: no room), and the
  // highest cluster the directories name.
  int64_t end[4] = {-1, -1, -1, -1};
  uint32_t last = 0;
  const FSCandidate::SubDirPart& sub = candidate.subDir;
  const FSCandidate::RootDirPart& root = candidate.rootDir;
  if (sub.present && root.present) {
    if (root.lba < sub.cluster2Lba) {  // a fixed root directory before the data area
      end[kFat12] = end[kFat16] = int64_t(root.lba) - 1;
      allowed &= ~kFat32Bit;
    } else {
      end[kFat32] = int64_t(sub.cluster2Lba) - 1;
      allowed &= ~kFixedRootKinds;
    }
    last = std::max(root.lastCluster, sub.lastCluster);
  } else if (sub.present) {
    // Room for the usual fixed root directories: 224 entries (14 sectors) on a
    // floppy, 512 (32 sectors) on a hard disk.
    end[kFat12] = int64_t(sub.cluster2Lba) - 15;
    end[kFat16] = int64_t(sub.cluster2Lba) - 33;
    end[kFat32] = int64_t(sub.cluster2Lba) - 1;
    last = sub.lastCluster;
  } else if (root.present) {
    end[kFat12] = end[kFat16] = end[kFat32] = int64_t(root.lba) - 1;
    last = root.lastCluster;
  } else {
    return;
  }
  // Clusters 0 and 1 hold no data: a directory naming none needs none.
  const uint64_t need = last > 0 ? last - 1 : 0;
  if (need > kFat12MaxClusters) allowed &= ~kFat12Bit;
  if (need > kFat16MaxClusters) allowed &= ~kFat16Bit;
  if (need > kFat32MaxClusters) allowed &= ~kFat32Bit;
  if (allowed == 0) return;

  FatTries tries(params, list);
  for (int kind : {kFat12, kFat16, kFat32}) {
    if (!(allowed & kindBit(kind))) continue;
    const FatSearchRange range = fatSearchRange(kind, end[kind], need);
    if (tryFatStarts(range, base + range.reserved, *params.fatStarts, tries)) return;
  }
  // The scan may have missed both FAT starts: try the usual layout of a hard disk.
  if (!(allowed & kFat32Bit)) return;
  for (int kind : {kFat16, kFat32}) {
    if (!(allowed & kindBit(kind))) continue;
    if (tryUsualStart(fatSearchRange(kind, end[kind], need), base, tries)) return;
  }
}

void addFats(FSCollection& out, CreateFSCollectionParameters& params) {
  const bool isFloppy = params.driver && params.driver->isFloppy();
  bool moved = false;
  for (FSCandidate& candidate : out) {
    FatHypothesisList list;
    const BootParams* boot = fatBoot(candidate.boot);
    if (!boot) boot = fatBackup(candidate.bootBackup);
    if (boot) {
      params.check();
      const uint64_t fatLba = uint64_t(candidate.lba) + boot->fat.reservedSectors;
      if (fatLba <= UINT32_MAX) {
        addFatHypothesis(list, uint32_t(fatLba), boot->fat.sectorsPerFAT, candidate.lba, params.driver);
      }
    } else if (candidate.subDir.present || candidate.rootDir.present) {
      searchFatHypotheses(candidate, isFloppy, params, list);
    }

    FSCandidate::FatsPart fats;
    uint32_t bootLba = 0;
    if (!selectBestFatHypothesis(list, fats.fatLba, fats.sectorsPerFat, bootLba, fats.fat1Found, fats.fat2Found,
                                 *params.fatStarts)) {
      continue;
    }
    fats.present = true;
    fats.kind = fatKindBySectorsPerFat(fats.sectorsPerFat);
    candidate.fats = fats;
    // The winner says where the boot sector must have been: the volume starts there,
    // unless the candidate's partition entry places it (a boot sector found keeps its
    // own place anyway).
    if (!boot) bootLba = volumeStart(candidate, fats.fatLba, bootLba);
    moved = moved || candidate.lba != bootLba;
    candidate.lba = bootLba;
  }
  // Every candidate was visited once at its old place; now each takes its new one.
  if (moved) out.reorder();
}
