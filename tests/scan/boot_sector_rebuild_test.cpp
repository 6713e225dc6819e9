#include "scan/disk_layout.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "disk_fixtures.h"
#include "foundation/byte_order.h"
#include "scan/fat_structures.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "scan/scan_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using disk_fixtures::openImage;

using disk_fixtures::Fsstat;
using disk_fixtures::PartitionSpec;
using disk_fixtures::Range;
using Sector = std::array<uint8_t, 512>;

// ---- Sources and nodes ----

// A source of zeros; the writers only look at its attributes.
class ZeroReader : public dt::Reader {
 public:
  explicit ZeroReader(uint64_t sectors) { setSize(sectors * 512); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    std::memset(buffer, 0, length);
    return true;
  }
};

std::unique_ptr<Driver> zeroDrive() {
  return std::make_unique<Driver>(CountedPointer<dt::Reader>(new ZeroReader(1u << 20)), 512);
}

Sector readSector(const std::string& path, uint64_t lba) {
  Sector sector{};
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(lba * 512));
  file.read(reinterpret_cast<char*>(sector.data()), sector.size());
  EXPECT_TRUE(file.good()) << "cannot read LBA " << lba << " of " << path;
  return sector;
}

void writeSector(const std::string& path, uint64_t lba, const Sector& sector) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(lba * 512));
  file.write(reinterpret_cast<const char*>(sector.data()), sector.size());
  ASSERT_TRUE(file.good());
}

// A file-system node of the layout with no evidence but its place and size.
FSCandidate volumeNode(uint32_t lba, uint32_t sectors, uint32_t parentLba = 0) {
  FSCandidate node;
  node.lba = lba;
  node.selected = true;
  node.minSectors = node.maxSectors = node.dl.sectors = sectors;
  node.dl.valid = true;
  node.dl.parentLba = parentLba;
  return node;
}

uint16_t u16(const Sector& s, uint32_t at) { return readLittleEndian16(s.data(), at); }
uint32_t u32(const Sector& s, uint32_t at) { return readLittleEndian32(s.data(), at); }
uint64_t u64(const Sector& s, uint32_t at) { return readLittleEndian64(s.data(), at); }
std::string text(const Sector& s, uint32_t at, size_t length) {
  return std::string(reinterpret_cast<const char*>(s.data() + at), length);
}

// Values python computes with its unbounded integers, one per expression.
std::vector<uint64_t> python(const std::vector<std::string>& expressions) {
  std::string program;
  for (const std::string& e : expressions) program += "print(" + e + ")\n";
  std::istringstream output(runChecked("python3 -c " + shellQuote(program)));
  std::vector<uint64_t> values;
  for (uint64_t value; output >> value;) values.push_back(value);
  EXPECT_EQ(values.size(), expressions.size());
  values.resize(expressions.size());
  return values;
}

// The FAT32 size by the usual formula: ceil((size - reserved - cluster) / (128 x cluster + 1)).
std::string formulaFat32Size(uint32_t size, uint32_t reserved, uint32_t cluster) {
  return "-(-(" + std::to_string(size) + " - " + std::to_string(reserved) + " - " + std::to_string(cluster) +
         ") // (128 * " + std::to_string(cluster) + " + 1))";
}

// ---- Fresh sectors from little evidence ----

TEST(RebuildFat32BootSector, FromTheSizeAlone) {
  auto driver = zeroDrive();
  const uint32_t size = 4000000;
  Sector s{};
  LogCapture log;
  rebuildFat32BootSector(volumeNode(2048, size), s.data(), driver.get());
  const uint8_t spc = defaultSectorsPerCluster(size, kFatEntry32);
  EXPECT_EQ(text(s, 0, 3), std::string("\xEB\x00\x90", 3));
  EXPECT_EQ(u16(s, 0x0B), 512);
  EXPECT_EQ(s[0x0D], spc);
  EXPECT_EQ(u16(s, 0x0E), 32);
  EXPECT_EQ(s[0x10], 2);
  EXPECT_EQ(u16(s, 0x13), 0);
  EXPECT_EQ(u32(s, 0x20), size);
  EXPECT_EQ(s[0x15], 0xF8);
  EXPECT_EQ(u16(s, 0x18), 63);
  EXPECT_EQ(u16(s, 0x1A), 255);
  EXPECT_EQ(u32(s, 0x1C), 2048u);
  EXPECT_EQ(u32(s, 0x24), python({formulaFat32Size(size, 32, spc)})[0]);
  EXPECT_EQ(u32(s, 0x2C), 2u);
  EXPECT_EQ(u16(s, 0x30), 1);
  EXPECT_EQ(u16(s, 0x32), 6);
  EXPECT_EQ(s[0x40], 0x80);
  EXPECT_EQ(s[0x42], 0x29);
  EXPECT_EQ(text(s, 0x47, 11), "NO NAME    ");
  EXPECT_EQ(text(s, 0x52, 8), "FAT32   ");
  EXPECT_EQ(u16(s, 0x1FE), 0xAA55);
  for (const char* line :
       {"DL(595): bClustSize set to default ", "DL(601): wResSects set to default 32",
        "DL(649): FAT32.lFatSects set to default ", "DL(666): FAT32.lRootCluster set to default 2",
        "DL(617): volume label set to default NO NAME"}) {
    EXPECT_NE(log.text().find(line), std::string::npos) << line;
  }
}

