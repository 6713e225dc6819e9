/*
 * Decodes a 512-byte boot sector into FAT or NTFS parameters, and compares, prints or converts
 * them. Both parsers begin with the same check of sector size and signature and write their output
 * only after their last test, so a refused sector leaves it untouched. The two converters run a
 * parser first, add the volume's start and let the result's own isValid decide. The disk is not
 * read here, and no state is kept between calls.
 */
#include "scan/boot_sector.h"

#include "foundation/byte_order.h"
#include "foundation/i18n.h"

#include <cstring>

namespace {

constexpr uint16_t kBootSignature = 0xAA55;
constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kDirEntryBytes = 32;
// Sizes stored as a power of two are only believed up to this exponent.
constexpr uint32_t kMaxSizeShift = 31;

bool hasSectorSizeAndSignature(const uint8_t* sector) {
  // The signature is stored low byte first, so on disk it reads 55 AA.
  return readLittleEndian16(sector, 11) == kSectorBytes && readLittleEndian16(sector, 510) == kBootSignature;
}

bool fitsIn32(uint64_t value) { return value <= UINT32_MAX; }

// The cluster-size byte: up to 0x80 a plain count of sectors; above, newer volumes
// with clusters beyond 64 KiB store 2^(256 - byte) sectors.
bool ntfsSectorsPerCluster(uint8_t stored, uint64_t& sectors) {
  if (stored <= 0x80) {
    sectors = stored;
    return true;
  }
  // 0xF8 gives shift 8, so 256 sectors. Bytes 0x81 to 0xE0 would shift by more than 31 and are
  // refused.
  const uint32_t shift = 256u - stored;
  if (shift > kMaxSizeShift) return false;
  sectors = uint64_t(1) << shift;
  return true;
}

// The FILE record size: positive, a count of clusters; negative v, 2^(-v) bytes.
bool ntfsSectorsPerFileRecord(uint8_t stored, uint64_t sectorsPerCluster, uint64_t& sectors) {
  // Read as signed, 0xF6 is -10: a record of 2^10 = 1024 bytes, or 2 sectors, whatever the cluster
  // size.
  const int value = static_cast<int8_t>(stored);
  if (value >= 0) {
    sectors = uint64_t(value) * sectorsPerCluster;  // at most 127 x 2^31
    return true;
  }
  // Negated as an int, so even -128 becomes 128 without overflow and then fails the limit.
  const uint32_t shift = static_cast<uint32_t>(-value);
  if (shift > kMaxSizeShift) return false;
  sectors = (uint64_t(1) << shift) / kSectorBytes;  // 0 for a record smaller than a sector
  return true;
}

bool isAsciiLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool FatBootParams::operator==(const FatBootParams& other) const {
  return totalSectors == other.totalSectors && sectorsPerCluster == other.sectorsPerCluster &&
         sectorsPerFAT == other.sectorsPerFAT && reservedSectors == other.reservedSectors &&
         rootEntries == other.rootEntries && rootCluster == other.rootCluster &&
         dataLbaOffset == other.dataLbaOffset && rootDirectoryLbaOffset == other.rootDirectoryLbaOffset;
}

bool NtfsBootParams::operator==(const NtfsBootParams& other) const {
  return totalSectors == other.totalSectors && sectorsPerCluster == other.sectorsPerCluster &&
         MFTCluster == other.MFTCluster && MFTMirrCluster == other.MFTMirrCluster &&
         sectorsPerFileRecord == other.sectorsPerFileRecord;
}

// Only the half that kind names is compared, because the parsers fill just that one. A value of
// neither kind is unequal even to itself.
bool BootParams::operator==(const BootParams& other) const {
  if (kind != other.kind) return false;
  if (kind == kFat) return fat == other.fat;
  if (kind == kNtfs) return ntfs == other.ntfs;
  return false;
}

bool parseFatBootSector(const uint8_t sector[512], BootParams& out) {
  if (!hasSectorSizeAndSignature(sector)) return false;
  FatBootParams params;
  params.sectorsPerCluster = sector[13];
  // The layout sums below count exactly two FATs, so another number at offset 16 is refused.
  if (params.sectorsPerCluster == 0 || sector[16] != 2) return false;
  params.totalSectors = readLittleEndian16(sector, 19);
  // A 16-bit total of 0 means that the count is in the 32-bit field.
  if (params.totalSectors == 0) params.totalSectors = readLittleEndian32(sector, 32);
  if (params.totalSectors == 0) return false;
  params.sectorsPerFAT = readLittleEndian16(sector, 22);
  // The same fallback for the FAT size: FAT32 leaves the 16-bit field 0 and keeps its size at
  // offset 36.
  if (params.sectorsPerFAT == 0) params.sectorsPerFAT = readLittleEndian32(sector, 36);
  if (params.sectorsPerFAT == 0) return false;
  params.reservedSectors = readLittleEndian16(sector, 14);
  params.rootEntries = readLittleEndian16(sector, 17);

  // 64-bit sums: two FATs of up to 2^32 - 1 sectors each must not wrap.
  const uint64_t afterFats = uint64_t(params.reservedSectors) + 2 * uint64_t(params.sectorsPerFAT);
  uint64_t dataOffset;
  uint64_t rootOffset;
  // A root directory of fixed size lies between the FATs and the data area. Without entries, as on
  // FAT32, the root is a cluster chain inside the data area.
  if (params.rootEntries != 0) {
    params.rootCluster = 0;
    rootOffset = afterFats;
    // Rounded up to whole sectors: 512 entries fill 32 sectors, 513 need 33.
    dataOffset = afterFats + (uint64_t(params.rootEntries) * kDirEntryBytes + kSectorBytes - 1) / kSectorBytes;
  } else {
    params.rootCluster = readLittleEndian32(sector, 44);
    if (params.rootCluster < 2) return false;  // clusters are counted from 2
    dataOffset = afterFats;
    // With 32 reserved sectors, FATs of 1000 sectors and 8 sectors per cluster, data starts at
    // 2032 and root cluster 5 at 2032 + 3 x 8 = 2056.
    rootOffset = afterFats + (uint64_t(params.rootCluster) - 2) * params.sectorsPerCluster;
  }
  // Must come before the casts, which would silently cut off the high bits.
  if (!fitsIn32(dataOffset) || !fitsIn32(rootOffset)) return false;
  params.dataLbaOffset = static_cast<uint32_t>(dataOffset);
  params.rootDirectoryLbaOffset = static_cast<uint32_t>(rootOffset);

  out.kind = BootParams::kFat;
  out.fat = params;
  return true;
}

bool parseNtfsBootSector(const uint8_t sector[512], BootParams& out) {
  if (!hasSectorSizeAndSignature(sector)) return false;
  // In a FAT sector these hold the number of FATs and the 16-bit FAT size; NTFS keeps both at
  // zero.
  if (sector[16] != 0 || readLittleEndian16(sector, 22) != 0) return false;
  if (std::memcmp(sector + 3, "NTFS    ", 8) != 0) return false;

  uint64_t sectorsPerCluster;
  uint64_t sectorsPerRecord;
  if (!ntfsSectorsPerCluster(sector[13], sectorsPerCluster)) return false;
  // Needs the cluster size from the step before: a stored 1 with 8 sectors per cluster means 8
  // sectors.
  if (!ntfsSectorsPerFileRecord(sector[64], sectorsPerCluster, sectorsPerRecord)) return false;
  // Both are kept in 8-bit fields of the scan results: refuse what they cannot hold.
  if (sectorsPerCluster > UINT8_MAX || sectorsPerRecord > UINT8_MAX) return false;

  NtfsBootParams params;
  params.totalSectors = readLittleEndian64(sector, 40);
  params.sectorsPerCluster = static_cast<uint8_t>(sectorsPerCluster);
  params.MFTCluster = readLittleEndian64(sector, 48);
  params.MFTMirrCluster = readLittleEndian64(sector, 56);
  params.sectorsPerFileRecord = static_cast<uint8_t>(sectorsPerRecord);

  out.kind = BootParams::kNtfs;
  out.ntfs = params;
  return true;
}

// No sector passes both parsers, since offset 16 must be 2 for one and 0 for the other; the order
// only decides which is tried first.
bool parseBootSector(const uint8_t sector[512], BootParams& out) {
  return parseFatBootSector(sector, out) || parseNtfsBootSector(sector, out);
}

void printFatBootParams(std::ostream& out, const FatBootParams& params) {
  out << "totalSectors: " << params.totalSectors << '\n'
      << "sectorsPerCluster: " << params.sectorsPerCluster << '\n'
      << "sectorsPerFAT: " << params.sectorsPerFAT << '\n'
      << "reservedSectors: " << params.reservedSectors << '\n'
      << "rootCluster: " << params.rootCluster << '\n'
      << "rootEntries: " << params.rootEntries << '\n'
      << "dataLbaOffset: " << params.dataLbaOffset << '\n'
      << "rootDirectoryLbaOffset: " << params.rootDirectoryLbaOffset << '\n';
}

void printNtfsBootParams(std::ostream& out, const NtfsBootParams& params) {
  // The casts to unsigned make the stream print numbers; an 8-bit value would come out as a
  // character.
  out << "totalSectors: " << params.totalSectors << '\n'
      << "sectorsPerCluster: " << unsigned(params.sectorsPerCluster) << '\n'
      << "MFTCluster: " << params.MFTCluster << '\n'
      << "MFTMirrCluster: " << params.MFTMirrCluster << '\n'
      << "sectorsPerFileRecord: " << unsigned(params.sectorsPerFileRecord) << '\n';
}

// Prints nothing when kind is neither FAT nor NTFS.
void printBootParams(std::ostream& out, const BootParams& params) {
  if (params.kind == BootParams::kFat) {
    out << _("FAT") << '\n';
    printFatBootParams(out, params.fat);
  } else if (params.kind == BootParams::kNtfs) {
    out << _("NTFS") << '\n';
    printNtfsBootParams(out, params.ntfs);
  }
}

// The prefix is written with a line's first character, not after the newline, so text ending in a
// newline leaves no stray prefix behind. Null text prints nothing.
void printIndented(std::ostream& out, const char* text, const char* prefix) {
  if (!text) return;
  if (!prefix) prefix = "";
  bool atLineStart = true;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      atLineStart = true;  // an empty line stays empty
    } else if (atLineStart) {
      out << prefix;
      atLineStart = false;
    }
    out << *p;
  }
}

