// A source of more than 2^32 sectors is scanned up to sector 2^32 only, and the
// analyzer's state says so, for the pages and the recovery without a user alike.
// The sources are sparse files, and the scans start just below 2^32, so only a few
// sectors are read.
#include "analysis/analyzer.h"
#include "analysis/deep_scan.h"
#include "analysis/saved_scan.h"
#include "scan/source_attributes.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t kLimit = uint64_t(1) << 32;

TEST(ScanRangeCut, OnlyARangeThatReachesPastSector2To32OfTheSourceIsCut) {
  struct Case {
    uint64_t sourceSectors, start, count;
    bool cut;
  } const cases[] = {
      {kLimit + 16, 0, kLimit + 16, true},         // the whole source
      {kLimit + 16, kLimit - 8, 16, true},         // straddles 2^32
      {kLimit + 16, kLimit + 4, 4, true},          // wholly past it
      {kLimit + 16, kLimit - 8, UINT64_MAX, true},  // a count that would wrap
      {kLimit + 16, kLimit - 8, 8, false},         // ends at 2^32
      {kLimit + 16, kLimit + 4, 0, false},         // nothing asked for
      {kLimit, 0, UINT64_MAX, false},              // the source ends at 2^32
      {1000, 0, kLimit + 16, false},               // a small source, a large count
      {kLimit + 16, kLimit + 16, 8, false},        // past the source's end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanRangeCut(c.sourceSectors, c.start, c.count), c.cut)
        << c.sourceSectors << " sectors, " << c.count << " from " << c.start;
  }
}

TEST(ScanRangeCut, TheNoteSaysHowMuchWasScanned) {
  EXPECT_STREQ(scanLimitNote(),
               "Only the first 2 TiB (2^32 sectors) of the source were scanned; the rest cannot be scanned.");
}

class ScanLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.file("large.img");
    // 2 TiB and 8 KiB, all of it a hole.
    ASSERT_EQ(commandStatus("truncate -s " + std::to_string((kLimit + 16) * 512) + " " + shellQuote(image_)), 0);
    analyzer_.state().setDriver(openImageSource(image_));
    ASSERT_EQ(analyzer_.state().driver()->sectorCount(), kLimit + 16);
  }

  TempDir dir_{"quarvik-scan-limit"};
  std::string image_;
  Analyzer analyzer_{nullptr};
};

TEST_F(ScanLimitTest, AScanAskedPastSector2To32IsCutThereAndTheStateSaysSo) {
  EXPECT_EQ(analyzer_.scan(kLimit - 8, 24, nullptr), 8u) << "the sectors up to 2^32 were scanned";
  EXPECT_TRUE(analyzer_.state().scanCutAtLimit());

  // A scan that stays below 2^32 was not cut, though the source is larger.
  EXPECT_EQ(analyzer_.scan(kLimit - 8, 8, nullptr), 8u);
  EXPECT_FALSE(analyzer_.state().scanCutAtLimit());

  // A scan that starts past 2^32 reads nothing and is cut whole.
  EXPECT_EQ(analyzer_.scan(kLimit + 4, 8, nullptr), 0u);
  EXPECT_TRUE(analyzer_.state().scanCutAtLimit());

  analyzer_.state().resetScan();
  EXPECT_FALSE(analyzer_.state().scanCutAtLimit()) << "a fresh start forgets the cut";
}

TEST_F(ScanLimitTest, ALoadedScanThatReachedSector2To32OfTheLargerSourceCountsAsCut) {
  ASSERT_EQ(analyzer_.scan(kLimit - 8, 24, nullptr), 8u);
  ScanState& state = analyzer_.state();
  state.record().setScannedFrom(0);
  state.record().setScannedCount(kLimit);
  const std::string saved = dir_.file("large.scan");
  ASSERT_TRUE(saveScan(saved, state, nullptr));

  state.record().setScannedCount(kLimit - 8);
  ASSERT_TRUE(saveScan(dir_.file("short.scan"), state, nullptr));
  ASSERT_TRUE(loadScan(dir_.file("short.scan"), state, nullptr));
  EXPECT_FALSE(state.scanCutAtLimit()) << "a scan that ended before 2^32 could have gone on";

  ASSERT_TRUE(loadScan(saved, state, nullptr));
  EXPECT_TRUE(state.scanCutAtLimit());
}

}  // namespace
