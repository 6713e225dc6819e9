#pragma once
// The FAT12, FAT16 and FAT32 on-disk structures: FAT entries, the first sector of a
// FAT, 32-byte directory entries, 8.3 and long names, directory sectors.
//
// Nothing here reads a device, logs or throws. Callers hand in whole structures (a
// 512-byte sector, a FAT buffer that holds the entry asked for, a 32-byte entry).
#include "scan/scan_records.h"

#include <cstdint>
#include <string>

// FAT entries ---------------------------------------------------------------

// Entry types: 1 FAT12, 2 FAT16, 3 FAT32; anything else is no FAT.
constexpr int kFatEntryNone = 0;
constexpr int kFatEntry12 = 1;
constexpr int kFatEntry16 = 2;
constexpr int kFatEntry32 = 3;

// kFat12, kFat16 and kFat32 map to themselves, every other kind to 0.
int fatEntryType(FatKind kind);

enum FatClusterKind {
  NOT_CLUSTER = 0,
  FREE_CLUSTER = 1,
  RESERVED_CLUSTER = 2,
  BAD_CLUSTER = 3,
  NEXT_CLUSTER = 4,
  EOF_CLUSTER = 5,
};

// The entry at index. FAT12 entries are 12 bits: nibbleBias shifts the half-byte
// position of every entry (callers pass 0). The buffer must hold the entry.
uint32_t getFatEntry(int entryType, uint32_t index, const uint8_t* fat, uint32_t nibbleBias);
FatClusterKind classifyFatEntry(int entryType, uint32_t value);
// "FREE", "RSRV", "BAD", "EOF" (translated), or the value in decimal in one static
// buffer that the next call overwrites.
const char* fatEntryText(int entryType, uint32_t value);

// FAT kinds and cluster sizes -----------------------------------------------

// 1-12 FAT12, 16-256 FAT16, 512-0x200000 FAT32, anything else kFatNone.
FatKind fatKindBySectorsPerFat(uint32_t sectorsPerFat);
// The usual cluster size for a volume of that size and entry type; 0 when the size
// does not suit the type.
uint8_t defaultSectorsPerCluster(uint32_t totalSectors, int entryType);
uint8_t defaultNtfsSectorsPerCluster(uint32_t totalSectors);

// The first sector of a FAT -------------------------------------------------

// The entries after the first two are all cluster values, and no chain link repeats.
bool isFatSector(int entryType, const uint8_t sector[512]);
// The first sector of a FAT of some kind (kFat16Or32 when it fits both).
bool detectFatStart(const uint8_t sector[512], FatKind& out);

// Directory entries ---------------------------------------------------------

// A 32-byte directory entry, read in place: it points at the stored bytes, which
// must outlive it. A default entry reads as all zeros.
class FatDirEntry {
 public:
  static constexpr uint32_t kSize = 32;
  static constexpr uint32_t kPerSector = 16;
  static constexpr uint32_t kNameLength = 11;
  static constexpr uint32_t kLongNameUnits = 13;

  static constexpr uint8_t kReadOnly = 0x01;
  static constexpr uint8_t kHidden = 0x02;
  static constexpr uint8_t kSystem = 0x04;
  static constexpr uint8_t kVolumeLabel = 0x08;
  static constexpr uint8_t kDirectory = 0x10;
  static constexpr uint8_t kArchive = 0x20;
  static constexpr uint8_t kLongNamePart = 0x0F;
  static constexpr uint8_t kLastLongNamePart = 0x40;  // in the sequence byte

  FatDirEntry();
  explicit FatDirEntry(const uint8_t* bytes);

  const uint8_t* bytes() const { return bytes_; }
  uint8_t nameByte(uint32_t i) const { return bytes_[i]; }  // i < 11
  const uint8_t* name() const { return bytes_; }
  uint8_t attributes() const { return bytes_[11]; }
  uint8_t reservedByte() const { return bytes_[12]; }
  uint8_t creationHundredths() const { return bytes_[13]; }
  uint16_t creationTime() const;
  uint16_t creationDate() const;
  uint16_t accessDate() const;
  uint16_t clusterHigh() const;
  uint16_t writeTime() const;
  uint16_t writeDate() const;
  uint16_t clusterLow() const;
  uint32_t size() const;

  bool isLongNamePart() const { return attributes() == kLongNamePart; }
  // Long-name parts: the sequence byte, the short name's checksum and unit i < 13.
  uint8_t sequence() const { return bytes_[0]; }
  uint8_t longNameChecksum() const { return bytes_[13]; }
  uint16_t longNameUnit(uint32_t i) const;

 private:
  const uint8_t* bytes_;
};

// The 16 entries of a directory sector.
void fatDirEntriesOfSector(const uint8_t sector[512], FatDirEntry entries[16]);

uint32_t fatDirStartCluster(const FatDirEntry& entry);
// Deleted (0xE5) or the end marker (0).
bool fatDirIsFree(const FatDirEntry& entry);
// Attributes, times, dates, size (when maxSize is nonzero) and the 8.3 name.
bool isValidFatDirEntry(const FatDirEntry& entry, uint32_t maxSize);
bool fatDirIsUsedValid(const FatDirEntry& entry);
// fatDirIsUsedValid, or would be but for a "/" or "\" in the short name: no 8.3 name
// holds them, yet such an entry is listed (under a name made safe), not dropped.
bool fatDirIsListable(const FatDirEntry& entry);
// The 8.3 name bytes, with the double-byte rules when the short-name code page is 932.
bool isValidShortName(const FatDirEntry& entry);
uint8_t fatDirLfnChecksum(const FatDirEntry& entry);
// Appends the part's characters as UTF-8, up to its first unit 0. Surrogate pairs
// inside the part are joined; a lone surrogate becomes U+FFFD.
void fatDirLongNamePart(const FatDirEntry& entry, std::string& out);
// Appends the part's UTF-16 units, up to its first unit 0. A whole long name is
// assembled from these and decoded once, so a character whose surrogate pair is
// split between two parts survives.
void fatDirLongNameUnits(const FatDirEntry& entry, std::u16string& out);
// The 8.3 name converted from the short-name code page, replacing out; a deleted
// entry's lost first character is shown as deletedReplacement.
void fatDirShortName(const FatDirEntry& entry, std::string& out, char deletedReplacement);

// Directory sectors ---------------------------------------------------------

// Entries first to 15 form a directory sector; used counts the valid ones.
bool isDirectorySectorFrom(const FatDirEntry entries[16], uint32_t first, int& used, uint32_t maxSize);
bool isDirectorySector(const FatDirEntry entries[16], uint32_t maxSize);
// Entries 2 to 15 form a directory sector and entry 0 names a cluster above 1.
bool isSubdirectoryHead(const FatDirEntry entries[16], uint32_t& ownCluster, uint32_t& parentCluster,
                        uint32_t maxSize);
// A directory sector, possibly the head of a subdirectory ("." and ".." first). The
// outputs are only meaningful when it answers true.
bool analyzeDirectorySector(const uint8_t sector[512], bool& subdirectoryHead, bool& lastSlotUsed,
                            uint32_t& ownCluster, uint32_t& parentCluster, uint32_t& maxCluster, uint32_t maxSize);
