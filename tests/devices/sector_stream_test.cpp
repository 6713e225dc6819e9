/*
 * Runs a Reader over a fake source with chosen bad sectors and checks everything that comes out:
 * deliveries to the listener, positions and texts on the progress, questions to the ui, and the
 * reads the source received. A test first sets the error mode, then builds source and driver with
 * makeSource, then creates the Reader and, where progress matters, hands it the callback before
 * calling read. The mode decides whether a failed chunk is read again sector by sector or given up
 * whole. Lost sectors are delivered as fill text, unless a No on the ui ends the read with an
 * InterruptedException.
 */
#include "devices/sector_stream.h"

#include "devices/driver.h"
#include "devices/unreadable_fill.h"
#include "faulty_reader.h"
#include "sector_stream_fixtures.h"
#include "foundation/console_interface.h"
#include "foundation/pointers.h"
#include "foundation/preferences.h"
#include "support/command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {


// The tests compare whole questions, so the line breaks in these pieces count as much as the
// words.
const char* const kContinuing = "\n\nContinuing could cause further damage to your Source.";
const char* const kQuestionEnd = "\n\nDo you want to continue?";

// A source of `sectors` sectors with some bad ones, seen through a Driver.
class SectorStreamTest : public ::testing::Test {
 protected:
  // Replaces source and driver together, so a loop can call it once per case and start with an
  // empty list of source calls. A Reader is given the bare driver pointer, so one made before this
  // call must not be used after it.
  void makeSource(uint64_t sectors, std::set<uint64_t> bad = {}) {
    source_ = new FaultyReader(sectors, kSectorSize, std::move(bad));
    driver_.reset(new Driver(CountedPointer<dt::Reader>(source_), kSectorSize));
  }

  std::string sourceSectors(uint64_t lba, uint64_t count) const {
    return std::string(reinterpret_cast<const char*>(source_->sector(lba)), count * kSectorSize);
  }

  // Every sector of the deliveries holds the source's data, except the listed ones,
  // which hold the fill.
  void expectContent(const std::vector<Delivery>& deliveries, const std::set<uint64_t>& filled) const {
    // Checks only what was delivered, so an empty list passes. Tests that must prove no sector is
    // missing also count the deliveries or their sectors.
    for (const Delivery& d : deliveries) {
      for (uint64_t i = 0; i < d.count; ++i) {
        // Each sector is judged alone, so the fill has to start afresh in each one. A 512-byte
        // sector holds 42 copies of the 12-character text and 8 characters more; text running on
        // across the boundary would be out of phase in the next sector and not count as fill.
        const std::string got = d.data.substr(i * kSectorSize, kSectorSize);
        if (filled.count(d.lba + i)) {
          EXPECT_TRUE(tree::isUnreadableFill(got.data(), got.size())) << "sector " << d.lba + i;
        } else {
          EXPECT_EQ(got, sourceSectors(d.lba + i, 1)) << "sector " << d.lba + i;
        }
      }
    }
  }

  // Without an extra paragraph the parts follow directly: error, warning, question. With one, it
  // stands between the warning and the final question, set off by a blank line.
  static std::string question(const std::string& first, const std::string& extra = "") {
    return first + kContinuing + (extra.empty() ? "" : "\n\n" + extra) + kQuestionEnd;
  }

  FaultyReader* source_ = nullptr;  // owned by the driver
  OwnedPointer<Driver> driver_;
  RecordingProgress progress_;
  RecordingUi ui_;
};

TEST_F(SectorStreamTest, CountZeroReadsAndDeliversNothing) {
  ReadErrorModeScope mode(kSectorMode);
  makeSource(16);
  RecordingListener listener;
  Reader reader(driver_.get(), &listener, &ui_, "");
  reader.setCallback(&progress_);
  reader.read(3, 0);
  EXPECT_TRUE(source_->calls().empty());
  EXPECT_TRUE(listener.deliveries.empty());
  // Not even the cancel check runs, so an empty read cannot be interrupted.
  EXPECT_EQ(progress_.checks, 0u);
}

