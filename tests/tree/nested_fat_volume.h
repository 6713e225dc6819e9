#pragma once
// A FAT16 volume written byte by byte whose root holds a folder "D", which holds a
// folder "D", and so on, any number of levels deep; the deepest folder holds
// DEEP.TXT. Each folder takes one 512-byte cluster. No tool makes such a volume
// quickly (mmd walks the whole path again for every level), and the tree tests and
// the tree bench both need one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nested_fat_volume {

constexpr char kDeepFileName[] = "DEEP.TXT";
constexpr char kDeepFileText[] = "at the bottom of the folders\n";
// Clusters a FAT16 volume has at least and at most.
constexpr uint32_t kMinClusters = 4200;
constexpr uint32_t kMaxFolders = 65000;

namespace detail {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kRootEntries = 512;
constexpr uint16_t kDate = (44 << 9) | (1 << 5) | 1;  // 2024-01-01
constexpr uint16_t kTime = 12 << 11;                  // 12:00:00

inline void put16(std::vector<uint8_t>& bytes, uint64_t at, uint16_t value) {
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}

inline void put32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t value) {
  put16(bytes, at, uint16_t(value));
  put16(bytes, at + 2, uint16_t(value >> 16));
}

// A short entry; name is the 11 bytes of the 8.3 name, blank-padded.
inline void putEntry(std::vector<uint8_t>& bytes, uint64_t at, const char* name, uint8_t attributes,
                     uint16_t cluster, uint32_t size) {
  std::memcpy(&bytes[at], name, 11);
  bytes[at + 11] = attributes;
  put16(bytes, at + 22, kTime);
  put16(bytes, at + 24, kDate);
  put16(bytes, at + 26, cluster);
  put32(bytes, at + 28, size);
}

}  // namespace detail

// The whole volume; folders from 1 to kMaxFolders.
inline std::vector<uint8_t> build(uint32_t folders) {
  using namespace detail;
  folders = std::min(std::max<uint32_t>(folders, 1), kMaxFolders);
  const uint32_t clusters = std::max(folders + 1, kMinClusters);
  const uint32_t fatSectors = ((clusters + 2) * 2 + kSectorBytes - 1) / kSectorBytes;
  const uint32_t fatLba = 1;
  const uint32_t rootLba = fatLba + 2 * fatSectors;
  const uint32_t dataLba = rootLba + kRootEntries * 32 / kSectorBytes;
  const uint32_t totalSectors = dataLba + clusters;
  std::vector<uint8_t> bytes(uint64_t(totalSectors) * kSectorBytes, 0);

  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(&bytes[0], jump, sizeof jump);
  std::memcpy(&bytes[3], "MSDOS5.0", 8);
  put16(bytes, 11, kSectorBytes);
  bytes[13] = 1;  // sectors per cluster
  put16(bytes, 14, uint16_t(fatLba));
  bytes[16] = 2;  // FATs
  put16(bytes, 17, kRootEntries);
  if (totalSectors < 65536) {
    put16(bytes, 19, uint16_t(totalSectors));
  } else {
    put32(bytes, 32, totalSectors);
  }
  bytes[21] = 0xF8;
  put16(bytes, 22, uint16_t(fatSectors));
  put16(bytes, 24, 63);
  put16(bytes, 26, 255);
  bytes[36] = 0x80;
  bytes[38] = 0x29;
  put32(bytes, 39, 0x4E455354);
  std::memcpy(&bytes[43], "NO NAME    FAT16   ", 19);
  put16(bytes, 510, 0xAA55);

  // Folder k lies in cluster 2 + k, the file in the cluster after the last folder.
  const uint32_t fileCluster = 2 + folders;
  for (uint32_t copy = 0; copy < 2; ++copy) {
    const uint64_t fat = uint64_t(fatLba + copy * fatSectors) * kSectorBytes;
    put16(bytes, fat, 0xFFF8);
    put16(bytes, fat + 2, 0xFFFF);
    for (uint32_t cluster = 2; cluster <= fileCluster; ++cluster) put16(bytes, fat + 2 * uint64_t(cluster), 0xFFFF);
  }
  putEntry(bytes, uint64_t(rootLba) * kSectorBytes, "D          ", 0x10, 2, 0);
  for (uint32_t k = 0; k < folders; ++k) {
    const uint64_t at = uint64_t(dataLba + k) * kSectorBytes;
    putEntry(bytes, at, ".          ", 0x10, uint16_t(2 + k), 0);
    putEntry(bytes, at + 32, "..         ", 0x10, uint16_t(k == 0 ? 0 : 1 + k), 0);
    if (k + 1 < folders) {
      putEntry(bytes, at + 64, "D          ", 0x10, uint16_t(3 + k), 0);
    } else {
      putEntry(bytes, at + 64, "DEEP    TXT", 0x20, uint16_t(fileCluster), uint32_t(sizeof kDeepFileText - 1));
    }
  }
  std::memcpy(&bytes[uint64_t(dataLba + folders) * kSectorBytes], kDeepFileText, sizeof kDeepFileText - 1);
  return bytes;
}

}  // namespace nested_fat_volume
