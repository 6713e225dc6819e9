/*
 * Checks Bitmap, a fixed number of bits packed from the low bit of byte 0 upwards, with a running
 * count of those set. set() returns the previous value of the bit, and the count moves only when
 * that value really changes. Bit numbers at or beyond the size throw before anything is altered.
 */
#include "foundation/bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

TEST(Bitmap, NineBitsUseTwoBytesWithBitEightInTheLowBitOfTheSecond) {
  Bitmap bits(9);
  EXPECT_EQ(bits.size(), 9u);
  EXPECT_EQ(bits.byteCount(), 2u);
  EXPECT_EQ(bits.count(), 0u);
  EXPECT_FALSE(bits.set(8, true));
  EXPECT_EQ(bits.data()[0], 0x00);
  EXPECT_EQ(bits.data()[1], 0x01);
  bits.set(3, true);
  EXPECT_EQ(bits.data()[0], 0x08);
  // Bit 8 lies in byte 8 / 8 = 1, and the remainder 0 gives the mask 0x01.
  const Bitmap::Location at = bits.locate(8);
  EXPECT_EQ(at.byte, 1u);
  EXPECT_EQ(at.mask, 0x01);
}

TEST(Bitmap, CountFollowsOnlyRealChanges) {
  Bitmap bits(9);
  EXPECT_FALSE(bits.set(8, true));
  EXPECT_TRUE(bits.set(8, true));  // already set: the previous value, no change
  EXPECT_EQ(bits.count(), 1u);
  EXPECT_FALSE(bits.set(0, false));  // clearing a cleared bit
  EXPECT_EQ(bits.count(), 1u);
  EXPECT_TRUE(bits.get(8));
  EXPECT_TRUE(bits.set(8, false));
  EXPECT_EQ(bits.count(), 0u);
  EXPECT_FALSE(bits.get(8));
}

TEST(Bitmap, BitsOutsideTheSizeThrowAndChangeNothing) {
  Bitmap bits(9);
  bits.set(2, true);
  // Bit 9 still falls inside the second byte's storage, so the limit has to be the size in bits
  // and not in bytes. A bit number of 2^40 would turn into 0 if it were cut to 32 bits.
  for (uint64_t bit : {uint64_t(9), uint64_t(16), uint64_t(1) << 40, UINT64_MAX}) {
    SCOPED_TRACE(bit);
    try {
      bits.set(bit, true);
      FAIL() << "set did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Bitmap(72)");
    }
    EXPECT_THROW(bits.get(bit), std::runtime_error);
    EXPECT_THROW(bits.locate(bit), std::runtime_error);
  }
  EXPECT_EQ(bits.count(), 1u);
  EXPECT_EQ(bits.data()[0], 0x04);
  EXPECT_EQ(bits.data()[1], 0x00);

  Bitmap none(0);
  EXPECT_THROW(none.get(0), std::runtime_error);
}

TEST(Bitmap, CopyIsDeep) {
  Bitmap original(100);
  original.set(99, true);
  Bitmap copy(original);
  copy.set(0, true);
  copy.set(99, false);
  EXPECT_TRUE(original.get(99));
  EXPECT_FALSE(original.get(0));
  EXPECT_EQ(original.count(), 1u);
  // One bit set and one cleared leave the count at 1, the same as in the original, so the get()
  // calls above are what tell the two apart.
  EXPECT_EQ(copy.count(), 1u);

  Bitmap assigned(3);
  assigned = original;
  original.set(99, false);
  EXPECT_EQ(assigned.size(), 100u);
  EXPECT_TRUE(assigned.get(99));
  EXPECT_EQ(assigned.count(), 1u);
}

TEST(Bitmap, ByteCountCannotOverflow) {
  EXPECT_EQ(Bitmap::byteCountFor(0), 0u);
  EXPECT_EQ(Bitmap::byteCountFor(1), 1u);
  EXPECT_EQ(Bitmap::byteCountFor(8), 1u);
  EXPECT_EQ(Bitmap::byteCountFor(UINT64_MAX), uint64_t(1) << 61);  // (size + 7) / 8 would give 0
  // This is the smallest size for which adding 7 wraps to 0.
  EXPECT_EQ(Bitmap::byteCountFor(UINT64_MAX - 6), uint64_t(1) << 61);
}

}  // namespace
