/*
 * Checks how selected file system candidates become a disk layout: a collection goes into
 * CreateDLayout, and out come nodes in LBA order with sizes, parents, partition tables and their
 * entries. Small helpers build candidates by hand, so no disk image is read. build() runs the
 * whole chain from collection to layout, while later groups call single steps such as
 * addDLayoutNode, assignPartitionEntries and addPartitionEntry on layouts put together directly.
 * Refusals are recognised by their "DL(n)" text, either in a thrown runtime_error or in the
 * captured log.
 */
#include "scan/disk_layout.h"

#include "scan/partition_table.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The default disk has 1000000 sectors, because the last LBA is itself usable.
constexpr uint32_t kLastLba = 999999;

// A selected FAT32 volume: a FATs part makes its expected partition type 0x0B.
FSCandidate fileSystem(uint32_t lba, uint32_t minSectors, uint32_t maxSectors) {
  // Neither a partition entry nor a boot sector is set here, so a size can come only from the
  // minimum, the maximum or the next node until a test adds another source.
  FSCandidate c;
  c.lba = lba;
  c.minSectors = minSectors;
  c.maxSectors = maxSectors;
  c.selected = true;
  c.fats.present = true;
  c.fats.kind = kFat32;
  c.fats.fatLba = lba + 32;
  return c;
}

// Works on its own copy, so calls can be nested around fileSystem(). The slot becomes the
// preferred entry index, and sectors is a size that sizing may choose when maximum sizes are off.
FSCandidate foundInTable(FSCandidate c, uint32_t tableLba, uint32_t slot, uint32_t sectors, uint8_t type = 0x0B) {
  c.part.present = true;
  c.part.type = type;
  c.part.tableLba = tableLba;
  c.part.entryIndex = slot;
  c.part.sectors = sectors;
  return c;
}

// Marked valid at once, because assignPartitionEntries refuses nodes that are not. The selected
// flag is left alone; a test that needs it sets it.
FSCandidate tableNode(uint32_t lba) {
  FSCandidate t;
  t.lba = lba;
  t.minSectors = t.maxSectors = 1;
  t.dl.valid = t.dl.isPartitionTable = true;
  return t;
}

// The collection lives only during this call. The layout can outlive it because its nodes are
// copies of the candidates.
DLayout build(const std::vector<FSCandidate>& candidates, bool usesPartitionTables = true,
              bool useMaxSizes = true, uint32_t lastLba = kLastLba) {
  FSCollection collection;
  for (const FSCandidate& c : candidates) collection.insert(c);
  DLayout layout;
  CreateDLayout(layout, DLayoutParameters(&collection, lastLba, usesPartitionTables, useMaxSizes));
  return layout;
}

// The pointers refer to the layout's own nodes in iteration order, so the layout must outlive the
// result.
std::vector<const FSCandidate*> nodesOf(const DLayout& layout) {
  std::vector<const FSCandidate*> nodes;
  for (const FSCandidate& node : layout) nodes.push_back(&node);
  return nodes;
}

void expectEntry(const PartitionEntry& entry, uint8_t type, uint32_t start, uint32_t sectors) {
  EXPECT_EQ(entry.type, type);
  EXPECT_EQ(entry.startLba, start);
  EXPECT_EQ(entry.sectors, sectors);
}

// Gives the message of a runtime_error so that a test can compare the exact code. Exceptions of
// other types pass through and fail the test.
std::string thrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// ---- Which nodes the layout holds ----

TEST(CreateDLayout, WithoutSelectedCandidatesHoldsOnlyTheFirstTable) {
  // The volume would fit behind the table at LBA 0, so a second node would mean that the selected
  // flag was ignored.
  FSCandidate notSelected = fileSystem(2048, 100, 1000);
  notSelected.selected = false;
  const DLayout layout = build({notSelected});
  ASSERT_EQ(layout.size(), 1u);
  const FSCandidate& table = *layout.begin();
  EXPECT_EQ(table.lba, 0u);
  EXPECT_TRUE(table.dl.valid);
  EXPECT_TRUE(table.dl.isPartitionTable);
  EXPECT_EQ(table.dl.sectors, 1u);
  for (const PartitionEntry& entry : table.dl.entries) EXPECT_EQ(entry.type, 0);
}

