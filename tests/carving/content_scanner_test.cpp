#include "carving/content_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "devices/fixtures.h"
#include "foundation/progress.h"
#include "scan_feed.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_modules.h"

namespace {

using scan_feed::feedSectors;
using test_modules::tmodFile;

constexpr uint64_t kSector = 512;

class Recorder : public cbr::Scanner::Callback {
 public:
  void fileFound(const cbr::FoundFile& file) override { files.push_back(file); }
  std::vector<cbr::FoundFile> files;
};

cbr::FoundFile found(uint64_t offset, uint64_t size, const std::string& type) {
  cbr::FoundFile file;
  file.setSize(size);
  file.setType(type);
  file.setOffset(offset);
  return file;
}

std::string describe(const std::vector<cbr::FoundFile>& files) {
  std::string text;
  for (const cbr::FoundFile& f : files) {
    text += std::to_string(f.offset()) + "+" + std::to_string(f.size()) + ":" + f.type() + " ";
  }
  return text;
}

// Seeded noise of `sectors` sectors; no sector starts with "TMOD" by chance.
std::vector<uint8_t> noise(uint64_t sectors, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(sectors * kSector);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

void place(std::vector<uint8_t>& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + std::ptrdiff_t(offset));
}

class ScannerTest : public testing::Test {
 protected:
  ScannerTest() : tmod_(new test_modules::TmodModule), script_(new test_modules::ScriptedModule) {
    modules_.add("tmod", tmod_);
    modules_.add("script", script_);
  }

  test_modules::TmodModule& tmod() { return static_cast<test_modules::TmodModule&>(*tmod_); }
  test_modules::ScriptedModule& script() { return static_cast<test_modules::ScriptedModule&>(*script_); }

