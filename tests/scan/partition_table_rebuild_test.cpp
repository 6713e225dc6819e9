#include "scan/disk_layout.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "disk_fixtures.h"
#include "foundation/byte_order.h"
#include "scan/partition_table.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "scan/scan_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using disk_fixtures::openImage;

using disk_fixtures::MmlsRow;
using disk_fixtures::PartitionSpec;
using Sector = std::array<uint8_t, 512>;

constexpr uint32_t kEntry = 446;  // first partition entry

// ---- Sources ----

// A source that holds one table sector at LBA 0 and reads as zeros elsewhere.
class OneSectorReader : public dt::Reader {
 public:
  OneSectorReader(const Sector& first, uint64_t sectors) : first_(first) { setSize(sectors * 512); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    std::memset(buffer, 0, length);
    if (offset < 512) std::memcpy(buffer, first_.data() + offset, std::min<uint64_t>(length, 512 - offset));
    return true;
  }

 private:
  Sector first_;
};

std::unique_ptr<Driver> memoryDrive(const Sector& first, uint64_t sectors = 2000000) {
  return std::make_unique<Driver>(CountedPointer<dt::Reader>(new OneSectorReader(first, sectors)), 512);
}

Sector readSector(const std::string& path, uint64_t lba) {
  Sector sector{};
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(lba * 512));
  file.read(reinterpret_cast<char*>(sector.data()), sector.size());
  EXPECT_TRUE(file.good()) << "cannot read LBA " << lba << " of " << path;
  return sector;
}

void writeSector(const std::string& path, uint64_t lba, const uint8_t* sector) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(lba * 512));
  file.write(reinterpret_cast<const char*>(sector), 512);
  ASSERT_TRUE(file.good());
}

// ---- Layout nodes ----

FSCandidate tableNode(uint32_t lba, uint32_t extendedLba, const std::vector<PartitionEntry>& entries) {
  FSCandidate node;
  node.lba = lba;
  node.minSectors = node.maxSectors = node.dl.sectors = 1;
  node.dl.valid = node.dl.isPartitionTable = true;
  node.dl.extendedLba = extendedLba;
  for (size_t i = 0; i < entries.size() && i < 4; ++i) node.dl.entries[i] = entries[i];
  return node;
}

PartitionEntry entry(uint8_t type, uint32_t start, uint32_t sectors) {
  PartitionEntry e;
  e.type = type;
  e.startLba = start;
  e.sectors = sectors;
  return e;
}

// The table nodes that describe the disk exactly as mmls reads it: every partition
// in the table and slot mmls names, each extended entry (the k-th one points to
// extended table k) after the partitions of the table before it, starts absolute.
std::vector<FSCandidate> tablesAsMmlsReadsThem(const std::string& image) {
  const std::vector<MmlsRow> rows = disk_fixtures::readMmls(image);
  std::map<int, uint32_t> tableLbas;
  for (const MmlsRow& row : rows) {
    if (row.tableNumber >= 0) tableLbas[row.tableNumber] = static_cast<uint32_t>(row.start);
  }
  std::map<int, std::map<int, PartitionEntry>> partitions;  // table -> slot -> entry
  std::map<int, PartitionEntry> links;                      // table -> extended entry
  int extendedSeen = 0;
  for (const MmlsRow& row : rows) {
    const auto at = [&](uint64_t v) { return static_cast<uint32_t>(v); };
    if (row.slot.size() == 7 && row.slot[3] == ':') {
      partitions[std::stoi(row.slot.substr(0, 3))][std::stoi(row.slot.substr(4))] =
          entry(uint8_t(row.type), at(row.start), at(row.length));
    } else if (row.slot == "Meta" && row.description.find("Extended (0x") != std::string::npos) {
      links[extendedSeen++] = entry(uint8_t(row.type), at(row.start), at(row.length));
    }
  }
  std::vector<FSCandidate> nodes;
  for (const auto& table : tableLbas) {
    std::vector<PartitionEntry> entries;
    for (const auto& slot : partitions[table.first]) entries.push_back(slot.second);
    if (links.count(table.first)) entries.push_back(links[table.first]);
    const uint32_t chainBase = table.first >= 2 ? tableLbas[1] : 0;
    nodes.push_back(tableNode(table.second, chainBase, entries));
  }
  return nodes;
}

std::string partitionLines(const std::string& image) {
  std::istringstream dump(runChecked("sfdisk -d " + shellQuote(image)));
  std::string lines;
  for (std::string line; std::getline(dump, line);) {
    const size_t name = line.find(" : ");
    if (name == std::string::npos) continue;
    line.erase(0, name);
    const size_t bootable = line.find(", bootable");
    if (bootable != std::string::npos) line.erase(bootable);
    lines += line + "\n";
  }
  return lines;
}