// A parent of 0 reads the same as the table at LBA 0, so parentLba alone cannot prove that a node
// has no parent. The node count and isPartitionTable show that no table was made, although the
// candidate names one.
TEST(CreateDLayout, WithoutPartitionTablesHoldsFileSystemsWithoutParents) {
  const DLayout layout = build({foundInTable(fileSystem(63, 100, 1000), 0, 0, 1000)}, false);
  ASSERT_EQ(layout.size(), 1u);
  const FSCandidate& node = *layout.begin();
  EXPECT_FALSE(node.dl.isPartitionTable);
  EXPECT_TRUE(node.dl.valid);
  EXPECT_EQ(node.dl.parentLba, 0u);
  EXPECT_EQ(node.dl.sectors, 1000u);
}

TEST(CreateDLayout, NodesAreCopiesAndPartitionTableCandidatesAreSkipped) {
  FSCandidate table = tableNode(5000);
  // Selected like a file system, so it is the isPartitionTable flag and not a missing selection
  // that keeps it out.
  table.selected = true;
  FSCollection collection;
  collection.insert(fileSystem(2048, 100, 1000));
  collection.insert(table);
  DLayout layout;
  CreateDLayout(layout, DLayoutParameters(&collection, kLastLba, false, true));
  ASSERT_EQ(layout.size(), 1u);
  EXPECT_EQ(layout.begin()->lba, 2048u);
  EXPECT_FALSE(collection.begin()->dl.valid);  // the collection is left as it was
}

TEST(CreateDLayout, AddsATableNodeOncePerTableTheEntriesWereFoundIn) {
  // Two volumes name table 2000, yet it must appear once. Table 0 is both the first table and the
  // one that the first volume was found in, and it must not be doubled either.
  const DLayout layout = build({foundInTable(fileSystem(63, 100, 1000), 0, 0, 1000),
                                foundInTable(fileSystem(2063, 100, 1000), 2000, 0, 1000),
                                foundInTable(fileSystem(2563, 10, 100), 2000, 1, 100)});
  std::vector<uint32_t> tables;
  for (const FSCandidate& node : layout) {
    if (node.dl.isPartitionTable) tables.push_back(node.lba);
  }
  EXPECT_EQ(tables, (std::vector<uint32_t>{0, 2000}));
}

// ---- Entries ----

TEST(CreateDLayout, ChainsTwoExtendedTables) {
  const uint32_t l1 = 100000, l2 = 300000;
  const DLayout layout = build({foundInTable(fileSystem(l1 + 63, 100, 150000), l1, 0, 150000),
                               foundInTable(fileSystem(l2 + 63, 100, 200000), l2, 0, 200000)});
  // In LBA order these are table 0, table 100000, its volume at 100063, table 300000 and its
  // volume at 300063. An extended table keeps its own volume in slot 0 and the link to the next
  // table in slot 1.
  const auto nodes = nodesOf(layout);
  ASSERT_EQ(nodes.size(), 5u);
  const FSCandidate& first = *nodes[0];
  const FSCandidate& t1 = *nodes[1];
  const FSCandidate& fs1 = *nodes[2];
  const FSCandidate& t2 = *nodes[3];
  const FSCandidate& fs2 = *nodes[4];
  ASSERT_EQ(t1.lba, l1);
  ASSERT_EQ(t2.lba, l2);

  // The first extended entry runs to the end of the disk: 999999 - 100000 + 1 = 900000 sectors. It
  // covers the second extended table too, so the first table needs no further entry.
  expectEntry(first.dl.entries[0], 0x0F, l1, kLastLba - l1 + 1);
  for (int slot = 1; slot < 4; ++slot) EXPECT_EQ(first.dl.entries[slot].type, 0);

  expectEntry(t1.dl.entries[0], 0x0B, l1 + 63, 150000);
  // The link covers the next table and the volume behind it.
  expectEntry(t1.dl.entries[1], 0x05, l2, 63 + 200000);
  expectEntry(t2.dl.entries[0], 0x0B, l2 + 63, 200000);

  // parentLba names the table whose entry leads to the node. For the second table the extended
  // start is also 100000, so a chain of two tables gives both fields the same value.
  EXPECT_EQ(t1.dl.parentLba, 0u);
  EXPECT_EQ(t1.dl.extendedLba, 0u);
  EXPECT_EQ(t2.dl.parentLba, l1);
  EXPECT_EQ(t2.dl.extendedLba, l1);
  EXPECT_EQ(fs1.dl.parentLba, l1);
  EXPECT_EQ(fs2.dl.parentLba, l2);
}

