// Writing the fields of a FAT or NTFS boot sector that a file-system node's evidence
// determines. Run over a copy of the sector on the disk they show whether it agrees
// with the evidence; run over zeros they make a fresh one. Every default they fall
// back on is logged, so the log shows how a rebuilt sector came about.
#include "devices/driver.h"
#include "foundation/byte_order.h"
#include "foundation/debug_log.h"
#include "scan/boot_sector.h"
#include "scan/chs.h"
#include "scan/disk_layout.h"
#include "scan/fat_structures.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kSectorBytes = 512;
constexpr uint8_t kFixedDiskMedia = 0xF8;
constexpr uint8_t kFloppyMedia = 0xF0;
constexpr uint8_t kExtendedBootSignature = 0x29;
constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint32_t kDefaultHiddenSectors = 63;  // one track of the usual geometry

// Differences and sums of sector numbers never wrap: below zero gives 0, and a
// value too large for its field gives the field's largest value.
uint64_t subtractOrZero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
uint16_t saturate16(uint64_t value) { return static_cast<uint16_t>(std::min<uint64_t>(value, UINT16_MAX)); }
uint32_t saturate32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

// A jump the sector already has (short EB xx 90 or near E9 xx xx) stays.
void writeJump(uint8_t sector[512], uint8_t offset) {
  if ((sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9) return;
  sector[0] = 0xEB;
  sector[1] = offset;
  sector[2] = 0x90;
}

void writeBootSignature(uint8_t sector[512]) { writeLittleEndian16(sector, 0x1FE, 0xAA55); }

// A drive number the BIOS gives a hard disk (0x80 to 0x83) stays.
void writeDriveNumber(uint8_t sector[512], uint32_t offset) {
  if (sector[offset] < 0x80 || sector[offset] > 0x83) sector[offset] = kFirstHardDisk;
}

// A label field of zeros (a fresh sector) gets the text that means "no label"; a
// zeroed label is not valid and checkers flag it. Any other label stays.
void writeEmptyLabel(uint8_t sector[512], uint32_t offset, int line) {
  if (std::any_of(sector + offset, sector + offset + 11, [](uint8_t b) { return b != 0; })) return;
  std::memcpy(sector + offset, "NO NAME    ", 11);
  *debugLog << "DL(" << line << "): volume label set to default NO NAME\n";
}

void writeTypeText(uint8_t sector[512], uint32_t offset, const char* text8) {
  if (!isBootText(reinterpret_cast<const char*>(sector + offset), 8)) std::memcpy(sector + offset, text8, 8);
}

// The drive's side of the geometry fields: the repair geometry and whether volumes
// sit in partitions.
struct RepairDrive {
  uint16_t sectorsPerTrack;
  uint16_t heads;
  bool usesPartitionTables;
  bool isFloppy;
};

RepairDrive repairDriveOf(const Driver* driver) {
  const DiskGeometry geometry = repairGeometry(driver);
  RepairDrive drive;
  drive.sectorsPerTrack = static_cast<uint16_t>(geometry.sectorsPerTrack);
  drive.heads = static_cast<uint16_t>(geometry.heads);
  drive.usesPartitionTables = driver ? driver->usesPartitionTables() : true;
  drive.isFloppy = driver ? driver->isFloppy() : false;
  return drive;
}

// Sectors per track, heads and hidden sectors (0x18-0x1F): the repair geometry, and
// the volume's start counted from the table that holds its entry (FAT also accepts
// it counted from the start of the disk). Whether a sector on the disk that states
// other values there is intact is for its caller to judge.
void writeGeometry(uint8_t sector[512], const FSCandidate& node, const RepairDrive& drive,
                   uint32_t hiddenWithoutTables, bool acceptAbsoluteStart) {
  writeLittleEndian16(sector, 0x18, drive.sectorsPerTrack);
  writeLittleEndian16(sector, 0x1A, drive.heads);
  uint32_t hidden = hiddenWithoutTables;
  if (drive.usesPartitionTables) {
    hidden = saturate32(subtractOrZero(node.lba, node.dl.parentLba));
    if (acceptAbsoluteStart && readLittleEndian32(sector, 0x1C) == node.lba) hidden = node.lba;
  }
  writeLittleEndian32(sector, 0x1C, hidden);
}

// The 16- and 32-bit total-sector fields: small volumes use the first.
void writeTotalSectors(uint8_t sector[512], uint32_t sectors) {
  writeLittleEndian16(sector, 0x13, sectors <= UINT16_MAX ? static_cast<uint16_t>(sectors) : 0);
  writeLittleEndian32(sector, 0x20, sectors < 0x10000 ? 0 : sectors);
}

// The NTFS size fields count clusters per record or index block when a cluster is
// not larger, and otherwise hold -log2 of the size in bytes.
void writeNtfsRecordSize(uint8_t sector[512], uint32_t recordSectors, uint8_t clusterSectors) {
  if (clusterSectors != 0 && recordSectors % clusterSectors == 0 && recordSectors / clusterSectors >= 1) {
    writeLittleEndian32(sector, 0x40, recordSectors / clusterSectors);
    return;
  }
  int shift = 0;
  for (uint64_t bytes = uint64_t(recordSectors) * kSectorBytes; bytes > 1; bytes /= 2) ++shift;
  writeLittleEndian32(sector, 0x40, static_cast<uint8_t>(-shift));
  *debugLog << "DL(861): clusters_per_file_record_u32 set to " << -shift
            << " (sectorsPerFileRecord = " << recordSectors << ", bClustSize = " << unsigned(clusterSectors)
            << ")\n";
}

uint64_t ntfsClusterOf(uint64_t lba, uint32_t volumeLba, uint8_t clusterSectors) {
  return clusterSectors == 0 ? 0 : subtractOrZero(lba, volumeLba) / clusterSectors;
}

// The FAT32 size of one FAT by the usual formula for the volume: enough 128-entry sectors for
// every cluster after the reserved area.
uint64_t formulaFat32Sectors(uint32_t volumeSectors, uint32_t reserved, uint32_t clusterSectors) {
  const uint64_t perFatSector = 128 * uint64_t(clusterSectors);
  return subtractOrZero(uint64_t(volumeSectors) + perFatSector, uint64_t(reserved) + clusterSectors) /
         (perFatSector + 1);
}

uint64_t fat32SectorsPerFat(const FSCandidate& node, uint32_t reserved, uint32_t clusterSectors) {
  const uint64_t byFormula = formulaFat32Sectors(node.dl.sectors, reserved, clusterSectors);
  const uint64_t reservedEnd = uint64_t(node.lba) + reserved;
  uint64_t value;
  if (node.subDir.present && node.subDir.cluster2Lba > reservedEnd) {
    value = (node.subDir.cluster2Lba - reservedEnd) / 2;
  } else if (node.fats.present) {
    value = node.fats.sectorsPerFat;
  } else if (node.rootDir.present) {
    value = subtractOrZero(node.rootDir.lba, reservedEnd) / 2;
    *debugLog << "DL(645): FAT32.lFatSects set to default " << value << " root directory\n";
  } else {
    value = byFormula;
    *debugLog << "DL(649): FAT32.lFatSects set to default " << value << " docs\n";
  }
  if (value != byFormula) *debugLog << "DL(652): new_b->FAT32.lFatSects != FATSz " << byFormula << '\n';
  return value;
}

uint32_t fat32RootCluster(const FSCandidate& node, uint32_t reserved, uint64_t sectorsPerFat,
                          uint32_t clusterSectors) {
  const uint64_t firstData = uint64_t(node.lba) + reserved + 2 * sectorsPerFat;
  if (node.rootDir.present && node.rootDir.lba >= firstData && clusterSectors != 0) {
    return saturate32((node.rootDir.lba - firstData) / clusterSectors + 2);
  }
  *debugLog << "DL(666): FAT32.lRootCluster set to default " << 2 << '\n';
  return 2;
}

uint16_t fat1216RootEntries(const FSCandidate& node, bool fat12) {
  // 16 entries of 32 bytes per sector.
  if (node.subDir.present && node.fats.present) {
    const uint64_t fatsEnd = uint64_t(node.fats.fatLba) + 2 * uint64_t(node.fats.sectorsPerFat);
    return saturate16(subtractOrZero(node.subDir.cluster2Lba, fatsEnd) * 16);
  }
  if (node.subDir.present && node.rootDir.present) {
    return saturate16(subtractOrZero(node.subDir.cluster2Lba, node.rootDir.lba) * 16);
  }
  const uint16_t entries = fat12 ? 224 : 512;
  *debugLog << "DL(482): wRootEntries set to default " << entries << '\n';
  return entries;
}

uint64_t fat1216SectorsPerFat(const FSCandidate& node, bool fat12, uint32_t reserved, uint32_t rootEntries,
                              uint32_t clusterSectors) {
  const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + kSectorBytes - 1) / kSectorBytes;
  const uint64_t clusters =
      clusterSectors == 0 ? 0 : subtractOrZero(node.dl.sectors, reserved + rootSectors) / clusterSectors + 2;
  const uint64_t fatBytes = fat12 ? clusters * 3 / 2 : clusters * 2;
  const uint64_t computed = (fatBytes + kSectorBytes - 1) / kSectorBytes;
  uint64_t value;
  if (node.fats.present) {
    value = node.fats.sectorsPerFat;
  } else if (node.rootDir.present) {
    value = subtractOrZero(node.rootDir.lba, uint64_t(node.lba) + reserved) / 2;
    *debugLog << "DL(505): wFatSects set to default " << value << " root directory\n";
  } else {
    value = computed;
    *debugLog << "DL(508): wFatSects set to default " << value << '\n';
  }
  if (value != computed) *debugLog << "DL(512): new_b->wFatSects != SectorsPerFAT " << computed << '\n';
  return value;
}

}  // namespace

