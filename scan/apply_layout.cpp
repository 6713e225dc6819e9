// Working out, without writing anything, which sectors the disk layout would
// change: partition tables, boot sectors and their backups, and the dirty flag of
// an NTFS volume.
#include "scan/disk_layout.h"

#include "devices/driver.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "scan/ntfs_record.h"
#include "scan/sector_views.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kSectorBytes = 512;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// Sectors per track (0x18), heads (0x1A) and hidden sectors (0x1C) are the choice of
// whoever formatted the volume, not evidence of damage: whatever the sector found
// states there counts as matching.
constexpr size_t kStatedFieldsOffset = 0x18;
constexpr size_t kStatedFieldsLength = 8;

uint32_t saturate32(uint64_t value) { return uint32_t(std::min(value, kMax32)); }

// Reads count sectors of 512 bytes; refuses sectors past the 32-bit range that
// changes can name, and drivers of another sector size, whose reads would not fit.
bool readSectors(Driver* driver, uint64_t lba, uint32_t count, uint8_t* out) {
  if (!driver || driver->sectorSize() != kSectorBytes || count == 0) return false;
  if (lba > kMax32 || count - 1 > kMax32 - lba) return false;
  return driver->read(lba, count, out);
}

struct Sector {
  uint8_t bytes[kSectorBytes] = {};
};

void appendChange(std::vector<SectorChange>& changes, uint32_t lba, const uint8_t* newSector,
                  const uint8_t* oldSector, const std::string& title) {
  SectorChange change;
  change.lba = lba;
  std::memcpy(change.newSector, newSector, kSectorBytes);
  std::memcpy(change.oldSector, oldSector, kSectorBytes);
  change.title = title;
  changes.push_back(std::move(change));
}

std::string titled(const char* title, uint64_t lba) { return title + std::to_string(lba) + ")"; }

// Runs the writer over a copy of the sector found. When the copy then differs in
// anything but the stated geometry and hidden sectors, the sector cannot be kept and
// is written fresh over zeros. Answers whether the copy was kept.
template <typename Writer>
bool rebuildSector(const Writer& write, const uint8_t* found, uint8_t* rebuilt) {
  std::memcpy(rebuilt, found, kSectorBytes);
  write(rebuilt);
  std::memcpy(rebuilt + kStatedFieldsOffset, found + kStatedFieldsOffset, kStatedFieldsLength);
  if (std::memcmp(rebuilt, found, kSectorBytes) == 0) return true;
  std::memset(rebuilt, 0, kSectorBytes);
  write(rebuilt);
  return false;
}

// What differs between the NTFS and the FAT32 repair: the writer, where the backup
// lies when none was found, the log tags and the titles of the two sectors.
struct BackedUpKind {
  void (*write)(const FSCandidate&, uint8_t*, Driver*);
  uint32_t backupOffset;  // sectors after the start; 0: the volume's last sector
  const char* readFailed;
  const char* filledMain;
  const char* defaultBackup;
  const char* backupReadFailed;
  const char* filledBackup;
  const char* usingBackup;
  const char* mainDump;
  const char* backupDump;
  const char* mainTitle;
  const char* backupTitle;
};

const BackedUpKind kNtfsRepair = {
    rebuildNtfsBootSector, 0, "DL(949): ", "DL(955): ", "DL(966): ", "DL(969): ", "DL(977): ", "DL(994): ",
    "DL(1032)", "DL(1034)", "Boot Sector NTFS (LBA:", "Boot Sector Backup NTFS (LBA:"};

const BackedUpKind kFat32Repair = {
    rebuildFat32BootSector, 6, "DL(702): ", "DL(708): ", "DL(719): ", "DL(722): ", "DL(730): ", "DL(747): ",
    "DL(783)", "DL(785)", "Boot Sector FAT32 (LBA:", "Boot Sector Backup FAT32 (LBA:"};

// The two sectors as read and as rebuilt.
struct BackedUpSectors {
  Sector found, main, foundBackup, backup;
  uint32_t backupLba = 0;
};