TEST(CreateDLayout, AFileSystemBehindAnExtendedTableGetsItsEntryThere) {
  // Found through the table at 0, but it lies after the extended table in LBA order.
  const DLayout layout = build({foundInTable(fileSystem(1063, 10, 100), 1000, 0, 100),
                                foundInTable(fileSystem(5000, 10, 100), 0, 1, 100)});
  // The order is table 0, table 1000, volume 1063, volume 5000. The parent is the last table
  // before the volume in that order, not the one in part.tableLba.
  const auto nodes = nodesOf(layout);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[3]->lba, 5000u);
  EXPECT_EQ(nodes[3]->dl.parentLba, 1000u);
  // Slot 0 belongs to the volume at 1063, so the preferred slot 1 is also the first free one.
  expectEntry(nodes[1]->dl.entries[1], 0x0B, 5000, 100);
}

TEST(CreateDLayout, UsesTheSlotTheEntryWasFoundIn) {
  // The volume with the lower LBA was found in the higher slot, so filling slots in LBA order
  // would swap the two entries.
  const DLayout layout = build({foundInTable(fileSystem(63, 10, 100), 0, 2, 100),
                                foundInTable(fileSystem(500, 10, 100), 0, 0, 100)});
  const FSCandidate& table = *layout.begin();
  expectEntry(table.dl.entries[2], 0x0B, 63, 100);
  expectEntry(table.dl.entries[0], 0x0B, 500, 100);
  EXPECT_EQ(table.dl.entries[1].type, 0);
}

TEST(CreateDLayout, AFullTableLeavesTheFifthFileSystemWithoutParent) {
  std::vector<FSCandidate> candidates;
  // The starts are 100, 300, 500, 700 and 900 with 100 sectors each, so the volumes do not overlap
  // and the four slots are the one limit reached.
  for (uint32_t i = 0; i < 5; ++i) candidates.push_back(fileSystem(100 + 200 * i, 10, 100));
  LogCapture log;
  const DLayout layout = build(candidates);
  const auto nodes = nodesOf(layout);
  ASSERT_EQ(nodes.size(), 6u);
  // A full table is logged and does not throw. The fifth volume stays in the layout as a node and
  // merely has no entry.
  EXPECT_NE(log.text().find("DL(171)"), std::string::npos);
  EXPECT_EQ(nodes[5]->lba, 900u);
  const FSCandidate& table = *nodes[0];
  std::vector<uint32_t> starts;
  for (const PartitionEntry& entry : table.dl.entries) starts.push_back(entry.startLba);
  EXPECT_EQ(starts, (std::vector<uint32_t>{100, 300, 500, 700}));
}

TEST(CreateDLayout, TwoFileSystemsAtOneLba) {
  // Both nodes are kept although their LBA is the same, and the second entry is accepted with the
  // start of the first.
  const std::vector<FSCandidate> twins = {fileSystem(63, 10, 100), fileSystem(63, 10, 200)};
  const DLayout layout = build(twins);
  const FSCandidate& table = *layout.begin();
  expectEntry(table.dl.entries[0], 0x0B, 63, 100);
  expectEntry(table.dl.entries[1], 0x0B, 63, 200);

  // Without maximum sizes the two minimum ranges [63, 73) collide and creation throws, while the
  // same pair passed above with maximum sizes.
  EXPECT_EQ(thrownText([&] { build(twins, true, false); }), "DL(86)");
}

TEST(CreateDLayout, AOneTerabyteLogicalVolumeOnAThreeTerabyteDisk) {
  // The source is larger than 2^32 sectors: its last LBA is held at 2^32 - 1, and
  // sums of a start and a size pass 2^32 without wrapping.
  const uint32_t l1 = 2048, l2 = 0xC0000000u, oneTerabyte = 0x80000000u;
  const DLayout layout = build({foundInTable(fileSystem(l1 + 63, 100, 1000), l1, 0, 1000),
                                foundInTable(fileSystem(l2 + 63, 100, oneTerabyte), l2, 0, oneTerabyte)},
                               true, true, 0xFFFFFFFFu);
  const auto nodes = nodesOf(layout);
  ASSERT_EQ(nodes.size(), 5u);
  // 0xFFFFFFFF - 2048 + 1 is 0xFFFFF800, which still fits in 32 bits because the table does not
  // start at 0.
  expectEntry(nodes[0]->dl.entries[0], 0x0F, l1, 0xFFFFFFFFu - l1 + 1);
  // The link has 0x8000003F sectors and ends at 0xC0000000 + 0x8000003F = 0x14000003F. Kept in 32
  // bits that end would be 0x4000003F, below its own start.
  expectEntry(nodes[1]->dl.entries[1], 0x05, l2, 63 + oneTerabyte);
  expectEntry(nodes[3]->dl.entries[0], 0x0B, l2 + 63, oneTerabyte);
  EXPECT_EQ(nodes[4]->dl.parentLba, l2);
}