// The FAT size by that formula is worked out without wrapping, up to the largest volume
// an entry can describe (2 TB).
TEST(RebuildFat32BootSector, FormulaFatSizeOfLargeVolumes) {
  auto driver = zeroDrive();
  const std::vector<uint32_t> sizes = {0x10000, uint32_t(1) << 31, 0xFFFFFFF0, 0xFFFFFFFF};
  std::vector<std::string> expressions;
  for (uint32_t size : sizes) expressions.push_back(formulaFat32Size(size, 32, 64));
  const std::vector<uint64_t> expected = python(expressions);
  for (size_t i = 0; i < sizes.size(); ++i) {
    Sector s{};
    FSCandidate node = volumeNode(63, sizes[i]);
    node.subDir.present = true;
    node.subDir.sectorsPerCluster = 64;
    node.subDir.cluster2Lba = 10;  // before the reserved area's end: not usable
    rebuildFat32BootSector(node, s.data(), driver.get());
    EXPECT_EQ(u32(s, 0x24), expected[i]) << sizes[i];
    EXPECT_EQ(u16(s, 0x13), 0) << sizes[i];
    EXPECT_EQ(u32(s, 0x20), sizes[i]);
  }
  Sector small{};
  rebuildFat32BootSector(volumeNode(63, 0xFFFF), small.data(), driver.get());
  EXPECT_EQ(u16(small, 0x13), 0xFFFF);
  EXPECT_EQ(u32(small, 0x20), 0u);
}

