/*
 * Finds the message for a start sector that begins no volume a quick scan can read. The sector is
 * read once, and the size it states separates a volume with larger logical sectors from a sector
 * without a boot sector.
 */
#include "analysis/quick_start_refusal.h"

#include "analysis/deep_scan.h"
#include "devices/driver.h"
#include "foundation/byte_order.h"
#include "scan/boot_sector.h"

#include <cstring>

namespace {

constexpr uint32_t kBytesPerSectorOffset = 11;

}  // namespace

unsigned statedSectorBytes(const uint8_t sector[512]) {
  const unsigned stated = readLittleEndian16(sector, kBytesPerSectorOffset);
  if (stated == 512) {
    BootParams params;
    return parseBootSector(sector, params) ? stated : 0;
  }
  // The recognisers take only 512-byte sectors: ask them about the same sector
  // with that one field as they expect it.
  uint8_t copy[512];
  std::memcpy(copy, sector, sizeof copy);
  writeLittleEndian16(copy, kBytesPerSectorOffset, 512);
  BootParams params;
  // The answer is the size from the original sector: one that states 4096 and passes with 512 in
  // the copy gives 4096.
  return parseBootSector(copy, params) ? stated : 0;
}

std::string quickStartRefusal(Driver& source, uint64_t lba) {
  const std::string at = "sector " + std::to_string(lba);
  if (lba >= kScanLimitSectors) return at + " lies beyond the first 2^32 sectors, which is all a scan covers";
  uint8_t sector[512];
  // The bounds test comes first, so no read is tried past the end of the source.
  if (lba >= source.sectorCount() || !source.read(lba, 1, sector)) return "cannot read " + at + " of the source";
  const unsigned stated = statedSectorBytes(sector);
  if (stated != 0 && stated != 512) {
    return "the volume at " + at + " has " + std::to_string(stated) +
           "-byte logical sectors; a quick scan reads only volumes with 512-byte sectors (a deep scan finds its "
           "files by content)";
  }
  return "no FAT or NTFS boot sector at " + at;
}