void rebuildNtfsBootSector(const FSCandidate& node, uint8_t sector[512], Driver* driver) {
  const RepairDrive drive = repairDriveOf(driver);
  const FSCandidate::NtfsVolumePart& volume = node.ntfsVolume;

  writeJump(sector, 0x52);
  std::memcpy(sector + 0x03, "NTFS    ", 8);
  writeLittleEndian16(sector, 0x0B, kSectorBytes);
  if (volume.present) {
    sector[0x0D] = static_cast<uint8_t>(volume.sectorsPerCluster);
  } else if (sector[0x0D] == 0) {
    sector[0x0D] = defaultNtfsSectorsPerCluster(node.dl.sectors);
    *debugLog << "DL(809): bClustSize set to default " << unsigned(sector[0x0D]) << '\n';
  } else {
    *debugLog << "DL(811): bClustSize not set (left " << unsigned(sector[0x0D]) << ")\n";
  }
  const uint8_t clusterSectors = sector[0x0D];
  sector[0x10] = 0;
  sector[0x15] = kFixedDiskMedia;
  writeLittleEndian16(sector, 0x16, 0);
  writeGeometry(sector, node, drive, kDefaultHiddenSectors, false);
  static const uint8_t kDriveBytes[4] = {0x80, 0x00, 0x80, 0x00};
  std::memcpy(sector + 0x24, kDriveBytes, sizeof kDriveBytes);
  // The backup boot sector in the volume's last sector lies outside the count.
  writeLittleEndian64(sector, 0x28, subtractOrZero(node.dl.sectors, 1));
  if (volume.present) {
    writeLittleEndian64(sector, 0x30, ntfsClusterOf(volume.mftLba, node.lba, clusterSectors));
    writeLittleEndian64(sector, 0x38, ntfsClusterOf(volume.mftMirrLba, node.lba, clusterSectors));
    writeNtfsRecordSize(sector, volume.sectorsPerFileRecord, clusterSectors);
  } else {
    *debugLog << "DL(879): MFT_data_LCN_u64 not set\n";
  }
  // Index blocks are 4096 bytes (8 sectors).
  uint32_t indexBlock = 0;
  if (clusterSectors > 8) {
    indexBlock = 1;
  } else if (clusterSectors != 0) {
    indexBlock = 8 / clusterSectors;
  }
  writeLittleEndian32(sector, 0x44, indexBlock);
  writeBootSignature(sector);
}

