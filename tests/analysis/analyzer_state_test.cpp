// What the analyzer leaves in the scan state when things go wrong: a cancelled or
// failed analysis leaves the earlier one whole, new scan results drop what was worked
// out from the old ones, a hostile boot sector cannot send the quick scan anywhere
// outside the source, and sectors beyond 2^32 are refused, never wrapped.
#include "analysis/analyzer.h"

#include "analysis/quick_scan.h"
#include "scan/disk_layout.h"
#include "support/scoped_resource_folder.h"
#include "filesystems/fat_fixtures.h"
#include "tree/fat_tree_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t k2To32 = uint64_t(1) << 32;

// Answers nothing and hands out progress windows that stop the work at the n-th
// check, with a Cancel or with an error.
class StoppingUi : public FrTreeInterface {
 public:
  unsigned message(bool, const std::string&, bool, const char*) override { return 0; }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string&) override {
    return std::unique_ptr<InterfaceCallback>(new Progress(*this));
  }

  int checks = 0;
  int stopAt = 0;  // 0: never
  bool withError = false;

 private:
  class Progress : public InterfaceCallback {
   public:
    explicit Progress(StoppingUi& ui) : ui_(ui) {}
    void check() override {
      if (++ui_.checks != ui_.stopAt) return;
      if (ui_.withError) throw std::runtime_error("broken");
      throw InterruptedException();
    }

   private:
    StoppingUi& ui_;
  };
};

class CancelAtFirstCheck : public InterfaceCallback {
 public:
  void check() override { throw InterruptedException(); }
};

// Everything the analysis holds, as text.
std::string analysisText(ScanState& state) {
  std::ostringstream out;
  printFSCollection(out, state.fileSystems(), state.driver());
  out << "\n--\n";
  printDLayout(out, state.layout());
  for (const SectorChange& change : state.sectorChanges()) {
    out << change.lba << ' ' << change.title << ' ' << std::string(change.newSector, change.newSector + kSector)
        << '\n';
  }
  return out.str();
}

// A FAT16 volume at sector 63 of a disk whose partition table is gone: the layout
// rebuilds the table, so the analysis holds candidates, a layout and a repair.
class AnalysisAtomicityTest : public testing::Test {
 protected:
  void SetUp() override {
    const fat_tree_fixtures::VolumeShape shape{"ATOMIC", 16, 63, 40000, 4};
    ASSERT_TRUE(fat_tree_fixtures::makeVolume(dir_, shape, image_, false));
    analyzer_.state().setDriver(fat_tree_fixtures::openDriver(image_));
    const uint64_t sectors = analyzer_.state().driver()->sectorCount();
    ASSERT_EQ(analyzer_.scan(0, sectors, nullptr), sectors);
    analyzer_.analyzeDrive();
    checks_ = ui_.checks;
    ASSERT_GT(checks_, 1);
    ASSERT_FALSE(analyzer_.state().sectorChanges().empty());
    before_ = analysisText(analyzer_.state());
    chosen_ = nthSelectedFileSystem(analyzer_.state().layout(), 0);
    ASSERT_NE(chosen_, nullptr);
    analyzer_.state().setSelectedFileSystem(chosen_);
  }

  void expectUnchanged() {
    EXPECT_EQ(analysisText(analyzer_.state()), before_);
    EXPECT_EQ(analyzer_.state().selectedFileSystem(), chosen_);
  }

  TempDir dir_{"quarvik-atomic"};
  std::string image_;
  StoppingUi ui_;
  Analyzer analyzer_{&ui_};
  int checks_ = 0;
  std::string before_;
  const FSCandidate* chosen_ = nullptr;
};

TEST_F(AnalysisAtomicityTest, CancelOrErrorAtAnyCheckLeavesTheEarlierAnalysisWhole) {
  for (bool withError : {false, true}) {
    for (int stopAt = 1; stopAt <= checks_; ++stopAt) {
      SCOPED_TRACE(std::string(withError ? "error" : "cancel") + " at check " + std::to_string(stopAt));
      ui_.checks = 0;
      ui_.stopAt = stopAt;
      ui_.withError = withError;
      if (withError) {
        EXPECT_THROW(analyzer_.analyzeDrive(), std::runtime_error);
      } else {
        analyzer_.analyzeDrive();
      }
      expectUnchanged();
    }
  }
}

TEST_F(AnalysisAtomicityTest, AnalysingAgainGivesTheSameRepairsAndClearsTheChoice) {
  analyzer_.analyzeDrive();
  EXPECT_EQ(analysisText(analyzer_.state()), before_);
  EXPECT_EQ(analyzer_.state().selectedFileSystem(), nullptr);
}

