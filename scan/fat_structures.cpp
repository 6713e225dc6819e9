/*
 * Recognises FAT tables and directory data in raw sectors by testing whether the entries could be
 * real ones. For a FAT, detectFatStart matches the opening entries, then isFatSector decodes the
 * rest with getFatEntry and sorts them with classifyFatEntry. For a directory,
 * analyzeDirectorySector lays 16 FatDirEntry views over the sector and takes the subdirectory or
 * the plain path; both walk the entries in isDirectorySectorFrom, which relies on
 * isValidFatDirEntry and, below it, isValidShortName. That last test asks for the current
 * short-name code page, so the same bytes can pass under one setting and fail under another.
 */
#include "scan/fat_structures.h"

#include "foundation/byte_order.h"
#include "foundation/charsets.h"
#include "foundation/i18n.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// FAT entries ---------------------------------------------------------------

uint32_t entriesInFirstSector(int entryType) {
  // How many entries isFatSector may decode without leaving the 512 bytes: 340 entries of 1.5
  // bytes take 510, while 256 of two bytes and 128 of four fill the sector. A larger count would
  // also overrun the links array there.
  switch (entryType) {
    case kFatEntry12: return 340;
    case kFatEntry16: return 256;
    case kFatEntry32: return 128;
    default: return 0;
  }
}

struct ClusterSizeRow {
  uint32_t sectorLimit;
  uint8_t sectorsPerCluster;
};

// The published default cluster sizes: the first row whose limit is at least the
// volume size applies; 0 means the size does not suit the kind.
constexpr ClusterSizeRow kFat16ClusterSizes[] = {
    {8400, 0}, {32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64}, {0xFFFFFFFF, 0},
};
constexpr ClusterSizeRow kFat32ClusterSizes[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64},
};

// The first fitting row wins, so a table must list its limits in ascending order. A FAT16 volume
// of 600000 sectors is past the 524288 row and stops at 1048576, which gives 16. Both tables end
// in a row for 0xFFFFFFFF, so with them the loop always returns.
template <size_t N>
uint8_t clusterSizeFromTable(const ClusterSizeRow (&rows)[N], uint32_t totalSectors) {
  for (const ClusterSizeRow& row : rows) {
    if (totalSectors <= row.sectorLimit) return row.sectorsPerCluster;
  }
  return 0;
}

// Names ---------------------------------------------------------------------

constexpr std::array<bool, 256> makeNameByteTable() {
  // Starts with everything from 0x20 to 0xFC and takes out the punctuation that 8.3 names exclude,
  // the dot included, since it is implied and not stored. Space stays in because labels may hold
  // it; the name tests stop at the first space before looking it up. Lower-case letters pass.
  std::array<bool, 256> table{};
  for (int b = 0x20; b <= 0xFC; ++b) table[b] = true;
  for (int b : {0x22, 0x2A, 0x2B, 0x2C, 0x2E, 0x2F, 0x5B, 0x5C, 0x5D, 0x7C}) table[b] = false;
  for (int b = 0x3A; b <= 0x3F; ++b) table[b] = false;
  return table;
}
constexpr std::array<bool, 256> kNameBytes = makeNameByteTable();

bool isNameByte(uint8_t b) { return kNameBytes[b]; }

constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kStoredE5 = 0x05;  // how a name whose first byte really is 0xE5 is kept

// Looser than the name tests: zeros are accepted and text may go on after a space, so "MY DISK"
// passes as a label though not as a file name.
bool passesLabelTest(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] != 0 && !isNameByte(bytes[i])) return false;
  }
  return true;
}

// After the first space only spaces may follow.
bool onlySpacesFrom(const uint8_t* bytes, uint32_t from, uint32_t length) {
  for (uint32_t i = from; i < length; ++i) {
    if (bytes[i] != ' ') return false;
  }
  return true;
}

// "README  " passes and "RE ME   " fails. A field of nothing but spaces passes too, which a name
// without extension needs; a blank first name byte is refused earlier, in isValidShortName.
bool passesSingleByteTest(const uint8_t* bytes, uint32_t length) {
  uint32_t i = 0;
  for (; i < length && bytes[i] != ' '; ++i) {
    if (!isNameByte(bytes[i])) return false;
  }
  return onlySpacesFrom(bytes, i, length);
}

