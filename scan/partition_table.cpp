/*
 * Recognises partition tables in a 512-byte sector, classifies their type bytes and converts the
 * entries to absolute sector numbers. The two recognisers share the signature test and the entry
 * check but differ in strictness: one looks only at slots of known types, the other demands that
 * every slot be valid. buildFoundPartitionTable does not look at the signature, and it leaves a
 * slot it refuses at its default values.
 */
#include "scan/partition_table.h"

#include "foundation/byte_order.h"
#include "foundation/text.h"

namespace {

constexpr uint16_t kBootSignature = 0xAA55;

struct TypeName {
  uint32_t type;
  const char* name;
};

// Searched from the top; the first row with the type wins.
constexpr TypeName kTypeNames[] = {
    {0x00, "Unused"}, {0x01, "FAT 12"}, {0x02, "XenixR"}, {0x03, "XenixU"}, {0x04, "FAT 16"},
    {0x05, "Extend"}, {0x06, "BigDOS"}, {0x07, "NTFS"},   {0x08, "AIXbt"},  {0x09, "AIXdt"},
    {0x0A, "OS/2BM"}, {0x0B, "FAT 32"}, {0x0C, "FAT32X"}, {0x0E, "FAT16X"}, {0x0F, "Win95X"},
    {0x10, "OPUS"},   {0x11, "FAT12h"}, {0x12, "Compaq"}, {0x14, "FAT16h"}, {0x16, "FAT16h"},
    {0x17, "NTFSh"},  {0x18, "AstWin"}, {0x1B, "FAT32h"}, {0x1C, "FT32Xh"}, {0x1E, "FT16Xh"},
    {0x24, "NecDOS"}, {0x3C, "PQrcv"},  {0x40, "Venix"},  {0x41, "DR_Mnx"}, {0x42, "DR_SFS"},
    {0x43, "DR_Lin"}, {0x50, "DskMng"}, {0x51, "Nvl1"},   {0x52, "CP/M"},   {0x53, "DMAux3"},
    {0x54, "DM6"},    {0x55, "EzDrv"},  {0x56, "GldnBw"}, {0x5C, "Priam"},  {0x61, "SpdStr"},
    {0x64, "Nvl286"}, {0x65, "Nvl386"}, {0x75, "PC/IX"},  {0x77, "QNX4.x"}, {0x78, "QNX4x2"},
    {0x79, "QNX4x3"}, {0x80, "Mnx14a"}, {0x81, "MnxOld"}, {0x82, "LinSwp"}, {0x83, "Linux"},
    {0x84, "OS/2h"},  {0x85, "LinExt"}, {0x86, "NTFSv"},  {0x87, "NTFSV"},  {0x93, "Ameoba"},
    {0x94, "AmbBBT"}, {0xA0, "IBMPad"}, {0xA5, "BSD386"}, {0xA6, "OpnBSD"}, {0xA7, "NeXT"},
    {0xB7, "BSDI"},   {0xB8, "BSDIsw"}, {0xC1, "DRDOS1"}, {0xC4, "DRDOS2"}, {0xC6, "DRDOS3"},
    {0xC7, "Syrinx"}, {0xDB, "CP/M"},   {0xE1, "SpdStr"}, {0xE3, "DOS RO"}, {0xE4, "SpdS16"},
    {0xEB, "BeOS"},   {0xF1, "SpdStr"}, {0xF2, "DOS3.3"}, {0xF4, "SpdStr"}, {0xFE, "SpdStr"},
    {0xFF, "XnxBBT"},
};

// The slot is not tested here; the callers keep it below kPartitionEntryCount.
const uint8_t* entryAt(const uint8_t* sector, uint32_t slot) {
  return sector + kPartitionTableOffset + kPartitionEntrySize * slot;
}

uint8_t entryType(const uint8_t* entry) { return entry[4]; }

}  // namespace