namespace {

// The sectors per cluster that the volume's boot sector, or else its backup,
// states; 0 when neither was found or the value is no power of two up to 128.
uint32_t statedClusterSectors(const FSCandidate& node) {
  const struct {
    bool present;
    const BootParams& params;
  } copies[] = {{node.boot.present, node.boot.params}, {node.bootBackup.present, node.bootBackup.params}};
  for (const auto& copy : copies) {
    if (!copy.present || copy.params.kind != BootParams::kFat) continue;
    const uint32_t sectors = copy.params.fat.sectorsPerCluster;
    if (sectors != 0 && sectors <= 128 && (sectors & (sectors - 1)) == 0) return sectors;
  }
  return 0;
}

// The cluster size voted from subdirectories (or the default for the size) and the
// reserved sectors up to the first FAT found (or the kind's usual count); the log
// lines name the default taken.
void writeClusterSizeAndReserved(uint8_t sector[512], const FSCandidate& node, int entryType,
                                 uint16_t defaultReserved, int clusterLogLine, int reservedLogLine) {
  if (node.subDir.present) {
    sector[0x0D] = static_cast<uint8_t>(node.subDir.sectorsPerCluster);
  } else if (const uint32_t stated = statedClusterSectors(node)) {
    // A volume without sub-folders gives no vote; the size its own boot sector
    // (or backup) states is the one its data was written with, and a default
    // would turn an intact boot sector into a wrong one.
    sector[0x0D] = static_cast<uint8_t>(stated);
  } else {
    sector[0x0D] = defaultSectorsPerCluster(node.dl.sectors, entryType);
    *debugLog << "DL(" << clusterLogLine << "): bClustSize set to default " << unsigned(sector[0x0D]) << '\n';
  }
  if (node.fats.present) {
    writeLittleEndian16(sector, 0x0E, saturate16(subtractOrZero(node.fats.fatLba, node.lba)));
  } else {
    writeLittleEndian16(sector, 0x0E, defaultReserved);
    *debugLog << "DL(" << reservedLogLine << "): wResSects set to default " << defaultReserved << '\n';
  }
}

}  // namespace