// Code page 932 ---------------------------------------------------------------

bool isLeadByte932(uint8_t b) {
  return (b >= 0x81 && b <= 0x84) || (b >= 0x87 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA) || b == 0xED ||
         b == 0xEE || (b >= 0xFA && b <= 0xFC);
}

bool isTrailByte932(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// With the lead bytes taken out as well, this leaves 0xA1 to 0xDF as the single-byte characters
// above ASCII. 0xFD to 0xFF are not listed because isNameByte refuses them.
bool isInvalidSingleByte932(uint8_t b) {
  return b == 0x80 || b == 0x85 || b == 0x86 || b == 0xA0 || b == 0xEB || b == 0xEC || (b >= 0xEF && b <= 0xF9);
}

bool inRange(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// The pairs whose lead allows a trail byte that code page 932 leaves unassigned.
bool isAssignedPair932(uint8_t lead, uint8_t trail) {
  // Expects a trail byte that isTrailByte932 has accepted, so the cases only describe gaps within
  // 0x40 to 0xFC. Some list what is missing, others what is present: lead 0x88 starts at trail
  // 0x9F, so 0x88 0x9E fails and 0x88 0x9F passes.
  switch (lead) {
    case 0x81:
      return !(inRange(trail, 0xAD, 0xB7) || inRange(trail, 0xC0, 0xC7) || inRange(trail, 0xCF, 0xD9) ||
               inRange(trail, 0xE9, 0xEF) || inRange(trail, 0xF8, 0xFB));
    case 0x82:
      return inRange(trail, 0x4F, 0x58) || inRange(trail, 0x60, 0x79) || inRange(trail, 0x81, 0x9A) ||
             inRange(trail, 0x9F, 0xF1);
    case 0x83: return !(inRange(trail, 0x97, 0x9E) || inRange(trail, 0xB7, 0xBE) || trail > 0xD6);
    case 0x84: return !(inRange(trail, 0x61, 0x6F) || inRange(trail, 0x92, 0x9E) || trail > 0xBE);
    case 0x87: return !(trail == 0x5E || inRange(trail, 0x76, 0x7D) || trail > 0x9C);
    case 0x88: return trail >= 0x9F;
    case 0x98: return !inRange(trail, 0x73, 0x9E);
    case 0xEA: return trail <= 0xA4;
    case 0xEE: return trail != 0xED && trail != 0xEE;
    case 0xFC: return trail <= 0x4B;
    default: return true;
  }
}

// A trail byte is deliberately not put through isNameByte: in the pair 0x83 0x5C the second byte
// equals a backslash but is half of a character. Stepping by two keeps it from being read on its
// own.
bool passesDoubleByteTest(const uint8_t* bytes, uint32_t length) {
  uint32_t i = 0;
  while (i < length && bytes[i] != ' ') {
    const uint8_t b = bytes[i];
    if (isLeadByte932(b)) {
      if (i + 1 >= length) return false;  // the trail byte would lie outside the field
      const uint8_t trail = bytes[i + 1];
      if (!isTrailByte932(trail) || !isAssignedPair932(b, trail)) return false;
      i += 2;
    } else {
      if (isInvalidSingleByte932(b) || !isNameByte(b)) return false;
      ++i;
    }
  }
  return onlySpacesFrom(bytes, i, length);
}

// name: the 11 name bytes, a live entry's leading 0x05 already read as 0xE5.
bool isValidShortName932(const uint8_t* name, bool deleted) {
  // If 0x83 0x5C began a name that was then deleted, 0xE5 0x5C is left. The first attempt fails on
  // 0x5C as a single byte; the second takes it as a trail byte and checks the six bytes after it.
  bool namePasses;
  if (deleted) {
    // The lost first byte may have been a lead byte: then byte 1 is its trail.
    namePasses = passesDoubleByteTest(name + 1, 7) || (isTrailByte932(name[1]) && passesDoubleByteTest(name + 2, 6));
  } else {
    namePasses = passesDoubleByteTest(name, 8);
  }
  // The extension is tested as its own field, so a character pair cannot run from byte 7 into byte
  // 8.
  return namePasses && passesDoubleByteTest(name + 8, 3);
}

// Directory sectors ---------------------------------------------------------

bool isDotEntry(const FatDirEntry& entry) { return std::memcmp(entry.name(), ".          ", 11) == 0; }
bool isDotDotEntry(const FatDirEntry& entry) { return std::memcmp(entry.name(), "..         ", 11) == 0; }

bool allZero(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// From the third byte of the end marker at index to the end of the sector.
bool zerosAfterEndMarker(const FatDirEntry entries[16], uint32_t index) {
  // The caller has already found the first two bytes zero. Anything left over behind the marker
  // makes the whole sector fail.
  if (!allZero(entries[index].bytes() + 2, FatDirEntry::kSize - 2)) return false;
  for (uint32_t i = index + 1; i < FatDirEntry::kPerSector; ++i) {
    if (!allZero(entries[i].bytes(), FatDirEntry::kSize)) return false;
  }
  return true;
}

// Default and null-built entries point here, so the accessors can read bytes_ without a null
// check.
const uint8_t kZeroEntry[FatDirEntry::kSize] = {};

}  // namespace

// FAT entries ---------------------------------------------------------------

int fatEntryType(FatKind kind) {
  return (kind == kFat12 || kind == kFat16 || kind == kFat32) ? static_cast<int>(kind) : kFatEntryNone;
}

uint32_t getFatEntry(int entryType, uint32_t index, const uint8_t* fat, uint32_t nibbleBias) {
  switch (entryType) {
    case kFatEntry12: {
      // Counts in half bytes, in 64 bits so that a large index times 3 cannot wrap. With bytes 3
      // to 5 holding 03 40 00, index 2 gives nibble 6, byte 3, even: 0x003. Index 3 gives nibble
      // 9, byte 4, odd: 0x004. Both branches read two bytes, so the buffer must hold p[1] as well.
      const uint64_t nibble = uint64_t(index) * 3 + nibbleBias;
      const uint8_t* p = fat + nibble / 2;
      if (nibble % 2 == 0) return p[0] | (uint32_t(p[1] & 0x0F) << 8);
      return (p[0] >> 4) | (uint32_t(p[1]) << 4);
    }
    case kFatEntry16:
      return readLittleEndian16(fat + size_t(index) * 2, 0);
    case kFatEntry32:
      // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
      return readLittleEndian32(fat + size_t(index) * 4, 0) & 0x0FFFFFFF;
    default:
      return 0;
  }
}

FatClusterKind classifyFatEntry(int entryType, uint32_t value) {
  if (value == 0) return FREE_CLUSTER;
  // 1 is reserved; 2 is the first data cluster, which a chain may well continue in.
  if (value == 1) return NOT_CLUSTER;
  // Filling the unused high bits with ones lets one set of limits serve all three widths. FAT12
  // 0xFF8 becomes 0xFFFFFFF8, an end of chain, while the same value in FAT16 becomes 0xFFFF0FF8,
  // an ordinary link. A link is not compared with the volume's cluster count, which is not known
  // here.
  uint32_t widened;
  switch (entryType) {
    case kFatEntry12: widened = value | 0xFFFFF000; break;
    case kFatEntry16: widened = value | 0xFFFF0000; break;
    case kFatEntry32: widened = value | 0xF0000000; break;
    default: return NOT_CLUSTER;
  }
  if (widened >= 0xFFFFFFF8) return EOF_CLUSTER;
  if (widened == 0xFFFFFFF7) return BAD_CLUSTER;
  if (widened >= 0xFFFFFFF0) return RESERVED_CLUSTER;
  return NEXT_CLUSTER;
}

const char* fatEntryText(int entryType, uint32_t value) {
  switch (classifyFatEntry(entryType, value)) {
    case FREE_CLUSTER: return _("FREE");
    case RESERVED_CLUSTER: return _("RSRV");
    case BAD_CLUSTER: return _("BAD");
    case EOF_CLUSTER: return _("EOF");
    // Chain links are printed as numbers, and so are values that name no cluster, such as 1.
    default: break;
  }
  static char text[33];
  std::snprintf(text, sizeof text, "%u", value);
  return text;
}

// FAT kinds and cluster sizes -----------------------------------------------

FatKind fatKindBySectorsPerFat(uint32_t sectorsPerFat) {
  // The limits follow from the entry widths: 12 sectors hold 4096 FAT12 entries, 256 hold 65536
  // FAT16 entries and 0x200000 hold 2^28 FAT32 entries. Sizes in the gaps, 13 to 15 and 257 to
  // 511, give kFatNone.
  if (sectorsPerFat >= 1 && sectorsPerFat <= 12) return kFat12;
  if (sectorsPerFat >= 16 && sectorsPerFat <= 256) return kFat16;
  if (sectorsPerFat >= 512 && sectorsPerFat <= 0x200000) return kFat32;
  return kFatNone;
}

uint8_t defaultSectorsPerCluster(uint32_t totalSectors, int entryType) {
  switch (entryType) {
    // FAT12 gets one sector whatever the volume size; only the other two types consult a table.
    case kFatEntry12: return 1;
    case kFatEntry16: return clusterSizeFromTable(kFat16ClusterSizes, totalSectors);
    case kFatEntry32: return clusterSizeFromTable(kFat32ClusterSizes, totalSectors);
    default: return 0;
  }
}

uint8_t defaultNtfsSectorsPerCluster(uint32_t totalSectors) {
  // Unlike the FAT tables this never answers 0: 600000 sectors give 4, and everything from 1000000
  // up gives 8.
  if (totalSectors <= 255999) return 1;
  if (totalSectors <= 499999) return 2;
  if (totalSectors <= 999999) return 4;
  return 8;
}

// The first sector of a FAT -------------------------------------------------

bool isFatSector(int entryType, const uint8_t sector[512]) {
  const uint32_t end = entriesInFirstSector(entryType);
  if (end == 0) return false;
  uint32_t links[340];
  uint32_t linkCount = 0;
  // Entries 0 and 1 hold the media byte and flags, not clusters, so they are left to
  // detectFatStart. Free, bad, reserved and end values may repeat and are not collected. A sector
  // of free entries therefore passes, which makes the signature check before this call essential.
  for (uint32_t index = 2; index < end; ++index) {
    const uint32_t value = getFatEntry(entryType, index, sector, 0);
    const FatClusterKind kind = classifyFatEntry(entryType, value);
    if (kind == NOT_CLUSTER) return false;
    if (kind == NEXT_CLUSTER) links[linkCount++] = value;
  }
  // Two clusters never lead to the same next one.
  std::sort(links, links + linkCount);
  // Sorting has put equal links side by side: if entries 2 and 5 both lead to cluster 3, the two
  // 3s are neighbours and the sector is refused.
  return std::adjacent_find(links, links + linkCount) == links + linkCount;
}

bool detectFatStart(const uint8_t sector[512], FatKind& out) {
  // Every kind starts with the media byte F8 or F0 followed by FF.
  if ((sector[0] != 0xF8 && sector[0] != 0xF0) || sector[1] != 0xFF) return false;

  // The masks ignore bits that vary on real volumes: the top two of the second entry are status
  // flags (clean unmount, disk errors), and FAT32 has four reserved bits above those. A second
  // FAT16 entry of 0x7FFF thus still matches.
  const uint16_t first16 = readLittleEndian16(sector, 0);
  const uint16_t second16 = readLittleEndian16(sector, 2);
  const bool signature16 = (first16 == 0xFFF8 || first16 == 0xFFF0) && (second16 & 0x3FFF) == 0x3FFF;
  const uint32_t first32 = readLittleEndian32(sector, 0) & 0x0FFFFFFF;
  const uint32_t second32 = readLittleEndian32(sector, 4) & 0x03FFFFFF;
  const bool signature32 = (first32 == 0x0FFFFFF8 || first32 == 0x0FFFFFF0) && second32 == 0x03FFFFFF;

  const bool fits16 = signature16 && isFatSector(kFatEntry16, sector);
  const bool fits32 = signature32 && isFatSector(kFatEntry32, sector);
  // Both can hold: F8 followed by seven FF bytes is two FAT32 opening entries, and equally two
  // FAT16 ones followed by two ends of chain. When the remaining entries do not settle it either,
  // the kind stays open.
  if (fits16 && fits32) {
    out = kFat16Or32;
  } else if (fits16) {
    out = kFat16;
  } else if (fits32) {
    out = kFat32;
  } else if (sector[2] == 0xFF && isFatSector(kFatEntry12, sector)) {
    // FAT12 comes last because its three-byte signature is the weakest; a FAT16 sector starts with
    // F8 FF FF too.
    out = kFat12;
  } else {
    return false;
  }
  return true;
}

// Directory entries ---------------------------------------------------------

FatDirEntry::FatDirEntry() : bytes_(kZeroEntry) {}
FatDirEntry::FatDirEntry(const uint8_t* bytes) : bytes_(bytes ? bytes : kZeroEntry) {}

uint16_t FatDirEntry::creationTime() const { return readLittleEndian16(bytes_, 14); }
uint16_t FatDirEntry::creationDate() const { return readLittleEndian16(bytes_, 16); }
uint16_t FatDirEntry::accessDate() const { return readLittleEndian16(bytes_, 18); }
uint16_t FatDirEntry::clusterHigh() const { return readLittleEndian16(bytes_, 20); }
uint16_t FatDirEntry::writeTime() const { return readLittleEndian16(bytes_, 22); }
uint16_t FatDirEntry::writeDate() const { return readLittleEndian16(bytes_, 24); }
uint16_t FatDirEntry::clusterLow() const { return readLittleEndian16(bytes_, 26); }
uint32_t FatDirEntry::size() const { return readLittleEndian32(bytes_, 28); }

uint16_t FatDirEntry::longNameUnit(uint32_t i) const {
  // Five units at 1, six at 14, two at 28.
  if (i < 5) return readLittleEndian16(bytes_, 1 + 2 * i);
  // The units skip the fields that every entry keeps in place: bytes 11 to 13 and the cluster word
  // at 26. Unit 10 is at 24 and unit 11 at 28.
  if (i < 11) return readLittleEndian16(bytes_, 14 + 2 * (i - 5));
  return readLittleEndian16(bytes_, 28 + 2 * (i - 11));
}

void fatDirEntriesOfSector(const uint8_t sector[512], FatDirEntry entries[16]) {
  for (uint32_t i = 0; i < FatDirEntry::kPerSector; ++i) entries[i] = FatDirEntry(sector + i * FatDirEntry::kSize);
}

// The high word is used for every FAT kind. High 3 and low 5 give 0x30005, so a nonzero high word
// always yields a cluster beyond the FAT16 range.
uint32_t fatDirStartCluster(const FatDirEntry& entry) {
  return (uint32_t(entry.clusterHigh()) << 16) | entry.clusterLow();
}

bool fatDirIsFree(const FatDirEntry& entry) { return entry.nameByte(0) == kDeletedMark || entry.nameByte(0) == 0; }

bool isValidFatDirEntry(const FatDirEntry& entry, uint32_t maxSize) {
  const uint8_t attributes = entry.attributes();
  if (attributes & 0xC0) return false;
  // Must return before the time, date and size tests, since a long-name part stores name
  // characters in those bytes.
  if (attributes == FatDirEntry::kLongNamePart) return entry.clusterLow() == 0 && entry.reservedByte() == 0;
  if ((attributes & FatDirEntry::kDirectory) && entry.size() % 512 != 0) return false;

  const uint16_t time = entry.writeTime();
  // Hours take the top 5 bits, minutes 6, and seconds 5 in steps of two: 0xBF7D is 23:59:58. A
  // seconds field of 30 is still let through.
  if ((time >> 11) > 23 || ((time >> 5) & 0x3F) > 59 || (time & 0x1F) > 30) return false;
  // The year is not checked, and days up to 31 pass in any month. A date of 0 fails because both
  // month and day must be at least 1.
  const uint16_t date = entry.writeDate();
  const uint32_t month = (date >> 5) & 0x0F;
  if (month < 1 || month > 12 || (date & 0x1F) == 0) return false;

  if (maxSize != 0 && entry.size() > maxSize) return false;
  return isValidShortName(entry);
}

// Deleted entries pass as well, because the name test accepts the 0xE5 mark; only a zero first
// byte is ruled out here.
bool fatDirIsUsedValid(const FatDirEntry& entry) { return entry.nameByte(0) != 0 && isValidFatDirEntry(entry, 0); }

bool fatDirIsListable(const FatDirEntry& entry) {
  if (fatDirIsUsedValid(entry)) return true;
  // Works on a copy because the entry points into the caller's sector. "A/B" is tested again as
  // "A_B", so an entry with a bad date or another bad character is still refused.
  uint8_t bytes[FatDirEntry::kSize];
  std::memcpy(bytes, entry.bytes(), sizeof bytes);
  bool separator = false;
  for (uint32_t i = 0; i < FatDirEntry::kNameLength; ++i) {
    if (bytes[i] == '/' || bytes[i] == '\\') {
      bytes[i] = '_';
      separator = true;
    }
  }
  return separator && fatDirIsUsedValid(FatDirEntry(bytes));
}

bool isValidShortName(const FatDirEntry& entry) {
  const uint8_t* name = entry.name();
  if (name[0] == ' ') return false;
  // Taken from the raw byte, before 0x05 is turned into 0xE5 below; afterwards a live name
  // starting with that character would look deleted.
  const bool deleted = name[0] == kDeletedMark;
  if (entry.attributes() & FatDirEntry::kVolumeLabel) {
    if (deleted) return passesLabelTest(name + 1, 10);
    // A label is one field of 11 bytes, with no split into name and extension. Zeros are tolerated
    // in it, but not in first place.
    return name[0] != 0 && passesLabelTest(name, 11);
  }
  // A live name that really starts with 0xE5 (a lead byte in some code pages) keeps
  // it as 0x05, which reads as 0xE5.
  uint8_t stored[FatDirEntry::kNameLength];
  std::memcpy(stored, name, sizeof stored);
  if (stored[0] == kStoredE5) stored[0] = kDeletedMark;
  if (shortNameCodePageNumber() == 932) return isValidShortName932(stored, deleted);
  // The first byte of a deleted name is lost, so only the seven after it are judged.
  const uint32_t nameStart = deleted ? 1 : 0;
  return passesSingleByteTest(stored + nameStart, 8 - nameStart) && passesSingleByteTest(stored + 8, 3);
}

uint8_t fatDirLfnChecksum(const FatDirEntry& entry) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < FatDirEntry::kNameLength; ++i) {
    // Rotates the sum right by one bit, then adds the next raw byte modulo 256: 0x03 becomes 0x81,
    // and adding 0x41 gives 0xC2. For a deleted entry the 0xE5 mark goes in as byte 0, so the
    // result differs from the checksum in its long-name parts unless the name really began with
    // 0xE5.
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry.nameByte(i));
  }
  return sum;
}