// Examines the boot sector and its backup and proposes the better rebuild for both.
// False when either cannot be read: nothing is then recorded.
bool reconstructBackedUpBootSectors(const BackedUpKind& kind, FSCandidate& node, Driver* driver,
                                    std::vector<SectorChange>& changes, BackedUpSectors& sectors) {
  const auto write = [&](uint8_t* sector) { kind.write(node, sector, driver); };
  if (!readSectors(driver, node.lba, 1, sectors.found.bytes)) {
    *debugLog << kind.readFailed << node.lba << '\n';
    return false;
  }
  if (!rebuildSector(write, sectors.found.bytes, sectors.main.bytes)) {
    *debugLog << kind.filledMain << "(LBA:" << node.lba << ") filling boot sector with zeroes\n";
  }
  const int mainDifferences = countDifferentBytes(sectors.main.bytes, sectors.found.bytes, kSectorBytes);

  uint64_t backupLba = 0;
  if (node.bootBackup.present) {
    backupLba = node.bootBackup.lba;
  } else {
    // Sums in 64 bits: a sector past the 32-bit range is refused by the read below,
    // and a volume without a size has no last sector.
    const uint64_t start = node.lba;
    if (kind.backupOffset != 0) {
      backupLba = start + kind.backupOffset;
    } else {
      backupLba = node.dl.sectors == 0 ? kMax32 + 1 : start + node.dl.sectors - 1;
    }
    *debugLog << kind.defaultBackup << "using default LBA for backup " << backupLba << '\n';
  }
  if (!readSectors(driver, backupLba, 1, sectors.foundBackup.bytes)) {
    *debugLog << kind.backupReadFailed << backupLba << '\n';
    return false;
  }
  sectors.backupLba = uint32_t(backupLba);  // the read proved it fits
  if (!rebuildSector(write, sectors.foundBackup.bytes, sectors.backup.bytes)) {
    *debugLog << kind.filledBackup << "(LBA:" << node.lba << ") filling boot sector backup with zeroes\n";
  }
  const int backupDifferences =
      countDifferentBytes(sectors.backup.bytes, sectors.foundBackup.bytes, kSectorBytes);

  // On a tie the main sector's rebuild wins.
  const uint8_t* proposal = sectors.main.bytes;
  if (backupDifferences < mainDifferences) {
    *debugLog << kind.usingBackup << "(LBA:" << node.lba << ") using backup boot sector\n";
    proposal = sectors.backup.bytes;
  }
  if (mainDifferences > 0) {
    appendChange(changes, node.lba, proposal, sectors.found.bytes, titled(kind.mainTitle, node.lba));
    node.dl.bootRepair = {SectorRepair::kChanged, node.lba};
  } else {
    node.dl.bootRepair = {SectorRepair::kUnchanged, node.lba};
  }
  if (backupDifferences > 0) {
    appendChange(changes, sectors.backupLba, proposal, sectors.foundBackup.bytes,
                 titled(kind.backupTitle, sectors.backupLba));
    node.dl.backupRepair = {SectorRepair::kChanged, sectors.backupLba};
  } else {
    node.dl.backupRepair = {SectorRepair::kUnchanged, sectors.backupLba};
  }
  return true;
}

void logBootSectorDumps(const BackedUpKind& kind, const FSCandidate& node, Driver* driver,
                        const BackedUpSectors& sectors) {
  *debugLog << kind.mainDump << '\n';
  printBootSector(*debugLog, sectors.main.bytes, node.lba, driver, false, sectors.found.bytes);
  *debugLog << kind.backupDump << '\n';
  printBootSector(*debugLog, sectors.backup.bytes, sectors.backupLba, driver, true, sectors.foundBackup.bytes);
}