void rebuildFat32BootSector(const FSCandidate& node, uint8_t sector[512], Driver* driver) {
  const RepairDrive drive = repairDriveOf(driver);

  writeJump(sector, 0x00);
  writeLittleEndian16(sector, 0x0B, kSectorBytes);
  writeClusterSizeAndReserved(sector, node, kFatEntry32, 32, 595, 601);
  const uint32_t clusterSectors = sector[0x0D];
  const uint32_t reserved = readLittleEndian16(sector, 0x0E);

  sector[0x10] = 2;
  writeLittleEndian16(sector, 0x11, 0);
  writeTotalSectors(sector, node.dl.sectors);
  sector[0x15] = kFixedDiskMedia;
  writeLittleEndian16(sector, 0x16, 0);
  writeGeometry(sector, node, drive, kDefaultHiddenSectors, true);
  const uint64_t sectorsPerFat = fat32SectorsPerFat(node, reserved, clusterSectors);
  writeLittleEndian32(sector, 0x24, saturate32(sectorsPerFat));
  writeLittleEndian16(sector, 0x28, 0);
  sector[0x2A] = 0;
  sector[0x2B] = 0;
  writeLittleEndian32(sector, 0x2C, fat32RootCluster(node, reserved, sectorsPerFat, clusterSectors));
  writeLittleEndian16(sector, 0x30, 1);  // FSInfo
  writeLittleEndian16(sector, 0x32, 6);  // backup boot sector
  writeDriveNumber(sector, 0x40);
  sector[0x42] = kExtendedBootSignature;
  writeEmptyLabel(sector, 0x47, 617);
  writeTypeText(sector, 0x52, "FAT32   ");
  writeBootSignature(sector);
}

void rebuildFat1216BootSector(const FSCandidate& node, uint8_t sector[512], Driver* driver, bool fat12) {
  const RepairDrive drive = repairDriveOf(driver);

  writeJump(sector, 0x00);
  writeLittleEndian16(sector, 0x0B, kSectorBytes);
  writeClusterSizeAndReserved(sector, node, fat12 ? kFatEntry12 : kFatEntry16, 1, 457, 463);
  const uint32_t clusterSectors = sector[0x0D];
  const uint32_t reserved = readLittleEndian16(sector, 0x0E);

  sector[0x10] = 2;
  const uint16_t rootEntries = fat1216RootEntries(node, fat12);
  writeLittleEndian16(sector, 0x11, rootEntries);
  writeTotalSectors(sector, node.dl.sectors);
  sector[0x15] = drive.isFloppy ? kFloppyMedia : kFixedDiskMedia;
  writeLittleEndian16(sector, 0x16,
                      saturate16(fat1216SectorsPerFat(node, fat12, reserved, rootEntries, clusterSectors)));
  writeGeometry(sector, node, drive, fat12 ? 0 : kDefaultHiddenSectors, true);
  if (!fat12) {
    writeDriveNumber(sector, 0x24);
    sector[0x26] = kExtendedBootSignature;
    writeEmptyLabel(sector, 0x2B, 473);
    writeTypeText(sector, 0x36, "FAT16   ");
  }
  writeBootSignature(sector);
}
