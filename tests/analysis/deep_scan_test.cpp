// The deep scan hands every sector of the range to the content scanner, the last
// ones included, and a scan stopped by Cancel resumes where nothing was missed.
#include "analysis/deep_scan.h"

#include "filesystems/fat_fixtures.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMaxSize = 3000;
const char kMark[] = "QVKMARK!";

// Seeded noise with the mark at the start of the chosen sectors.
std::vector<uint8_t> noiseImage(uint64_t sectors, const std::set<uint64_t>& marks) {
  std::vector<uint8_t> bytes(sectors * kSector);
  std::mt19937 random(20261218);
  for (uint8_t& b : bytes) b = uint8_t(random());
  for (uint64_t lba : marks) std::memcpy(bytes.data() + lba * kSector, kMark, sizeof kMark - 1);
  return bytes;
}

// Throws Cancel at the n-th check.
class CancelAt : public InterfaceCallback {
 public:
  explicit CancelAt(int n) : n_(n) {}
  void check() override {
    if (++checks_ == n_) throw InterruptedException();
  }

 private:
  int n_;
  int checks_ = 0;
};

class DeepScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.file("cbr.files")) << "Type: tst\nPattern: " << kMark << "\nMax Size: " << kMaxSize << "\n";
  }

  DeepScanRequest request(uint64_t start, uint64_t count, InterfaceCallback* progress = nullptr) const {
    DeepScanRequest r;
    r.start = start;
    r.count = count;
    r.patternsPath = dir_.file("cbr.files");
    r.progress = progress;
    return r;
  }

  static std::vector<uint64_t> offsets(const std::vector<cbr::FoundFile>& found) {
    std::vector<uint64_t> result;
    for (const cbr::FoundFile& f : found) result.push_back(f.offset());
    return result;
  }

  TempDir dir_;
};

TEST_F(DeepScanTest, EverySectorOfTheRangeIsContentScannedTheLastOnesToo) {
  // Marks at block seams and in the look-ahead tail of a range that ends inside a block.
  const uint64_t sectors = 1000;
  const std::set<uint64_t> marks = {0, 5, 255, 256, 257, 511, 700, 997, 998, 999};
  fat_fixtures::MemorySource source(noiseImage(sectors, marks));
  ScanResults results;
  std::vector<cbr::FoundFile> found;
  EXPECT_EQ(deepScan(*source.driver, results, found, request(0, sectors)), sectors);

  ASSERT_EQ(found.size(), marks.size());
  auto mark = marks.begin();
  for (size_t i = 0; i < found.size(); ++i, ++mark) {
    SCOPED_TRACE(*mark);
    EXPECT_EQ(found[i].offset(), *mark * kSector);
    // An open file ends where the next begins, at the range's end, or at its Max Size.
    const uint64_t next = std::next(mark) == marks.end() ? sectors : *std::next(mark);
    EXPECT_EQ(found[i].size(), std::min((next - *mark) * kSector, kMaxSize));
  }
}

TEST_F(DeepScanTest, ACancelledScanResumesWithoutAGap) {
  const uint64_t sectors = 3000;
  std::set<uint64_t> marks;
  for (uint64_t lba = 1; lba < sectors; lba += 37) marks.insert(lba);
  marks.insert({255, 256, 257, 258, 259, 511, 512});
  fat_fixtures::MemorySource source(noiseImage(sectors, marks));

  ScanResults whole;
  std::vector<cbr::FoundFile> expected;
  deepScan(*source.driver, whole, expected, request(0, sectors));
  ASSERT_EQ(expected.size(), marks.size());

  for (int cancelAt : {1, 2, 3, 6, 11}) {
    SCOPED_TRACE(cancelAt);
    ScanResults results;
    std::vector<cbr::FoundFile> found;
    CancelAt cancel(cancelAt);
    const uint64_t handled = deepScan(*source.driver, results, found, request(0, sectors, &cancel));
    EXPECT_LT(handled, sectors);
    for (const cbr::FoundFile& f : found) EXPECT_LT(f.offset(), sectors * kSector);
    // The scan page continues from the first sector not handled.
    EXPECT_EQ(deepScan(*source.driver, results, found, request(handled, sectors - handled)), sectors - handled);
    EXPECT_EQ(offsets(found), offsets(expected));
  }
}

// Cancels at the n-th check and keeps the chunk the stream is handing on: the
// sectors before it are the ones delivered.
class CancelAtAndTrack : public InterfaceCallback {
 public:
  explicit CancelAtAndTrack(int n) : n_(n) {}
  void setValue(uint64_t kind, uint64_t value) override {
    if (kind != kSetPosition) return;
    position = value;
    checksSincePosition = 0;
  }
  void check() override {
    ++checksSincePosition;
    if (++checks_ != n_) return;
    fired = true;
    throw InterruptedException();
  }

  uint64_t position = 0;
  int checksSincePosition = 0;
  bool fired = false;

 private:
  int n_;
  int checks_ = 0;
};