void fatDirLongNameUnits(const FatDirEntry& entry, std::u16string& out) {
  for (uint32_t i = 0; i < FatDirEntry::kLongNameUnits; ++i) {
    const uint16_t unit = entry.longNameUnit(i);
    // The filler after the terminator is never reached. A part with all 13 units in use has no
    // terminator and is taken whole.
    if (unit == 0) break;
    out.push_back(static_cast<char16_t>(unit));
  }
}

void fatDirLongNamePart(const FatDirEntry& entry, std::string& out) {
  std::u16string units;
  fatDirLongNameUnits(entry, units);
  out += utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), static_cast<uint32_t>(units.size()));
}

void fatDirShortName(const FatDirEntry& entry, std::string& out, char deletedReplacement) {
  const uint8_t* name = entry.name();
  // Exactly enough for 8 name bytes, the dot and 3 extension bytes; no terminator is stored, as
  // the length is passed along.
  char bytes[12];
  uint32_t length = 0;
  if (fatDirIsFree(entry)) {
    bytes[length++] = deletedReplacement;
  } else {
    bytes[length++] = static_cast<char>(name[0] == kStoredE5 ? kDeletedMark : name[0]);
  }
  uint32_t nameEnd = 8;
  while (nameEnd > 1 && name[nameEnd - 1] == ' ') --nameEnd;
  // Only trailing spaces were cut, and byte 0 is always kept. "README  TXT" becomes "README.TXT";
  // with a blank extension no dot is added, so ".." stays "..".
  for (uint32_t i = 1; i < nameEnd; ++i) bytes[length++] = static_cast<char>(name[i]);
  uint32_t extensionEnd = 11;
  while (extensionEnd > 8 && name[extensionEnd - 1] == ' ') --extensionEnd;
  if (extensionEnd > 8) {
    bytes[length++] = '.';
    for (uint32_t i = 8; i < extensionEnd; ++i) bytes[length++] = static_cast<char>(name[i]);
  }
  out = convertShortName(bytes, length);
}

