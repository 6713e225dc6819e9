// Working out what a partition-table sector should hold for a table node of the
// disk layout. A table that already says the same thing in one of the usual
// conventions is left alone; any other table is written out fresh.
#include "devices/driver.h"
#include "foundation/byte_order.h"
#include "foundation/debug_log.h"
#include "scan/chs.h"
#include "scan/disk_layout.h"
#include "scan/partition_table.h"
#include "scan/sector_views.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kActiveFlag = 0x80;
constexpr uint8_t kGptProtectiveType = 0xEE;
constexpr uint32_t kLastChsCylinder = 1023;
// An MBR cannot reach past sector 2^32 - 1, so a larger drive ends there for a table.
constexpr uint64_t kMbrAddressableSectors = uint64_t(1) << 32;

uint8_t* entryAt(uint8_t* sector, uint32_t slot) {
  return sector + kPartitionTableOffset + kPartitionEntrySize * slot;
}

const uint8_t* entryAt(const uint8_t* sector, uint32_t slot) {
  return sector + kPartitionTableOffset + kPartitionEntrySize * slot;
}

uint8_t entryType(const uint8_t* entry) { return entry[4]; }

bool holdsGptProtectiveEntry(const uint8_t sector[512]) {
  for (uint32_t slot = 0; slot < kPartitionEntryCount; ++slot) {
    if (entryType(entryAt(sector, slot)) == kGptProtectiveType) return true;
  }
  return false;
}

uint32_t subtractOrZero(uint64_t a, uint64_t b) {
  return a > b ? static_cast<uint32_t>(std::min<uint64_t>(a - b, UINT32_MAX)) : 0;
}

// chs: the three bytes head, sector with cylinder bits 8-9, cylinder bits 0-7.
uint32_t storedCylinder(const uint8_t chs[3]) { return chs[2] | (uint32_t(chs[1] & 0xC0) << 2); }

void putChs(uint8_t chs[3], uint32_t cylinder, uint32_t head, uint32_t sector) {
  chs[0] = static_cast<uint8_t>(head);
  chs[1] = static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  chs[2] = static_cast<uint8_t>(cylinder);
}

// The marks tools leave for a position CHS cannot express: FE FF FF, or the last
// head and sector of the geometry at cylinder 1023.
bool isPastChsMark(const uint8_t chs[3], const DiskGeometry& geometry) {
  if (chs[0] == 0xFE && chs[1] == 0xFF && chs[2] == 0xFF) return true;
  return storedCylinder(chs) == kLastChsCylinder && chs[0] == static_cast<uint8_t>(geometry.heads - 1) &&
         (chs[1] & 0x3F) == geometry.sectorsPerTrack;
}

// Writes the CHS position of lba over the stored one. Past cylinder 1023 a stored
// past-CHS mark stays, a cylinder stored modulo 1024 is kept with the true head and
// sector, and anything else becomes FE FF FF.
void writeChs(uint8_t chs[3], uint64_t lba, const DiskGeometry& geometry) {
  ChsAddress address;
  const bool fits = lba <= UINT32_MAX;
  if (fits) {
    address.lba = static_cast<uint32_t>(lba);
    lbaToChs(address, geometry);
    if (address.cylinder <= kLastChsCylinder) {
      putChs(chs, address.cylinder, address.head, address.sector);
      return;
    }
  }
  if (isPastChsMark(chs, geometry)) return;
  const uint32_t stored = storedCylinder(chs);
  if (fits && clampCylinder(address.cylinder, stored) == stored && stored == address.cylinder % 1024) {
    putChs(chs, stored, address.head, address.sector);
    return;
  }
  chs[0] = 0xFE;
  chs[1] = 0xFF;
  chs[2] = 0xFF;
}

// Whether the drive is a removable disk whose tables must keep their slot order.
bool keepsSlotOrder(const Driver* driver) {
  if (!driver) return false;
  const std::string description = driver->attributes().get(drive_key::kDescription, std::string());
  return description.compare(0, 3, "ZIP") == 0;
}

// What the extended entry's start is counted from. A stored start that already
// names the entry's target from the chain's base or from this table shows the
// convention in use; otherwise links count from the first extended table.
uint32_t extendedEntryBase(const FSCandidate& tableNode, const PartitionEntry& wanted, const uint8_t* entry) {
  const uint32_t extendedBase = tableNode.dl.extendedLba;  // 0: none
  if (isExtendedPartitionType(entryType(entry))) {
    const uint32_t storedStart = readLittleEndian32(entry, 8);
    if (wanted.startLba >= storedStart) {
      const uint32_t base = wanted.startLba - storedStart;
      if (extendedBase != 0 && base == extendedBase) return extendedBase;
      if (base == tableNode.lba) return tableNode.lba;
    }
  }
  return extendedBase != 0 ? extendedBase : tableNode.lba;
}

