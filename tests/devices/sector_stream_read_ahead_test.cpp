// Reading ahead on a thread of its own must not change anything the stream's user
// sees: the same deliveries, progress and questions as reading chunk by chunk,
// questions on the calling thread, and no read left running once it stops.
#include "devices/driver.h"
#include "devices/sector_stream.h"
#include "faulty_reader.h"
#include "foundation/pointers.h"
#include "sector_stream_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Records on which thread each question was asked.
class ThreadRecordingUi : public RecordingUi {
 public:
  unsigned message(bool question, const std::string& markup, bool defaultNo, const char* checkLabel) override {
    threads.push_back(std::this_thread::get_id());
    return RecordingUi::message(question, markup, defaultNo, checkLabel);
  }
  std::vector<std::thread::id> threads;
};

// A slow source that counts the reads running at any moment.
class SlowReader : public FaultyReader {
 public:
  using FaultyReader::FaultyReader;
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    ++running;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool ok = FaultyReader::read(offset, buffer, length);
    --running;
    ++done;
    return ok;
  }
  std::atomic<int> running{0};
  std::atomic<int> done{0};
};

// A source whose reads throw, as a composite reader does when its set-up is broken:
// every read touching one of the chosen sectors, and every read longer than a limit.
class ThrowingReader : public FaultyReader {
 public:
  ThrowingReader(uint64_t sectors, std::set<uint64_t> bad, std::set<uint64_t> throwing, uint64_t longest)
      : FaultyReader(sectors, kSectorSize, std::move(bad)), throwing_(std::move(throwing)), longest_(longest) {}
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (length > longest_) throw std::runtime_error("too long at " + std::to_string(offset));
    const auto it = throwing_.lower_bound(offset / kSectorSize);
    if (length != 0 && it != throwing_.end() && *it <= (offset + length - 1) / kSectorSize)
      throw std::runtime_error("thrown at " + std::to_string(*it));
    return FaultyReader::read(offset, buffer, length);
  }

 private:
  std::set<uint64_t> throwing_;
  uint64_t longest_;
};

struct StreamRun {
  std::vector<Delivery> deliveries;
  std::vector<uint64_t> positions;
  std::vector<std::string> mainTexts;
  std::vector<std::string> questions;
  bool interrupted = false;
  std::string thrown;  // what a read threw out of the stream
};

struct Case {
  const char* what;
  int32_t mode;
  uint64_t sectors;
  std::set<uint64_t> bad;
  uint64_t lba, count, maxSectors;
  std::vector<unsigned> answers;  // bit 0: No, bit 4: "Yes To All" ticked
};

// Reads that throw: those touching a sector of `throwing`, and those longer than `longest` bytes.
struct Throws {
  std::set<uint64_t> throwing;
  uint64_t longest;
};

StreamRun readWith(const Case& c, unsigned depth, const Throws& throws = Throws{{}, UINT64_MAX}) {
  ReadErrorModeScope mode(c.mode);
  auto* source = new ThrowingReader(c.sectors, c.bad, throws.throwing, throws.longest);
  Driver driver(CountedPointer<dt::Reader>(source), kSectorSize);
  RecordingListener listener(c.maxSectors);
  RecordingProgress progress;
  ThreadRecordingUi ui;
  for (unsigned answer : c.answers) ui.addAnswer((answer & 1) == 0, (answer & 16) != 0);
  std::mutex sourceLock;
  Reader reader(&driver, &listener, &ui, "");
  reader.setCallback(&progress);
  reader.setReadAhead(depth, &sourceLock);
  StreamRun run;
  try {
    reader.read(c.lba, c.count);
  } catch (const InterruptedException&) {
    run.interrupted = true;
  } catch (const std::runtime_error& e) {
    run.thrown = e.what();
  }
  for (const std::thread::id& id : ui.threads) EXPECT_EQ(id, std::this_thread::get_id());
  run.deliveries = listener.deliveries;
  run.positions = progress.positions;
  run.mainTexts = progress.mainTexts;
  for (const RecordingUi::Question& q : ui.asked) run.questions.push_back(q.markup);
  return run;
}

