// Saved scans on the road through the analyzer: a scan saved and loaded again gives
// the same candidates, the same trees and the same recovered files; a load that
// fails for any reason leaves the scan, the analysis, the choice and the tree as
// they were.
#include "analysis/saved_scan.h"

#include "analysis/analyzer.h"
#include "analysis/headless_recovery.h"
#include "analysis/scan_image.h"
#include "foundation/compressed_file.h"
#include "foundation/console_interface.h"
#include "foundation/file_system.h"
#include "scan/source_attributes.h"
#include "scan_image_bytes.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tool_images.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tool_images::ImageKind;
using tool_images::q;

// The scan part of a state as the format writes it: equal images, equal scans.
std::string scanImageOf(const ScanState& state) {
  std::string image;
  EXPECT_TRUE(writeScanImage(state.record().description(), state.record().scannedFrom(), state.record().scannedCount(),
                             state.results(), state.foundFiles(), image));
  return image;
}

std::string candidatesOf(ScanState& state) {
  std::ostringstream text;
  printFSCollection(text, state.layout(), state.driver());
  return text.str();
}

class SavedScanRoundTripTest : public testing::TestWithParam<ImageKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tool_images::makeImage(dir_, GetParam(), image_));
    // A picture after the volume, where only the content scanner finds it.
    runChecked("cd " + q(dir_.path()) + " && convert rose: rose.jpg && truncate -s %512 " + q(image_) +
               " && cat rose.jpg >> " + q(image_));
  }

  TempDir dir_{"quarvik-saved-scan"};
  std::string image_;
};

TEST_P(SavedScanRoundTripTest, LoadedScanGivesTheSameCandidatesTreesAndFiles) {
  const HeadlessOptions options;
  std::string error;
  Analyzer scanned(nullptr);
  scanned.state().setDriver(openImageSource(image_));
  HeadlessSummary scannedSummary;
  ASSERT_TRUE(scanHeadless(scanned, options, scannedSummary, error)) << error;
  ASSERT_FALSE(scanned.state().foundFiles().empty());
  EXPECT_FALSE(scanned.state().saved());
  const std::string file = dir_.file("Scan.bin");
  ASSERT_TRUE(saveScan(file, scanned.state(), nullptr));
  EXPECT_TRUE(scanned.state().saved());

  Analyzer loaded(nullptr);
  loaded.state().setDriver(openImageSource(image_));
  initialiseScanRecord(loaded.state());
  ASSERT_TRUE(loadScan(file, loaded.state(), nullptr));
  EXPECT_TRUE(loaded.state().saved());
  EXPECT_EQ(scanImageOf(loaded.state()), scanImageOf(scanned.state()));

  HeadlessSummary a, b;
  ASSERT_TRUE(recoverScanned(scanned, dir_.file("from-scan"), options, a, error)) << error;
  ASSERT_TRUE(recoverScanned(loaded, dir_.file("from-file"), options, b, error)) << error;
  EXPECT_EQ(candidatesOf(loaded.state()), candidatesOf(scanned.state()));
  EXPECT_EQ(b.candidates, a.candidates);
  EXPECT_EQ(b.volumes, a.volumes);
  EXPECT_GE(a.volumes, 1u);
  EXPECT_EQ(b.taggedFiles, a.taggedFiles);
  // The recovered files and the reports, byte for byte.
  const std::map<std::string, std::string> recovered = tool_images::digestsBelow(dir_.file("from-scan"));
  EXPECT_EQ(tool_images::digestsBelow(dir_.file("from-file")), recovered);
  EXPECT_GE(recovered.size(), 5u);
  bool picture = false;
  for (const auto& entry : recovered) picture = picture || entry.first.compare(0, 6, "found/") == 0;
  EXPECT_TRUE(picture);
}

const ImageKind kRoundTripKinds[] = {tool_images::imageKinds()[2], tool_images::imageKinds()[3]};

std::string kindName(const testing::TestParamInfo<ImageKind>& kind) { return kind.param.name; }

INSTANTIATE_TEST_SUITE_P(Images, SavedScanRoundTripTest, testing::ValuesIn(kRoundTripKinds), kindName);

// A state with everything in it: a deep scan, the analysis, a chosen candidate and
// its tree. A failed load must leave all of it.
class SavedScanLoadFailureTest : public testing::Test {
 protected:
  struct Snapshot {
    std::string scan;
    std::string candidates;
    size_t fileSystems;
    const FSCandidate* selected;
    tree::Map* map;
    bool saved;
    bool operator==(const Snapshot& other) const {
      return scan == other.scan && candidates == other.candidates && fileSystems == other.fileSystems &&
             selected == other.selected && map == other.map && saved == other.saved;
    }
  };