// Accepts letters and digits followed only by blanks: "MSDOS5  " passes, "MS DOS" does not, and
// neither does a zero byte within length. An empty or all-blank text passes.
bool isBootText(const char* text, int length) {
  if (length < 0 || (length > 0 && !text)) return false;
  int i = 0;
  while (i < length && isAsciiLetterOrDigit(text[i])) ++i;
  for (; i < length; ++i) {
    if (text[i] != ' ') return false;
  }
  return true;
}

bool isValidClusterSize(uint32_t sectorsPerCluster) {
  // A power of two has a single bit set, so 8 & 7 is 0 while 6 & 5 is 4. Zero would pass that test
  // too and is excluded first.
  return sectorsPerCluster != 0 && sectorsPerCluster <= 128 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

bool fatFsParamsFromBootSector(uint32_t lba, const uint8_t sector[512], FAT_FS_PARAMS& out) {
  BootParams boot;
  if (!parseFatBootSector(sector, boot)) return false;
  const FatBootParams& b = boot.fat;
  const uint64_t fatLba = uint64_t(lba) + b.reservedSectors;
  const uint64_t fatMirrLba = fatLba + b.sectorsPerFAT;
  const uint64_t dataLba = uint64_t(lba) + b.dataLbaOffset;
  const uint64_t rootLba = uint64_t(lba) + b.rootDirectoryLbaOffset;
  // fatLba needs no check of its own, because fatMirrLba is never smaller.
  if (!fitsIn32(fatMirrLba) || !fitsIn32(dataLba) || !fitsIn32(rootLba)) return false;

  FAT_FS_PARAMS params;
  params.startingLba = lba;
  params.totalSectors = b.totalSectors;
  params.sectorsPerCluster = b.sectorsPerCluster;
  params.fatLba = static_cast<uint32_t>(fatLba);
  params.fatMirrLba = static_cast<uint32_t>(fatMirrLba);
  params.sectorsPerFat = b.sectorsPerFAT;
  params.rootDirectoryEntries = b.rootEntries;
  // The root is given either as an LBA (fixed directory) or as a cluster (chain); the other field
  // is 0.
  params.rootDirectoryLba = b.rootEntries != 0 ? static_cast<uint32_t>(rootLba) : 0;
  params.rootDirectoryCluster = b.rootEntries != 0 ? 0 : b.rootCluster;
  params.dataClusterLba = static_cast<uint32_t>(dataLba);
  // Stored before the validity test, so out can be overwritten although the answer is false.
  out = params;
  return out.isValid();
}

bool ntfsFsParamsFromBootSector(uint32_t lba, const uint8_t sector[512], NTFS_FS_PARAMS& out) {
  BootParams boot;
  if (!parseNtfsBootSector(sector, boot)) return false;
  const NtfsBootParams& b = boot.ntfs;
  out.startingLba = lba;
  out.totalSectors = b.totalSectors;
  out.sectorsPerCluster = b.sectorsPerCluster;
  // Both stay cluster numbers within the volume. No LBA is computed from them here, so the 32-bit
  // check of the FAT conversion has no counterpart.
  out.mftLcn = b.MFTCluster;
  out.mftMirrLcn = b.MFTMirrCluster;
  out.sectorsPerFileRecord = b.sectorsPerFileRecord;
  return out.isValid();
}
