/*
 * Checks the sector-level Driver and the drive_attributes functions that read flags and geometry
 * from an AttributeList. The drivers sit on a MemoryReader, which records the offset and length of
 * the reads it receives, so a test sees both the answer and the byte range a sector request
 * became. Refusals are told apart by text: the constructor's by the exception message, a read's by
 * the log line. Those texts contain numbers, so renumbering them in the driver means changing the
 * expectations here.
 */
#include "devices/driver.h"

#include "fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fixtures::MemoryReader;
using fixtures::ReadCall;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Gives the message of the runtime_error the constructor throws, or "" when it succeeds. An
// exception of another type is not caught and fails the calling test.
std::string thrownText(uint64_t sectorSize, bool nullReader) {
  CountedPointer<dt::Reader> reader(nullReader ? nullptr : new MemoryReader(std::vector<uint8_t>(1024)));
  try {
    Driver driver(reader, sectorSize);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(Driver, RefusesANullReaderAndAZeroSectorSize) {
  EXPECT_EQ(thrownText(512, true), "Driver(12)");
  EXPECT_EQ(thrownText(0, false), "Driver(13)");
  // With both arguments bad the reader's message wins, which fixes the order of the two checks.
  EXPECT_EQ(thrownText(0, true), "Driver(12)");
  EXPECT_EQ(thrownText(512, false), "");
}

TEST(Driver, SharesTheReaderAndReleasesItsShare) {
  CountedPointer<dt::Reader> reader(MemoryReader::ofSize(4096));
  {
    Driver driver(reader, 512);
    // One share is the test's own, the second belongs to the driver.
    EXPECT_EQ(reader.useCount(), 2);
    EXPECT_EQ(driver.reader().get(), reader.get());
  }
  EXPECT_EQ(reader.useCount(), 1);
  // A driver that throws in its constructor leaves no share behind either.
  EXPECT_THROW(Driver(reader, 0), std::runtime_error);
  EXPECT_EQ(reader.useCount(), 1);
}

// The count is the size divided by the sector size, rounded down: 1025 / 512 gives 2 and the last
// byte belongs to no sector. The kMax rows would expose a calculation that adds to the size before
// dividing, since that sum wraps.
TEST(Driver, CountsOnlyWholeSectors) {
  struct Case {
    uint64_t readerSize;
    uint64_t sectorSize;
    uint64_t sectorCount;
  };
  const std::vector<Case> cases = {
      {0, 512, 0},          {511, 512, 0},        {512, 512, 1},
      {1000, 512, 1},       {1024, 512, 2},       {1025, 512, 2},
      {8191, 4096, 1},      {kMax, 512, kMax / 512}, {kMax, 1, kMax},
  };
  for (const Case& c : cases) {
    // ofSize reports a size without storing bytes, which is what makes a source of kMax bytes
    // possible.
    Driver driver(CountedPointer<dt::Reader>(MemoryReader::ofSize(c.readerSize)), c.sectorSize);
    EXPECT_EQ(driver.sectorCount(), c.sectorCount) << c.readerSize << " / " << c.sectorSize;
    EXPECT_EQ(driver.sectorSize(), c.sectorSize);
    EXPECT_TRUE(driver.attributes().empty());
  }
}

TEST(Driver, ReadsWholeSectorsAndRefusesSectorsOutsideTheSource) {
  struct Case {
    uint64_t readerSize;
    uint64_t lba;
    uint64_t count;
    bool ok;
    std::vector<ReadCall> calls;  // what the reader is asked for
  };
  // The kMax rows are chosen for their wrapped results. Sector (1 << 55) + 1 times 512 is 2^64 +
  // 512, which wraps to offset 512 and would look like a valid read. Likewise kMax - 1 plus 2
  // wraps to 0, so comparing lba + count with the sector count would let it pass.
  const std::vector<Case> cases = {
      {2048, 0, 4, true, {{0, 2048}}},
      {2048, 3, 1, true, {{1536, 512}}},
      {2048, 2, 0, true, {{1024, 0}}},  // count 0 passes length 0 on
      {2048, 4, 0, true, {{2048, 0}}},  // an empty read at the end is inside
      {2048, 4, 1, false, {}},
      {2048, 3, 2, false, {}},
      {1000, 0, 1, true, {{0, 512}}},
      {1000, 1, 1, false, {}},  // the partial sector does not count
      {0, 0, 1, false, {}},
      // Numbers whose byte offsets or sums would wrap 64 bits never reach the reader.
      {kMax, kMax / 512, 1, false, {}},
      {kMax, 1, kMax, false, {}},
      {kMax, kMax - 1, 2, false, {}},
      {kMax, (uint64_t(1) << 55) + 1, 1, false, {}},
  };
  for (const Case& c : cases) {
    // Sources up to 1 MiB hold pattern bytes so the data can be compared; larger ones have just a
    // size. The raw pointer stays usable because the driver keeps its share of the reader until
    // the iteration ends.
    MemoryReader* memory = c.readerSize <= 1 << 20 ? new MemoryReader(fixtures::patternBytes(c.readerSize, 3))
                                                  : MemoryReader::ofSize(c.readerSize);
    Driver driver(CountedPointer<dt::Reader>(memory), 512);
    std::vector<uint8_t> buffer(4096, 0xEE);
    LogCapture log;
    EXPECT_EQ(driver.read(c.lba, c.count, buffer.data()), c.ok) << c.lba << '+' << c.count << " of " << c.readerSize;
    EXPECT_EQ(memory->calls, c.calls) << c.lba << '+' << c.count;
    if (!c.ok) {
      // rfind from position 0 can match at the start alone, so the refusal must be the first thing
      // logged.
      EXPECT_EQ(log.text().rfind("Driver(31): ", 0), 0u) << log.text();
    } else if (!c.calls.empty() && c.calls[0].length > 0 && !memory->bytes().empty()) {
      // The pattern depends on the position, so data taken from a wrong offset does not compare
      // equal.
      EXPECT_EQ(0, std::memcmp(buffer.data(), memory->bytes().data() + c.calls[0].offset, c.calls[0].length));
    }
  }
}

TEST(Driver, PassesTheReadersFailureOn) {
  MemoryReader* memory = new MemoryReader(std::vector<uint8_t>(2048));
  Driver driver(CountedPointer<dt::Reader>(memory), 512);
  // Sector 1 lies inside the four sectors, so the false below comes from the reader and not from
  // the driver's range check. The single recorded call shows that the read is not tried again.
  memory->failing = true;
  std::vector<uint8_t> buffer(512);
  EXPECT_FALSE(driver.read(1, 1, buffer.data()));
  EXPECT_EQ(memory->calls, (std::vector<ReadCall>{{512, 512}}));
}

TEST(DriveAttributes, AbsentKeysGiveTheDefaults) {
  Driver driver(CountedPointer<dt::Reader>(MemoryReader::ofSize(0)), 512);
  EXPECT_TRUE(driver.usesPartitionTables());
  EXPECT_FALSE(driver.isFloppy());
  EXPECT_EQ(driver.heads(), 255u);
  EXPECT_EQ(driver.sectorsPerTrack(), 63u);
  EXPECT_EQ(driver.repairHeads(), 255u);
  EXPECT_EQ(driver.repairSectors(), 63u);
}

TEST(DriveAttributes, SetValuesAreRead) {
  AttributeList attributes;
  // The six values differ from the defaults and the four geometry values from one another, so a
  // getter that reads a neighbouring key is noticed.
  attributes.setByte(drive_key::kUsesPartitionTables, 0);
  attributes.setByte(drive_key::kIsFloppy, 1);
  attributes.setInt64(drive_key::kHeads, 16);
  attributes.setInt64(drive_key::kSectors, 32);
  attributes.setInt64(drive_key::kRepairHeads, 240);
  attributes.setInt64(drive_key::kRepairSectors, 1);
  EXPECT_FALSE(drive_attributes::usesPartitionTables(attributes));
  EXPECT_TRUE(drive_attributes::isFloppy(attributes));
  EXPECT_EQ(drive_attributes::heads(attributes), 16u);
  EXPECT_EQ(drive_attributes::sectorsPerTrack(attributes), 32u);
  EXPECT_EQ(drive_attributes::repairHeads(attributes), 240u);
  EXPECT_EQ(drive_attributes::repairSectors(attributes), 1u);
}

TEST(DriveAttributes, UnusableGeometryGivesTheDefault) {
  // Attribute lists come back from saved scans; a geometry of 0 would be divided by.
  struct Case {
    int64_t value;
    uint64_t heads;
    uint64_t sectors;
  };
  // The rows place the upper limits at 256 heads and 63 sectors. 64 is therefore kept as a head
  // count but replaced by 63 as a sector count, and 257 falls back to 255 heads.
  const std::vector<Case> cases = {
      {0, 255, 63}, {-1, 255, 63}, {64, 64, 63}, {256, 256, 63}, {257, 255, 63},
      {std::numeric_limits<int64_t>::min(), 255, 63}, {63, 63, 63},
  };
  for (const Case& c : cases) {
    AttributeList attributes;
    attributes.setInt64(drive_key::kHeads, c.value);
    attributes.setInt64(drive_key::kSectors, c.value);
    attributes.setInt64(drive_key::kRepairHeads, c.value);
    attributes.setInt64(drive_key::kRepairSectors, c.value);
    EXPECT_EQ(drive_attributes::heads(attributes), c.heads) << c.value;
    EXPECT_EQ(drive_attributes::repairHeads(attributes), c.heads) << c.value;
    EXPECT_EQ(drive_attributes::sectorsPerTrack(attributes), c.sectors) << c.value;
    EXPECT_EQ(drive_attributes::repairSectors(attributes), c.sectors) << c.value;
  }
  // A value of the wrong width is not the number it might look like.
  AttributeList narrow;
  // Stored as 64-bit values, 16 and 32 are accepted; here the stored type alone makes them fall
  // back.
  narrow.setInt32(drive_key::kHeads, 16);
  narrow.setByte(drive_key::kSectors, 32);
  EXPECT_EQ(drive_attributes::heads(narrow), 255u);
  EXPECT_EQ(drive_attributes::sectorsPerTrack(narrow), 63u);
}

}  // namespace
