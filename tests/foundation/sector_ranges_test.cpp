#include "foundation/sector_ranges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Ranges = std::vector<SectorRange>;

constexpr uint32_t kLast = 4294967295u;  // the last 32-bit sector

// The saved form of ranges: start and count, big-endian, 8 bytes a record.
std::vector<uint8_t> block(const Ranges& ranges) {
  std::vector<uint8_t> bytes;
  for (const SectorRange& range : ranges) {
    for (uint32_t value : {range.start, range.count}) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
    }
  }
  return bytes;
}

UnreadableSectors committed(const Ranges& ranges) {
  UnreadableSectors sectors;
  sectors.deserialize(block(ranges));
  return sectors;
}

void addSectors(UnreadableSectors& sectors, const Ranges& ranges) {
  for (const SectorRange& range : ranges) {
    for (uint64_t sector = range.start; sector < range.end(); ++sector) sectors.addSector(uint32_t(sector));
  }
}

TEST(UnreadableSectors, AdjacentSectorsJoinAndAGapSplits) {
  UnreadableSectors sectors;
  for (uint32_t sector : {5u, 6u, 7u, 9u}) sectors.addSector(sector);
  EXPECT_EQ(sectors.size(), 0u);  // nothing visible before the commit
  sectors.commit();
  EXPECT_EQ(sectors.ranges(), (Ranges{{5, 3}, {9, 1}}));
}

TEST(UnreadableSectors, CommitMergesIntoTheCommittedRanges) {
  struct Case {
    Ranges before;
    Ranges added;
    Ranges after;
  };
  const std::vector<Case> cases = {
      {{{15, 2}}, {{10, 5}}, {{10, 7}}},  // touching ranges join
      {{{10, 5}}, {{12, 2}}, {{10, 5}}},  // inside
      {{{10, 5}, {30, 5}}, {{16, 3}, {35, 1}, {40, 1}}, {{10, 5}, {16, 3}, {30, 6}, {40, 1}}},
      {{}, {}, {}},
      {{{kLast - 5, 6}}, {{kLast - 15, 10}}, {{kLast - 15, 16}}},
      {{{kLast, 1}}, {{kLast - 1, 1}}, {{kLast - 1, 2}}},
      // Every sector: the count cannot hold 2^32, so the run stays in two pieces.
      {{{0, kLast}}, {{kLast, 1}}, {{0, kLast}, {kLast, 1}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    UnreadableSectors sectors = committed(cases[i].before);
    addSectors(sectors, cases[i].added);
    sectors.commit();
    EXPECT_EQ(sectors.ranges(), cases[i].after);
    sectors.commit();  // committing nothing more changes nothing
    EXPECT_EQ(sectors.ranges(), cases[i].after);
  }
}

TEST(UnreadableSectors, SectorsAddedOutOfOrderAreNotLost) {
  UnreadableSectors sectors;
  for (uint32_t sector : {9u, 5u, 6u, 10u, 20u, 7u}) sectors.addSector(sector);
  sectors.commit();
  EXPECT_EQ(sectors.ranges(), (Ranges{{5, 3}, {9, 2}, {20, 1}}));
}

TEST(UnreadableSectors, DiscardForgetsOnlyWhatWasAddedSinceTheCommit) {
  UnreadableSectors sectors;
  sectors.addSector(3);
  sectors.commit();
  sectors.addSector(7);
  EXPECT_FALSE(sectors.overlaps(7, 1));  // readers see committed ranges only
  sectors.discardAdded();
  sectors.commit();
  EXPECT_EQ(sectors.ranges(), (Ranges{{3, 1}}));
}

TEST(UnreadableSectors, Overlaps) {
  const UnreadableSectors sectors = committed({{10, 5}, {20, 1}, {kLast, 1}});
  struct Case {
    uint32_t start;
    uint32_t count;
    bool overlaps;
  };
  const std::vector<Case> cases =
      {
          {14, 1, true},         {15, 1, false},        {9, 1, false},         {9, 2, true},
          {0, 100, true},        {15, 5, false},        {15, 6, true},         {21, 100, false},
          {12, 0, false},        {0, 10, false},        {kLast - 9, 10, true}, {kLast, 1, true},
          {kLast - 1, 1, false}, {kLast - 5, 10, true},  // its end would wrap to 4 in 32 bits
          {1, kLast, true},                              // ends exactly at 2^32
      };
  for (const Case& c : cases) {
    EXPECT_EQ(sectors.overlaps(c.start, c.count), c.overlaps) << c.start << ", " << c.count;
  }
  EXPECT_FALSE(UnreadableSectors().overlaps(0, kLast));
}

TEST(SectorRangeAccumulator, RangeEndingAtTheLastSectorDoesNotWrap) {
  SectorRangeAccumulator accumulator;
  accumulator.add({kLast - 5, 6});
  accumulator.add({kLast, 1});  // inside the open range, whose end is 2^32
  accumulator.flush();
  EXPECT_EQ(accumulator.list().ranges(), (Ranges{{kLast - 5, 6}}));

  SectorRangeAccumulator single;
  single.add({kLast, 1});
  single.flush();
  single.flush();  // an empty open range adds nothing
  EXPECT_EQ(single.list().ranges(), (Ranges{{kLast, 1}}));
}

TEST(SectorRangeAccumulator, MergeJoinsAcrossBothLists) {
  SectorRangeList a;
  a.ranges() = {{0, 10}, {30, 5}, {60, 1}};
  SectorRangeList b;
  b.ranges() = {{10, 5}, {31, 1}, {50, 1}, {kLast, 1}};
  SectorRangeAccumulator accumulator;
  accumulator.merge(a, b);
  EXPECT_EQ(accumulator.list().ranges(), (Ranges{{0, 15}, {30, 5}, {50, 1}, {60, 1}, {kLast, 1}}));
}

TEST(UnreadableSectors, SerializedBlockMatchesPythonStruct) {
  const UnreadableSectors sectors = committed({{1, 2}, {0x12345678, 0x9ABC}, {kLast, 1}});
  std::vector<uint8_t> bytes;
  sectors.serialize(bytes);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}));

  FILE* pipe = popen(
      "python3 -c \"import struct,sys; sys.stdout.write(struct.pack('>6I', 1, 2, 0x12345678, 0x9ABC, "
      "4294967295, 1).hex())\" 2>/dev/null",
      "r");
  ASSERT_NE(pipe, nullptr);
  char hex[64] = {};
  const size_t got = fread(hex, 1, sizeof hex - 1, pipe);
  if (pclose(pipe) != 0 || got == 0) GTEST_SKIP() << "python3 is not available";
  std::string ours;
  for (uint8_t b : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", b);
    ours += digits;
  }
  EXPECT_EQ(ours, std::string(hex, got));
}