TEST(AssignPartitionEntries, LinkLengthsSaturate) {
  // A table and a volume behind it whose end passes 2^32 + 2^32: no wrap to a small count.
  DLayout layout;
  layout.insert(tableNode(0));
  layout.insert(tableNode(10));
  layout.insert(tableNode(20));
  FSCandidate behind = fileSystem(0xFFFFFFF0u, 1, 1);
  behind.dl.valid = true;
  // The end is 0xFFFFFFF0 + 0xFFFFFFFF = 0x1FFFFFFEF. Counted from table 20 the length needs 33
  // bits, so it is held at 0xFFFFFFFF. The length comes from dl.sectors, not from the minimum of
  // 1.
  behind.dl.sectors = 0xFFFFFFFFu;
  layout.insert(behind);
  // Entries are assigned from the layout alone, so a null collection is enough here.
  assignPartitionEntries(layout, DLayoutParameters(nullptr, 0xFFFFFFFFu, true, true));
  const auto nodes = nodesOf(layout);
  // Table 10 has no volume of its own, so its link to table 20 takes slot 0 instead of slot 1.
  expectEntry(nodes[1]->dl.entries[0], 0x05, 20, 0xFFFFFFFFu);
}

TEST(AssignPartitionEntries, RefusesBrokenLayouts) {
  // The preconditions have a code each: the layout is not empty, its first node is a partition
  // table, and its nodes are valid.
  const DLayoutParameters parameters(nullptr, kLastLba, true, true);
  DLayout empty;
  EXPECT_EQ(thrownText([&] { assignPartitionEntries(empty, parameters); }), "DL(181)");

  DLayout noTable;
  FSCandidate fs = fileSystem(63, 1, 1);
  fs.dl.valid = true;
  noTable.insert(fs);
  EXPECT_EQ(thrownText([&] { assignPartitionEntries(noTable, parameters); }), "DL(183)");

  DLayout invalidNode;
  invalidNode.insert(tableNode(0));
  invalidNode.insert(fileSystem(63, 1, 1));
  EXPECT_EQ(thrownText([&] { assignPartitionEntries(invalidNode, parameters); }), "DL(186)");
}

// ---- Sizes ----

