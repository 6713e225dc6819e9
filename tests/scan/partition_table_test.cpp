/*
 * Checks how a 512-byte sector is recognised as a DOS partition table, how its type bytes are
 * classified and named, and how its four slots become a list of partitions. Most cases work on
 * sectors built in memory by a small helper that takes entry rows and an optional signature. The
 * last test goes end to end: sfdisk writes a real image, mmls lists it, and the tables decoded
 * from the same image must give the same set of partitions. That test needs those tools, a shell
 * and a writable temporary directory.
 */
#include "scan/partition_table.h"

#include "foundation/byte_order.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Sector = std::array<uint8_t, 512>;

// The fields of a slot that these tests vary. The CHS bytes are left out and stay zero in the
// built sector.
struct Entry {
  uint8_t bootFlag;
  uint8_t type;
  uint32_t start;
  uint32_t count;
};

// Takes at most four entries: slot 4 would begin at 446 + 64 = 510, on top of the signature, and
// run past the sector. Slots not given stay all zero, which reads as unused.
Sector tableSector(const std::vector<Entry>& entries, bool signature = true) {
  Sector sector{};
  for (size_t slot = 0; slot < entries.size(); ++slot) {
    uint8_t* entry = sector.data() + 446 + 16 * slot;
    entry[0] = entries[slot].bootFlag;
    entry[4] = entries[slot].type;
    writeLittleEndian32(entry, 8, entries[slot].start);
    writeLittleEndian32(entry, 12, entries[slot].count);
  }
  // Little-endian order puts 0x55 at offset 510 and 0xAA at 511.
  if (signature) writeLittleEndian16(sector.data(), 510, 0xAA55);
  return sector;
}

// Fills a slot so that the entries after it land in a chosen later slot.
const Entry kEmpty{0, 0, 0, 0};

TEST(PartitionTableRecognition, TableOfSectors) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool signature;
    bool expected;     // isPartitionTable: FAT, NTFS and extended entries
    bool anyTypes;     // isAnyPartitionTable: every entry, whatever its type
  };
  // The two expected values differ because one check skips unknown types and the other does not.
  // Type 0x83 alone is therefore no table for the first but is one for the second, while a bad
  // 0x83 entry beside a good NTFS one fails only the second. One bad known entry rejects the
  // sector even when a good one is present.
  const std::vector<Case> cases = {
      {"one NTFS entry", {{0x80, 0x07, 63, 1000}}, true, true, true},
      {"no signature", {{0x80, 0x07, 63, 1000}}, false, false, false},
      {"four empty entries", {kEmpty, kEmpty, kEmpty, kEmpty}, true, false, false},
      {"only an unknown type", {{0x00, 0x83, 2048, 1000}}, true, false, true},
      {"GPT protective entry", {{0x00, 0xEE, 1, 100000}}, true, false, true},
      {"unknown type starting at 0", {{0x00, 0x83, 0, 1000}}, true, false, false},
      {"known entry with boot flag 0x01", {{0x01, 0x07, 63, 1000}, {0x00, 0x0B, 2000, 1000}}, true, false, false},
      {"known entry starting at 0", {{0x00, 0x07, 0, 1000}}, true, false, false},
      {"known entry of no sectors", {{0x00, 0x0C, 63, 0}}, true, false, false},
      {"empty slot of start 0 and count 0 beside a good one", {kEmpty, {0x00, 0x07, 63, 1000}}, true, true, true},
      {"type 0 slot with start and count", {{0x00, 0x00, 5, 9}, {0x00, 0x06, 63, 1000}}, true, true, true},
      {"unknown type with a bad boot flag is not examined",
       {{0x7F, 0x83, 0, 0}, {0x00, 0x07, 63, 9}}, true, true, false},
      {"bad entry in the last slot", {{0x00, 0x07, 63, 9}, kEmpty, kEmpty, {0x00, 0x0F, 0, 9}}, true, false, false},
      {"LBA FAT16 alone", {{0x00, 0x0E, 63, 1000}}, true, true, true},
      {"hidden FAT32 alone", {{0x00, 0x1B, 63, 1000}}, true, true, true},
      {"hidden LBA FAT32 alone", {{0x00, 0x1C, 63, 1000}}, true, true, true},
      {"hidden LBA FAT16 alone", {{0x00, 0x1E, 63, 1000}}, true, true, true},
      {"hidden LBA FAT16 starting at 0", {{0x00, 0x1E, 0, 1000}}, true, false, false},
  };
  for (const Case& c : cases) {
    const Sector sector = tableSector(c.entries, c.signature);
    EXPECT_EQ(isPartitionTable(sector.data()), c.expected) << c.what;
    EXPECT_EQ(isAnyPartitionTable(sector.data()), c.anyTypes) << c.what;
  }
}