TEST(UnreadableSectors, DeserializeIgnoresAPartialRecordAndRoundTrips) {
  std::vector<uint8_t> bytes = block({{5, 3}, {9, 1}});
  bytes.insert(bytes.end(), {0, 0, 0, 77});
  UnreadableSectors sectors;
  sectors.deserialize(bytes);
  EXPECT_EQ(sectors.ranges(), (Ranges{{5, 3}, {9, 1}}));

  std::vector<uint8_t> again;
  sectors.serialize(again);
  EXPECT_EQ(again, block({{5, 3}, {9, 1}}));

  sectors.deserialize({});
  EXPECT_EQ(sectors.size(), 0u);
}

TEST(UnreadableSectors, DeserializeRepairsABlockFromOutside) {
  struct Case {
    const char* what;
    Ranges stored;
    Ranges loaded;
  };
  const std::vector<Case> cases = {
      {"out of order", {{20, 5}, {10, 5}}, {{10, 5}, {20, 5}}},
      {"overlapping", {{10, 5}, {12, 10}, {11, 1}}, {{10, 12}}},
      {"touching", {{10, 5}, {15, 5}}, {{10, 10}}},
      {"no sectors", {{10, 0}, {30, 1}, {5, 0}}, {{30, 1}}},
      {"only empty", {{7, 0}}, {}},
      {"beyond 2^32", {{kLast - 5, 100}}, {{kLast - 5, 6}}},
      {"beyond 2^32 before a low one", {{kLast, kLast}, {0, 1}}, {{0, 1}, {kLast, 1}}},
      {"every sector", {{1, kLast}, {0, kLast}}, {{0, kLast}, {kLast, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnreadableSectors sectors;
    sectors.deserialize(block(c.stored));
    EXPECT_EQ(sectors.ranges(), c.loaded);
    // Later commits merge correctly with what was loaded.
    sectors.addSector(12);
    sectors.commit();
    UnreadableSectors expected = committed(c.loaded);
    expected.addSector(12);
    expected.commit();
    EXPECT_EQ(sectors.ranges(), expected.ranges());
  }
}

TEST(UnreadableSectors, DeserializeKeepsTheSectorsAddedSinceTheCommit) {
  UnreadableSectors sectors;
  sectors.addSector(50);
  sectors.deserialize(block({{10, 5}}));
  sectors.commit();
  EXPECT_EQ(sectors.ranges(), (Ranges{{10, 5}, {50, 1}}));
}

TEST(LessUint32, OrdersSectorKeysAsUnsignedNumbers) {
  std::map<uint32_t, int, lessUint32> byLba = {{0x80000000u, 2}, {1, 1}, {kLast, 3}, {0, 0}};
  int expected = 0;
  for (const auto& entry : byLba) EXPECT_EQ(entry.second, expected++);
}

}  // namespace