// ---- Pure rules ----

TEST(PartitionTypeClass, FamiliesOfTypes) {
  const struct {
    uint8_t type;
    int expected;
  } cases[] = {{0x05, 6}, {0x0F, 6}, {0x00, 1}, {0x01, 2}, {0x04, 3}, {0x06, 3}, {0x0B, 4}, {0x0C, 4},
               {0x07, 5}, {0x17, 5}, {0x86, 5}, {0x87, 5}, {0x0E, 0}, {0x83, 0}, {0xEE, 0}, {0x1B, 0}};
  for (const auto& c : cases) EXPECT_EQ(partitionTypeClass(c.type), c.expected) << int(c.type);
  EXPECT_TRUE(sameTypeClass(0x04, 0x06));
  EXPECT_TRUE(sameTypeClass(0x05, 0x0F));
  EXPECT_TRUE(sameTypeClass(0x83, 0x0E));  // both "other"
  EXPECT_FALSE(sameTypeClass(0x06, 0x0E));
  EXPECT_FALSE(sameTypeClass(0x0B, 0x04));
}

TEST(ClampCylinder, KeepsStoredModuloValuesElseCylinder1023) {
  const struct {
    uint32_t cylinder, stored, expected;
  } cases[] = {{0, 500, 0}, {1023, 0, 1023}, {1024, 0, 0}, {1100, 76, 76}, {1100, 77, 1023}, {3071, 1023, 1023},
               {0xFFFFFFFF, 1023, 1023}};
  for (const auto& c : cases) EXPECT_EQ(clampCylinder(c.cylinder, c.stored), c.expected) << c.cylinder;
}

TEST(CompactPartitionEntries, MovesUsedSlotsToTheFront) {
  FSCandidate node = tableNode(0, 0, {});
  node.dl.entries[1] = entry(0x07, 100, 10);
  node.dl.entries[3] = entry(0x0B, 300, 30);
  compactPartitionEntries(node);
  EXPECT_EQ(node.dl.entries[0].startLba, 100u);
  EXPECT_EQ(node.dl.entries[1].startLba, 300u);
  for (int slot : {2, 3}) {
    EXPECT_EQ(node.dl.entries[slot].type, 0);
    EXPECT_EQ(node.dl.entries[slot].startLba, 0u);
    EXPECT_EQ(node.dl.entries[slot].sectors, 0u);
  }

  FSCandidate fileSystem;
  fileSystem.dl.valid = true;
  FSCandidate invalidTable = tableNode(0, 0, {});
  invalidTable.dl.valid = false;
  for (FSCandidate* bad : {&fileSystem, &invalidTable}) {
    try {
      compactPartitionEntries(*bad);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "DL(394)");
    }
  }
}

// Positions past cylinder 1023 cannot be expressed in CHS: the usual marks stay, a
// cylinder stored modulo 1024 stays, and everything else becomes FE FF FF.
TEST(FillPartitionTable, StartsPastCylinder1023) {
  // Cylinder 1100, head 5, sector 8 in the 16-head repair geometry below.
  const uint32_t start = 1100 * 16 * 63 + 5 * 63 + 7;
  const struct {
    const char* what;
    std::array<uint8_t, 3> stored, expected;
  } cases[] = {
      {"fresh", {0, 0, 0}, {0xFE, 0xFF, 0xFF}},
      {"FE FF FF", {0xFE, 0xFF, 0xFF}, {0xFE, 0xFF, 0xFF}},
      {"last head and sector of the geometry", {15, 0xFF, 0xFF}, {15, 0xFF, 0xFF}},
      {"cylinder modulo 1024 (76)", {1, 2, 76}, {5, 8, 76}},
      {"another cylinder", {5, 8, 77}, {0xFE, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Sector sector{};
    sector[kEntry + 4] = 0x07;
    std::copy(c.stored.begin(), c.stored.end(), sector.begin() + kEntry + 1);
    auto driver = memoryDrive(sector);
    driver->attributes().setInt64(drive_key::kRepairHeads, 16);
    const FSCandidate node = tableNode(0, 0, {entry(0x07, start, 100000)});
    fillPartitionTable(node, sector.data(), driver.get());
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), sector.begin() + kEntry + 1)) << c.what;
    // The end lies past cylinder 1023 too; nothing was stored there.
    EXPECT_EQ(sector[kEntry + 5], 0xFE) << c.what;
    EXPECT_EQ(sector[kEntry + 6], 0xFF) << c.what;
    EXPECT_EQ(sector[kEntry + 7], 0xFF) << c.what;
  }
}