TEST(PartitionTableRecognition, EntryTest) {
  // Slot 2 shows that a type 0 entry passes with a start but no sectors. Slot 3 differs from an
  // empty slot only in its boot flag 0x81, so even an unused slot must hold 0x00 or 0x80 there.
  const Sector sector = tableSector({{0x80, 0x07, 1, 1}, {0x00, 0x00, 0, 0}, {0x80, 0x00, 7, 0}, {0x81, 0x00, 0, 0}});
  EXPECT_TRUE(isValidPartitionEntry(sector.data() + 446));
  EXPECT_TRUE(isValidPartitionEntry(sector.data() + 462));
  EXPECT_TRUE(isValidPartitionEntry(sector.data() + 478));
  EXPECT_FALSE(isValidPartitionEntry(sector.data() + 494));
}

TEST(PartitionTableTypes, KnownExtendedAndFatTypes) {
  // The complete list: the loop tries all 256 values, so a type added to or removed from the code
  // fails here until this set is changed too.
  const std::set<int> known = {0x01, 0x04, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0E, 0x0F, 0x17, 0x1B, 0x1C, 0x1E, 0x86};
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int type = 0; type < 256; ++type) {
    const uint8_t t = static_cast<uint8_t>(type);
    EXPECT_EQ(isKnownPartitionType(t), known.count(type) == 1) << type;
    EXPECT_EQ(isExtendedPartitionType(t), type == 0x05 || type == 0x0F) << type;
    // Every FAT type is a known one, so a table of FAT partitions is recognised.
    EXPECT_TRUE(!isFatPartitionType(t) || isKnownPartitionType(t)) << type;
  }
  // Known is wider than FAT: 0x07 and 0x05 are recognised types yet give kFatNone.
  const std::vector<std::pair<uint8_t, FatKind>> kinds = {
      {0x01, kFat12}, {0x04, kFat16}, {0x06, kFat16}, {0x0E, kFat16}, {0x1E, kFat16}, {0x0B, kFat32},
      {0x0C, kFat32}, {0x1B, kFat32}, {0x1C, kFat32}, {0x07, kFatNone}, {0x05, kFatNone}, {0x83, kFatNone},
  };
  for (const auto& k : kinds) EXPECT_EQ(fatKindOfPartitionType(k.first), k.second) << int(k.first);
}

TEST(PartitionTableTypes, Names) {
  // Types without a name come out as two upper-case hex digits and an h in parentheses, zero
  // padded, as 0x0D shows.
  const std::vector<std::pair<uint8_t, std::string>> names = {
      {0x00, "Unused"}, {0x0D, "(0Dh)"}, {0x16, "FAT16h"}, {0x61, "SpdStr"}, {0x07, "NTFS"},
      {0xDB, "CP/M"},   {0xFF, "XnxBBT"}, {0xFD, "(FDh)"},  {0x1B, "FAT32h"}, {0xAB, "(ABh)"},
  };
  for (const auto& n : names) EXPECT_EQ(partitionTypeName(n.first), n.second) << int(n.first);
}

TEST(PartitionTableBuild, StartsAreMadeAbsoluteExceptForTypes0And5) {
  const Sector sector = tableSector({{0, 0x07, 63, 100}, {0, 0x05, 63, 200}, {0, 0x0F, 63, 300}, {0, 0x00, 63, 400}});
  // With the table at 2048, a stored start of 63 becomes 2048 + 63 = 2111. Type 0x0F is shifted
  // like NTFS although it is an extended type too; only 0x05 and 0x00 keep 63.
  const FoundPartitionTable table = buildFoundPartitionTable(sector.data(), 2048);
  const std::vector<std::tuple<int, uint32_t, uint32_t>> expected = {
      {0x07, 2111, 100}, {0x05, 63, 200}, {0x0F, 2111, 300}, {0x00, 63, 400}};
  for (int slot = 0; slot < 4; ++slot) {
    const PartitionEntry& e = table.entries[slot];
    EXPECT_EQ(std::make_tuple(int(e.type), e.startLba, e.sectors), expected[slot]) << slot;
  }
}