TEST_F(AnalysisAtomicityTest, NewScanResultsDropTheAnalysisAndABrokenPatternsFileKeepsIt) {
  analyzer_.state().setSaved(true);  // as after a save
  {
    TempDir broken("quarvik-broken-patterns");
    std::ofstream(broken.file("cbr.files")) << "Type: tst\nAnalyze File Module: nope\n";
    ScopedResourceFolder resources(broken.path());
    EXPECT_THROW(analyzer_.scan(0, 100, nullptr), std::runtime_error);
  }
  expectUnchanged();
  EXPECT_TRUE(analyzer_.state().saved());

  // Even a scan cancelled at once cuts the results back from its start.
  CancelAtFirstCheck cancel;
  EXPECT_EQ(analyzer_.scan(0, 100, &cancel), 0u);
  EXPECT_FALSE(analyzer_.state().saved());
  EXPECT_TRUE(analyzer_.state().fileSystems().empty());
  EXPECT_TRUE(analyzer_.state().layout().empty());
  EXPECT_TRUE(analyzer_.state().sectorChanges().empty());
  EXPECT_EQ(analyzer_.state().selectedFileSystem(), nullptr);
}

TEST_F(AnalysisAtomicityTest, QuickScanDropsTheAnalysis) {
  bool isFat = false;
  FAT_FS_PARAMS fat;
  NTFS_FS_PARAMS ntfs;
  ASSERT_TRUE(analyzer_.checkStartSector(63, isFat, fat, ntfs));
  // The caller can see that the scan found something that a quick scan would erase.
  EXPECT_TRUE(analyzer_.hasScanDataFrom(63));
  EXPECT_FALSE(analyzer_.hasScanDataFrom(analyzer_.state().driver()->sectorCount()));
  analyzer_.quickScan(63, isFat, fat, ntfs, nullptr);
  EXPECT_TRUE(analyzer_.state().layout().empty());
  EXPECT_EQ(analyzer_.state().selectedFileSystem(), nullptr);
  // The boot sector at 63 was read again.
  EXPECT_EQ(analyzer_.state().results().bootSectors.count(63), 1u);
}

// A directory run of sectors 100 to 109: a scan from 109 would shorten it, one from
// 110 leaves it whole.
TEST(ScanDataFromTest, ARunCountsUpToItsLastSector) {
  Analyzer analyzer(nullptr);
  ScanEvidence run;
  run.directoryRun.sectors = 10;
  analyzer.state().results().directoryRuns.emplace(100, run);
  EXPECT_TRUE(analyzer.hasScanDataFrom(0));
  EXPECT_TRUE(analyzer.hasScanDataFrom(100));
  EXPECT_TRUE(analyzer.hasScanDataFrom(109));
  EXPECT_FALSE(analyzer.hasScanDataFrom(110));
}

// ---- Hostile boot sectors for the quick scan ----

FAT_FS_PARAMS fat16(uint32_t fatLba, uint32_t rootLba, uint32_t dataLba) {
  FAT_FS_PARAMS p;
  p.startingLba = 0;
  p.totalSectors = 9000;
  p.sectorsPerCluster = 4;
  p.fatLba = fatLba;
  p.fatMirrLba = fatLba + 20;
  p.sectorsPerFat = 20;
  p.rootDirectoryEntries = 512;
  p.rootDirectoryLba = rootLba;
  p.dataClusterLba = dataLba;
  return p;
}

FAT_FS_PARAMS fat32(uint32_t rootCluster, uint32_t sectorsPerCluster, uint32_t dataLba) {
  FAT_FS_PARAMS p = fat16(32, 0, dataLba);
  p.rootDirectoryEntries = 0;
  p.rootDirectoryCluster = rootCluster;
  p.sectorsPerCluster = sectorsPerCluster;
  return p;
}

NTFS_FS_PARAMS ntfsParams(uint64_t start, uint64_t total, uint64_t mftLcn, uint64_t mirrLcn, uint64_t perRecord) {
  NTFS_FS_PARAMS p;
  p.startingLba = start;
  p.totalSectors = total;
  p.sectorsPerCluster = 8;
  p.mftLcn = mftLcn;
  p.mftMirrLcn = mirrLcn;
  p.sectorsPerFileRecord = perRecord;
  return p;
}