// On a fresh sector every default applies: no boot flag, relative starts inside the
// extended chain, and the extended length the layout gives.
TEST(FillPartitionTable, FreshSectorOfAnExtendedTable) {
  Sector zeros{};
  auto driver = memoryDrive(zeros, 1000000);
  // The second table of a chain whose first table is at 100000.
  const FSCandidate node = tableNode(300000, 100000, {entry(0x07, 302048, 50000), entry(0x05, 400000, 60000)});
  Sector sector{};
  sector[kEntry] = 0x80;       // the first active entry keeps its flag
  sector[kEntry + 16] = 0x80;  // a second one loses it
  sector[kEntry + 32] = 0x80;  // and so does the flag of an emptied slot
  fillPartitionTable(node, sector.data(), driver.get());
  EXPECT_EQ(sector[kEntry], 0x80);
  EXPECT_EQ(sector[kEntry + 16], 0);
  EXPECT_EQ(readLittleEndian32(sector.data(), kEntry + 8), 2048u);      // from the table itself
  EXPECT_EQ(readLittleEndian32(sector.data(), kEntry + 16 + 8), 300000u);  // from the first extended table
  EXPECT_EQ(readLittleEndian32(sector.data(), kEntry + 16 + 12), 60000u);
  EXPECT_EQ(sector[kEntry + 16 + 4], 0x05);
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);
  EXPECT_TRUE(std::all_of(sector.begin() + kEntry + 32, sector.begin() + 510, [](uint8_t b) { return b == 0; }));
}

// ---- Real disks made by sfdisk ----

class SfdiskDisk : public ::testing::Test {
 protected:
  static constexpr uint32_t kDiskSectors = 204800;

  // Primary FAT16 (active) and FAT32, an extended partition ending 5000 sectors (less
  // than one 255 x 63 cylinder) before the end, with logical NTFS and FAT16 volumes.
  void SetUp() override {
    image_ = dir_.file("disk.img");
    ASSERT_TRUE(disk_fixtures::makeSparseImage(image_, kDiskSectors));
    ASSERT_TRUE(disk_fixtures::writeDosPartitionTable(
        image_, {PartitionSpec{2048, 40960, 0x06}, PartitionSpec{43008, 61440, 0x0C},
                 PartitionSpec{104448, kDiskSectors - 104448 - 5000, 0x05}, PartitionSpec{106496, 40960, 0x07},
                 PartitionSpec{149504, 30720, 0x06}}));
    ASSERT_TRUE(disk_fixtures::runTools("sfdisk -q -A " + disk_fixtures::q(image_) + " 1"));
    // Boot code, so that a fresh table shows it was dropped.
    Sector mbr = readSector(image_, 0);
    for (uint32_t i = 0; i < 440; ++i) mbr[i] = uint8_t(i * 7 + 1);
    writeSector(image_, 0, mbr.data());
    driver_ = openImage(image_);
    ASSERT_TRUE(driver_);
  }

  std::vector<SectorChange> rebuildAll(std::vector<FSCandidate>& nodes) {
    std::vector<SectorChange> changes;
    for (FSCandidate& node : nodes) rebuildPartitionTable(node, driver_.get(), changes);
    return changes;
  }