  void SetUp() override {
    ASSERT_TRUE(tool_images::makeImage(dir_, tool_images::imageKinds()[1], image_));
    analyzer_.state().setDriver(openImageSource(image_));
    HeadlessSummary summary;
    std::string error;
    ASSERT_TRUE(scanHeadless(analyzer_, HeadlessOptions(), summary, error)) << error;
    analyzer_.analyzeDrive();
    ScanState& state = analyzer_.state();
    state.setSelectedFileSystem(nthSelectedFileSystem(state.layout(), 0));
    ASSERT_NE(state.selectedFileSystem(), nullptr);
    ASSERT_TRUE(analyzer_.buildMap());
    ASSERT_NE(state.map().get(), nullptr);
  }

  Snapshot snapshot() {
    ScanState& state = analyzer_.state();
    return {scanImageOf(state),         candidatesOf(state), state.fileSystems().size(),
            state.selectedFileSystem(), state.map().get(),   state.saved()};
  }

  // A container holding the image.
  std::string containerOf(const std::string& image, const char* name) {
    const std::string file = dir_.file(name);
    EXPECT_TRUE(writeCompressedFile(file.c_str(), image.data(), uint32_t(image.size())));
    return file;
  }

  TempDir dir_{"quarvik-saved-scan-load"};
  std::string image_;
  Analyzer analyzer_{nullptr};
};

TEST_F(SavedScanLoadFailureTest, AFailedLoadLeavesTheScanTheAnalysisAndTheTree) {
  using namespace scan_image_bytes;
  const std::string description = analyzer_.state().record().description();
  ImageParts good;
  good.description = description;
  good.addFound(512, 100, "");
  good.addFound(1024, 100, "");
  const std::string goodImage = good.build();
  ImageParts hostile = good;
  hostile.add(kDirectoryRuns, 0xFFFFFFF0u, directoryRun(0x11));
  ImageParts newer = good;
  newer.version = 5;
  ImageParts other = good;
  other.description = "another disk";

  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir_.file("huge.bin");
  runChecked("truncate -s " + std::to_string(kMaxSavedScanFileBytes + 1) + " " + q(huge));
  const std::string garbage = dir_.file("garbage.bin");
  runChecked("head -c 5000 /dev/urandom > " + q(garbage));

  // Every count of the image stated as 0xFFFFFFFF over the entries of the good one.
  ImageParts counted = good;
  for (uint32_t& count : counted.counts) count = 0xFFFFFFFFu;
  counted.foundCount = 0xFFFFFFFFu;
  // A container whose stream is cut short, the chaining of its bytes made again.
  const std::string cut = dir_.file("cut-container.bin");
  {
    std::string bytes;
    ASSERT_TRUE(readWholeFile(containerOf(goodImage, "whole.bin").c_str(), bytes));
    chainXorBackward(&bytes[0], uint32_t(bytes.size()));
    bytes.resize(bytes.size() - 6);
    chainXorForward(&bytes[0], uint32_t(bytes.size()));
    ASSERT_TRUE(writeWholeFile(cut.c_str(), bytes.data(), bytes.size()));
  }

  struct Case {
    const char* what;
    std::string path;
    bool answerNo;    // the question about another source is answered No
    const char* why;  // the reason shown after "Cannot Load Scan"; null: the question only
  };
  const char* const damagedImage = "The file is damaged or is no saved scan of this version of the program.";
  const Case cases[] = {
      {"missing file", dir_.file("missing.bin"), false, "No such file or directory"},
      {"folder", dir_.path(), false, "It is not a regular file."},
      {"FIFO", fifo, false, "It is not a regular file."},
      {"device", "/dev/zero", false, "It is not a regular file."},
      {"file above the cap", huge, false, "The file is too large."},
      {"no container", garbage, false, "The file is damaged."},
      {"container cut short", cut, false, "The file is damaged: its data end early."},
      {"image cut inside the found files", containerOf(goodImage.substr(0, goodImage.size() - 5), "cut.bin"), false,
       damagedImage},
      {"image cut inside the evidence", containerOf(goodImage.substr(0, 30), "cut-early.bin"), false, damagedImage},
      {"counts of 0xFFFFFFFF", containerOf(counted.build(), "counted.bin"), false, damagedImage},
      {"version 5", containerOf(newer.build(), "newer.bin"), false, damagedImage},
      {"run past sector 2^32", containerOf(hostile.build(), "hostile.bin"), false, damagedImage},
      {"another source, answered No", containerOf(other.build(), "other.bin"), true, nullptr},
  };
  const Snapshot before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    ConsoleInterface ui(out);
    if (c.answerNo) ui.addAnswer(false);
    EXPECT_FALSE(loadScan(c.path, analyzer_.state(), &ui));
    EXPECT_TRUE(snapshot() == before);
    if (c.why) {
      EXPECT_EQ(ui.shown(), std::vector<std::string>{std::string("Cannot Load Scan\n") + c.why});
    } else {
      EXPECT_EQ(ui.shown().size(), 1u);  // the question only
    }
  }
  // Without a user nobody can accept another source's scan.
  EXPECT_FALSE(loadScan(containerOf(other.build(), "other.bin"), analyzer_.state(), nullptr));
  EXPECT_TRUE(snapshot() == before);

  // The same file loads once the user accepts it, and replaces the scan as a whole.
  std::ostringstream out;
  ConsoleInterface ui(out);
  ui.addAnswer(true);
  ASSERT_TRUE(loadScan(containerOf(other.build(), "other.bin"), analyzer_.state(), &ui));
  ASSERT_EQ(ui.shown().size(), 1u);
  EXPECT_NE(ui.shown()[0].find("another disk"), std::string::npos);
  ScanState& state = analyzer_.state();
  EXPECT_EQ(state.record().description(), "another disk");
  EXPECT_EQ(state.foundFiles().size(), 2u);
  EXPECT_TRUE(state.results().bootSectors.empty());
  EXPECT_TRUE(state.layout().empty());
  EXPECT_EQ(state.selectedFileSystem(), nullptr);
}