// A module reads the source beside the stream; a Cancel in one of its reads counts
// only the sectors the stream handed on, and the scan resumes from there.
TEST_F(DeepScanTest, ACancelInsideAModuleReadCountsOnlyDeliveredSectors) {
  std::ofstream(dir_.file("cbr.files"), std::ios::trunc)
      << "Type: mts\nPattern: \\x47\\x40\nPattern Offset: 4\nScan File Module: mts\nAnalyze File Module: mts\n"
         "Max Size: 4294967296\n";
  const uint64_t sectors = 1200;
  std::vector<uint8_t> bytes = noiseImage(sectors, {});
  // 400 packets of 192 bytes from sector 300, inside the second chunk of the stream.
  for (uint64_t i = 0; i < 400; ++i) {
    uint8_t* header = bytes.data() + 300 * kSector + i * 192 + 4;
    const uint8_t first[4] = {0x47, 0x40, 0x00, 0x10};
    const uint8_t payload[4] = {0x47, 0x01, 0x00, 0x11};
    std::memcpy(header, i == 0 ? first : payload, 4);
  }
  fat_fixtures::MemorySource source(bytes);
  ScanResults whole;
  std::vector<cbr::FoundFile> expected;
  deepScan(*source.driver, whole, expected, request(0, sectors));
  ASSERT_EQ(offsets(expected), std::vector<uint64_t>{300 * kSector});

  bool insideAModule = false;
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    ScanResults results;
    std::vector<cbr::FoundFile> found;
    CancelAtAndTrack cancel(n);
    const uint64_t handled = deepScan(*source.driver, results, found, request(0, sectors, &cancel));
    if (!cancel.fired) break;
    insideAModule = insideAModule || cancel.checksSincePosition > 1;
    EXPECT_LE(handled, cancel.position);
    EXPECT_EQ(deepScan(*source.driver, results, found, request(handled, sectors - handled)), sectors - handled);
    EXPECT_EQ(offsets(found), offsets(expected));
  }
  EXPECT_TRUE(insideAModule);
}

TEST_F(DeepScanTest, AContinuedScanKeepsWhatLiesBeforeItsStart) {
  const uint64_t sectors = 800;
  fat_fixtures::MemorySource source(noiseImage(sectors, {10, 300, 301, 600}));
  ScanResults results;
  std::vector<cbr::FoundFile> found;
  deepScan(*source.driver, results, found, request(0, sectors));
  const std::vector<uint64_t> before = offsets(found);
  deepScan(*source.driver, results, found, request(301, sectors - 301));
  EXPECT_EQ(offsets(found), before);
}

TEST_F(DeepScanTest, ABrokenPatternsFileDropsNothing) {
  const uint64_t sectors = 64;
  fat_fixtures::MemorySource source(noiseImage(sectors, {3, 40}));
  ScanResults results;
  std::vector<cbr::FoundFile> found;
  deepScan(*source.driver, results, found, request(0, sectors));
  ASSERT_EQ(found.size(), 2u);
  for (const char* patterns : {"Type: tst\nPattern: X\nMax Size: 0\n", "Type: tst\nAnalyze File Module: nope\n"}) {
    SCOPED_TRACE(patterns);
    std::ofstream(dir_.file("cbr.files"), std::ios::trunc) << patterns;
    EXPECT_THROW(deepScan(*source.driver, results, found, request(0, sectors)), std::runtime_error);
    EXPECT_EQ(found.size(), 2u);
  }
  DeepScanRequest missing = request(0, sectors);
  missing.patternsPath = dir_.file("nowhere");
  EXPECT_THROW(deepScan(*source.driver, results, found, missing), std::runtime_error);
  EXPECT_EQ(found.size(), 2u);
}

// A source in memory that counts the bytes it was asked for.
class CountingReader : public dt::Reader {
 public:
  explicit CountingReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { setSize(bytes_.size()); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    bytesRead += length;
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    if (length != 0) std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }
  std::atomic<uint64_t> bytesRead{0};

 private:
  std::vector<uint8_t> bytes_;
};

// A module measures a file the scan is passing from what the stream has read ahead:
// the source is asked for every byte once, and the files are found as before.
TEST_F(DeepScanTest, FilesMeasuredAsTheScanPassesAreNotReadTwice) {
  runChecked("cd " + shellQuote(dir_.path()) + " && convert logo: -quality 70 a.jpg && convert rose: -quality 90 b.jpg");
  const std::vector<uint8_t> a = fat_fixtures::readWholeFile(dir_.file("a.jpg"));
  const std::vector<uint8_t> b = fat_fixtures::readWholeFile(dir_.file("b.jpg"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  std::ofstream(dir_.file("cbr.files"), std::ios::trunc)
      << "Type: jpeg\nPattern: \\xFF\\xD8\\xFF\nScan File Module: jpeg\nAnalyze File Module: jpeg\nMax Size: 67108864\n";

  // The first picture runs over the seam of two pieces read ahead.
  const uint64_t sectors = 4096;
  const uint64_t atA = 1000;
  const uint64_t atB = 2500;
  std::vector<uint8_t> image = noiseImage(sectors, {});
  std::copy(a.begin(), a.end(), image.begin() + atA * kSector);
  std::copy(b.begin(), b.end(), image.begin() + atB * kSector);
  auto* reader = new CountingReader(image);
  Driver driver(CountedPointer<dt::Reader>(reader), kSector);

  ScanResults results;
  std::vector<cbr::FoundFile> found;
  EXPECT_EQ(deepScan(driver, results, found, request(0, sectors)), sectors);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].offset(), atA * kSector);
  EXPECT_EQ(found[0].size(), a.size());
  EXPECT_EQ(found[1].offset(), atB * kSector);
  EXPECT_EQ(found[1].size(), b.size());
  EXPECT_EQ(reader->bytesRead.load(), sectors * kSector);
}

}  // namespace