TEST_F(SectorStreamTest, HealthySourceIsDeliveredInChunksOfMaxSectors) {
  ReadErrorModeScope mode(kSectorMode);
  struct Case {
    uint64_t lba, count, maxSectors;
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
  };
  // The last chunk takes what is left: 600 sectors in chunks of 256 give 256, 256 and 88. Chunks
  // count from the requested start and are not aligned, so a read from 7 continues at 263, not at
  // 256.
  const std::vector<Case> cases = {
      {0, 600, 256, {{0, 256}, {256, 256}, {512, 88}}},
      {7, 512, 256, {{7, 256}, {263, 256}}},
      {10, 5, 2, {{10, 2}, {12, 2}, {14, 1}}},
      {3, 2, 0, {{3, 1}, {4, 1}}},  // a chunk holds at least one sector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lba " << c.lba << " count " << c.count << " max " << c.maxSectors);
    makeSource(600);
    RecordingListener listener(c.maxSectors);
    RecordingProgress progress;
    Reader reader(driver_.get(), &listener, &ui_, "");
    reader.setCallback(&progress);
    reader.read(c.lba, c.count);

    // The starts are taken from the deliveries, so the comparison with the progress positions
    // below ties each update to the first sector of its chunk.
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
    std::vector<uint64_t> starts;
    for (const Delivery& d : listener.deliveries) {
      chunks.emplace_back(d.lba, d.count);
      starts.push_back(d.lba);
    }
    EXPECT_EQ(chunks, c.chunks);
    expectContent(listener.deliveries, {});
    // One progress update and one check per chunk, and one source read per chunk.
    EXPECT_EQ(progress.positions, starts);
    EXPECT_EQ(progress.checks, c.chunks.size());
    EXPECT_EQ(source_->calls().size(), c.chunks.size());
  }
  EXPECT_TRUE(ui_.asked.empty());
}

TEST_F(SectorStreamTest, SectorModeRereadsFailedChunkAndLosesOnlyTheBadSector) {
  // Any mode other than Block re-reads sector by sector.
  for (const int32_t modeValue : {kSectorMode, 5}) {
    SCOPED_TRACE(modeValue);
    ReadErrorModeScope mode(modeValue);
    // The read covers exactly one chunk, sectors 256 to 511, and the bad sector 266 is the
    // eleventh in it, which is why index 10 appears in the checks below.
    const uint64_t first = 256, bad = first + 10;
    makeSource(600, {bad});
    RecordingListener listener;
    RecordingProgress progress;
    RecordingUi ui;
    Reader reader(driver_.get(), &listener, &ui, "");
    reader.setCallback(&progress);
    reader.read(first, 256);

    // This must be an ASSERT, because the loop and the fill check index the deliveries without
    // testing the size again.
    ASSERT_EQ(listener.deliveries.size(), 256u);
    for (uint64_t i = 0; i < 256; ++i) {
      EXPECT_EQ(listener.deliveries[i].lba, first + i);
      EXPECT_EQ(listener.deliveries[i].count, 1u);
    }
    expectContent(listener.deliveries, {bad});
    // The expected text comes from python, so it does not depend on the fill code under test. 43
    // copies make 516 characters, cut to 512.
    const std::string expectedFill =
        commandOutput("python3 -c \"import sys; sys.stdout.write(('(unreadable)' * 43)[:512])\"");
    EXPECT_EQ(listener.deliveries[10].data, expectedFill);

    // The chunk once, then every one of its sectors exactly once more.
    ASSERT_EQ(source_->calls().size(), 257u);
    EXPECT_EQ(source_->calls()[0].offset, first * kSectorSize);
    EXPECT_EQ(source_->calls()[0].length, 256 * kSectorSize);
    for (uint64_t i = 0; i < 256; ++i) {
      EXPECT_EQ(source_->calls()[1 + i].offset, (first + i) * kSectorSize);
      EXPECT_EQ(source_->calls()[1 + i].length, kSectorSize);
    }

    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_TRUE(ui.asked[0].question);
    EXPECT_EQ(ui.asked[0].markup, question("Read Error at LBA 266 (1 sector)."));
    EXPECT_FALSE(ui.asked[0].defaultNo);
    EXPECT_EQ(ui.asked[0].checkLabel, "Yes To _All");
    EXPECT_EQ(progress.mainTexts, std::vector<std::string>{"Read Error at LBA 266 (1 sector)."});
    // The progress shows each sector of the re-read.
    ASSERT_EQ(progress.positions.size(), 257u);
    // Position 0 belongs to the chunk read that failed and the re-read follows from index 1, so
    // the bad sector at offset 10 is found at index 11.
    EXPECT_EQ(progress.positions[0], first);
    EXPECT_EQ(progress.positions[11], bad);
  }
}