  std::string patternsFile(const std::string& text) {
    const std::string path = dir_.file("cbr.files." + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A TMOD record: signature "TMOD", both modules TMOD.
  static std::string tmodRecord(const std::string& type, uint64_t maxSize = 100000000) {
    return "Type: " + type +
           "\nPattern: TMOD\nScan File Module: tmod\nAnalyze File Module: tmod\nMax Size: " + std::to_string(maxSize) +
           "\n";
  }

  // Hands sectors [from, to) of the image to the scanner, each with every sector
  // after it in memory.
  static void scanSectors(cbr::Scanner& scanner, const std::vector<uint8_t>& image, uint64_t from, uint64_t to) {
    for (uint64_t s = from; s < to; ++s) {
      scanner.scanSector(s * kSector, &image[s * kSector], uint32_t(image.size() - s * kSector));
    }
  }

  // An image of `sectors` zero sectors whose listed sectors start with "OPEN".
  static std::vector<uint8_t> openImage(uint64_t sectors, std::initializer_list<uint64_t> opened) {
    std::vector<uint8_t> image(sectors * kSector, 0);
    for (uint64_t s : opened) std::memcpy(&image[s * kSector], "OPEN", 4);
    return image;
  }

  // A scanner over the image, loaded with the patterns and reporting to a recorder.
  struct ImageScanner {
    ImageScanner(ScannerTest& test, std::vector<uint8_t> bytes, const std::string& patterns)
        : image(std::move(bytes)), source(image), scanner(source, &test.modules_) {
      scanner.init(test.patternsFile(patterns), &recorder);
    }
    void scan(uint64_t from, uint64_t to) { scanSectors(scanner, image, from, to); }

    std::vector<uint8_t> image;
    fixtures::MemoryReader source;
    cbr::Scanner scanner;
    Recorder recorder;
  };

  // Scans the whole image with the patterns and returns what was reported.
  std::vector<cbr::FoundFile> scan(const std::vector<uint8_t>& image, const std::string& patterns) {
    fixtures::MemoryReader source(image);
    cbr::Scanner scanner(source, &modules_);
    Recorder recorder;
    scanner.init(patternsFile(patterns), &recorder);
    feedSectors(scanner, image, 0, image.size() / kSector);
    return recorder.files;
  }

  TempDir dir_;
  int files_ = 0;
  cbr::FileModules modules_;
  CountedPointer<cbr::FileModule> tmod_;
  CountedPointer<cbr::FileModule> script_;
};

// Files at sector offsets among noise, each followed at once by another of its
// kind, the last ones in the range's last sectors: every file is found whole, with
// its own type, name and time, also where fewer than four sectors follow it.
TEST_F(ScannerTest, FindsFilesWithExactEndsAmongNoise) {
  std::vector<uint8_t> image = noise(600, 7);
  struct Placed {
    uint64_t sector;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Placed> files = {
      {3, tmodFile(1000, "aaa", "first", 1234567)},
      {5, tmodFile(70000, "bbb")},      // right after the first file's sectors
      {5 + 137, tmodFile(512, "ccc")},  // exactly one sector
      {255, tmodFile(2000, "ddd")},     // across the seam of two blocks
      {596, tmodFile(1536, "eee")},     // three sectors, then the last one
      {599, tmodFile(512, "fff")},      // the range's last sector
  };
  for (const Placed& p : files) place(image, p.sector * kSector, p.bytes);

  const std::vector<cbr::FoundFile> reported = scan(image, tmodRecord("tmod"));
  ASSERT_EQ(reported.size(), files.size()) << describe(reported);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(reported[i].offset(), files[i].sector * kSector);
    EXPECT_EQ(reported[i].size(), files[i].bytes.size());
    EXPECT_EQ(reported[i].type(), std::string(1, char('a' + i)) + std::string(2, char('a' + i)));
    // The carved bytes are the original.
    EXPECT_TRUE(
        std::equal(files[i].bytes.begin(), files[i].bytes.end(), image.begin() + std::ptrdiff_t(reported[i].offset())));
  }
  EXPECT_EQ(reported[0].get(cbr::found_key::kName, ""), "first");
  EXPECT_EQ(reported[0].time(), 1234567);
  EXPECT_EQ(reported[1].time(), -1);
}

// A window of exactly the file's size finds it; one byte less cuts its end off, and
// only the file after it is found.
TEST_F(ScannerTest, WindowOfTheFilesSizeAndOneByteLess) {
  const std::vector<uint8_t> file = tmodFile(3000, "win");
  std::vector<uint8_t> image = noise(40, 9);
  place(image, 10 * kSector, file);
  place(image, 16 * kSector, tmodFile(3000, "win"));
  EXPECT_EQ(describe(scan(image, tmodRecord("tmod", 3000))), "5120+3000:win 8192+3000:win ");
  EXPECT_EQ(describe(scan(image, tmodRecord("tmod", 2999))), "");
  place(image, 16 * kSector, tmodFile(2999, "win"));
  EXPECT_EQ(describe(scan(image, tmodRecord("tmod", 2999))), "8192+2999:win ");
}

TEST_F(ScannerTest, TheEarlierPatternWinsAndARejectionTriesTheNext) {
  std::vector<uint8_t> image = noise(8, 3);
  place(image, 2 * kSector, tmodFile(600, "tm"));
  script().onAnalyze = [](dt::Reader& window, cbr::FoundFile& file) {
    file.setSize(window.size() < 100 ? window.size() : 100);
    file.setType("scripted");
    return true;
  };
  const std::string scripted = "Type: s\nPattern: TMOD\nAnalyze File Module: script\nMax Size: 5000\n";
  EXPECT_EQ(describe(scan(image, scripted + tmodRecord("tmod"))), "1024+100:scripted ");
  EXPECT_EQ(describe(scan(image, tmodRecord("tmod") + scripted)), "1024+600:tm ");
  script().onAnalyze = [](dt::Reader&, cbr::FoundFile& file) {
    file.setSize(1);  // the scanner throws away the record of a rejection
    return false;
  };
  EXPECT_EQ(describe(scan(image, scripted + tmodRecord("tmod"))), "1024+600:tm ");
}

TEST_F(ScannerTest, PendingFilesEndWhereTheNextBeginsOrAtTheirMaxSize) {
  std::vector<uint8_t> image = openImage(4000, {100, 101, 2200});
  place(image, 103 * kSector, tmodFile(700, "tm"));
  const std::string open = "Type: open\nPattern: OPEN\nMax Size: 1000\n";
  EXPECT_EQ(describe(scan(image, open + tmodRecord("tmod"))),
            "51200+512:open 51712+1000:open 52736+700:tm 1126400+1000:open ");

  // Without a cap the last one runs to the end of the range.
  const std::string unlimited = "Type: open\nPattern: OPEN\n";
  const std::vector<cbr::FoundFile> files = scan(image, unlimited);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].offset(), 2200 * kSector);
  EXPECT_EQ(files[2].size(), (4000 - 2200) * kSector);
  // A reported pending file carries exactly offset, size and type.
  EXPECT_EQ(files[2].attributes().encoded(), std::string("\x01\x04topen", 7));
}

TEST_F(ScannerTest, FinishReportsThePendingFileOnce) {
  ImageScanner open(*this, openImage(8, {2}), "Type: open\nPattern: OPEN\n");
  open.scanner.finish(8 * kSector);
  EXPECT_TRUE(open.recorder.files.empty());
  open.scan(0, 4);
  open.scanner.finish(6 * kSector);
  open.scanner.finish(8 * kSector);
  EXPECT_EQ(describe(open.recorder.files), "1024+2048:open ");
}

// A stream type's last pattern is not tried inside the stream it found; other
// patterns are, and so is an earlier pattern of the same type.
TEST_F(ScannerTest, StreamsAreNotFoundAgainInsideThemselves) {
  const uint64_t streamSize = 5000000;
  std::vector<uint8_t> image(12000 * kSector, 0);
  std::memcpy(&image[0], "STRM", 4);
  for (uint64_t s : {100, 9800}) std::memcpy(&image[s * kSector], "STRM", 4);
  std::memcpy(&image[200 * kSector], "EARL", 4);
  place(image, 300 * kSector, tmodFile(900, "jpg"));
  script().onAnalyze = [&](dt::Reader& window, cbr::FoundFile& file) {
    char magic[4];
    if (!window.read(0, magic, 4)) return false;
    file.setSize(std::string(magic, 4) == "EARL" ? 1024 : streamSize);
    file.setType("mp3");
    return true;
  };
  const std::string patterns = "Type: mp3\nPattern: EARL\nAnalyze File Module: script\n" + tmodRecord("tmod") +
                               "Type: mp3\nPattern: STRM\nAnalyze File Module: script\n";
  EXPECT_EQ(describe(scan(image, patterns)), "0+5000000:mp3 102400+1024:mp3 153600+900:jpg 5017600+5000000:mp3 ");

  // The early pattern's stream suppresses nothing.
  std::memcpy(&image[0], "EARL", 4);
  std::memcpy(&image[1 * kSector], "EARL", 4);
  EXPECT_EQ(describe(scan(image, patterns)),
            "0+1024:mp3 512+1024:mp3 51200+5000000:mp3 102400+1024:mp3 153600+900:jpg ");
}

// A hostile stream size neither wraps the tracker's end round to a small number
// (the pattern would find the stream again at the next sector) nor switches the
// pattern off for the rest of the source: it is passed over only as far as the
// window that was looked at.
TEST_F(ScannerTest, AStreamTrackerEndsWithinTheWindow) {
  std::vector<uint8_t> image(64 * kSector, 0);
  for (uint64_t s : {1, 2, 9, 10}) std::memcpy(&image[s * kSector], "STRM", 4);
  script().onAnalyze = [](dt::Reader&, cbr::FoundFile& file) {
    file.setSize(UINT64_MAX - 100);
    file.setType("mts");
    return true;
  };
  const std::string patterns = "Type: mts\nPattern: STRM\nAnalyze File Module: script\nMax Size: 4096\n";
  EXPECT_EQ(describe(scan(image, patterns)), "512+9223372036854775295:mts 4608+9223372036854771199:mts ");
}

TEST_F(ScannerTest, TheModulesTypeWins) {
  std::vector<uint8_t> image = noise(6, 1);
  place(image, 1 * kSector, tmodFile(100, "cr2"));
  EXPECT_EQ(describe(scan(image, tmodRecord("tiff"))), "512+100:cr2 ");
}

TEST_F(ScannerTest, AWindowOutsideTheSourceIsLoggedAndTheNextPatternTried) {
  const std::vector<uint8_t> image(4 * kSector, 0);
  std::vector<uint8_t> beyond(kSector, 0);
  std::memcpy(beyond.data(), "OPEN", 4);
  fixtures::MemoryReader source(image);
  cbr::Scanner scanner(source, &modules_);
  Recorder recorder;
  script().onAnalyze = [](dt::Reader&, cbr::FoundFile& file) {
    file.setSize(1);
    file.setType("x");
    return true;
  };
  scanner.init(patternsFile("Type: s\nAnalyze File Module: script\nMax Size: 77\nType: open\nPattern: OPEN\n"),
               &recorder);
  LogCapture log;
  scanner.scanSector(4 * kSector, beyond.data(), kSector);
  scanner.finish(5 * kSector);
  EXPECT_EQ(log.text(), "Scanner(67): 2048 77\n");
  EXPECT_EQ(describe(recorder.files), "2048+512:open ");
}

// A hostile size past the window is kept, but never beyond what an end can be formed
// from, so no reader of the record adds offset and size into a wrap.
TEST_F(ScannerTest, AHugeSizeLeavesRoomForTheEnd) {
  std::vector<uint8_t> image = noise(4, 3);
  std::memcpy(&image[2 * kSector], "HUGE", 4);
  fixtures::MemoryReader source(image);
  cbr::Scanner scanner(source, &modules_);
  Recorder recorder;
  script().onAnalyze = [](dt::Reader&, cbr::FoundFile& file) {
    file.setSize(UINT64_MAX);
    file.setType("x");
    return true;
  };
  scanner.init(patternsFile("Type: s\nPattern: HUGE\nAnalyze File Module: script\n"), &recorder);
  for (uint64_t s = 0; s < 4; ++s) scanner.scanSector(s * kSector, &image[s * kSector], uint32_t((4 - s) * kSector));
  scanner.finish(4 * kSector);
  ASSERT_EQ(recorder.files.size(), 1u);
  EXPECT_EQ(recorder.files[0].offset(), 2 * kSector);
  EXPECT_EQ(recorder.files[0].size(), uint64_t(INT64_MAX) - 2 * kSector);
}

// A module that probes past its window on every sector leaves one line in the log
// for the whole range, not one per sector.
TEST_F(ScannerTest, RejectedReadsWriteNoLineEach) {
  std::vector<uint8_t> image(3000 * kSector, 0);
  for (uint64_t s = 0; s < 3000; ++s) {
    std::memcpy(&image[s * kSector], "TMOD", 4);
    writeLittleEndian64(&image[s * kSector], 4, 1 << 20);  // ends past the window
  }
  LogCapture log;
  EXPECT_TRUE(scan(image, tmodRecord("tmod", 65536)).empty());
  EXPECT_EQ(tmod().analyses, 3000);
  EXPECT_EQ(log.text(), "Scanner(91): 3000 reads outside their windows\n");
}

TEST_F(ScannerTest, ABrokenPatternsFileLeavesTheScannerAsItWas) {
  ImageScanner open(*this, openImage(8, {1}), "Type: open\nPattern: OPEN\n");
  open.scan(0, 3);
  EXPECT_THROW(open.scanner.init(patternsFile("Type: open\nMax Size: 0\n"), nullptr), std::runtime_error);
  EXPECT_EQ(open.scanner.patterns().size(), 1u);
  open.scanner.finish(4 * kSector);
  EXPECT_EQ(describe(open.recorder.files), "512+1536:open ");
}

// A cancel inside a module passes out, leaves the sector unscanned for a resumed
// scan and the pending file open for finish; nothing runs afterwards on its own.
TEST_F(ScannerTest, ACancelPassesOutAndLeavesTheSectorToResumeAt) {
  std::vector<uint8_t> image = openImage(8, {1});
  std::memcpy(&image[3 * kSector], "CANC", 4);
  int analyses = 0;
  script().onAnalyze = [&](dt::Reader&, cbr::FoundFile&) -> bool {
    ++analyses;
    throw InterruptedException();
  };
  std::vector<cbr::FoundFile> reported;
  {
    ImageScanner cancelled(*this, image,
                           "Type: open\nPattern: OPEN\nType: c\nPattern: CANC\nAnalyze File Module: script\n");
    EXPECT_EQ(cancelled.scanner.scannedEnd(), 0u);
    EXPECT_THROW(cancelled.scan(0, 8), InterruptedException);
    EXPECT_EQ(cancelled.scanner.scannedEnd(), 3 * kSector);
    EXPECT_TRUE(cancelled.recorder.files.empty());
    cancelled.scanner.finish(8 * kSector);
    reported = cancelled.recorder.files;
  }
  EXPECT_EQ(analyses, 1);
  EXPECT_EQ(describe(reported), "512+3584:open ");
}

TEST_F(ScannerTest, WithoutAReceiverFilesAreMeasuredButNotReported) {
  std::vector<uint8_t> image(6 * kSector, 0);
  place(image, 1 * kSector, tmodFile(100, "a"));
  fixtures::MemoryReader source(image);
  cbr::Scanner scanner(source, &modules_);
  scanner.init(patternsFile(tmodRecord("tmod")), nullptr);
  feedSectors(scanner, image, 0, 6);
  EXPECT_EQ(tmod().analyses, 1);
}

// The scanner as the algorithm reads: every pattern tried on every sector in file
// order, with no dispatch table.
class PlainLoopScanner {
 public:
  PlainLoopScanner(dt::Reader& source, const std::vector<cbr::Pattern>& patterns)
      : window_(source), patterns_(patterns) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      for (size_t s = 0; s < 4; ++s) {
        if (patterns[i].type() == kStreams[s]) trackers_[s].first = int32_t(i);
      }
    }
  }

  void scanSector(uint64_t offset, const uint8_t* data, uint32_t available) {
    for (uint32_t i = 0; i < patterns_.size(); ++i) {
      std::pair<int32_t, uint64_t>* tracker = nullptr;
      for (auto& t : trackers_) {
        if (t.first == int32_t(i)) tracker = &t;
      }
      if (tracker && offset < tracker->second) continue;
      const cbr::Pattern& pattern = patterns_[i];
      if (!pattern.matches(data, available)) continue;
      if (!pattern.analyzeModule()) {
        close(offset);
        pending_ = i;
        pendingOffset_ = offset;
        return;
      }
      if (!window_.setWindow(offset, pattern.maxSize())) continue;
      cbr::FoundFile file;
      if (!pattern.analyzeModule()->analyze(window_, file)) continue;
      if (tracker) tracker->second = offset + std::min(file.size(), window_.size());
      close(offset);
      file.setOffset(offset);
      files.push_back(file);
      return;
    }
  }

  void finish(uint64_t end) { close(end); }

  std::vector<cbr::FoundFile> files;

 private:
  void close(uint64_t end) {
    if (pending_ < 0) return;
    const cbr::Pattern& pattern = patterns_[size_t(pending_)];
    files.push_back(found(pendingOffset_, std::min(end - pendingOffset_, pattern.maxSize()), pattern.type()));
    pending_ = -1;
  }

  static constexpr const char* kStreams[4] = {"mp3", "mpeg", "mts", "mxf"};
  cbr::ScanWindow window_;
  const std::vector<cbr::Pattern>& patterns_;
  std::pair<int32_t, uint64_t> trackers_[4] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};
  int pending_ = -1;
  uint64_t pendingOffset_ = 0;
};