TEST(SizeDLayoutNodes, ChoosesTheFirstSizeThatFits) {
  // A zero in part, fatTotal or ntfsTotal leaves that source out. The entry is tried first, then
  // the boot sector; a size is taken when it lies within min and max and does not pass the next
  // node. Otherwise the smaller of max and the 1000 free sectors is used. So 1200 from the entry
  // is refused for lack of room and 700 from the boot sector is taken.
  struct Case {
    const char* what;
    uint32_t min, max, part, fatTotal;
    uint64_t ntfsTotal;
    uint32_t expected;
  };
  // The next node starts 1000 sectors after this one.
  const Case cases[] = {
      {"entry size within range", 100, 900, 800, 0, 0, 800},
      {"entry past the next node", 100, 2000, 1200, 700, 0, 700},
      {"entry below the minimum", 600, 900, 500, 700, 0, 700},
      {"boot size past maximum", 100, 900, 0, 950, 0, 900},
      {"NTFS size in 32 bits", 100, 1000, 0, 0, 999, 999},
      {"NTFS size past 32 bits", 100, 5000, 0, 0, (uint64_t(1) << 32) + 500, 1000},
      {"nothing: up to the next node", 100, 5000, 0, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    FSCandidate node = fileSystem(1000, c.min, c.max);
    if (c.part) node = foundInTable(node, 0, 0, c.part);
    if (c.fatTotal) {
      node.boot.present = true;
      node.boot.params.kind = BootParams::kFat;
      node.boot.params.fat.totalSectors = c.fatTotal;
    }
    if (c.ntfsTotal) {
      node.boot.present = true;
      node.boot.params.kind = BootParams::kNtfs;
      // Cut to 32 bits, 2^32 + 500 would become 500, which lies within 100 to 5000 and would be
      // accepted. The expected 1000 shows that the full value is compared.
      node.boot.params.ntfs.totalSectors = c.ntfsTotal;
    }
    // With partition tables off, no table node comes between the two volumes, and with maximum
    // sizes off the sources of a size are really tried.
    const DLayout layout = build({node, fileSystem(2000, 10, 100)}, false, false);
    EXPECT_EQ(layout.begin()->dl.sectors, c.expected) << c.what;
  }
}

TEST(SizeDLayoutNodes, MaximumSizesAndTheLastNode) {
  FSCandidate node = foundInTable(fileSystem(1000, 100, 5000), 0, 0, 300);
  // The entry's 300 sectors would be in range, but maximum sizes take precedence. The temporary
  // layout lives until the end of the full expression, so reading through begin() is valid.
  EXPECT_EQ(build({node}, false, true).begin()->dl.sectors, 5000u);
  // The last node is limited only by its maximum.
  EXPECT_EQ(build({fileSystem(1000, 100, 0xFFFFFFF0u)}, false, false).begin()->dl.sectors, 0xFFFFFFF0u);
}

// ---- Overlaps ----

TEST(FindOverlappingNode, HalfOpenRangesOfTheMinimumSizes) {
  DLayout layout;
  FSCandidate a = fileSystem(100, 50, 50);  // [100, 150)
  addDLayoutNode(layout, a, false);
  FSCandidate notSelected = fileSystem(300, 50, 50);
  notSelected.selected = false;
  addDLayoutNode(layout, notSelected, false);
  // The end is 0x100000100. In 32 bits it would be 0x100, and a probe at 0xFFFFFFF0 would wrongly
  // seem to lie outside.
  FSCandidate nearTop = fileSystem(0xFFFFFF00u, 0x200, 0x200);  // reaches past 2^32
  addDLayoutNode(layout, nearTop, false);

  // The cases come in pairs around a border. 50 + 50 ends at 100, where the first node starts, and
  // does not touch it; one more sector does. In the same way 0xFFFFFE00 + 0x100 just meets the top
  // node and 0x101 overlaps it.
  struct Case {
    uint32_t lba, minSectors;
    int overlaps;  // index of the node, -1 for none
  };
  const Case cases[] = {{50, 50, -1},          {50, 51, 0},  {149, 1, 0},  {150, 10, -1},
                        {310, 10, -1},  // only tables and selected nodes count
                        {0xFFFFFFF0u, 1, 2}, {0xFFFFFE00u, 0x100, -1}, {0xFFFFFE00u, 0x101, 2}};
  const auto nodes = nodesOf(layout);
  for (const Case& c : cases) {
    FSCandidate probe = fileSystem(c.lba, c.minSectors, c.minSectors);
    const FSCandidate* found = findOverlappingNode(layout, probe);
    EXPECT_EQ(found, c.overlaps < 0 ? nullptr : nodes[size_t(c.overlaps)]) << c.lba << "+" << c.minSectors;
  }
}

TEST(AddDLayoutNode, InsertsAValidCopyOrReportsTheOverlap) {
  DLayout layout;
  // With the last argument true, an overlap prevents the insertion. A null result means that the
  // node went in.
  EXPECT_EQ(addDLayoutNode(layout, fileSystem(100, 50, 50), true), nullptr);
  ASSERT_EQ(layout.size(), 1u);
  EXPECT_TRUE(layout.begin()->dl.valid);
  // The result points at the node already in the layout, which lets a caller name the obstacle.
  // [120, 125) lies inside [100, 150).
  EXPECT_EQ(addDLayoutNode(layout, fileSystem(120, 5, 5), true), &*layout.begin());
  EXPECT_EQ(layout.size(), 1u);
  EXPECT_EQ(addDLayoutNode(layout, fileSystem(120, 5, 5), false), nullptr);
  EXPECT_EQ(layout.size(), 2u);
}

// ---- addPartitionEntry ----

TEST(AddPartitionEntry, SlotChoiceAndRefusals) {
  // A free preferred slot is used; if it is taken or outside 0 to 3, the first free slot is. Type
  // 0 is refused because it marks an unused entry, and an equal start is refused unless
  // allowSameStart is set.
  struct Case {
    const char* what;
    std::vector<PartitionEntry> before;  // slots 0-3
    uint8_t type;
    uint32_t lba;
    int preferred;
    bool allowSameStart;
    int slot;  // where it lands, -1 refused
    const char* logged;
  };
  const PartitionEntry none{};
  const PartitionEntry used{0x07, 500, 10};
  const Case cases[] = {
      {"type 0", {none, none, none, none}, 0, 100, 0, true, -1, "DL(137)"},
      {"preferred free", {none, none, none, none}, 0x0B, 100, 2, false, 2, nullptr},
      {"preferred taken", {used, none, none, none}, 0x0B, 100, 0, false, 1, nullptr},
      {"preferred out of range", {none, none, none, none}, 0x0B, 100, 7, false, 0, nullptr},
      {"same start refused", {none, used, none, none}, 0x0B, 500, 0, false, -1, "DL(145)"},
      {"same start allowed", {none, used, none, none}, 0x0B, 500, 0, true, 0, nullptr},
      {"table full", {used, used, used, used}, 0x0B, 100, 0, true, -1, "DL(171)"},
  };
  for (const Case& c : cases) {
    FSCandidate table = tableNode(0);
    for (int i = 0; i < 4; ++i) table.dl.entries[i] = c.before[size_t(i)];
    LogCapture log;
    const bool added = addPartitionEntry(table, c.type, c.lba, 42, c.preferred, c.allowSameStart);
    EXPECT_EQ(added, c.slot >= 0) << c.what;
    // rfind with position 0 can match only at the very start, so the call must be logged before
    // its outcome, for refusals too.
    EXPECT_EQ(log.text().rfind("DL(135): fscode=" + std::to_string(c.type) + ", LBA=" + std::to_string(c.lba) +
                                   ", sectors=42\n",
                               0),
              0u)
        << c.what;
    if (c.logged) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what;
    }
    // With slot -1 no index matches, so a refusal must leave the four types as they were.
    for (int i = 0; i < 4; ++i) {
      const PartitionEntry& entry = table.dl.entries[i];
      if (i == c.slot) {
        expectEntry(entry, c.type, c.lba, 42);
      } else {
        EXPECT_EQ(entry.type, c.before[size_t(i)].type) << c.what << " slot " << i;
      }
    }
  }
}