TEST_F(SectorStreamTest, BlockModeGivesUpTheWholeChunk) {
  ReadErrorModeScope mode(kBlockMode);
  // Sector 266 lies in the second chunk, 256 to 511, so the chunks before and after it must arrive
  // with their real data.
  makeSource(600, {266});
  RecordingListener listener;
  RecordingProgress progress;
  // The extra paragraph is plain text; the question is markup.
  Reader reader(driver_.get(), &listener, &ui_, "Clone <first> & then recover.");
  reader.setCallback(&progress);
  reader.read(0, 600);

  ASSERT_EQ(listener.deliveries.size(), 3u);
  EXPECT_EQ(listener.deliveries[1].lba, 256u);
  EXPECT_EQ(listener.deliveries[1].count, 256u);
  // All 256 sectors count as lost although one is bad, and the question names the chunk's start
  // and size instead of sector 266.
  std::set<uint64_t> lost;
  for (uint64_t s = 256; s < 512; ++s) lost.insert(s);
  expectContent(listener.deliveries, lost);
  EXPECT_EQ(source_->calls().size(), 3u);  // the bad chunk is not read again

  ASSERT_EQ(ui_.asked.size(), 1u);
  // The caller's paragraph must be escaped on its way into the markup, or "<first>" would be taken
  // as a tag. Stripping the markup has to give the original text back.
  EXPECT_EQ(ui_.asked[0].markup,
            question("Read Error at LBA 256 (256 sectors).", "Clone &lt;first&gt; &amp; then recover."));
  EXPECT_EQ(stripMarkup(ui_.asked[0].markup),
            question("Read Error at LBA 256 (256 sectors).", "Clone <first> & then recover."));
  EXPECT_EQ(progress.mainTexts, std::vector<std::string>{"Read Error at LBA 256 (256 sectors)."});
}

TEST_F(SectorStreamTest, YesToAllStopsTheQuestionsForThisReaderOnly) {
  ReadErrorModeScope mode(kSectorMode);
  // Sectors 3 and 5 fail in the first chunk, 300 in the second and 599 in the last, so the choice
  // made at 5 has to last across chunks.
  makeSource(600, {3, 5, 300, 599});
  ui_.addAnswer(true, false);  // plain Yes: the next error asks again
  ui_.addAnswer(true, true);   // Yes To All
  RecordingListener listener;
  RecordingProgress progress;
  Reader reader(driver_.get(), &listener, &ui_, "");
  reader.setCallback(&progress);
  reader.read(0, 600);

  ASSERT_EQ(ui_.asked.size(), 2u);
  EXPECT_EQ(ui_.asked[0].markup, question("Read Error at LBA 3 (1 sector)."));
  EXPECT_EQ(ui_.asked[1].markup, question("Read Error at LBA 5 (1 sector)."));
  // Yes To All silences the questions only: the progress still names all four errors, in the order
  // they were met.
  EXPECT_EQ(progress.mainTexts,
            (std::vector<std::string>{"Read Error at LBA 3 (1 sector).", "Read Error at LBA 5 (1 sector).",
                                      "Read Error at LBA 300 (1 sector).",
                                      "Read Error at LBA 599 (1 sector)."}));
  // The content check cannot notice a sector that never arrived, so the total is counted as well.
  uint64_t delivered = 0;
  for (const Delivery& d : listener.deliveries) delivered += d.count;
  EXPECT_EQ(delivered, 600u);
  expectContent(listener.deliveries, {3, 5, 300, 599});

  // The next operation makes a new Reader, which asks again.
  RecordingListener next;
  Reader again(driver_.get(), &next, &ui_, "");
  again.read(300, 1);
  EXPECT_EQ(ui_.asked.size(), 3u);
}