bool isValidPartitionEntry(const uint8_t entry[16]) {
  const uint8_t bootFlag = entry[0];
  if (bootFlag != 0x00 && bootFlag != 0x80) return false;
  // An unused slot passes on its boot flag alone, so its start and size may hold anything, zeros
  // included.
  if (entryType(entry) == 0) return true;
  // A used entry needs both a start (at 8) and a sector count (at 12): start 63 with count 0 is
  // refused.
  return readLittleEndian32(entry, 8) != 0 && readLittleEndian32(entry, 12) != 0;
}

// Narrower than the name table: 0x83 has a name there but is not known here, so it cannot by
// itself make isPartitionTable succeed.
bool isKnownPartitionType(uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x05: case 0x06: case 0x07: case 0x0B: case 0x0C:
    case 0x0E: case 0x0F: case 0x17: case 0x1B: case 0x1C: case 0x1E: case 0x86:
      return true;
    default:
      return false;
  }
}

bool isExtendedPartitionType(uint8_t type) { return type == 0x05 || type == 0x0F; }

// Types outside the cases, such as NTFS (0x07), give kFatNone.
FatKind fatKindOfPartitionType(uint8_t type) {
  switch (type) {
    case 0x01:
      return kFat12;
    case 0x04: case 0x06: case 0x0E: case 0x1E:
      return kFat16;
    case 0x0B: case 0x0C: case 0x1B: case 0x1C:
      return kFat32;
    default:
      return kFatNone;
  }
}

bool isPartitionTable(const uint8_t sector[512]) {
  // Read as little-endian, so the sector must end with the bytes 55 AA. Boot sectors of volumes
  // carry the same ending, which is why the entries are tested as well.
  if (readLittleEndian16(sector, 510) != kBootSignature) return false;
  bool anyKnown = false;
  for (uint32_t slot = 0; slot < kPartitionEntryCount; ++slot) {
    const uint8_t* entry = entryAt(sector, slot);
    // Other types are passed over without validation, so a table with one 0x83 and one valid 0x07
    // entry is accepted on the second alone.
    if (!isKnownPartitionType(entryType(entry))) continue;
    // One damaged entry of a known type rejects the whole sector, even when an earlier slot was
    // good.
    if (!isValidPartitionEntry(entry)) return false;
    anyKnown = true;
  }
  return anyKnown;
}

bool isAnyPartitionTable(const uint8_t sector[512]) {
  if (readLittleEndian16(sector, 510) != kBootSignature) return false;
  bool anyUsed = false;
  for (uint32_t slot = 0; slot < kPartitionEntryCount; ++slot) {
    const uint8_t* entry = entryAt(sector, slot);
    if (!isValidPartitionEntry(entry)) return false;
    if (entryType(entry) != 0) anyUsed = true;
  }
  // Four empty slots are all valid, so without this a zeroed table with a signature would count as
  // a partition table.
  return anyUsed;
}

std::string partitionTypeName(uint8_t type) {
  for (const TypeName& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  // Types without a row still get a readable text, made from their number.
  return "(" + hexByte(type) + "h)";
}

FoundPartitionTable buildFoundPartitionTable(const uint8_t sector[512], uint32_t lba) {
  FoundPartitionTable table;
  for (uint32_t slot = 0; slot < kPartitionEntryCount; ++slot) {
    const uint8_t* entry = entryAt(sector, slot);
    // Skipping does not close the gap: an accepted entry keeps its slot number in the result.
    if (!isValidPartitionEntry(entry)) continue;
    const uint8_t type = entryType(entry);
    const uint32_t storedStart = readLittleEndian32(entry, 8);
    // Extended type 0x05 keeps the start relative to the first extended table.
    const bool keepsRelativeStart = type == 0x00 || type == 0x05;
    // For a table at LBA 2048 and a stored start of 63, type 0x07 gives 2111 while type 0x05 stays
    // at 63. The sum is made in 64 bits so that one past 32 bits is caught below instead of
    // wrapping to a low sector.
    const uint64_t start = keepsRelativeStart ? storedStart : uint64_t(lba) + storedStart;
    if (start > UINT32_MAX) continue;  // beyond what a scan can address
    PartitionEntry& out = table.entries[slot];
    out.type = type;
    out.startLba = static_cast<uint32_t>(start);
    out.sectors = readLittleEndian32(entry, 12);
  }
  return table;
}
