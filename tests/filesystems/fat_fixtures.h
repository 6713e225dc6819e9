#pragma once
// Sources for the FAT volume tests: a source held in memory with sectors that can be
// made to fail, FAT volumes made by mkfs.vfat and mtools, and what sleuthkit lists
// for them.
#include "devices/driver.h"
#include "devices/reader.h"
#include "filesystems/fat/fat_drive.h"
#include "scan/boot_sector.h"
#include "scan/disk_fixtures.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tree/tree_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fat_fixtures {

// A source held in memory. Reads of a sector in `failing` fail; `reads` counts reads.
class MemoryReader : public dt::Reader {
 public:
  MemoryReader(std::vector<uint8_t>* bytes, uint64_t sectorSize) : bytes_(bytes), sectorSize_(sectorSize) {
    setSize(bytes->size());
  }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    ++reads;
    if (offset > bytes_->size() || length > bytes_->size() - offset) return false;
    for (uint64_t sector : failing) {
      const uint64_t at = sector * sectorSize_;
      if (at < offset + length && at + sectorSize_ > offset) return false;
    }
    std::memcpy(buffer, bytes_->data() + offset, length);
    return true;
  }
  std::set<uint64_t> failing;
  uint64_t reads = 0;

 private:
  std::vector<uint8_t>* bytes_;
  uint64_t sectorSize_;
};

// A driver over bytes the test keeps and may change between reads.
struct MemorySource {
  explicit MemorySource(std::vector<uint8_t> content, uint64_t sectorSize = 512) : bytes(std::move(content)) {
    reader = new MemoryReader(&bytes, sectorSize);
    driver.reset(new Driver(CountedPointer<dt::Reader>(reader), sectorSize));
  }
  std::vector<uint8_t> bytes;
  MemoryReader* reader;  // owned by the driver
  CountedPointer<Driver> driver;
};

inline std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// The parameters of the volume image whose boot sector is its first sector.
inline bool paramsOfImage(const std::vector<uint8_t>& bytes, FAT_FS_PARAMS& params) {
  return bytes.size() >= 512 && fatFsParamsFromBootSector(0, bytes.data(), params);
}

// An entry of `fls -r -p`: inode, path, whether it is a directory and deleted.
struct FlsRow {
  uint64_t inode = 0;
  std::string path;
  bool directory = false;
  bool deleted = false;
};

// What fls lists for the volume image, without sleuthkit's virtual entries and the
// volume label. options: "-u" live only, "-d" deleted only.
inline std::vector<FlsRow> readFls(const std::string& image, const std::string& options) {
  std::vector<FlsRow> rows;
  std::istringstream lines(runChecked("fls -r -p " + options + " " + shellQuote(image)));
  static const std::regex row(R"(^([dr-])/[dr-]\s+(\*\s+)?(\d+):\t(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    const std::string path = match[4].str();
    if (path.find("(Volume Label Entry)") != std::string::npos) continue;
    rows.push_back({std::stoull(match[3].str()), path, match[1].str() == "d", match[2].matched});
  }
  return rows;
}

// The bytes icat gives for the inode.
inline std::string icat(const std::string& image, uint64_t inode) {
  return commandOutput("icat " + shellQuote(image) + " " + std::to_string(inode));
}

// Sets a FAT16 entry in both copies of the FAT in the bytes of a volume image.
inline void setFat16Entry(std::vector<uint8_t>& bytes, const FAT_FS_PARAMS& params, uint32_t cluster,
                          uint16_t value, bool firstCopy = true, bool mirror = true) {
  for (int copy = 0; copy < 2; ++copy) {
    if ((copy == 0 && !firstCopy) || (copy == 1 && !mirror)) continue;
    const uint64_t lba = copy == 0 ? params.fatLba : params.fatMirrLba;
    const uint64_t at = lba * 512 + uint64_t(cluster) * 2;
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
  }
}

// The first byte of a cluster in the bytes of a volume image.
inline uint64_t clusterOffset(const FAT_FS_PARAMS& params, uint32_t cluster) {
  return (uint64_t(params.dataClusterLba) + uint64_t(cluster - 2) * params.sectorsPerCluster) * 512;
}

// A 32-byte short directory entry.
inline void writeShortEntry(uint8_t* at, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
  std::memset(at, 0, 32);
  std::memcpy(at, name11, 11);
  at[11] = attributes;
  at[20] = uint8_t(cluster >> 16);
  at[21] = uint8_t(cluster >> 24);
  at[26] = uint8_t(cluster);
  at[27] = uint8_t(cluster >> 8);
  at[28] = uint8_t(size);
  at[29] = uint8_t(size >> 8);
  at[30] = uint8_t(size >> 16);
  at[31] = uint8_t(size >> 24);
  // 2020-06-15 12:30:10
  const uint16_t time = (12 << 11) | (30 << 5) | 5;
  const uint16_t date = ((2020 - 1980) << 9) | (6 << 5) | 15;
  at[22] = uint8_t(time);
  at[23] = uint8_t(time >> 8);
  at[24] = uint8_t(date);
  at[25] = uint8_t(date >> 8);
}

// A long-name part holding up to 13 ASCII characters of text.
inline void writeLongNamePart(uint8_t* at, uint8_t sequence, uint8_t checksum, const std::string& text) {
  std::memset(at, 0, 32);
  static const int kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int i = 0; i < 13; ++i) {
    uint16_t unit = 0xFFFF;
    if (size_t(i) < text.size()) unit = uint8_t(text[i]);
    if (size_t(i) == text.size()) unit = 0;
    at[kUnitOffsets[i]] = uint8_t(unit);
    at[kUnitOffsets[i] + 1] = uint8_t(unit >> 8);
  }
  at[0] = sequence;
  at[11] = 0x0F;
  at[13] = checksum;
}

inline std::vector<std::string> namesOf(const tree::Node& node) {
  std::vector<std::string> names;
  for (const tree::Element& element : node.elements()) names.push_back(element.name());
  return names;
}

// A volume with only what the FAT code looks at: two FAT copies, a root region of
// one sector and a data area, all zeros.
struct FatLayout {
  FAT_FS_PARAMS params;
  std::unique_ptr<MemorySource> source;
};

inline FatLayout makeLayout(uint32_t sectorsPerFat, uint32_t clusters, uint64_t sectorSize = 512,
                            uint32_t sectorsPerCluster = 1) {
  FatLayout layout;
  FAT_FS_PARAMS& p = layout.params;
  p.sectorsPerCluster = sectorsPerCluster;
  p.fatLba = 1;
  p.fatMirrLba = 1 + sectorsPerFat;
  p.sectorsPerFat = sectorsPerFat;
  p.rootDirectoryEntries = 16;
  p.rootDirectoryLba = 1 + 2 * sectorsPerFat;
  p.dataClusterLba = p.rootDirectoryLba + 1;
  p.totalSectors = p.dataClusterLba + clusters * sectorsPerCluster;
  layout.source.reset(new MemorySource(std::vector<uint8_t>(uint64_t(p.totalSectors) * 512), sectorSize));
  return layout;
}

inline void putEntry32(std::vector<uint8_t>& bytes, uint64_t lba, uint32_t index, uint32_t value) {
  const uint64_t at = lba * 512 + uint64_t(index) * 4;
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

inline void putFat16(std::vector<uint8_t>& bytes, uint64_t lba, uint32_t index, uint16_t value) {
  const uint64_t at = lba * 512 + uint64_t(index) * 2;
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}

}  // namespace fat_fixtures