// A listener that switches the preferences to Block mode after its first delivery.
class SwitchingListener : public RecordingListener {
 public:
  void onData(uint64_t lba, uint64_t count) override {
    RecordingListener::onData(lba, count);
    // Runs on every delivery, but only the first one changes the mode.
    Preferences::instance().setReadErrorMode(kBlockMode);
  }
};

TEST_F(SectorStreamTest, ModeIsReadAtEveryFailure) {
  ReadErrorModeScope mode(kSectorMode);
  makeSource(512, {1, 300});
  SwitchingListener listener;
  Reader reader(driver_.get(), &listener, &ui_, "");
  reader.read(0, 512);
  // Sector 0 is delivered, and switches the mode, before the re-read reaches bad sector 1. The
  // first chunk still arrives as 256 single sectors, so a re-read under way keeps its mode; the
  // failure of the second chunk then finds Block mode and gives one delivery of 256.
  ASSERT_EQ(listener.deliveries.size(), 256u + 1u);
  EXPECT_EQ(listener.deliveries.back().lba, 256u);
  EXPECT_EQ(listener.deliveries.back().count, 256u);
  ASSERT_EQ(ui_.asked.size(), 2u);
  EXPECT_EQ(ui_.asked[1].markup, question("Read Error at LBA 256 (256 sectors)."));
}

TEST_F(SectorStreamTest, NoEndsTheReadAtOnce) {
  struct Case {
    int32_t mode;
    size_t deliveriesBeforeStop;  // the chunk at 0, then in sector mode sectors 256 to 265
    std::string asked;
  };
  const std::vector<Case> cases = {
      {kSectorMode, 1 + 10, "Read Error at LBA 266 (1 sector)."},
      {kBlockMode, 1, "Read Error at LBA 256 (256 sectors)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ReadErrorModeScope mode(c.mode);
    // The second bad sector, 270, would raise another question if the read went on after No, so a
    // single question proves it stopped.
    makeSource(600, {266, 270});
    RecordingListener listener;
    RecordingUi ui;
    ui.addAnswer(false, true);  // a ticked box does not turn No into Yes
    Reader reader(driver_.get(), &listener, &ui, "");
    EXPECT_THROW(reader.read(0, 600), InterruptedException);
    EXPECT_EQ(listener.deliveries.size(), c.deliveriesBeforeStop);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].markup, question(c.asked));
    // The sector or chunk that was refused is not delivered either, not even as fill.
    EXPECT_LT(listener.deliveries.back().lba, 266u);
  }
}

TEST_F(SectorStreamTest, CancelInTheProgressWindowStopsBetweenChunks) {
  ReadErrorModeScope mode(kSectorMode);
  makeSource(600);
  std::ostringstream out;
  ConsoleProgress progress(out, 2);  // the third check throws
  RecordingListener listener;
  Reader reader(driver_.get(), &listener, &ui_, "");
  reader.setCallback(&progress);
  EXPECT_THROW(reader.read(0, 600), InterruptedException);
  // 600 sectors make three chunks. The check comes before the read of its chunk, so the third
  // throws with two chunks read and two delivered.
  EXPECT_EQ(listener.deliveries.size(), 2u);
  EXPECT_EQ(source_->calls().size(), 2u);
}

TEST_F(SectorStreamTest, WithoutUiErrorsOnlyShowOnTheProgressWindow) {
  ReadErrorModeScope mode(kBlockMode);
  makeSource(16, {4});
  RecordingListener listener(8);
  RecordingProgress progress;
  // With no ui there is nobody to ask, and an error counts as accepted: the read fills the chunk 0
  // to 7 and goes on to deliver 8 to 15.
  Reader reader(driver_.get(), &listener, nullptr, "");
  reader.setCallback(&progress);
  reader.read(0, 16);
  EXPECT_EQ(progress.mainTexts, std::vector<std::string>{"Read Error at LBA 0 (8 sectors)."});
  ASSERT_EQ(listener.deliveries.size(), 2u);
  expectContent(listener.deliveries, {0, 1, 2, 3, 4, 5, 6, 7});
}

}  // namespace