  TempDir dir_;
  std::string image_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(SfdiskDisk, TablesThatDescribeTheLayoutAreLeftAlone) {
  std::vector<FSCandidate> nodes = tablesAsMmlsReadsThem(image_);
  ASSERT_EQ(nodes.size(), 3u);
  LogCapture log;
  EXPECT_TRUE(rebuildAll(nodes).empty());
  EXPECT_EQ(log.text().find("DL(421)"), std::string::npos);
  EXPECT_NE(log.text().find("DL(434)"), std::string::npos);
}

// The layout names volumes by the type it expects (0x04 for a FAT16 found through
// 0x06, 0x0F for the extended partition in the first table) and lets the extended
// partition run to the end of the disk: all usual variants of what is on the disk.
TEST_F(SfdiskDisk, LayoutConventionsCountAsMatching) {
  std::vector<FSCandidate> nodes = tablesAsMmlsReadsThem(image_);
  ASSERT_EQ(nodes.size(), 3u);
  for (FSCandidate& node : nodes) {
    for (PartitionEntry& e : node.dl.entries) {
      if (e.type == 0x06) e.type = 0x04;
    }
  }
  PartitionEntry& extended = nodes[0].dl.entries[2];
  ASSERT_EQ(extended.type, 0x05);
  extended.type = 0x0F;
  extended.sectors = kDiskSectors - extended.startLba;
  EXPECT_TRUE(rebuildAll(nodes).empty());
}

// Written fresh, the tables hold the same entries as sfdisk wrote, CHS included,
// without the boot flag; sfdisk reads the same partitions back.
TEST_F(SfdiskDisk, FreshTablesEqualTheOriginals) {
  std::vector<FSCandidate> nodes = tablesAsMmlsReadsThem(image_);
  ASSERT_EQ(nodes.size(), 3u);
  const std::string copy = dir_.file("fresh.img");
  ASSERT_TRUE(disk_fixtures::copyImage(image_, copy));
  for (FSCandidate& node : nodes) {
    const Sector original = readSector(image_, node.lba);
    Sector fresh{};
    fillPartitionTable(node, fresh.data(), driver_.get());
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const uint32_t at = kEntry + 16 * slot;
      EXPECT_EQ(fresh[at], 0) << node.lba << " slot " << slot;
      EXPECT_TRUE(std::equal(fresh.begin() + at + 1, fresh.begin() + at + 16, original.begin() + at + 1))
          << "table " << node.lba << " slot " << slot;
    }
    EXPECT_TRUE(std::all_of(fresh.begin(), fresh.begin() + kEntry, [](uint8_t b) { return b == 0; }));
    writeSector(copy, node.lba, fresh.data());
  }
  EXPECT_EQ(partitionLines(copy), partitionLines(image_));
}

// A table whose slots the layout compacts, or whose type is of another family, is
// replaced by a fresh sector; the old sector in the change keeps its boot code.
TEST_F(SfdiskDisk, ChangedTableIsWrittenFresh) {
  std::vector<FSCandidate> nodes = tablesAsMmlsReadsThem(image_);
  ASSERT_EQ(nodes.size(), 3u);
  nodes[0].dl.entries[1].type = 0x0E;  // FAT16 LBA, not of the FAT32 family
  std::vector<SectorChange> changes;
  {
    LogCapture log;
    rebuildPartitionTable(nodes[0], driver_.get(), changes);
    EXPECT_NE(log.text().find("DL(421): (LBA:0) filling sector with zeroes"), std::string::npos);
  }
  ASSERT_EQ(changes.size(), 1u);
  const SectorChange& change = changes[0];
  const Sector original = readSector(image_, 0);
  EXPECT_EQ(change.lba, 0u);
  EXPECT_EQ(change.title, "Partition Table (LBA:0)");
  EXPECT_TRUE(std::equal(original.begin(), original.end(), change.oldSector));
  EXPECT_TRUE(std::all_of(change.newSector, change.newSector + kEntry, [](uint8_t b) { return b == 0; }));
  for (uint32_t slot = 0; slot < 4; ++slot) EXPECT_EQ(change.newSector[kEntry + 16 * slot], 0);
  EXPECT_EQ(change.newSector[kEntry + 16 + 4], 0x0E);
  EXPECT_TRUE(std::equal(change.newSector + kEntry + 32, change.newSector + 512, original.begin() + kEntry + 32));
}

TEST(RebuildPartitionTable, SlotGapsAreCompactedExceptOnZipDisks) {
  TempDir dir;
  const std::string image = dir.file("gaps.img");
  ASSERT_TRUE(disk_fixtures::makeSparseImage(image, 102400));
  // Slots 0 and 2 used; slot 1 empty.
  ASSERT_TRUE(disk_fixtures::runTools("printf %s " +
                                      disk_fixtures::q("label: dos\nx1 : start=2048, size=20000, type=6\n"
                                                       "x3 : start=30000, size=20000, type=7\n") +
                                      " | sfdisk -q " + disk_fixtures::q(image)));
  const Sector original = readSector(image, 0);
  ASSERT_EQ(original[kEntry + 32 + 4], 0x07);
  auto driver = openImage(image);
  ASSERT_TRUE(driver);
  const auto layoutNode = [] {
    FSCandidate node = tableNode(0, 0, {});
    node.dl.entries[0] = entry(0x06, 2048, 20000);
    node.dl.entries[2] = entry(0x07, 30000, 20000);
    return node;
  };

  FSCandidate node = layoutNode();
  std::vector<SectorChange> changes;
  rebuildPartitionTable(node, driver.get(), changes);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(node.dl.entries[1].startLba, 30000u);  // the layout keeps the compacted slots
  EXPECT_EQ(changes[0].newSector[kEntry + 16 + 4], 0x07);

  driver->attributes().set(drive_key::kDescription, "ZIP 100");
  node = layoutNode();
  changes.clear();
  rebuildPartitionTable(node, driver.get(), changes);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(node.dl.entries[2].startLba, 30000u);
}