struct QuickCase {
  const char* what;
  uint64_t lba;
  bool isFat;
  FAT_FS_PARAMS fat;
  NTFS_FS_PARAMS ntfs;
  uint64_t sourceSectors;
  std::vector<SectorRun> expected;
};

const uint64_t kMax = UINT64_MAX;
const uint64_t kBig = k2To32 + 1000;

const QuickCase kQuickCases[] = {
    {"fixed root directory", 0, true, fat16(1, 41, 73), {}, 10000, {{0, 1}, {1, 1}, {21, 1}, {41, 32}}},
    {"root directory that wraps", 0, true, fat16(1, 500, 100), {}, 10000, {{0, 1}, {1, 1}, {21, 1}}},
    {"root directory of a million sectors", 0, true, fat16(1, 100, 1000100), {}, 10000000,
     {{0, 1}, {1, 1}, {21, 1}, {100, kMaxQuickScanRead}}},
    {"root directory past the end", 0, true, fat16(1, 9990, 10100), {}, 10000, {{0, 1}, {1, 1}, {21, 1}, {9990, 10}}},
    {"FATs past the end", 0, true, fat16(20000, 20040, 20072), {}, 10000, {{0, 1}}},
    {"FAT32 root cluster 2", 0, true, fat32(2, 8, 1000), {}, 10000, {{0, 1}, {6, 1}, {32, 1}, {52, 1}, {1000, 8}}},
    {"FAT32 root cluster below the data area", 0, true, fat32(1, 8, 1000), {}, 10000,
     {{0, 1}, {6, 1}, {32, 1}, {52, 1}}},
    {"FAT32 root cluster far beyond", 0, true, fat32(0xFFFFFFFF, 128, 1000), {}, kBig, {{0, 1}, {6, 1}, {32, 1}, {52, 1}}},
    {"NTFS", 0, false, {}, ntfsParams(0, 9999, 4, 100, 2), 10000, {{0, 1}, {0, 1}, {9999, 1}, {32, 14}, {800, 8}}},
    {"NTFS backup at the source's end", 0, false, {}, ntfsParams(0, 10000, 4, 100, 2), 10000,
     {{0, 1}, {0, 1}, {32, 14}, {800, 8}}},
    {"NTFS total that wraps", 0, false, {}, ntfsParams(5, kMax - 2, 4, 100, 2), 10000,
     {{0, 1}, {5, 1}, {37, 14}, {805, 8}}},
    {"NTFS MFT cluster that wraps", 0, false, {}, ntfsParams(0, 9999, kMax / 2, 100, 2), 10000,
     {{0, 1}, {0, 1}, {9999, 1}, {800, 8}}},
    {"NTFS record size that wraps", 0, false, {}, ntfsParams(0, 9999, 4, 100, kMax / 5), 10000,
     {{0, 1}, {0, 1}, {9999, 1}, {800, kMaxQuickScanRead}}},
    {"NTFS beyond 2^32 on a larger source", 0, false, {}, ntfsParams(0, k2To32 + 7, k2To32 / 8 + 1, 100, 2), kBig,
     {{0, 1}, {0, 1}, {800, 8}}},
};

TEST(QuickScanReadsTest, HostileParametersStayInsideTheScannableSectors) {
  for (const QuickCase& c : kQuickCases) {
    SCOPED_TRACE(c.what);
    const uint64_t scannable = std::min(c.sourceSectors, k2To32);
    const std::vector<SectorRun> reads = quickScanReads(c.lba, c.isFat, c.fat, c.ntfs, c.sourceSectors, scannable);
    EXPECT_EQ(reads, c.expected);
    for (const SectorRun& run : reads) {
      EXPECT_GT(run.count, 0u);
      EXPECT_LE(run.count, kMaxQuickScanRead);
      EXPECT_LT(run.first, scannable);
      EXPECT_LE(run.count, scannable - run.first);
    }
  }
}

// ---- Sectors beyond 2^32 ----

// A source of 2^32 + 1000 zero sectors but for one FAT boot sector at sector 5. Every
// read is noted.
class HugeSource : public dt::Reader {
 public:
  explicit HugeSource(const std::vector<uint8_t>& bootSector) : boot_(bootSector) { setSize(kBig * kSector); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    highest = std::max(highest, (offset + length) / kSector);
    lowest = std::min(lowest, offset / kSector);
    ++reads;
    std::memset(buffer, 0, length);
    for (const uint64_t lba : bootSectors) {
      const uint64_t bootAt = lba * kSector;
      if (offset <= bootAt && bootAt + kSector <= offset + length) {
        std::memcpy(static_cast<uint8_t*>(buffer) + (bootAt - offset), boot_.data(), kSector);
      }
    }
    return true;
  }
  std::vector<uint64_t> bootSectors{5};
  uint64_t reads = 0;
  uint64_t highest = 0;
  uint64_t lowest = UINT64_MAX;