TEST_F(SavedScanLoadFailureTest, AFailedSaveSaysSoAndASaveNeverReplacesAnExistingFile) {
  std::ostringstream out;
  ConsoleInterface ui(out);
  analyzer_.state().setSaved(false);
  EXPECT_FALSE(saveScan(dir_.file("no/such/folder/Scan.bin"), analyzer_.state(), &ui));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ui.shown(), std::vector<std::string>{"Cannot Save Scan"});
  EXPECT_FALSE(analyzer_.state().saved());

  // The file that has the name may be the very image being recovered.
  const std::string file = dir_.file("Scan.bin");
  runChecked("head -c 100000 /dev/urandom > " + q(file));
  const std::string digest = md5sumOf(file);
  std::string saved;
  ASSERT_TRUE(saveScan(file, analyzer_.state(), &ui, &saved));
  EXPECT_TRUE(analyzer_.state().saved());
  EXPECT_EQ(saved, dir_.file("Scan-1.bin"));
  EXPECT_EQ(md5sumOf(file), digest);
  std::string image;
  ASSERT_TRUE(readCompressedFile(saved.c_str(), image));
  EXPECT_EQ(image, scanImageOf(analyzer_.state()));
}

// A saved scan of a few megabytes whose container states 4 GiB of data: as many
// compressed bytes could in principle give that much, so only the stream itself can
// tell it is damaged. The load must find out as the data arrive, without reserving
// what the header states, and say why it refused. Outside AddressSanitizer (which
// needs address space of its own) the load runs in a child limited to 1 GiB more
// address space than it had.
TEST(SavedScanStatedLengths, AContainerStating4GiBIsRefusedWithoutReservingIt) {
  using namespace scan_image_bytes;
  TempDir dir("quarvik-saved-scan-lengths");
  ImageParts parts;
  parts.addFound(512, 100, "");
  // Bytes after the last found file are ignored; random ones do not compress.
  std::string image = parts.build();
  std::mt19937 random(20261218);
  while (image.size() < (uint64_t(9) << 19)) image += char(random());
  const std::string file = dir.file("Scan.bin");
  ASSERT_TRUE(writeCompressedFile(file.c_str(), image.data(), uint32_t(image.size())));
  std::string bytes;
  ASSERT_TRUE(readWholeFile(file.c_str(), bytes));
  ASSERT_GT((bytes.size() - 8) * 1032 + 1024, uint64_t(UINT32_MAX)) << "the stated length looks possible";
  chainXorBackward(&bytes[0], uint32_t(bytes.size()));
  for (size_t i = 0; i < 8; ++i) bytes[i] = char(0xFF);
  chainXorForward(&bytes[0], uint32_t(bytes.size()));
  ASSERT_TRUE(writeWholeFile(file.c_str(), bytes.data(), bytes.size()));

  const std::vector<std::string> refusal = {
      "Cannot Load Scan\nThe file is damaged: it holds less data than it states."};
  auto load = [&] {
    ScanState state;
    std::ostringstream out;
    ConsoleInterface ui(out);
    return !loadScan(file, state, &ui) && ui.shown() == refusal && state.foundFiles().empty();
  };
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(load());
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    const struct rlimit cap = {limit, limit};
    _exit(pages > 0 && setrlimit(RLIMIT_AS, &cap) == 0 && load() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused for another reason, or crashed";
#endif
}

}  // namespace