TEST(RebuildPartitionTable, GptProtectiveTableIsNeverReplaced) {
  TempDir dir;
  const std::string image = dir.file("gpt.img");
  ASSERT_TRUE(disk_fixtures::makeSparseImage(image, 102400));
  ASSERT_TRUE(disk_fixtures::runTools(
      "printf %s " +
      disk_fixtures::q("label: gpt\nstart=2048, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6799DE99E\n") +
      " | sfdisk -q " + disk_fixtures::q(image)));
  ASSERT_EQ(readSector(image, 0)[kEntry + 4], 0xEE);
  auto driver = openImage(image);
  ASSERT_TRUE(driver);
  // What a layout would ask for: the FAT volume inside the GPT partition.
  FSCandidate node = tableNode(0, 0, {entry(0x0C, 2048, 40960)});
  std::vector<SectorChange> changes;
  LogCapture log;
  rebuildPartitionTable(node, driver.get(), changes);
  EXPECT_TRUE(changes.empty());
  EXPECT_NE(log.text().find("DL(413): (LBA:0)"), std::string::npos);
}

TEST(RebuildPartitionTable, UnreadableTableGivesNoChangeAndNoView) {
  Sector zeros{};
  auto driver = memoryDrive(zeros, 1000);
  FSCandidate node = tableNode(5000, 0, {});
  node.dl.entries[2] = entry(0x07, 6000, 100);
  std::vector<SectorChange> changes;
  LogCapture log;
  rebuildPartitionTable(node, driver.get(), changes);
  EXPECT_TRUE(changes.empty());
  EXPECT_NE(log.text().find("DL(409): 5000"), std::string::npos);
  EXPECT_EQ(log.text().find("DL(434)"), std::string::npos);
  EXPECT_EQ(node.dl.entries[2].startLba, 6000u);  // not compacted
}

// A 1 TB NTFS partition and an extended partition to the end of the MBR's reach on
// a sparse 3 TB disk: no sector count or end wraps in 32 bits.
TEST(RebuildPartitionTable, ThreeTerabyteDisk) {
  TempDir dir;
  const std::string image = dir.file("big.img");
  const uint64_t diskSectors = uint64_t(3) << 31;  // 3 TiB
  ASSERT_TRUE(disk_fixtures::makeSparseImage(image, diskSectors));
  const uint32_t primaryStart = 2048, primarySectors = 1u << 31;
  const uint32_t extendedStart = primaryStart + primarySectors, logicalStart = extendedStart + 2048;
  ASSERT_TRUE(disk_fixtures::writeDosPartitionTable(
      image, {PartitionSpec{primaryStart, primarySectors, 0x07}, PartitionSpec{extendedStart, 0, 0x05},
              PartitionSpec{logicalStart, 1000000, 0x07}}));
  auto driver = openImage(image);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->sectorCount(), diskSectors);

  std::vector<FSCandidate> nodes = tablesAsMmlsReadsThem(image);
  ASSERT_EQ(nodes.size(), 2u);
  std::vector<SectorChange> changes;
  for (FSCandidate& node : nodes) rebuildPartitionTable(node, driver.get(), changes);
  EXPECT_TRUE(changes.empty());

  // The layout may give the extended entry another length; the stored one runs to
  // sector 2^32 - 1, the end of what the table can reach, and stays.
  for (uint32_t layoutLength : {uint32_t(1002048), uint32_t(0xFFFFFFFF - extendedStart + 1)}) {
    FSCandidate first = nodes[0];
    ASSERT_TRUE(isExtendedPartitionType(first.dl.entries[1].type));
    first.dl.entries[1].type = 0x0F;
    first.dl.entries[1].sectors = layoutLength;
    rebuildPartitionTable(first, driver.get(), changes);
    EXPECT_TRUE(changes.empty()) << layoutLength;
  }

  // Fresh, every position past cylinder 1023 is FE FF FF, as sfdisk writes it.
  const Sector original = readSector(image, 0);
  Sector fresh{};
  fillPartitionTable(nodes[0], fresh.data(), driver.get());
  EXPECT_TRUE(std::equal(fresh.begin() + kEntry, fresh.end(), original.begin() + kEntry));
  EXPECT_EQ(fresh[kEntry + 5], 0xFE);
  EXPECT_EQ(fresh[kEntry + 16 + 1], 0xFE);
}

}  // namespace
