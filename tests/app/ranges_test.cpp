/*
 * Pins the arithmetic of two helpers at their extremes: one cuts an offset and size in place to
 * fit a limit, the other estimates the time left from the elapsed time and the finished fraction.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "app/offset_size_dialog.h"
#include "app/progress_box.h"

namespace {

TEST(ClampRange, FitsTheRangeIntoTheLimitWithoutWrapping) {
  struct Case {
    uint64_t offset, size, limit;
    bool changed;
    uint64_t offsetAfter, sizeAfter;
  };
  const Case cases[] = {
      {900, 200, 1000, true, 900, 100},
      {900, 100, 1000, false, 900, 100},
      {0, 1000, 1000, false, 0, 1000},
      {1200, 5, 1000, true, 1000, 0},
      // offset + size would wrap to a small number and pass a check written as a sum.
      {10, UINT64_MAX - 5, 1000, true, 10, 990},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, true, UINT64_MAX, 0},
      {UINT64_MAX - 1, 1, UINT64_MAX, false, UINT64_MAX - 1, 1},
  };
  for (const Case& c : cases) {
    uint64_t offset = c.offset;
    uint64_t size = c.size;
    EXPECT_EQ(gtk::clampRange(offset, size, c.limit), c.changed) << c.offset << "+" << c.size;
    EXPECT_EQ(offset, c.offsetAfter);
    EXPECT_EQ(size, c.sizeAfter);
  }
}

// 30 seconds at 0.75 leave 30 * 0.25 / 0.75 = 10. A fraction of 0 gives 0 instead of dividing, and
// results beyond 32 bits stop at UINT32_MAX.
TEST(RemainingSeconds, ScalesTheElapsedTimeByWhatIsLeft) {
  EXPECT_EQ(gtk::remainingSeconds(10.0, 0.5), 10u);
  EXPECT_EQ(gtk::remainingSeconds(30.0, 0.75), 10u);
  EXPECT_EQ(gtk::remainingSeconds(5.0, 1.0), 0u);
  EXPECT_EQ(gtk::remainingSeconds(5.0, 0.0), 0u);
  EXPECT_EQ(gtk::remainingSeconds(1e9, 1e-9), UINT32_MAX);
}

}  // namespace
