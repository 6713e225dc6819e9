// The first two stages of the candidate search: partition entries and boot sectors.
#include "scan/fat_structures.h"
#include "scan/fs_candidate.h"
#include "scan/partition_table.h"

namespace {
// The offset of a FAT32 backup boot sector from its volume's start.
constexpr uint32_t kFat32BackupOffset = 6;

// A volume of `sectors` starting at lba ends within the limit. 64-bit throughout: on a
// source beyond 2^32 sectors the limit itself does not fit in 32 bits.
bool endsWithin(uint64_t lba, uint64_t sectors, uint64_t limit) {
  return saturatingAdd(lba, sectors) <= limit;
}

// The first candidate at lba whose partition entry may hold this kind of volume.
FSCandidate* findCompatibleEntry(FSCollection& out, uint32_t lba, int fsKind, int fatKind) {
  auto range = out.equalRange(lba);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->part.present && isCompatiblePartitionType(it->part.type, fsKind, fatKind)) return &*it;
  }
  return nullptr;
}

// The first candidate at lba with a compatible entry or a primary boot sector equal to params.
FSCandidate* findBackupOwner(FSCollection& out, uint32_t lba, const BootParams& params, int fsKind,
                             int fatKind) {
  auto range = out.equalRange(lba);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->part.present && isCompatiblePartitionType(it->part.type, fsKind, fatKind)) return &*it;
    if (it->boot.present && it->boot.params == params) return &*it;
  }
  return nullptr;
}

void attachPrimary(FSCollection& out, uint32_t lba, const BootParams& params, int fsKind, int fatKind) {
  if (FSCandidate* owner = findCompatibleEntry(out, lba, fsKind, fatKind)) {
    owner->boot.present = true;
    owner->boot.params = params;
    return;
  }
  FSCandidate fresh;
  fresh.lba = lba;
  fresh.boot.present = true;
  fresh.boot.params = params;
  out.insert(fresh);
}

void attachBackup(FSCollection& out, uint32_t ownerLba, uint32_t backupLba, const BootParams& params,
                  int fsKind, int fatKind) {
  FSCandidate* owner = findBackupOwner(out, ownerLba, params, fsKind, fatKind);
  FSCandidate fresh;
  if (!owner) {
    fresh.lba = ownerLba;
    owner = &fresh;
  }
  owner->bootBackup.present = true;
  owner->bootBackup.params = params;
  owner->bootBackup.lba = backupLba;
  if (owner == &fresh) out.insert(fresh);
}
}  // namespace

void addPartitionEntryCandidates(FSCollection& out, CreateFSCollectionParameters& params) {
  const uint64_t limit = params.sizeLimit();
  for (const auto& found : *params.partitionTables) {
    const FoundPartitionTable& table = found.second.partitionTable;
    for (uint32_t slot = 0; slot < kPartitionEntryCount; ++slot) {
      const PartitionEntry& entry = table.entries[slot];
      if (entry.type == 0 || isExtendedPartitionType(entry.type)) continue;
      if (entry.sectors == 0 || !endsWithin(entry.startLba, entry.sectors, limit)) continue;
      // Every entry makes its own candidate, even at an LBA that has one already.
      FSCandidate candidate;
      candidate.lba = entry.startLba;
      candidate.part.present = true;
      candidate.part.type = entry.type;
      candidate.part.sectors = entry.sectors;
      candidate.part.tableLba = found.first;
      candidate.part.entryIndex = slot;
      out.insert(candidate);
    }
  }
}

void addBootSectorCandidates(FSCollection& out, CreateFSCollectionParameters& params) {
  const uint64_t limit = params.sizeLimit();
  // Ascending LBA: a primary is met before its backup, so the backup finds the
  // primary's candidate by equal parameters even where no partition entry exists.
  for (const auto& found : *params.bootSectors) {
    const uint32_t key = found.first;
    const BootParams& boot = found.second.bootParams;
    if (boot.kind == BootParams::kFat) {
      const int fatKind = fatKindBySectorsPerFat(boot.fat.sectorsPerFAT);
      const uint64_t total = boot.fat.totalSectors;
      if (endsWithin(key, total, limit)) attachPrimary(out, key, boot, kFsKindFat, fatKind);
      // The limit is tested from the backup's own LBA, a little stricter than needed.
      if (fatKind == kFat32 && key >= kFat32BackupOffset &&
          endsWithin(key, total + kFat32BackupOffset, limit)) {
        attachBackup(out, key - kFat32BackupOffset, key, boot, kFsKindFat, fatKind);
      }
    } else if (boot.kind == BootParams::kNtfs) {
      // The volume ends with its backup boot sector, one sector after the total.
      const uint64_t total = boot.ntfs.totalSectors;
      if (endsWithin(key, saturatingAdd(total, 1), limit)) attachPrimary(out, key, boot, kFsKindNtfs, 0);
      if (total <= key) attachBackup(out, uint32_t(key - total), key, boot, kFsKindNtfs, 0);
    }
  }
}