// ---- Debug dump ----

TEST(PrintDLayout, OneLinePerNode) {
  // The dump shows inclusive ranges, so the volume of 100 sectors at 1063 ends at 1062 + 100 =
  // 1162.
  const DLayout layout = build({foundInTable(fileSystem(1063, 10, 100), 1000, 0, 100)});
  std::ostringstream out;
  printDLayout(out, layout);
  const std::string fat32Name = partitionTypeName(0x0B);
  const std::string extendedName = partitionTypeName(0x0F);
  // The extended entry has 999999 - 1000 + 1 = 999000 sectors and therefore ends at the last LBA
  // again.
  const std::string linkTable = "[[" + extendedName + " 1000:" + std::to_string(kLastLba) + "]";
  EXPECT_EQ(out.str(),
            "-> [[0:0] dl.valid Sects:1 pLBA:0 (Partition Table):\n   " + linkTable +
                "[[Unused][[Unused][[Unused]\n"
                "-> [[1000:1000] dl.valid Sects:1 pLBA:0 (Partition Table):\n   [[" +
                fat32Name + " 1063:1162][[Unused][[Unused][[Unused]\n" + "-> [[1063:1162] dl.valid Sects:100 pLBA:1000 (" +
                fat32Name + " File System)\n");

  DLayout broken;
  // This node was never sized. A range of zero sectors prints an end one below its start, hence
  // 5:4.
  broken.insert(fileSystem(5, 1, 1));
  std::ostringstream brokenOut;
  printDLayout(brokenOut, broken);
  EXPECT_EQ(brokenOut.str().substr(0, 24), "-> [[5:4] !dl.valid Sect");
}

// ---- Change lookups ----

TEST(SectorChangeLookups, FirstChangeOfTheLba) {
  // LBA 9 occurs twice, and the entry nearer the front must win.
  std::vector<SectorChange> changes(3);
  changes[0].lba = 7;
  changes[1].lba = 9;
  changes[1].newSector[0] = 1;
  changes[1].oldSector[0] = 2;
  changes[2].lba = 9;
  EXPECT_EQ(findSectorChange(9, changes), changes.begin() + 1);
  EXPECT_EQ(findSectorChange(8, changes), changes.end());
  // Addresses are compared, not bytes: the lookups return pointers into the vector's elements,
  // which are valid only as long as those elements stay in place.
  EXPECT_EQ(newSectorOf(9, changes), changes[1].newSector);
  EXPECT_EQ(oldSectorOf(9, changes), changes[1].oldSector);
  EXPECT_EQ(newSectorOf(8, changes), nullptr);
  EXPECT_EQ(oldSectorOf(8, changes), nullptr);
}

}  // namespace