void reportSection(const FSCandidate& node, Driver* driver, const std::vector<SectorChange>& changes,
                   std::ostream& report, bool showPartitionTable, int fsKind, int fatKind, uint8_t type) {
  report << std::string(72, '-') << "\n\n";
  printFsTypeName(report, fsKind, fatKind, type);
  report << " " << _("File System") << ":\n\n";

  if (showPartitionTable) {
    const uint32_t tableLba = node.dl.parentLba;
    if (node.dl.tableRepair.status == SectorRepair::kChanged) {
      const uint8_t* newSector = newSectorOf(tableLba, changes);
      if (!newSector) throw std::runtime_error("DL(1090)");
      const uint8_t* oldSector = oldSectorOf(tableLba, changes);
      if (!oldSector) throw std::runtime_error("DL(1093)");
      printPartitionTable(report, newSector, tableLba, driver, oldSector);
    } else if (node.dl.tableRepair.status == SectorRepair::kUnchanged) {
      readAndPrintPartitionTable(report, tableLba, driver);
    } else {
      throw std::runtime_error("DL(1102)");
    }
    report << "\n\n";
  }

  const struct {
    const SectorRepair& repair;
    bool backup;
    const char* noNew;
    const char* noOld;
  } bootSectors[] = {{node.dl.bootRepair, false, "DL(1108)", "DL(1110)"},
                     {node.dl.backupRepair, true, "DL(1123)", "DL(1125)"}};
  for (const auto& boot : bootSectors) {
    if (boot.repair.status == SectorRepair::kChanged) {
      const uint8_t* newSector = newSectorOf(boot.repair.lba, changes);
      if (!newSector) throw std::runtime_error(boot.noNew);
      const uint8_t* oldSector = oldSectorOf(boot.repair.lba, changes);
      if (!oldSector) throw std::runtime_error(boot.noOld);
      printBootSector(report, newSector, boot.repair.lba, driver, boot.backup, oldSector);
    } else if (boot.repair.status == SectorRepair::kUnchanged) {
      readAndPrintBootSector(report, boot.repair.lba, driver, boot.backup);
    } else {
      continue;
    }
    report << "\n\n";
  }

  if (node.fats.present) {
    const uint32_t secondFat = saturate32(uint64_t(node.fats.fatLba) + node.fats.sectorsPerFat);
    for (const uint32_t lba : {node.fats.fatLba, secondFat}) {
      printFatSector(report, lba, driver, FatKind(fatKind));
      report << "\n\n";
    }
  }
  if (node.rootDir.present) {
    printDirectorySectors(report, node.rootDir.lba, driver);
    report << "\n\n";
  }
  if (node.ntfsVolume.present) {
    printNtfsVolume(report, node);
    report << "\n\n";
  }
}

}  // namespace

int countDifferentBytes(const uint8_t* a, const uint8_t* b, int length) {
  int count = 0;
  for (int i = 0; i < length; ++i) count += a[i] != b[i];
  return count;
}

void ApplyDLayout(DLayout& layout, Driver* driver, std::vector<SectorChange>& changes, std::ostream& report,
                  bool usesPartitionTables) {
  changes.clear();
  // A table comes before the file systems it describes, so its change is listed
  // by the time they look for it.
  for (FSCandidate& node : layout) {
    if (!node.dl.valid) throw std::runtime_error("DL(1169)");
    if (node.dl.isPartitionTable) {
      if (usesPartitionTables) rebuildPartitionTable(node, driver, changes);
    } else {
      DLReconstructFileSystem(node, driver, changes, report, usesPartitionTables);
    }
  }
}

void DLReconstructFileSystem(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes,
                             std::ostream& report, bool showPartitionTable) {
  if (!node.dl.valid) throw std::runtime_error("DL(1074)");
  const uint8_t type = expectedPartitionType(node);
  int fsKind = kFsKindNone;
  int fatKind = kFatNone;
  classifyPartitionType(type, fsKind, fatKind);

  *debugLog << "DL(1049): DLReconstructFileSystem LBA:" << node.lba << '\n';
  *debugLog << "DL(1050): ";
  printFsTypeName(*debugLog, fsKind, fatKind, type);
  *debugLog << '\n';
  if (type == 0) *debugLog << "DL(1053): fscode == 0\n";

  if (fsKind == kFsKindFat) {
    switch (fatKind) {
      case kFat12:
      case kFat16:
        reconstructFat1216BootSector(node, driver, changes, fatKind == kFat12);
        break;
      case kFat32:
        reconstructFat32BootSectors(node, driver, changes);
        break;
      default:
        *debugLog << "DL(1063): unknown fattype\n";
        break;
    }
  } else if (fsKind == kFsKindNtfs) {
    reconstructNtfsBootSectors(node, driver, changes);
  } else {
    *debugLog << "DL(1068): unknown fstype\n";
  }

  // A node without a parent looks at the table at LBA 0.
  node.dl.tableRepair = {SectorRepair::kUnchanged, node.dl.parentLba};
  if (findSectorChange(node.dl.parentLba, changes) != changes.end()) {
    node.dl.tableRepair.status = SectorRepair::kChanged;
  }

  reportSection(node, driver, changes, report, showPartitionTable, fsKind, fatKind, type);
}

