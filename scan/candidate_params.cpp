#include "scan/candidate_params.h"

#include "devices/driver.h"
#include "scan/boot_sector.h"
#include "scan/disk_layout.h"

#include <cstring>
#include <vector>

namespace {
constexpr uint64_t kBootSectorBytes = 512;
// Sectors beyond this size are not read into memory here.
constexpr uint64_t kLargestSector = 64 * 1024;

// Reads one sector at lba; the first 512 bytes of buffer hold it afterwards.
bool readBootSector(Driver* driver, uint32_t lba, std::vector<uint8_t>& buffer) {
  if (!driver) return false;
  const uint64_t sectorSize = driver->sectorSize();
  if (sectorSize < kBootSectorBytes || sectorSize > kLargestSector) return false;
  buffer.assign(sectorSize, 0);
  return driver->read(lba, 1, buffer.data());
}

// The candidate's FAT boot sector, else its FAT backup, read from the source and
// turned into the parameters of the volume that starts at the candidate's LBA.
bool fatParamsFromFoundSector(const FSCandidate& c, FAT_FS_PARAMS& out, Driver* driver) {
  std::vector<uint8_t> sector;
  if (c.boot.present && c.boot.params.kind == BootParams::kFat && readBootSector(driver, c.lba, sector) &&
      fatFsParamsFromBootSector(c.lba, sector.data(), out)) {
    return true;
  }
  return c.bootBackup.present && c.bootBackup.params.kind == BootParams::kFat &&
         readBootSector(driver, c.bootBackup.lba, sector) && fatFsParamsFromBootSector(c.lba, sector.data(), out);
}
}  // namespace

bool formNtfsFsParams(const FSCandidate& c, NTFS_FS_PARAMS& out, Driver* driver) {
  int fsKind, fatKind;
  classifyPartitionType(expectedPartitionType(c), fsKind, fatKind);
  if (fsKind != kFsKindNtfs) return false;

  // A backup read there still describes the volume that starts at the candidate.
  // A sector that no longer reads as an NTFS boot sector counts as missing.
  std::vector<uint8_t> sector;
  if (c.boot.present && readBootSector(driver, c.lba, sector) &&
      ntfsFsParamsFromBootSector(c.lba, sector.data(), out)) {
    return true;
  }
  if (c.bootBackup.present && readBootSector(driver, c.bootBackup.lba, sector) &&
      ntfsFsParamsFromBootSector(c.lba, sector.data(), out)) {
    return true;
  }
  // Nothing usable: rebuild a boot sector from the evidence and the defaults.
  uint8_t rebuilt[kBootSectorBytes] = {};
  rebuildNtfsBootSector(c, rebuilt, driver);
  return ntfsFsParamsFromBootSector(c.lba, rebuilt, out) && out.isValid();
}

bool formFatFsParams(const FSCandidate& c, FAT_FS_PARAMS& out, Driver* driver) {
  int fsKind, fatKind;
  classifyPartitionType(expectedPartitionType(c), fsKind, fatKind);
  if (fsKind != kFsKindFat || fatKind < kFat12 || fatKind > kFat32) return false;

  // A boot sector that was found states the geometry exactly; the evidence of the
  // directories only approximates it (few subdirectories can vote a wrong cluster size).
  if (fatParamsFromFoundSector(c, out, driver)) return true;

  uint8_t sector[kBootSectorBytes] = {};
  if (fatKind == kFat32) {
    rebuildFat32BootSector(c, sector, driver);
  } else {
    rebuildFat1216BootSector(c, sector, driver, fatKind == kFat12);
  }
  return fatFsParamsFromBootSector(c.lba, sector, out) && out.isValid();
}

bool formFsParams(const FSCandidate& c, FS_PARAMS& out, Driver* driver) {
  int fsKind, fatKind;
  classifyPartitionType(expectedPartitionType(c), fsKind, fatKind);
  out.fsCode = FS_PARAMS::kNone;
  if (fsKind == kFsKindFat) {
    if (!formFatFsParams(c, out.fat, driver)) return false;
    out.fsCode = FS_PARAMS::kFat;
    return true;
  }
  if (fsKind == kFsKindNtfs) {
    if (!formNtfsFsParams(c, out.ntfs, driver)) return false;
    out.fsCode = FS_PARAMS::kNtfs;
    return true;
  }
  return false;
}