// Directory sectors ---------------------------------------------------------

bool isDirectorySectorFrom(const FatDirEntry entries[16], uint32_t first, int& used, uint32_t maxSize) {
  used = 0;
  bool zeroLedSeen = false;
  for (uint32_t i = first; i < FatDirEntry::kPerSector; ++i) {
    const FatDirEntry& entry = entries[i];
    if (entry.nameByte(0) == 0) {
      if (entry.nameByte(1) == 0) {
        // The end marker: true for an empty subdirectory or after a valid entry.
        const bool enough = (first != 0 && i == first) || used > 0;
        // With first at 2, a marker in entry 2 means an empty subdirectory and is accepted with
        // used at 0. With first at 0, a marker in entry 0 is refused, or every blank sector would
        // pass as a directory.
        return enough && zerosAfterEndMarker(entries, i);  // zeros are only worth reading then
      }
      // A zero first byte followed by a nonzero one is no end marker. Only a long-name part can
      // still pass the validity test like this, and after it every further entry must start with
      // zero too.
      zeroLedSeen = true;
    } else if (zeroLedSeen) {
      return false;
    }
    if (isValidFatDirEntry(entry, maxSize)) {
      ++used;
    } else if (entry.nameByte(0) != kDeletedMark) {
      // A damaged deleted entry is tolerated but not counted, so a sector holding nothing else
      // fails at the end.
      return false;
    }
  }
  return used > 0;
}

