// Filters over the candidate collection: candidates made from too little evidence,
// and candidates whose evidence does not hang together, are dropped.
#include "scan/candidate_filters.h"

#include "devices/driver.h"
#include "foundation/debug_log.h"
#include "scan/candidate_params.h"
#include "scan/fs_params.h"

namespace {

constexpr uint32_t kEnoughSubdirectoryVotes = 10;

// The FATs were placed but the scan saw no FAT start at either copy.
bool fatsUnseen(const FSCandidate& c) { return c.fats.present && !c.fats.fat1Found && !c.fats.fat2Found; }

// With unseen FATs, a FAT candidate must have evidence that does not depend on
// where its FATs were put. A lone partition entry, boot sector, backup boot sector
// or root directory is what the FAT position was derived from (or guessed next to),
// so it confirms nothing. Subdirectory votes are found independently of the FAT
// area and stay, as they do in the evidence filter.
bool isConsistentFat(const FSCandidate& c) {
  if (!fatsUnseen(c) || evidencePartCount(c) != 2) return true;
  return !(c.part.present || c.boot.present || c.bootBackup.present || c.rootDir.present);
}

// The FAT boot sector places the candidate's FATs and its root directory where the
// candidate has them.
bool placesFatsAndRoot(const FSCandidate& c, const BootParams& params) {
  if (params.kind != BootParams::kFat) return false;
  const FatBootParams& boot = params.fat;
  return boot.sectorsPerFAT == c.fats.sectorsPerFat && uint64_t(c.lba) + boot.reservedSectors == c.fats.fatLba &&
         uint64_t(c.lba) + boot.rootDirectoryLbaOffset == c.rootDir.lba;
}

// The volume's own boot sector (or its backup) says where the FATs and the root
// directory are, the scan found the root directory there and saw the start of at
// least one FAT copy there. Three pieces found apart agree, so one damaged FAT copy
// does not make a volume with few folders unbelievable.
bool confirmedByBootSector(const FSCandidate& c) {
  if (!c.fats.present || !(c.fats.fat1Found || c.fats.fat2Found) || !c.rootDir.present) return false;
  return (c.boot.present && placesFatsAndRoot(c, c.boot.params)) ||
         (c.bootBackup.present && placesFatsAndRoot(c, c.bootBackup.params));
}

}  // namespace

int evidencePartCount(const FSCandidate& c) {
  return int(c.part.present) + int(c.boot.present) + int(c.bootBackup.present) + int(c.fats.present) +
         int(c.rootDir.present) + int(c.subDir.present) + int(c.ntfsVolume.present);
}

bool hasEnoughEvidence(const FSCandidate& c, Driver* driver) {
  const int parts = evidencePartCount(c);
  if (parts == 0) return false;
  // One stray sector makes a candidate of its own; only the NTFS records, found in
  // two places that agree, are enough alone.
  if (parts == 1 && !c.ntfsVolume.present) return false;

  int fsKind, fatKind;
  classifyPartitionType(expectedPartitionType(c), fsKind, fatKind);
  if (fsKind != kFsKindFat) return true;
  // FAT12 is floppy-sized: on a hard disk only a partition entry makes it believable.
  if (fatKind == kFat12 && !(driver && driver->isFloppy()) && !c.part.present) return false;
  if (!c.rootDir.present && !c.subDir.present) return false;
  const bool bothFatsSeen = c.fats.present && c.fats.fat1Found && c.fats.fat2Found;
  const bool manyVotes = c.subDir.present && c.subDir.count >= kEnoughSubdirectoryVotes;
  return bothFatsSeen || manyVotes || confirmedByBootSector(c);
}

bool isConsistentCandidate(const FSCandidate& c, int strict, Driver* driver) {
  if (strict != 1) return true;
  switch (candidateFsKind(c)) {
    case kFsKindFat:
      return isConsistentFat(c);
    case kFsKindNtfs: {
      NTFS_FS_PARAMS scratch;
      return formNtfsFsParams(c, scratch, driver);
    }
    default:
      *debugLog << "FSs(1475)" << '\n';
      return false;
  }
}

void filterByEvidence(FSCollection& out, const FSCollection& in, Driver* driver) {
  for (const FSCandidate& c : in)
    if (hasEnoughEvidence(c, driver)) out.insert(c);
}

void filterByConsistency(FSCollection& out, const FSCollection& in, int strict, Driver* driver) {
  for (const FSCandidate& c : in)
    if (isConsistentCandidate(c, strict, driver)) out.insert(c);
}

void filterCandidates(FSCollection& out, const FSCollection& in, Driver* driver) {
  FSCollection enough;
  filterByEvidence(enough, in, driver);
  filterByConsistency(out, enough, 1, driver);
}