void expectSameRuns(const Case& c, const Throws& throws = Throws{{}, UINT64_MAX}) {
  const StreamRun plain = readWith(c, 0, throws);
  for (unsigned depth : {1u, 3u}) {
    SCOPED_TRACE(depth);
    const StreamRun ahead = readWith(c, depth, throws);
    EXPECT_EQ(ahead.interrupted, plain.interrupted);
    EXPECT_EQ(ahead.thrown, plain.thrown);
    ASSERT_EQ(ahead.deliveries.size(), plain.deliveries.size());
    for (size_t i = 0; i < plain.deliveries.size(); ++i) {
      EXPECT_EQ(ahead.deliveries[i].lba, plain.deliveries[i].lba);
      EXPECT_EQ(ahead.deliveries[i].count, plain.deliveries[i].count);
      EXPECT_TRUE(ahead.deliveries[i].data == plain.deliveries[i].data) << "delivery " << i;
    }
    EXPECT_EQ(ahead.positions, plain.positions);
    EXPECT_EQ(ahead.mainTexts, plain.mainTexts);
    EXPECT_EQ(ahead.questions, plain.questions);
  }
}

TEST(SectorStreamReadAheadTest, SeesWhatReadingChunkByChunkSees) {
  const std::vector<Case> cases = {
      {"healthy, uneven last chunk", kSectorMode, 2000, {}, 3, 1990, 256, {}},
      {"chunks of one sector", kSectorMode, 40, {}, 0, 40, 1, {}},
      {"bad sector, sector mode", kSectorMode, 1200, {300, 301, 900}, 0, 1200, 256, {}},
      {"bad sector, block mode", kBlockMode, 1200, {300, 900}, 0, 1200, 256, {}},
      {"yes to all", kSectorMode, 1200, {300, 301, 900}, 0, 1200, 256, {16}},
      {"no at the second error", kSectorMode, 1200, {300, 900}, 0, 1200, 256, {0, 1}},
      {"no in block mode", kBlockMode, 1200, {300}, 0, 1200, 128, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectSameRuns(c);
  }
}

// An exception a read throws on the read-ahead thread comes out of the stream where
// the same read would have thrown it without read-ahead, after the same deliveries;
// it never ends the program.
TEST(SectorStreamReadAheadTest, AReadThatThrowsLeavesWhereItWouldWithoutReadAhead) {
  std::set<uint64_t> everySector;
  for (uint64_t s = 0; s < 1200; ++s) everySector.insert(s);
  const std::vector<std::pair<Case, Throws>> cases = {
      {{"every read throws", kSectorMode, 1200, {}, 0, 1200, 64, {}}, {everySector, UINT64_MAX}},
      {{"in the middle of a piece read ahead", kSectorMode, 1200, {}, 0, 1200, 64, {}}, {{700}, UINT64_MAX}},
      {{"after a bad sector, sector mode", kSectorMode, 1200, {300}, 0, 1200, 64, {}}, {{1000}, UINT64_MAX}},
      {{"after a bad sector, block mode", kBlockMode, 1200, {300}, 0, 1200, 64, {}}, {{1000}, UINT64_MAX}},
      {{"in the last, short chunk", kSectorMode, 1200, {}, 5, 1190, 64, {}}, {{1194}, UINT64_MAX}},
      // Only the longer reads ahead throw: the chunks read one by one are all good.
      {{"only reads longer than a chunk", kSectorMode, 1200, {}, 0, 1200, 64, {}}, {{}, 64 * kSectorSize}},
  };
  for (const auto& [c, throws] : cases) {
    SCOPED_TRACE(c.what);
    expectSameRuns(c, throws);
    const StreamRun plain = readWith(c, 0, throws);
    EXPECT_EQ(plain.thrown.empty(), throws.throwing.empty());
    uint64_t delivered = 0;
    for (const Delivery& d : plain.deliveries) delivered += d.count;
    if (throws.throwing.empty()) {
      EXPECT_EQ(delivered, c.count);
    }
  }
}

TEST(SectorStreamReadAheadTest, NoReadIsLeftRunningAfterACancel) {
  ReadErrorModeScope mode(kSectorMode);
  for (const bool byAnswer : {false, true}) {
    SCOPED_TRACE(byAnswer ? "No to a read error" : "Cancel in the progress window");
    auto* source = new SlowReader(4096, kSectorSize, byAnswer ? std::set<uint64_t>{600} : std::set<uint64_t>{});
    Driver driver(CountedPointer<dt::Reader>(source), kSectorSize);
    RecordingListener listener(64);
    RecordingUi ui;
    ui.addAnswer(false);
    // The third check throws, as Cancel does.
    struct CancellingProgress : InterfaceCallback {
      int checks = 0;
      void check() override {
        if (++checks == 3) throw InterruptedException();
      }
    } cancelling;
    std::mutex sourceLock;  // the re-reads after a failure run beside the thread
    Reader reader(&driver, &listener, &ui, "");
    if (!byAnswer) reader.setCallback(&cancelling);
    reader.setReadAhead(4, &sourceLock);
    EXPECT_THROW(reader.read(0, 4096), InterruptedException);
    EXPECT_EQ(source->running.load(), 0);
    const int done = source->done.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source->done.load(), done);
    // Never more than the chunks held ahead were read past what was delivered.
    uint64_t delivered = 0;
    for (const Delivery& d : listener.deliveries) delivered += d.count;
    EXPECT_LE(uint64_t(done), delivered + 64 * 6);
  }
}

