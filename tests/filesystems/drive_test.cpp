/*
 * Checks that a Drive recognises when a sector range overlaps the recorded unreadable sectors, and
 * that an exception from its callback stops a read before the source is touched.
 */
#include "fat_fixtures.h"

#include "filesystems/fat/fat_drive.h"

#include <gtest/gtest.h>

namespace {

using namespace fat_fixtures;

// Throws after a number of checks, as a progress window does after Cancel.
class CancellingCallback : public InterfaceCallback {
 public:
  explicit CancellingCallback(uint64_t cancelAfter) : cancelAfter_(cancelAfter) {}
  void check() override {
    // Throws at exactly one check; later checks pass again.
    if (++checks_ == cancelAfter_) throw InterruptedException();
  }

 private:
  uint64_t cancelAfter_;
  uint64_t checks_ = 0;
};

TEST(DriveTest, OverlapsUnreadableMeetsOnlyTouchingRanges) {
  // The range of 8 sectors from 100 ends at 107, so 107 is the last sector that overlaps and 108
  // the first that does not. The driver may be null because nothing is read.
  UnreadableSectors touching;
  touching.addSector(107);
  touching.commit();
  UnreadableSectors after;
  for (uint32_t s = 108; s < 113; ++s) after.addSector(s);
  after.commit();

  CountedPointer<Driver> none;
  EXPECT_TRUE(Drive(none, &touching).overlapsUnreadable(100, 8));
  EXPECT_FALSE(Drive(none, &after).overlapsUnreadable(100, 8));
  EXPECT_FALSE(Drive(none, nullptr).overlapsUnreadable(100, 8));
}

TEST(DriveTest, ACancelledWindowStopsTheNextReadBeforeItHappens) {
  FatLayout layout = makeLayout(16, 100);
  Drive drive(layout.source->driver, nullptr);
  // The first read uses up check one; the second read meets the throw.
  CancellingCallback callback(2);
  drive.setCallback(&callback);
  uint8_t sector[512];
  EXPECT_TRUE(drive.readSectors(0, 1, sector));
  const uint64_t reads = layout.source->reader->reads;
  EXPECT_THROW(drive.readSectors(0, 1, sector), InterruptedException);
  EXPECT_EQ(layout.source->reader->reads, reads);
  EXPECT_EQ(drive.sectorSize(), 512u);
}

}  // namespace