TEST(RebuildFat1216BootSector, MediaHiddenSectorsAndExtendedFields) {
  const struct {
    const char* what;
    bool fat12, floppy, usesTables;
    uint8_t media;
    uint32_t hidden;
  } cases[] = {
      {"FAT16 floppy", false, true, true, 0xF0, 100 - 40},
      {"FAT16 without tables", false, false, false, 0xF8, 63},
      {"FAT12 without tables", true, false, false, 0xF8, 0},
      {"FAT12 in a partition", true, false, true, 0xF8, 100 - 40},
  };
  for (const auto& c : cases) {
    auto driver = zeroDrive();
    driver->attributes().setByte(drive_key::kIsFloppy, c.floppy ? 1 : 0);
    driver->attributes().setByte(drive_key::kUsesPartitionTables, c.usesTables ? 1 : 0);
    Sector s{};
    LogCapture log;
    rebuildFat1216BootSector(volumeNode(100, 2880, 40), s.data(), driver.get(), c.fat12);
    EXPECT_EQ(s[0x15], c.media) << c.what;
    EXPECT_EQ(u32(s, 0x1C), c.hidden) << c.what;
    EXPECT_EQ(u16(s, 0x0E), 1) << c.what;
    EXPECT_EQ(u16(s, 0x11), c.fat12 ? 224 : 512) << c.what;
    EXPECT_EQ(u16(s, 0x13), 2880) << c.what;
    EXPECT_EQ(u16(s, 0x1FE), 0xAA55) << c.what;
    const bool extendedFields = s[0x24] == 0x80 && s[0x26] == 0x29 && text(s, 0x36, 8) == "FAT16   ";
    EXPECT_EQ(extendedFields, !c.fat12) << c.what;
    if (c.fat12) {
      EXPECT_TRUE(std::all_of(s.begin() + 0x24, s.begin() + 0x3E, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_NE(log.text().find("DL(482): wRootEntries set to default"), std::string::npos) << c.what;
    EXPECT_NE(log.text().find("DL(508): wFatSects set to default"), std::string::npos) << c.what;
  }
}

// Sectors per FAT without a FATs part: the computed size for the volume, or half the
// room between the reserved area and the root directory.
TEST(RebuildFat1216BootSector, SectorsPerFatWithoutFatsPart) {
  auto driver = zeroDrive();
  Sector s{};
  FSCandidate node = volumeNode(0, 2880);
  node.subDir.present = true;
  node.subDir.sectorsPerCluster = 1;
  rebuildFat1216BootSector(node, s.data(), driver.get(), true);
  // A 1.44 MB floppy: 224 root entries (14 sectors), 2880 - 1 - 14 clusters of 1.5 bytes.
  EXPECT_EQ(u16(s, 0x16), python({"-(-((2880 - 1 - 14 + 2) * 3 // 2) // 512)"})[0]);

  node.rootDir.present = true;
  node.rootDir.lba = 19;  // 1 reserved + 2 x 9
  node.subDir.cluster2Lba = 33;
  Sector t{};
  LogCapture log;
  rebuildFat1216BootSector(node, t.data(), driver.get(), true);
  EXPECT_EQ(u16(t, 0x11), 14 * 16);
  EXPECT_EQ(u16(t, 0x16), 9);
  EXPECT_NE(log.text().find("DL(505): wFatSects set to default 9 root directory"), std::string::npos);
}

// Without sub-folders to vote, the cluster size is the one the volume's own boot
// sector (or else its backup) states; only without either is a default taken.
TEST(RebuildFat1216BootSector, ClusterSizeWithoutSubFolders) {
  auto driver = zeroDrive();
  struct Case {
    const char* name;
    bool boot;
    uint32_t bootSectors;
    bool backup;
    uint32_t backupSectors;
    uint8_t expected;
  };
  FSCandidate reference = volumeNode(0, 16384);
  Sector byDefault{};
  rebuildFat1216BootSector(reference, byDefault.data(), driver.get(), false);
  const Case cases[] = {
      {"the boot sector's", true, 1, true, 4, 1},
      {"the backup's", false, 0, true, 8, 8},
      {"no power of two: the default", true, 3, false, 0, byDefault[0x0D]},
      {"neither: the default", false, 0, false, 0, byDefault[0x0D]},
  };
  for (const Case& c : cases) {
    FSCandidate node = volumeNode(0, 16384);
    node.boot.present = c.boot;
    node.boot.params.kind = BootParams::kFat;
    node.boot.params.fat.sectorsPerCluster = c.bootSectors;
    node.bootBackup.present = c.backup;
    node.bootBackup.params.kind = BootParams::kFat;
    node.bootBackup.params.fat.sectorsPerCluster = c.backupSectors;
    Sector s{};
    rebuildFat1216BootSector(node, s.data(), driver.get(), false);
    EXPECT_EQ(s[0x0D], c.expected) << c.name;
  }
  EXPECT_NE(byDefault[0x0D], 1) << "the case of the boot sector's own size must differ from the default";
}

TEST(BootSectorRebuild, JumpInstructions) {
  const struct {
    std::array<uint8_t, 3> before, fat, ntfs;
  } cases[] = {
      {{0xE9, 0x12, 0x34}, {0xE9, 0x12, 0x34}, {0xE9, 0x12, 0x34}},
      {{0xEB, 0x3C, 0x90}, {0xEB, 0x3C, 0x90}, {0xEB, 0x3C, 0x90}},
      {{0xEB, 0x3C, 0x00}, {0xEB, 0x00, 0x90}, {0xEB, 0x52, 0x90}},
      {{0x00, 0x00, 0x00}, {0xEB, 0x00, 0x90}, {0xEB, 0x52, 0x90}},
  };
  auto driver = zeroDrive();
  for (const auto& c : cases) {
    Sector fat32{}, fat16{}, ntfs{};
    for (Sector* s : {&fat32, &fat16, &ntfs}) std::copy(c.before.begin(), c.before.end(), s->begin());
    rebuildFat32BootSector(volumeNode(63, 1000000), fat32.data(), driver.get());
    rebuildFat1216BootSector(volumeNode(63, 100000), fat16.data(), driver.get(), false);
    rebuildNtfsBootSector(volumeNode(63, 100000), ntfs.data(), driver.get());
    EXPECT_TRUE(std::equal(c.fat.begin(), c.fat.end(), fat32.begin())) << int(c.before[0]) << int(c.before[2]);
    EXPECT_TRUE(std::equal(c.fat.begin(), c.fat.end(), fat16.begin()));
    EXPECT_TRUE(std::equal(c.ntfs.begin(), c.ntfs.end(), ntfs.begin()));
  }
}

TEST(RebuildNtfsBootSector, RecordAndIndexSizes) {
  const struct {
    uint32_t clusterSectors, recordSectors;
    std::array<uint8_t, 4> record;
    uint32_t index;
  } cases[] = {
      {8, 2, {0xF6, 0, 0, 0}, 1}, {1, 2, {2, 0, 0, 0}, 8}, {2, 2, {1, 0, 0, 0}, 4},
      {4, 2, {0xF6, 0, 0, 0}, 2}, {16, 2, {0xF6, 0, 0, 0}, 1}, {8, 8, {1, 0, 0, 0}, 1},
      {0, 2, {0xF6, 0, 0, 0}, 0},  // no cluster size: nothing to divide by
  };
  auto driver = zeroDrive();
  for (const auto& c : cases) {
    FSCandidate node = volumeNode(2048, 600000);
    node.ntfsVolume.present = true;
    node.ntfsVolume.sectorsPerCluster = c.clusterSectors;
    node.ntfsVolume.sectorsPerFileRecord = c.recordSectors;
    node.ntfsVolume.mftLba = 2048 + 32;
    node.ntfsVolume.mftMirrLba = 2048 + 300000;
    Sector s{};
    rebuildNtfsBootSector(node, s.data(), driver.get());
    EXPECT_TRUE(std::equal(c.record.begin(), c.record.end(), s.begin() + 0x40)) << c.clusterSectors;
    EXPECT_EQ(u32(s, 0x44), c.index) << c.clusterSectors;
    EXPECT_EQ(u64(s, 0x30), c.clusterSectors ? 32 / c.clusterSectors : 0) << c.clusterSectors;
    EXPECT_EQ(u64(s, 0x38), c.clusterSectors ? 300000 / c.clusterSectors : 0) << c.clusterSectors;
    EXPECT_EQ(u64(s, 0x28), 599999u);
    EXPECT_EQ(text(s, 3, 8), "NTFS    ");
    EXPECT_EQ(text(s, 0x24, 4), std::string("\x80\x00\x80\x00", 4));
  }
}

TEST(RebuildNtfsBootSector, WithoutVolumeEvidence) {
  auto driver = zeroDrive();
  Sector s{};
  s[0x0D] = 4;
  writeLittleEndian64(s.data(), 0x30, 12345);
  {
    LogCapture log;
    rebuildNtfsBootSector(volumeNode(2048, 100000), s.data(), driver.get());
    EXPECT_NE(log.text().find("DL(811): bClustSize not set (left 4)"), std::string::npos);
    EXPECT_NE(log.text().find("DL(879): MFT_data_LCN_u64 not set"), std::string::npos);
  }
  EXPECT_EQ(s[0x0D], 4);
  EXPECT_EQ(u64(s, 0x30), 12345u);  // unchanged
  EXPECT_EQ(u32(s, 0x44), 2u);

  Sector zeros{};
  LogCapture log;
  rebuildNtfsBootSector(volumeNode(2048, 700000), zeros.data(), driver.get());
  EXPECT_EQ(zeros[0x0D], defaultNtfsSectorsPerCluster(700000));
  EXPECT_NE(log.text().find("DL(809): bClustSize set to default "), std::string::npos);
}

// Inconsistent evidence saturates: no difference of sector numbers wraps.
TEST(BootSectorRebuild, DifferencesNeverWrap) {
  auto driver = zeroDrive();
  FSCandidate fat = volumeNode(1000, 200000, 5000);  // parent table after the volume
  fat.fats.present = true;
  fat.fats.fatLba = 900;  // before the volume
  fat.fats.sectorsPerFat = 100;
  fat.fats.kind = kFat16;
  Sector s{};
  rebuildFat1216BootSector(fat, s.data(), driver.get(), false);
  EXPECT_EQ(u32(s, 0x1C), 0u);
  EXPECT_EQ(u16(s, 0x0E), 0);

  fat.fats.fatLba = 1000 + 70000;  // more reserved sectors than the field holds
  rebuildFat1216BootSector(fat, s.data(), driver.get(), false);
  EXPECT_EQ(u16(s, 0x0E), 0xFFFF);

  FSCandidate ntfs = volumeNode(1000, 0);
  ntfs.ntfsVolume.present = true;
  ntfs.ntfsVolume.sectorsPerCluster = 8;
  ntfs.ntfsVolume.sectorsPerFileRecord = 2;
  ntfs.ntfsVolume.mftLba = 10;  // before the volume
  ntfs.ntfsVolume.mftMirrLba = (uint64_t(1) << 40) + 1000;
  Sector n{};
  rebuildNtfsBootSector(ntfs, n.data(), driver.get());
  EXPECT_EQ(u64(n, 0x28), 0u);
  EXPECT_EQ(u64(n, 0x30), 0u);
  EXPECT_EQ(u64(n, 0x38), (uint64_t(1) << 40) / 8);
}

// A 1 TB NTFS volume in the middle of a 3 TB disk.
TEST(RebuildNtfsBootSector, OneTerabyteVolume) {
  auto driver = std::make_unique<Driver>(CountedPointer<dt::Reader>(new ZeroReader(uint64_t(3) << 31)), 512);
  const uint32_t lba = 0x80000000u;
  FSCandidate node = volumeNode(lba, 1u << 31);
  node.ntfsVolume.present = true;
  node.ntfsVolume.sectorsPerCluster = 8;
  node.ntfsVolume.sectorsPerFileRecord = 2;
  node.ntfsVolume.mftLba = uint64_t(lba) + 786432 * 8;
  node.ntfsVolume.mftMirrLba = uint64_t(lba) + 2 * 8;
  Sector s{};
  rebuildNtfsBootSector(node, s.data(), driver.get());
  EXPECT_EQ(u64(s, 0x28), (uint64_t(1) << 31) - 1);
  EXPECT_EQ(u64(s, 0x30), 786432u);
  EXPECT_EQ(u64(s, 0x38), 2u);
  EXPECT_EQ(u32(s, 0x1C), lba);
}

// The writers set the repair geometry and the volume's start counted from its table,
// whatever the buffer held there; a FAT hidden-sector count that already names the
// absolute start stays. (Whether another formatter's values there still make an
// intact sector is judged where the sector is compared, not here.)
TEST(BootSectorRebuild, RepairGeometryAndHiddenSectors) {
  auto driver = zeroDrive();
  driver->attributes().setInt64(drive_key::kRepairHeads, 128);
  driver->attributes().setInt64(drive_key::kRepairSectors, 32);

  const FSCandidate logical = volumeNode(5000, 40960, 3000);
  const struct {
    const char* what;
    uint32_t statedHidden, hidden;
    std::function<void(uint8_t*)> rebuild;
  } cases[] = {
      {"FAT16, another convention", 7, 2000,
       [&](uint8_t* s) { rebuildFat1216BootSector(logical, s, driver.get(), false); }},
      {"FAT16, the absolute start", 5000, 5000,
       [&](uint8_t* s) { rebuildFat1216BootSector(logical, s, driver.get(), false); }},
      {"FAT32, the absolute start", 5000, 5000, [&](uint8_t* s) { rebuildFat32BootSector(logical, s, driver.get()); }},
      {"NTFS, the absolute start", 5000, 2000, [&](uint8_t* s) { rebuildNtfsBootSector(logical, s, driver.get()); }},
  };
  for (const auto& c : cases) {
    Sector stated{};
    c.rebuild(stated.data());  // a sector the writer agrees with
    writeLittleEndian16(stated.data(), 0x18, 17);
    writeLittleEndian16(stated.data(), 0x1A, 4);
    writeLittleEndian32(stated.data(), 0x1C, c.statedHidden);
    Sector copy = stated;
    c.rebuild(copy.data());
    EXPECT_EQ(u16(copy, 0x18), 32) << c.what;
    EXPECT_EQ(u16(copy, 0x1A), 128) << c.what;
    EXPECT_EQ(u32(copy, 0x1C), c.hidden) << c.what;
    // Nothing else moves.
    std::copy(stated.begin() + 0x18, stated.begin() + 0x20, copy.begin() + 0x18);
    EXPECT_EQ(copy, stated) << c.what;
  }

  Sector fresh{};
  rebuildFat1216BootSector(volumeNode(2048, 40960, 0), fresh.data(), driver.get(), false);
  EXPECT_EQ(u16(fresh, 0x18), 32);
  EXPECT_EQ(u16(fresh, 0x1A), 128);
  EXPECT_EQ(u32(fresh, 0x1C), 2048u);

  // Values no disk geometry has give the default repair geometry.
  driver->attributes().setInt64(drive_key::kRepairHeads, 0);
  driver->attributes().setInt64(drive_key::kRepairSectors, 1000);
  Sector fallback{};
  rebuildFat32BootSector(volumeNode(2048, 40960, 0), fallback.data(), driver.get());
  EXPECT_EQ(u16(fallback, 0x18), 63);
  EXPECT_EQ(u16(fallback, 0x1A), 255);
}

// ---- Real volumes ----

struct Field {
  uint32_t offset, width;
};

// The fields each writer sets.
const std::vector<Field> kNtfsFields = {{0x00, 3}, {0x03, 8}, {0x0B, 2}, {0x0D, 1}, {0x10, 1}, {0x15, 1},
                                        {0x16, 2}, {0x18, 2}, {0x1A, 2}, {0x1C, 4}, {0x24, 4}, {0x28, 8},
                                        {0x30, 8}, {0x38, 8}, {0x40, 4}, {0x44, 4}, {0x1FE, 2}};
const std::vector<Field> kFat32Fields = {{0x00, 3}, {0x0B, 2}, {0x0D, 1}, {0x0E, 2}, {0x10, 1}, {0x11, 2},
                                         {0x13, 2}, {0x15, 1}, {0x16, 2}, {0x18, 2}, {0x1A, 2}, {0x1C, 4},
                                         {0x20, 4}, {0x24, 4}, {0x28, 2}, {0x2A, 1}, {0x2B, 1}, {0x2C, 4},
                                         {0x30, 2}, {0x32, 2}, {0x40, 1}, {0x42, 1}, {0x52, 8}, {0x1FE, 2}};
const std::vector<Field> kFat16Fields = {{0x00, 3}, {0x0B, 2}, {0x0D, 1}, {0x0E, 2}, {0x10, 1}, {0x11, 2},
                                         {0x13, 2}, {0x15, 1}, {0x16, 2}, {0x18, 2}, {0x1A, 2}, {0x1C, 4},
                                         {0x20, 4}, {0x24, 1}, {0x26, 1}, {0x36, 8}, {0x1FE, 2}};

std::set<uint32_t> differingFields(const Sector& a, const Sector& b, const std::vector<Field>& fields) {
  std::set<uint32_t> differ;
  for (const Field& f : fields) {
    const auto from = a.begin() + f.offset;
    if (!std::equal(from, from + f.width, b.begin() + f.offset)) differ.insert(f.offset);
  }
  return differ;
}

// A disk with the three kinds, made by the real tools: a FAT16 and a FAT32 primary
// partition (mkfs.vfat at the partition's offset, so hidden sectors 0 and its own
// geometry; no label, which a fresh sector cannot know) and a logical NTFS partition
// (mkntfs told the absolute start, 255 heads and 63 sectors per track). Evidence
// comes from fsstat, as the scan would find it.
class RealVolumes : public ::testing::Test {
 protected:
  static constexpr uint32_t kFat16Lba = 2048, kFat16Sectors = 40960;
  static constexpr uint32_t kFat32Lba = 43008, kFat32Sectors = 133120;
  static constexpr uint32_t kExtendedLba = 176128;
  static constexpr uint32_t kNtfsLba = 178176, kNtfsSectors = 60000;
  static constexpr uint32_t kDiskSectors = 240000;

  static void SetUpTestSuite() {
    dir_ = new TempDir;
    image_ = dir_->file("disk.img");
    const std::string tree = dir_->file("tree");
    ready_ = disk_fixtures::makeSparseImage(image_, kDiskSectors) &&
             disk_fixtures::writeDosPartitionTable(
                 image_, {PartitionSpec{kFat16Lba, kFat16Sectors, 0x06}, PartitionSpec{kFat32Lba, kFat32Sectors, 0x0C},
                          PartitionSpec{kExtendedLba, 0, 0x05}, PartitionSpec{kNtfsLba, kNtfsSectors, 0x07}}) &&
             disk_fixtures::writeSampleTree(tree) &&
             disk_fixtures::formatFat(image_, kFat16Lba, kFat16Sectors, 16, "") &&
             disk_fixtures::copyTreeToFat(image_, kFat16Lba, tree) &&
             disk_fixtures::formatFat(image_, kFat32Lba, kFat32Sectors, 32, "") &&
             disk_fixtures::copyTreeToFat(image_, kFat32Lba, tree) &&
             disk_fixtures::writeNtfs(image_, kNtfsLba, kNtfsSectors, 4096, "NEWTECH", tree);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_);
    driver_ = openImage(image_);
    ASSERT_TRUE(driver_);
  }

  static FSCandidate fatNode(uint32_t lba, uint32_t sectors, FatKind kind) {
    const Fsstat fs = disk_fixtures::readFsstat(image_, lba);
    FSCandidate node = volumeNode(lba, sectors);
    const Range fat0 = fs.layoutRange("FAT 0");
    node.fats.present = true;
    node.fats.kind = kind;
    node.fats.fatLba = lba + uint32_t(fat0.first);
    node.fats.sectorsPerFat = uint32_t(fat0.count());
    node.fats.fat1Found = node.fats.fat2Found = true;
    node.rootDir.present = true;
    node.rootDir.lba = lba + uint32_t(fs.layoutRange("Root Directory").first);
    node.subDir.present = true;
    node.subDir.sectorsPerCluster = uint32_t(fs.number("Cluster Size") / 512);
    node.subDir.cluster2Lba = lba + uint32_t(fs.layoutRange("Cluster Area").first);
    node.subDir.count = 2;
    return node;
  }

  static FSCandidate ntfsNode() {
    const Fsstat fs = disk_fixtures::readFsstat(image_, kNtfsLba);
    FSCandidate node = volumeNode(kNtfsLba, kNtfsSectors, kExtendedLba);
    const uint32_t clusterSectors = uint32_t(fs.number("Cluster Size") / 512);
    node.ntfsVolume.present = true;
    node.ntfsVolume.sectorsPerCluster = clusterSectors;
    node.ntfsVolume.sectorsPerFileRecord = uint32_t(fs.number("Size of MFT Entries") / 512);
    node.ntfsVolume.mftLba = kNtfsLba + fs.number("First Cluster of MFT") * clusterSectors;
    node.ntfsVolume.mftMirrLba = kNtfsLba + fs.number("First Cluster of MFT Mirror") * clusterSectors;
    return node;
  }

  // Extracts the volume into a file of its own, puts the sector at each of the
  // given places and runs the checker on it.
  static int checkWithReplacedSectors(uint32_t lba, uint32_t sectors, const Sector& sector,
                                      const std::vector<uint32_t>& places, const std::string& checker) {
    const std::string volume = dir_->file("volume-" + std::to_string(lba) + ".img");
    if (!disk_fixtures::runTools("dd if=" + disk_fixtures::q(image_) + " of=" + disk_fixtures::q(volume) +
                                 " bs=512 skip=" + std::to_string(lba) + " count=" + std::to_string(sectors) +
                                 " status=none")) {
      return -1;
    }
    for (uint32_t place : places) writeSector(volume, place, sector);
    const CommandResult result = runCommand(checker + " " + shellQuote(volume) + " 2>&1");
    EXPECT_EQ(result.status, 0) << checker << ":\n" << result.output;
    return result.status;
  }

  static TempDir* dir_;
  static std::string image_;
  static bool ready_;
  std::unique_ptr<Driver> driver_;
};

TempDir* RealVolumes::dir_ = nullptr;
std::string RealVolumes::image_;
bool RealVolumes::ready_ = false;

// Over a copy of the formatter's own sector, main and backup alike, every writer
// changes at most the geometry and hidden sectors, which the formatters chose
// otherwise (mkfs.vfat its own geometry and 0 hidden sectors, mkntfs the absolute
// start of a logical volume); the repair counts those as matching and proposes
// nothing.
TEST_F(RealVolumes, IntactSectorsGetNoRepair) {
  FSCandidate fat16 = fatNode(kFat16Lba, kFat16Sectors, kFat16);
  FSCandidate fat32 = fatNode(kFat32Lba, kFat32Sectors, kFat32);
  FSCandidate ntfs = ntfsNode();
  struct Case {
    const char* what;
    uint64_t lba;
    std::function<void(uint8_t*)> rebuild;
  };
  const Case cases[] = {
      {"FAT16", kFat16Lba, [&](uint8_t* s) { rebuildFat1216BootSector(fat16, s, driver_.get(), false); }},
      {"FAT32", kFat32Lba, [&](uint8_t* s) { rebuildFat32BootSector(fat32, s, driver_.get()); }},
      {"FAT32 backup", kFat32Lba + 6, [&](uint8_t* s) { rebuildFat32BootSector(fat32, s, driver_.get()); }},
      {"NTFS", kNtfsLba, [&](uint8_t* s) { rebuildNtfsBootSector(ntfs, s, driver_.get()); }},
      {"NTFS backup", kNtfsLba + kNtfsSectors - 1, [&](uint8_t* s) { rebuildNtfsBootSector(ntfs, s, driver_.get()); }},
  };
  for (const Case& c : cases) {
    const Sector original = readSector(image_, c.lba);
    Sector copy = original;
    c.rebuild(copy.data());
    std::set<size_t> differ;
    for (size_t i = 0; i < copy.size(); ++i) {
      if (copy[i] != original[i]) differ.insert(i);
    }
    EXPECT_TRUE(differ.empty() || (*differ.begin() >= 0x18 && *differ.rbegin() < 0x20)) << c.what;
  }

  std::vector<SectorChange> changes;
  reconstructFat1216BootSector(fat16, driver_.get(), changes, false);
  reconstructFat32BootSectors(fat32, driver_.get(), changes);
  reconstructNtfsBootSectors(ntfs, driver_.get(), changes);
  EXPECT_TRUE(changes.empty()) << changes.front().title;
  for (const FSCandidate* node : {&fat16, &fat32, &ntfs}) {
    EXPECT_EQ(node->dl.bootRepair.status, SectorRepair::kUnchanged) << node->lba;
    EXPECT_EQ(node->dl.backupRepair.status, node == &fat16 ? SectorRepair::kNotExamined : SectorRepair::kUnchanged)
        << node->lba;
  }
}

// Over zeros, from the evidence alone, every field the writer sets equals the
// formatter's, except:
// - FAT: the jump offset (the formatter jumps to its own boot code, a fresh sector
//   has none), sectors per track and heads (mkfs.vfat writes its own geometry for an
//   image file; a fresh sector gets the repair geometry 63 x 255) and hidden sectors
//   (mkfs.vfat --offset writes 0; a fresh sector gets the partition's start).
// - NTFS: hidden sectors only (mkntfs wrote the absolute start; a fresh sector of a
//   logical volume counts from its extended table).
TEST_F(RealVolumes, FreshSectorsEqualTheOriginalsInEveryFieldTheySet) {
  const struct {
    const char* what;
    uint32_t lba;
    FSCandidate node;
    const std::vector<Field>* fields;
    std::set<uint32_t> expectedDifferences;
  } cases[] = {
      {"FAT16", kFat16Lba, fatNode(kFat16Lba, kFat16Sectors, kFat16), &kFat16Fields, {0x00, 0x18, 0x1A, 0x1C}},
      {"FAT32", kFat32Lba, fatNode(kFat32Lba, kFat32Sectors, kFat32), &kFat32Fields, {0x00, 0x18, 0x1A, 0x1C}},
      {"NTFS", kNtfsLba, ntfsNode(), &kNtfsFields, {0x1C}},
  };
  for (const auto& c : cases) {
    const Sector original = readSector(image_, c.lba);
    Sector fresh{};
    if (c.fields == &kFat16Fields) {
      rebuildFat1216BootSector(c.node, fresh.data(), driver_.get(), false);
    } else if (c.fields == &kFat32Fields) {
      rebuildFat32BootSector(c.node, fresh.data(), driver_.get());
    } else {
      rebuildNtfsBootSector(c.node, fresh.data(), driver_.get());
    }
    EXPECT_EQ(differingFields(fresh, original, *c.fields), c.expectedDifferences) << c.what;
    // The differing fields hold what a fresh sector should.
    if (c.fields != &kNtfsFields) {
      EXPECT_EQ(text(fresh, 0, 3), std::string("\xEB\x00\x90", 3)) << c.what;
    }
    EXPECT_EQ(u16(fresh, 0x18), 63) << c.what;
    EXPECT_EQ(u16(fresh, 0x1A), 255) << c.what;
    EXPECT_EQ(u32(fresh, 0x1C), c.lba - c.node.dl.parentLba) << c.what;
  }
}

TEST_F(RealVolumes, CheckersAcceptFreshBootSectors) {
  if (!haveTool("fsck.fat") || !haveTool("ntfsfix")) GTEST_SKIP() << "fsck.fat or ntfsfix missing";
  Sector fat16{}, fat32{}, ntfs{};
  rebuildFat1216BootSector(fatNode(kFat16Lba, kFat16Sectors, kFat16), fat16.data(), driver_.get(), false);
  rebuildFat32BootSector(fatNode(kFat32Lba, kFat32Sectors, kFat32), fat32.data(), driver_.get());
  rebuildNtfsBootSector(ntfsNode(), ntfs.data(), driver_.get());
  checkWithReplacedSectors(kFat16Lba, kFat16Sectors, fat16, {0}, "fsck.fat -n");
  checkWithReplacedSectors(kFat32Lba, kFat32Sectors, fat32, {0, 6}, "fsck.fat -n");
  checkWithReplacedSectors(kNtfsLba, kNtfsSectors, ntfs, {0, kNtfsSectors - 1}, "ntfsfix -n");
}

}  // namespace