// A reader beside the stream takes what the stream holds read ahead, from the piece
// being delivered to the last one the slots can hold, waiting for pieces still being
// read; anything else, and any sector that could not be read, is left to its own read.
// A view shows the same bytes where they lie, as far as the piece holding them goes.
TEST(SectorStreamReadAheadTest, ReadersBesideTheStreamTakeWhatItHoldsReadAhead) {
  ReadErrorModeScope mode(kSectorMode);
  struct Probe {
    const char* what;
    uint64_t offset, length;
    bool taken;
    // What a view from the offset shows: the bytes up to the end of the piece
    // holding them, 0 when none is held there.
    uint64_t viewed;
  };
  // Chunks of 64 sectors; the delivery of sector 320 is the second chunk of the piece
  // [256, 512), and no more than three pieces are held at once.
  const std::vector<Probe> probes = {
      {"in the chunk being delivered", 320 * kSectorSize + 7, 1000, true, 1000},
      {"earlier in the piece being delivered", 260 * kSectorSize, kSectorSize, true, kSectorSize},
      {"across the pieces ahead", 400 * kSectorSize + 3, 360 * kSectorSize, true, 112 * kSectorSize - 3},
      {"into a piece whose read failed", 700 * kSectorSize, 100 * kSectorSize, false, 68 * kSectorSize},
      {"over a sector that could not be read", 890 * kSectorSize, 20 * kSectorSize, false, 0},
      {"before the piece being delivered", 200 * kSectorSize, kSectorSize, false, 0},
      {"beyond the pieces held", 1150 * kSectorSize, kSectorSize, false, 0},
      {"running out of the pieces held", 500 * kSectorSize, 650 * kSectorSize, false, 12 * kSectorSize},
  };
  class ProbingListener : public RecordingListener {
   public:
    ProbingListener(Reader*& stream, const FaultyReader& source, const std::vector<Probe>& probes)
        : RecordingListener(64), stream_(stream), source_(source), probes_(probes) {}
    void onDataAt(uint64_t lba, uint64_t count, const void* data, uint64_t bytes) override {
      RecordingListener::onDataAt(lba, count, data, bytes);
      if (lba != 320) return;
      for (const Probe& probe : probes_) {
        SCOPED_TRACE(probe.what);
        std::vector<unsigned char> copy(probe.length);
        const bool taken = stream_->copyReadAhead(probe.offset, copy.data(), probe.length);
        EXPECT_EQ(taken, probe.taken);
        if (taken) {
          EXPECT_EQ(std::memcmp(copy.data(), source_.sector(0) + probe.offset, probe.length), 0);
        }
        uint64_t got = 0;
        const unsigned char* view = stream_->viewReadAhead(probe.offset, probe.length, got);
        EXPECT_EQ(view ? got : 0, probe.viewed);
        if (view) {
          EXPECT_EQ(std::memcmp(view, source_.sector(0) + probe.offset, got), 0);
        }
        ++probed;
      }
    }
    size_t probed = 0;

   private:
    Reader*& stream_;
    const FaultyReader& source_;
    const std::vector<Probe>& probes_;
  };
  for (const unsigned depth : {0u, 3u}) {
    SCOPED_TRACE(depth);
    auto* source = new FaultyReader(1200, kSectorSize, {900});
    Driver driver(CountedPointer<dt::Reader>(source), kSectorSize);
    Reader* streamAt = nullptr;
    std::vector<Probe> expected = probes;
    // Without read-ahead nothing is held.
    if (depth == 0) {
      for (Probe& probe : expected) {
        probe.taken = false;
        probe.viewed = 0;
      }
    }
    ProbingListener listener(streamAt, *source, expected);
    std::mutex sourceLock;
    Reader stream(&driver, &listener, nullptr, "");
    streamAt = &stream;
    stream.setReadAhead(depth, &sourceLock);
    stream.read(0, 1200);
    EXPECT_EQ(listener.probed, depth == 0 ? 0u : probes.size());
    // Once the stream is done, nothing is held.
    unsigned char byte = 0;
    EXPECT_FALSE(stream.copyReadAhead(0, &byte, 1));
    uint64_t got = 0;
    EXPECT_EQ(stream.viewReadAhead(0, 1, got), nullptr);
  }
}

}  // namespace
