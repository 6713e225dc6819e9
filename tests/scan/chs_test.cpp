/*
 * Checks how a drive's size and attributes become a disk geometry, and how sector numbers convert
 * to cylinder, head and sector and back. The geometry tests share a fixture that builds a driver
 * over a reader with a size but no data, set attributes on it where needed, then ask for the
 * geometry. The conversion tests need no drive: they fill in a geometry by hand and pass one
 * address through both directions.
 */
#include "scan/chs.h"

#include "devices/driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A source of the given size whose bytes are never read.
class SizedReader : public dt::Reader {
 public:
  explicit SizedReader(uint64_t bytes) { setSize(bytes); }
  bool read(uint64_t, void*, uint64_t) override { return false; }
};

class ChsGeometry : public ::testing::Test {
 protected:
  // Each call destroys the previous driver, so a reference from an earlier call must not be used
  // afterwards. The size is given in sectors of sectorSize bytes, so the sector count stays the
  // same whatever the sector size.
  Driver& drive(uint64_t sectors, uint64_t sectorSize = 512) {
    driver_.reset(new Driver(CountedPointer<dt::Reader>(new SizedReader(sectors * sectorSize)), sectorSize));
    return *driver_;
  }
  std::unique_ptr<Driver> driver_;
};

TEST_F(ChsGeometry, DefaultsWithoutAttributes) {
  Driver& d = drive(1000000);
  for (const DiskGeometry& g : {driveGeometry(&d), repairGeometry(&d)}) {
    EXPECT_EQ(g.heads, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    EXPECT_EQ(g.cylinders, 62u);  // 1,000,000 / (255 x 63)
    // Only whole cylinders count: 62 x 16065 = 996030, which leaves out the last 3970 sectors of
    // the drive.
    EXPECT_EQ(g.totalSectors, 996030u);
  }
}

TEST_F(ChsGeometry, DisplayAndRepairGeometriesReadTheirOwnAttributes) {
  Driver& d = drive(1000000, 4096);
  d.attributes().setInt64(drive_key::kHeads, 16);
  d.attributes().setInt64(drive_key::kSectors, 32);
  d.attributes().setInt64(drive_key::kRepairHeads, 128);
  d.attributes().setInt64(drive_key::kRepairSectors, 63);
  const DiskGeometry display = driveGeometry(&d);
  EXPECT_EQ(display.heads, 16u);
  EXPECT_EQ(display.sectorsPerTrack, 32u);
  EXPECT_EQ(display.bytesPerSector, 4096u);
  // Counted in the drive's own 4096-byte sectors: 16 x 32 = 512 per cylinder, giving 1953.
  EXPECT_EQ(display.cylinders, 1000000u / 512u);
  const DiskGeometry repair = repairGeometry(&d);
  EXPECT_EQ(repair.heads, 128u);
  EXPECT_EQ(repair.sectorsPerTrack, 63u);
  EXPECT_EQ(repair.cylinders, 1000000u / (128u * 63u));
}

TEST_F(ChsGeometry, UnusableAttributesFallBackToTheDefaults) {
  Driver& d = drive(1000000);
  d.attributes().setInt64(drive_key::kHeads, 0);
  d.attributes().setInt64(drive_key::kSectors, -5);
  d.attributes().setInt32(drive_key::kRepairHeads, 16);  // 4 bytes: not a 64-bit value
  const DiskGeometry display = driveGeometry(&d);
  EXPECT_EQ(display.heads, 255u);
  EXPECT_EQ(display.sectorsPerTrack, 63u);
  EXPECT_EQ(repairGeometry(&d).heads, 255u);
}

TEST_F(ChsGeometry, MakeGeometryEdges) {
  Driver& d = drive(1000000);
  // Zero heads make a cylinder of zero sectors, which must give an empty geometry, not a division
  // by zero.
  const DiskGeometry none = makeGeometry(&d, 0, 63);
  EXPECT_EQ(none.cylinders, 0u);
  EXPECT_EQ(none.totalSectors, 0u);
  // A huge drive: the counts hold at 2^32 - 1 instead of wrapping.
  Driver& big = drive(uint64_t(1) << 40);
  const DiskGeometry g = makeGeometry(&big, 1, 1);
  EXPECT_EQ(g.cylinders, 0xFFFFFFFFu);
  EXPECT_EQ(g.totalSectors, 0xFFFFFFFFu);
  // 2^40 cut to 32 bits would be 0 heads, so the count has to be limited before it is narrowed.
  const DiskGeometry wide = makeGeometry(&big, uint64_t(1) << 40, 63);
  EXPECT_EQ(wide.heads, 0xFFFFFFFFu);
  EXPECT_EQ(makeGeometry(nullptr, 255, 63).cylinders, 0u);
}

TEST(ChsConversion, WorkedExamples) {
  DiskGeometry g;
  g.heads = 255;
  g.sectorsPerTrack = 63;
  struct Case {
    uint32_t lba, cylinder, head, sector;
  };
  // Sectors count from 1, heads and cylinders from 0. With 16065 sectors per cylinder, the last
  // row gives cylinder 267349, remainder 5610, so head 89 and sector 4.
  const std::vector<Case> cases = {
      {0, 0, 0, 1}, {62, 0, 0, 63}, {63, 0, 1, 1}, {255 * 63, 1, 0, 1}, {255 * 63 * 1023 + 63 * 254 + 62, 1023, 254, 63},
      {0xFFFFFFFFu, 0xFFFFFFFFu / (255 * 63), (0xFFFFFFFFu / 63) % 255, 0xFFFFFFFFu % 63 + 1},
  };
  for (const Case& c : cases) {
    ChsAddress a;
    a.lba = c.lba;
    lbaToChs(a, g);
    EXPECT_EQ(a.cylinder, c.cylinder) << c.lba;
    EXPECT_EQ(a.head, c.head) << c.lba;
    EXPECT_EQ(a.sector, c.sector) << c.lba;
    // A wrong value on purpose, so the check below passes only if chsToLba writes the result
    // itself.
    a.lba = 12345;
    chsToLba(a, g);
    EXPECT_EQ(a.lba, c.lba);
  }
}

TEST(ChsConversion, RoundTripsForOtherGeometries) {
  for (uint32_t heads : {1u, 2u, 16u, 240u, 256u}) {
    for (uint32_t sectors : {1u, 17u, 63u}) {
      DiskGeometry g;
      g.heads = heads;
      g.sectorsPerTrack = sectors;
      for (uint32_t lba : {0u, 1u, 1000u, 16777215u, 0x7FFFFFFFu}) {
        ChsAddress a;
        a.lba = lba;
        // With 16 heads and 63 sectors, LBA 1000 is cylinder 0, head 15, sector 56, and back 15 x
        // 63 + 55 = 1000.
        lbaToChs(a, g);
        EXPECT_LT(a.head, heads);
        EXPECT_GE(a.sector, 1u);
        EXPECT_LE(a.sector, sectors);
        chsToLba(a, g);
        EXPECT_EQ(a.lba, lba) << heads << ' ' << sectors;
      }
    }
  }
}

TEST(ChsConversion, NoDivisionByZeroAndNoWrap) {
  DiskGeometry g;  // no heads, no sectors per track
  ChsAddress a;
  a.lba = 5000;
  lbaToChs(a, g);
  // Real sectors start at 1, so 0 cannot be mistaken for a valid address.
  EXPECT_EQ(a.sector, 0u);
  g.heads = 255;
  g.sectorsPerTrack = 63;
  // Times 16065 this needs more than 32 bits, so the result must stop at the largest LBA.
  a.cylinder = 0xFFFFFFFFu;
  a.head = 0;
  a.sector = 1;
  chsToLba(a, g);
  EXPECT_EQ(a.lba, 0xFFFFFFFFu);
  a.cylinder = 0;
  a.sector = 0;  // no sector 0: one before LBA 0
  chsToLba(a, g);
  EXPECT_EQ(a.lba, 0xFFFFFFFFu);
}

}  // namespace