TEST(PartitionTableBuild, RejectedAndUnreachableSlotsAreEmpty) {
  const Sector sector = tableSector({{0x01, 0x07, 63, 100}, {0, 0x83, 0x200, 7}, {0, 0x0B, 0, 9}, {0, 0x05, 0x200, 7}});
  // The base is chosen so that 0xFFFFFF00 + 0x200 exceeds 32 bits; wrapped, it would give the
  // plausible start 0x100. Slot 1 must come back empty for that reason, slot 0 for its boot flag
  // and slot 2 for its start of 0.
  const FoundPartitionTable table = buildFoundPartitionTable(sector.data(), 0xFFFFFF00u);
  for (int slot : {0, 1, 2}) {
    const PartitionEntry& e = table.entries[slot];
    EXPECT_EQ(std::make_tuple(int(e.type), e.startLba, e.sectors), std::make_tuple(0, 0u, 0u)) << slot;
  }
  // Type 0x05 stays relative, so nothing runs past 2^32 - 1.
  EXPECT_EQ(table.entries[3].startLba, 0x200u);
}

// Partitions as mmls lists them, against the tables read from the same image.
TEST(PartitionTableBuild, MatchesMmlsOnAnSfdiskImage) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  ASSERT_EQ(commandStatus("truncate -s 40M " + shellQuote(image)), 0);
  // The doubled backslashes leave \n for the shell's printf to expand. The third line has no size,
  // so the extended partition takes the rest of the disk, and the two lines after it become
  // logical volumes inside it.
  const std::string layout =
      "start=2048, size=10240, type=c\\nstart=12288, size=8192, type=7\\nstart=20480, type=5\\n"
      "start=22528, size=4096, type=e\\nstart=28672, size=2048, type=1b\\n";
  ASSERT_EQ(commandStatus("printf '" + layout + "' | sfdisk -q " + shellQuote(image)), 0);
  const std::string listing = commandOutput("mmls " + shellQuote(image));

  // Table number -> LBA, and every partition mmls shows as (type, start, length).
  std::vector<uint32_t> tableLbas = {0};
  // A multiset, because mmls lists by position and the loop below goes table by table; order must
  // not matter, but a duplicate must still count.
  std::multiset<std::tuple<int, uint32_t, uint32_t>> expected;
  const std::regex tableLine(R"(^\d+:\s+Meta\s+(\d+)\s+\d+\s+\d+\s+Extended Table \(#(\d+)\))");
  // The captures are start, length and hex type; the end column is skipped. Unallocated and table
  // rows do not end in a (0x..) type and so do not match.
  const std::regex partitionLine(R"(^\d+:\s+\S+\s+(\d+)\s+\d+\s+(\d+)\s+.*\(0x([0-9a-f]+)\)$)");
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, tableLine)) {
      tableLbas.push_back(static_cast<uint32_t>(std::stoul(m[1])));
    } else if (std::regex_search(line, m, partitionLine)) {
      expected.emplace(std::stoi(m[3], nullptr, 16), std::stoul(m[1]), std::stoul(m[2]));
    }
  }
  ASSERT_EQ(tableLbas.size(), 3u) << listing;
  // Two primary partitions, the extended one, two logical volumes, and the link from the first
  // extended table to the second.
  ASSERT_EQ(expected.size(), 6u) << listing;

  std::ifstream in(image, std::ios::binary);
  const uint32_t firstExtended = tableLbas[1];
  std::multiset<std::tuple<int, uint32_t, uint32_t>> found;
  for (uint32_t lba : tableLbas) {
    Sector sector{};
    in.seekg(std::streamoff(lba) * 512);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(sector.data()), 512));
    // The last extended table holds only the 0x1B volume, so it passes only because hidden FAT32
    // is a known type.
    ASSERT_TRUE(isPartitionTable(sector.data())) << lba;
    // For the first logical volume, a stored start of 2048 in the table at 20480 gives 22528, the
    // start mmls prints.
    const FoundPartitionTable table = buildFoundPartitionTable(sector.data(), lba);
    for (const PartitionEntry& e : table.entries) {
      if (e.type == 0) continue;
      // A link to the next extended table counts from the first one.
      const uint32_t start = (e.type == 0x05 && lba != 0) ? firstExtended + e.startLba : e.startLba;
      found.emplace(e.type, start, e.sectors);
    }
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