void reconstructNtfsBootSectors(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes) {
  BackedUpSectors sectors;
  if (!reconstructBackedUpBootSectors(kNtfsRepair, node, driver, changes, sectors)) return;
  clear_NTFS_chkdsk_flag(node, driver, changes);
  logBootSectorDumps(kNtfsRepair, node, driver, sectors);
}

void reconstructFat32BootSectors(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes) {
  BackedUpSectors sectors;
  if (!reconstructBackedUpBootSectors(kFat32Repair, node, driver, changes, sectors)) return;
  logBootSectorDumps(kFat32Repair, node, driver, sectors);
}

void reconstructFat1216BootSector(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes,
                                  bool fat12) {
  Sector found, rebuilt;
  if (!readSectors(driver, node.lba, 1, found.bytes)) {
    *debugLog << "DL(548): " << node.lba << '\n';
    return;
  }
  const auto write = [&](uint8_t* sector) { rebuildFat1216BootSector(node, sector, driver, fat12); };
  if (rebuildSector(write, found.bytes, rebuilt.bytes)) {
    node.dl.bootRepair = {SectorRepair::kUnchanged, node.lba};
  } else {
    *debugLog << "DL(554): (LBA:" << node.lba << ") filling sector with zeroes\n";
    appendChange(changes, node.lba, rebuilt.bytes, found.bytes,
                 titled(fat12 ? "Boot Sector FAT12 (LBA:" : "Boot Sector FAT16 (LBA:", node.lba));
    node.dl.bootRepair = {SectorRepair::kChanged, node.lba};
  }
  *debugLog << "DL(573)\n";
  printBootSector(*debugLog, rebuilt.bytes, node.lba, driver, false, found.bytes);
}

bool clear_NTFS_chkdsk_flag(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes) {
  if (!node.ntfsVolume.present) {
    *debugLog << "DL(896)\n";
    return false;
  }
  // The record size sizes the read: only the sizes a FILE record can have.
  const uint32_t recordSectors = node.ntfsVolume.sectorsPerFileRecord;
  if (recordSectors != 1 && recordSectors != 2 && recordSectors != 4 && recordSectors != 8) {
    *debugLog << "DL(896): sectorsPerFileRecord=" << recordSectors << '\n';
    return false;
  }
  // $Volume is record 3, in $MFT and in $MFTMirr. Positions past the 32-bit range
  // are refused rather than wrapped onto unrelated sectors.
  const uint64_t mainLba = node.ntfsVolume.mftLba + 3 * uint64_t(recordSectors);
  const uint64_t mirrorLba = node.ntfsVolume.mftMirrLba + 3 * uint64_t(recordSectors);
  if (node.ntfsVolume.mftLba > kMax32 || node.ntfsVolume.mftMirrLba > kMax32 ||
      mainLba + recordSectors - 1 > kMax32 || mirrorLba + recordSectors - 1 > kMax32) {
    *debugLog << "DL(906): " << mainLba << '\n';
    return false;
  }
  std::vector<uint8_t> record(size_t(recordSectors) * kSectorBytes);
  if (!readSectors(driver, mainLba, recordSectors, record.data())) {
    *debugLog << "DL(906): " << mainLba << '\n';
    return false;
  }
  const std::vector<uint8_t> old = record;
  if (!clearVolumeDirtyFlags(record.data(), uint32_t(record.size()))) {
    *debugLog << "DL(912): !clear_NTFS_chkdsk_flag\n";
    return false;
  }
  for (uint32_t i = 0; i < recordSectors; ++i) {
    const uint8_t* newSector = record.data() + size_t(i) * kSectorBytes;
    const uint8_t* oldSector = old.data() + size_t(i) * kSectorBytes;
    if (std::memcmp(newSector, oldSector, kSectorBytes) == 0) continue;
    const uint32_t lba = uint32_t(mainLba + i);
    const uint32_t mirror = uint32_t(mirrorLba + i);
    appendChange(changes, lba, newSector, oldSector, titled("Volume Information (LBA:", lba));
    // The mirror is not read: its change carries the main copy's sectors.
    appendChange(changes, mirror, newSector, oldSector, titled("Volume Information Mirror (LBA:", mirror));
  }
  return true;
}
