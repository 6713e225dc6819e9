#pragma once
// Saved-scan images written byte by byte from the description of the format, so
// that tests check the writer and the reader against the format, not against each
// other.
#include <cstdint>
#include <string>

namespace scan_image_bytes {

inline std::string le(uint64_t value, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; ++i) out += char(value >> (8 * i));
  return out;
}

inline std::string be32(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += char(value >> shift);
  return out;
}

// A coded integer: the plain width below its all-ones value, else all ones and 8 bytes.
inline std::string coded(uint64_t value, unsigned bytes) {
  const uint64_t allOnes = (uint64_t(1) << (8 * bytes)) - 1;
  return value < allOnes ? le(value, bytes) : le(allOnes, bytes) + le(value, 8);
}

// The parts of an image; build() lays them out in the order of the format.
struct ImageParts {
  uint64_t version = 4;
  std::string description;
  uint64_t scannedFrom = 0;
  uint64_t scannedCount = 0;
  // Per evidence map, in the order partition tables, boot sectors, FAT starts,
  // directory runs, special records, record runs: its count and its encoded entries.
  uint32_t counts[6] = {};
  std::string entries[6];
  std::string unreadable;  // the block of big-endian {start, count} records
  uint64_t foundCount = 0;
  std::string found;  // encoded found files

  void add(int map, uint32_t lba, const std::string& payload) {
    ++counts[map];
    entries[map] += le(lba, 4) + payload;
  }
  void addFound(uint64_t offset, uint64_t size, const std::string& attributes) {
    ++foundCount;
    found += le(offset, 8) + coded(size, 4) + coded(attributes.size(), 1) + attributes;
  }

  std::string build() const {
    std::string out =
        coded(version, 2) + coded(description.size(), 2) + coded(scannedFrom, 4) + coded(scannedCount, 4) + description;
    for (int map = 0; map < 6; ++map) out += le(counts[map], 4) + entries[map];
    out += le(unreadable.size(), 4) + unreadable + coded(foundCount, 4) + found;
    return out;
  }
};

enum Map { kPartitionTables, kBootSectors, kFatStarts, kDirectoryRuns, kSpecialRecords, kRecordRuns };

inline std::string fatBoot(uint32_t sectorsPerCluster) {
  std::string out = le(1, 1);
  for (uint32_t field : {2048000u, sectorsPerCluster, 2000u, 32u, 0u, 2u, 4032u, 4032u}) out += le(field, 4);
  return out;
}

inline std::string ntfsBoot(uint8_t sectorsPerCluster) {
  return le(2, 1) + le(4000000, 8) + le(sectorsPerCluster, 1) + le(786432, 8) + le(2, 8) + le(2, 1);
}

inline std::string directoryRun(uint32_t sectors) {
  return le(sectors, 4) + le(1, 1) + le(0, 1) + le(5, 4) + le(0, 4) + le(9, 4);
}

inline std::string specialRecord(uint8_t kind) { return le(kind, 1) + le(4, 8) + le(65536, 8); }

inline std::string recordRun(uint16_t sectorsPerRecord, uint32_t count) {
  return le(sectorsPerRecord, 2) + le(count, 4);
}

}  // namespace scan_image_bytes