bool isDirectorySector(const FatDirEntry entries[16], uint32_t maxSize) {
  int used = 0;
  return isDirectorySectorFrom(entries, 0, used, maxSize);
}

bool isSubdirectoryHead(const FatDirEntry entries[16], uint32_t& ownCluster, uint32_t& parentCluster,
                        uint32_t maxSize) {
  int used = 0;
  // Starts at entry 2 because "." and ".." would fail the short-name test, which allows no dot.
  // Their names are not looked at here; analyzeDirectorySector compares them before calling.
  if (!isDirectorySectorFrom(entries, 2, used, maxSize)) return false;
  ownCluster = fatDirStartCluster(entries[0]);
  if (ownCluster <= 1) return false;
  parentCluster = fatDirStartCluster(entries[1]);
  return true;
}

bool analyzeDirectorySector(const uint8_t sector[512], bool& subdirectoryHead, bool& lastSlotUsed,
                            uint32_t& ownCluster, uint32_t& parentCluster, uint32_t& maxCluster, uint32_t maxSize) {
  FatDirEntry entries[FatDirEntry::kPerSector];
  fatDirEntriesOfSector(sector, entries);

  uint32_t start = 0;
  // Both must be in place. With only one of them the sector takes the plain path, where a dot in a
  // short name is refused.
  if (isDotEntry(entries[0]) && isDotDotEntry(entries[1])) {
    if (!isSubdirectoryHead(entries, ownCluster, parentCluster, maxSize)) return false;
    subdirectoryHead = true;
    // Keeps the directory's own cluster and its parent's out of maxCluster.
    start = 2;
  } else {
    if (!isDirectorySector(entries, maxSize)) return false;
    subdirectoryHead = false;
  }

  // A used last slot means no end marker was met, so the directory may continue in the next
  // sector.
  lastSlotUsed = entries[FatDirEntry::kPerSector - 1].nameByte(0) != 0;
  maxCluster = 0;
  for (uint32_t i = start; i < FatDirEntry::kPerSector; ++i) {
    const FatDirEntry& entry = entries[i];
    if (entry.nameByte(0) == 0) break;
    // In a long-name part the high cluster word holds a name character and would give a
    // meaningless cluster. Deleted entries do count towards the maximum.
    if (entry.isLongNamePart()) continue;
    maxCluster = std::max(maxCluster, fatDirStartCluster(entry));
  }
  return true;
}