// Many patterns at several offsets, with and without modules, some of them streams,
// over an image that holds their signatures often: the scanner with its dispatch
// tables reports exactly what the plain loop reports.
TEST_F(ScannerTest, FastDispatchFindsWhatThePlainLoopFinds) {
  std::mt19937 random(99);
  const char letters[] = "ab";
  std::string patterns;
  for (int i = 0; i < 150; ++i) {
    const int offset = int(random() % 4) * 100;
    std::string signature;
    for (uint32_t n = 0, length = 1 + random() % 3; n < length; ++n) signature += letters[random() % 2];
    const char* types[] = {"mp3", "mts", "plain", "other"};
    patterns += "Type: " + std::string(types[random() % 4]) + "\nPattern: " + signature +
                "\nPattern Offset: " + std::to_string(offset) + "\n";
    if (random() % 3 == 0) patterns += "Scan File Module: script\n";
    if (random() % 2 == 0) patterns += "Analyze File Module: script\n";
    patterns += "Max Size: " + std::to_string(1 + random() % 20000) + "\n";
  }
  script().onScan = [](const uint8_t* data, uint32_t) { return data[7] % 3 != 0; };
  script().onAnalyze = [](dt::Reader& window, cbr::FoundFile& file) {
    uint8_t probe[2];
    if (!window.read(1, probe, 2) || probe[0] % 4 == 0) return false;
    file.setSize(probe[1] * 97u);
    file.setType("m" + std::to_string(probe[0] % 5));
    return true;
  };
  std::vector<uint8_t> image(3000 * kSector);
  for (uint8_t& b : image) b = random() % 4 == 0 ? uint8_t(random()) : uint8_t(letters[random() % 2]);

  fixtures::MemoryReader source(image);
  cbr::Scanner scanner(source, &modules_);
  Recorder recorder;
  scanner.init(patternsFile(patterns), &recorder);
  feedSectors(scanner, image, 0, 3000);
  PlainLoopScanner plain(source, scanner.patterns());
  feedSectors(plain, image, 0, 3000);
  EXPECT_GT(recorder.files.size(), 1000u);
  ASSERT_EQ(recorder.files.size(), plain.files.size());
  for (size_t i = 0; i < plain.files.size(); ++i) ASSERT_EQ(recorder.files[i], plain.files[i]) << i;
}

}  // namespace