 private:
  std::vector<uint8_t> boot_;
};

class BeyondFourGigaSectorsTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string floppy = dir_.file("floppy.img");
    ASSERT_TRUE(disk_fixtures::makeFloppy(floppy, "BOOT"));
    const std::vector<uint8_t> boot = fat_tree_fixtures::readImage(floppy, 0, kSector);
    ASSERT_EQ(boot.size(), kSector);
    source_ = new HugeSource(boot);
    analyzer_.state().setDriver(new Driver(CountedPointer<dt::Reader>(source_), kSector));
    // Something found earlier that a refused scan must leave alone.
    analyzer_.state().results().bootSectors[100].bootParams = BootParams();
    cbr::FoundFile file;
    file.setOffset(200 * kSector);
    analyzer_.state().foundFiles().push_back(file);
  }

  void expectUntouched() {
    EXPECT_EQ(analyzer_.state().results().bootSectors.size(), 1u);
    EXPECT_EQ(analyzer_.state().foundFiles().size(), 1u);
    EXPECT_EQ(source_->reads, 0u);
  }

  TempDir dir_{"quarvik-huge"};
  HugeSource* source_ = nullptr;  // owned by the driver
  Analyzer analyzer_{nullptr};
};

TEST_F(BeyondFourGigaSectorsTest, StartSectorTestAndScansRefuseWhatWouldWrap) {
  bool isFat = false;
  FAT_FS_PARAMS fat;
  NTFS_FS_PARAMS ntfs;
  // Sector 2^32 + 5 would read as sector 5, which holds a boot sector.
  EXPECT_FALSE(analyzer_.checkStartSector(k2To32 + 5, isFat, fat, ntfs));
  EXPECT_FALSE(analyzer_.hasScanDataFrom(k2To32 + 5));
  ASSERT_TRUE(analyzer_.checkStartSector(5, isFat, fat, ntfs));
  EXPECT_TRUE(isFat);
  source_->reads = 0;

  analyzer_.quickScan(k2To32 + 5, isFat, fat, ntfs, nullptr);
  expectUntouched();
  EXPECT_EQ(analyzer_.scan(k2To32 + 5, 10, nullptr), 0u);
  expectUntouched();
}

// Sector 2^32 itself is the first one a scan result cannot name, boot sector or not.
TEST_F(BeyondFourGigaSectorsTest, ABootSectorAtSector2To32IsRefused) {
  source_->bootSectors.push_back(k2To32);
  source_->reads = 0;
  bool isFat = false;
  FAT_FS_PARAMS fat;
  NTFS_FS_PARAMS ntfs;
  EXPECT_FALSE(analyzer_.checkStartSector(k2To32, isFat, fat, ntfs));
  EXPECT_EQ(source_->reads, 0u);
  analyzer_.quickScan(k2To32, true, fat, ntfs, nullptr);
  EXPECT_EQ(analyzer_.scan(k2To32, 10, nullptr), 0u);
  expectUntouched();
}

TEST_F(BeyondFourGigaSectorsTest, DeepScanStopsAtSector2To32) {
  EXPECT_EQ(analyzer_.scan(k2To32 - 8, 100, nullptr), 8u);
  EXPECT_EQ(source_->highest, k2To32);
  EXPECT_EQ(source_->lowest, k2To32 - 8);
  // What lay before the start stays.
  EXPECT_EQ(analyzer_.state().results().bootSectors.size(), 1u);
  EXPECT_EQ(analyzer_.state().foundFiles().size(), 1u);
}

TEST(EmptySourceTest, AnalysisLaysOutNothing) {
  fat_fixtures::MemorySource source(std::vector<uint8_t>(100));
  Analyzer analyzer(nullptr);
  analyzer.state().setDriver(source.driver);
  EXPECT_EQ(analyzer.scan(0, 10, nullptr), 0u);
  analyzer.analyzeDrive();
  EXPECT_TRUE(analyzer.state().layout().empty());
  EXPECT_TRUE(analyzer.state().sectorChanges().empty());
  EXPECT_EQ(source.reader->reads, 0u);
  // Only the tree of the (no) files found by content is left to build.
  EXPECT_TRUE(analyzer.buildMap());
  EXPECT_NE(analyzer.state().map().get(), nullptr);
}

}  // namespace