// The length to write for an extended entry: a stored length that reaches the end
// of the drive, or stops short of it by less than a cylinder, stays.
uint32_t extendedEntryCount(const PartitionEntry& wanted, const uint8_t* entry, uint64_t driveSectors,
                            const DiskGeometry& geometry) {
  if (!isExtendedPartitionType(entryType(entry))) return wanted.sectors;
  const uint32_t stored = readLittleEndian32(entry, 12);
  if (stored == wanted.sectors) return wanted.sectors;
  const uint64_t end = std::min(driveSectors, kMbrAddressableSectors);
  const uint64_t tail = end > wanted.startLba ? end - wanted.startLba : 0;
  if (stored == tail) return stored;
  const uint64_t cylinder = uint64_t(geometry.heads) * geometry.sectorsPerTrack;
  if (stored < tail && stored + cylinder >= tail) return stored;
  return wanted.sectors;
}

}  // namespace

int partitionTypeClass(uint8_t type) {
  if (isExtendedPartitionType(type)) return 6;
  switch (type) {
    case 0x00: return 1;
    case 0x01: return 2;
    case 0x04:
    case 0x06: return 3;
    case 0x0B:
    case 0x0C: return 4;
    case 0x07:
    case 0x17:
    case 0x86:
    case 0x87: return 5;
    default: return 0;
  }
}

bool sameTypeClass(uint8_t a, uint8_t b) { return partitionTypeClass(a) == partitionTypeClass(b); }

uint32_t clampCylinder(uint32_t cylinder, uint32_t stored) {
  if (cylinder <= kLastChsCylinder) return cylinder;
  return stored == cylinder % 1024 ? stored : kLastChsCylinder;
}

void compactPartitionEntries(FSCandidate& tableNode) {
  if (!tableNode.dl.valid || !tableNode.dl.isPartitionTable) throw std::runtime_error("DL(394)");
  PartitionEntry compacted[kPartitionEntryCount];
  uint32_t used = 0;
  for (const PartitionEntry& entry : tableNode.dl.entries) {
    if (entry.type != 0) compacted[used++] = entry;
  }
  std::copy(compacted, compacted + kPartitionEntryCount, tableNode.dl.entries);
}

void fillPartitionTable(const FSCandidate& tableNode, uint8_t sector[512], Driver* driver) {
  const DiskGeometry geometry = repairGeometry(driver);
  const uint64_t driveSectors = driver ? driver->sectorCount() : 0;
  bool activeKept = false;
  for (uint32_t slot = 0; slot < kPartitionEntryCount; ++slot) {
    uint8_t* entry = entryAt(sector, slot);
    const PartitionEntry& wanted = tableNode.dl.entries[slot];
    // One active entry at most: the first one stays active.
    if (entry[0] == kActiveFlag && !activeKept) {
      activeKept = true;
    } else {
      entry[0] = 0;
    }
    if (wanted.type == 0) {
      std::memset(entry, 0, kPartitionEntrySize);
      continue;
    }
    writeChs(entry + 1, wanted.startLba, geometry);

    uint32_t base = tableNode.lba;
    uint32_t count = wanted.sectors;
    if (isExtendedPartitionType(wanted.type)) {
      base = extendedEntryBase(tableNode, wanted, entry);
      count = extendedEntryCount(wanted, entry, driveSectors, geometry);
    }
    if (!sameTypeClass(entryType(entry), wanted.type)) entry[4] = wanted.type;
    writeLittleEndian32(entry, 8, subtractOrZero(wanted.startLba, base));
    writeLittleEndian32(entry, 12, count);
    const uint64_t last = count == 0 ? wanted.startLba : uint64_t(wanted.startLba) + count - 1;
    writeChs(entry + 5, last, geometry);
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

void rebuildPartitionTable(FSCandidate& tableNode, Driver* driver, std::vector<SectorChange>& changes) {
  const uint32_t lba = tableNode.lba;
  // The driver reads whole sectors of its own size; the table is the first 512 bytes.
  std::vector<uint8_t> buffer(driver ? std::max<uint64_t>(512, driver->sectorSize()) : 512);
  if (!driver || !driver->read(lba, 1, buffer.data())) {
    *debugLog << "DL(409): " << lba << '\n';
    return;
  }
  uint8_t asRead[512];
  std::memcpy(asRead, buffer.data(), sizeof asRead);
  // Rewriting a protective MBR would hide the GPT behind it.
  if (holdsGptProtectiveEntry(asRead)) {
    *debugLog << "DL(413): (LBA:" << lba << ") GPT protective table left alone\n";
    return;
  }

  uint8_t copy[512];
  std::memcpy(copy, asRead, sizeof copy);
  if (!keepsSlotOrder(driver)) compactPartitionEntries(tableNode);
  fillPartitionTable(tableNode, copy, driver);
  if (std::memcmp(copy, asRead, sizeof copy) != 0) {
    *debugLog << "DL(421): (LBA:" << lba << ") filling sector with zeroes\n";
    std::memset(copy, 0, sizeof copy);
    fillPartitionTable(tableNode, copy, driver);
    SectorChange change;
    change.lba = lba;
    std::memcpy(change.newSector, copy, sizeof copy);
    std::memcpy(change.oldSector, asRead, sizeof asRead);
    change.title = "Partition Table (LBA:" + std::to_string(lba) + ")";
    changes.push_back(change);
  }
  *debugLog << "DL(434)\n";
  printPartitionTable(*debugLog, copy, lba, driver, asRead);
}
