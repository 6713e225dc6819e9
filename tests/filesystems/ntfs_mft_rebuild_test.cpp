// The $MFT runlist rebuild: hand-made volumes whose FILE records lie where each case
// puts them, and real volumes made by mkntfs and ntfs-3g, damaged and scanned, whose
// rebuilt runlist must equal the one sleuthkit reads from the undamaged volume.
#include "fat_fixtures.h"

#include "devices/reader_file.h"
#include "devices/sector_stream.h"
#include "filesystems/ntfs/mft_rebuild.h"
#include "filesystems/ntfs/ntfs_drive.h"
#include "filesystems/ntfs/ntfs_text_views.h"
#include "scan/sector_scanner.h"
#include "foundation/byte_order.h"
#include "scan/ntfs_record.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fat_fixtures::MemorySource;

constexpr uint64_t kSector = 512;
// Serves two ways: a Block with it gets records that store no number, and the locator answers with
// it when an extent tells nothing.
constexpr uint64_t kUnknown = ~uint64_t(0);

// Runlists are compared as text, so a failed expectation prints both of them in readable form.
std::string describe(const Runlist& runlist) {
  std::ostringstream text;
  ntfs::writeRunlist(text, runlist);
  return text.str();
}

RunlistExtent plain(uint64_t lcn, uint64_t clusters) { return RunlistExtent{lcn, clusters, clusters}; }
// A hole counts clusters of the file but none on disk; its lcn of 0 is a filler, not a place.
RunlistExtent sparse(uint64_t clusters) { return RunlistExtent{0, clusters, 0}; }

// Writes an empty FILE record of spr sectors at lba; number all ones writes the older
// header that does not store the record's own number.
void writeRecord(std::vector<uint8_t>& bytes, uint64_t lba, uint64_t spr, uint64_t number) {
  // The offsets below are relative to the record, while lba counts from the start of the image,
  // not of the volume.
  uint8_t* r = bytes.data() + lba * kSector;
  std::memset(r, 0, spr * kSector);
  std::memcpy(r, "FILE", 4);
  // The record's number sits at bytes 44 to 47. The newer header starts the update sequence array
  // after it, at 48; the older one starts it at 42, so the array of a 2-sector record (3 words)
  // takes up those bytes.
  const uint16_t usaOffset = number == kUnknown ? 42 : 48;
  writeLittleEndian16(r, 4, usaOffset);
  // One word for the sequence number plus one saved word per sector, so 3 for a record of 2
  // sectors.
  writeLittleEndian16(r, 6, uint16_t(spr + 1));
  writeLittleEndian16(r, 20, 56);  // first attribute
  writeLittleEndian16(r, 22, 1);   // in use
  writeLittleEndian32(r, 24, 64);  // used
  writeLittleEndian32(r, 28, uint32_t(spr * kSector));
  if (number != kUnknown) writeLittleEndian32(r, 44, uint32_t(number));
  writeLittleEndian16(r, usaOffset, 1);  // update sequence number
  // The last two bytes of every sector must repeat the sequence number, here at 510 and 1022, or
  // the record looks torn. The saved words stay zero from the memset.
  for (uint64_t s = 0; s < spr; ++s) writeLittleEndian16(r, uint32_t(s * kSector + kSector - 2), 1);
  // The end mark stands right where the first attribute would begin, which makes the attribute
  // list empty.
  writeLittleEndian32(r, 56, kNtfsEndOfAttributes);
}

// A volume at LBA 16 of 64 clusters of 8 sectors, with records of 2 sectors.
constexpr uint64_t kStart = 16;
// One cluster holds 8 / 2 = 4 records. A block of 16 records therefore fills 4 clusters, and
// record n belongs in cluster n / 4 of the MFT.
constexpr uint64_t kSpc = 8;
constexpr uint64_t kSpr = 2;
constexpr uint64_t kClusters = 64;

// count consecutive records from firstNumber (all ones: records without a number),
// the first one sectorShift sectors into cluster.
struct Block {
  uint64_t cluster;
  uint64_t firstNumber;
  uint32_t count;
  uint64_t sectorShift = 0;
  // Differs from kSpr only where a case wants records of a size the volume does not use.
  uint16_t spr = kSpr;
};

// One hand-made volume. An LCN of 0 stands for a location the boot sector no longer gives; the
// Loads flags are what the loader returns and the Stored runlists what it hands out.
struct Case {
  const char* name;
  uint64_t mftLcn;
  uint64_t mirrLcn;
  bool mftLoads;
  Runlist mftStored;
  bool mirrLoads;
  Runlist mirrStored;
  std::vector<Block> blocks;
  Runlist expected;
};

// An image with its scan result written by hand, so no scanner runs. The 64 sectors behind the
// volume let a block cross its end: 8 records at cluster 63 take up sectors 520 to 535, while the
// volume ends before sector 528.
struct Volume {
  explicit Volume(const std::vector<Block>& blocks)
      : source(std::vector<uint8_t>((kStart + kClusters * kSpc + 64) * kSector)) {
    for (const Block& b : blocks) {
      const uint64_t lba = kStart + b.cluster * kSpc + b.sectorShift;
      for (uint32_t i = 0; i < b.count; ++i) {
        const uint64_t lbaOfRecord = lba + i * b.spr;
        // Only records that fit into the image are written; the run below still claims the full
        // count.
        if ((lbaOfRecord + b.spr) * kSector > source.bytes.size()) break;
        // The unknown number must not be counted up: adding 1 to all ones wraps to 0 and would
        // number the second record.
        writeRecord(source.bytes, lbaOfRecord, b.spr, b.firstNumber == kUnknown ? kUnknown : b.firstNumber + i);
      }
      // The run carries only record size and count, keyed by the LBA of its first record. The
      // record numbers exist only in the bytes on disk.
      ScanEvidence run;
      run.recordRun.sectorsPerRecord = b.spr;
      run.recordRun.count = b.count;
      runs.emplace(uint32_t(lba), run);
    }
  }
  MemorySource source;
  ScanEvidenceMap runs;
};

NTFS_FS_PARAMS paramsOf(uint64_t mftLcn, uint64_t mirrLcn) {
  NTFS_FS_PARAMS params;
  params.startingLba = kStart;
  params.totalSectors = kClusters * kSpc;
  params.sectorsPerCluster = kSpc;
  params.sectorsPerFileRecord = kSpr;
  params.mftLcn = mftLcn;
  params.mftMirrLcn = mirrLcn;
  return params;
}

TEST(NtfsMftRebuildTest, HandMadeVolumes) {
  // Gaps follow from record numbers. With blocks {4, 0, 8} and {30, 24, 8} the first fills MFT
  // clusters 0 and 1, and record 24 belongs in cluster 24 / 4 = 6, so a hole of 4 clusters lies
  // between them.
  const std::vector<Case> cases = {
      {"contiguous MFT, stored runlist covers the found run", 4, 40, true, {plain(4, 4)}, true, {plain(4, 4)},
       {{4, 0, 16}, {40, 0, 4}}, {plain(4, 4)}},
      {"boot sector lost: found runs alone, fragments in MFT order", 0, 0, false, {}, false, {},
       {{4, 0, 16}, {20, 16, 16}}, {plain(4, 4), plain(20, 4)}},
      {"fragments placed by their record numbers, not their disk order", 0, 0, false, {}, false, {},
       {{4, 16, 16}, {20, 0, 16}}, {plain(20, 4), plain(4, 4)}},
      {"records not found become a hole", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {30, 24, 8}}, {plain(4, 2), sparse(4), plain(30, 2)}},
      {"$MFTMirr records are no MFT records", 4, 40, false, {plain(4, 1)}, false, {plain(40, 1)},
       {{4, 0, 16}, {40, kUnknown, 4}}, {plain(4, 4)}},
      {"$MFTMirr records with the boot sector lost", 0, 0, false, {}, false, {},
       {{4, 0, 16}, {40, 0, 4}}, {plain(4, 4)}},
      {"a second copy of the same records is dropped", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {30, 0, 8}}, {plain(4, 2)}},
      {"a record number past the volume makes no gap", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {30, 1000000, 8}}, {plain(4, 2), plain(30, 2)}},
      {"a run past the volume end is cut there", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {63, 32, 8}}, {plain(4, 2), sparse(6), plain(63, 1)}},
      {"a failed $MFT bootstrap places nothing", 4, 0, false, {plain(4, 1)}, false, {},
       {{20, 0, 16}}, {plain(20, 4)}},
      {"a run straddling the stored runlist adds its tail", 4, 0, true, {plain(4, 2)}, false, {},
       {{4, 0, 16}}, {plain(4, 2), plain(6, 2)}},
      {"the longer mirror runlist wins", 4, 40, true, {plain(4, 2)}, true, {plain(4, 2), plain(20, 1)},
       {}, {plain(4, 2), plain(20, 1)}},
      {"records without numbers follow what is placed", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {30, kUnknown, 8}}, {plain(4, 2), plain(30, 2)}},
      {"runs off a record boundary or of another record size are ignored", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {20, 8, 4, 1}, {30, 8, 4, 0, 8}}, {plain(4, 2)}},
      {"of two copies of the same records the longer is kept", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {30, 0, 16}}, {plain(30, 4)}},
      {"a run whose first record is numbered below what is placed is dropped", 0, 0, false, {}, false, {},
       {{4, 0, 8}, {30, 4, 8}}, {plain(4, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume volume(c.blocks);
    Drive drive(volume.source.driver, nullptr);
    std::vector<bool> asked;
    const ntfs::MftRunlistLoader loader = [&](bool mirror, Runlist& out) {
      asked.push_back(mirror);
      // The runlist is handed out even when the load is reported as failed, which shows that the
      // result of a failed load is not used.
      out = mirror ? c.mirrStored : c.mftStored;
      return mirror ? c.mirrLoads : c.mftLoads;
    };
    // Starts with a stale extent that no case expects, so the build has to discard what the caller
    // passed in.
    Runlist out{plain(99, 1)};
    LogCapture log;
    ntfs::buildMftRunlist(out, drive, paramsOf(c.mftLcn, c.mirrLcn), volume.runs, loader);
    EXPECT_EQ(describe(out), describe(c.expected));
    // The $MFT is asked before the mirror, and each only if its LCN is not 0. A successful first
    // load does not spare the second, since the longer runlist wins.
    std::vector<bool> expectedAsks;
    if (c.mftLcn != 0) expectedAsks.push_back(false);
    if (c.mirrLcn != 0) expectedAsks.push_back(true);
    EXPECT_EQ(asked, expectedAsks);
  }
}

TEST(NtfsMftRebuildTest, RefusesZeroSizes) {
  Volume volume({{4, 0, 16}});
  Drive drive(volume.source.driver, nullptr);
  // Declared outside the loop, so a loader call in either round fails the test.
  bool asked = false;
  const ntfs::MftRunlistLoader loader = [&](bool, Runlist& out) {
    asked = true;
    out = {plain(4, 4)};
    return true;
  };
  for (const bool zeroRecord : {true, false}) {
    // Fresh parameters each round, so exactly one of the two sizes is zero.
    NTFS_FS_PARAMS params = paramsOf(4, 40);
    (zeroRecord ? params.sectorsPerFileRecord : params.sectorsPerCluster) = 0;
    // Filled with the very runlist the loader would give; only a real clearing leaves it empty.
    Runlist out{plain(4, 4)};
    LogCapture log;
    ntfs::buildMftRunlist(out, drive, params, volume.runs, loader);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(asked);
    EXPECT_NE(log.text().find("MftRunlist(120)"), std::string::npos);
  }
}

// Cancels at the first poll, as a progress window does after Cancel.
class CancelAtOnce : public InterfaceCallback {
 public:
  void check() override { throw InterruptedException(); }
};

// The loader supplies clusters 4 and 5, and the block at cluster 30 would add two more. The
// exception must reach the caller with the stored part already in out and the found part not yet
// added.
TEST(NtfsMftRebuildTest, ACancelKeepsWhatWasBuilt) {
  Volume volume({{4, 0, 8}, {30, 8, 8}});
  Drive drive(volume.source.driver, nullptr);
  CancelAtOnce cancel;
  // Must be set before the build, which polls through the drive.
  drive.setCallback(&cancel);
  const ntfs::MftRunlistLoader loader = [](bool, Runlist& out) {
    out = {plain(4, 2)};
    return true;
  };
  Runlist out;
  LogCapture log;
  EXPECT_THROW(ntfs::buildMftRunlist(out, drive, paramsOf(4, 0), volume.runs, loader), InterruptedException);
  EXPECT_EQ(describe(out), describe({plain(4, 2)}));
}

TEST(NtfsMftRebuildTest, LocatorTellsTheFirstRecordOfAnExtent) {
  struct LocatorCase {
    const char* name;
    std::vector<Block> blocks;
    RunlistExtent extent;
    uint64_t expected;
  };
  // The number of a later record is reduced by its place in the extent. With sectorShift 2 the
  // only record is the second one, so number 41 gives 41 - 1 = 40 and number 1 gives 0, while
  // number 0 would go below zero and counts as unknown.
  const std::vector<LocatorCase> cases = {
      {"first record numbered", {{4, 40, 8}}, plain(4, 2), 40},
      {"first record damaged, the second tells", {{4, 41, 1, 2}}, plain(4, 1), 40},
      {"no record stores a number", {{4, kUnknown, 8}}, plain(4, 2), kUnknown},
      {"a number below its place tells nothing", {{4, 0, 1, 2}}, plain(4, 1), kUnknown},
      {"the second record numbered 1 makes the first record 0", {{4, 1, 1, 2}}, plain(4, 1), 0},
      {"nothing there", {}, plain(4, 2), kUnknown},
      {"extent beyond the source", {}, plain(uint64_t(1) << 40, 2), kUnknown},
  };
  for (const LocatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Volume volume(c.blocks);
    Drive drive(volume.source.driver, nullptr);
    MftExtentLocator locator(drive, paramsOf(0, 0));
    LogCapture log;
    EXPECT_EQ(locator.mftIndexOf(c.extent), c.expected);
  }
}

TEST(NtfsMftRebuildTest, AddFoundExtentKeepsOnlyUncoveredParts) {
  struct AddCase {
    const char* name;
    RunlistExtent extent;
    Runlist range;
    Runlist expected;
  };
  // Overlap is judged by disk clusters. In "covers two" the extent spans 0 to 29 and the range
  // holds 5 to 9 and 20 to 24, which leaves 0 to 4, 10 to 19 and 25 to 29. The sparse case starts
  // at cluster 0, the filler lcn of a hole, so comparing lcn alone would see an overlap that is
  // not there.
  const std::vector<AddCase> cases = {
      {"disjoint", plain(10, 5), {plain(0, 5), plain(20, 5)}, {plain(10, 5)}},
      {"inside", plain(11, 2), {plain(10, 5)}, {}},
      {"equal", plain(10, 5), {plain(10, 5)}, {}},
      {"straddles the end", plain(12, 6), {plain(10, 5)}, {plain(15, 3)}},
      {"straddles the start", plain(8, 4), {plain(10, 5)}, {plain(8, 2)}},
      {"covers a stored extent", plain(8, 10), {plain(10, 5)}, {plain(8, 2), plain(15, 3)}},
      {"covers two", plain(0, 30), {plain(5, 5), plain(20, 5)}, {plain(0, 5), plain(10, 10), plain(25, 5)}},
      {"sparse extents cover nothing", plain(0, 5), {sparse(10)}, {plain(0, 5)}},
      {"touching is no overlap", plain(15, 5), {plain(10, 5)}, {plain(15, 5)}},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An entry already in the list must survive in front: new parts are appended, nothing is
    // replaced.
    Runlist found{plain(100, 1)};
    ntfs::addFoundExtent(found, c.extent, c.range.data(), c.range.data() + c.range.size());
    Runlist expected{plain(100, 1)};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(describe(found), describe(expected));
  }
}

// ---- Real volumes ----

// Scans the whole image as a quick scan does: the sector stream feeds the scanner.
class ScannerListener : public Reader::Listener {
 public:
  // Sectors are read straight into the scanner's buffer, so one read is limited to the scanner's
  // block size.
  explicit ScannerListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  // The data already lies in the scanner's buffer by now; only its position and length are passed
  // on.
  void onData(uint64_t lba, uint64_t count) override { scanner_.collect(uint32_t(lba), uint32_t(count)); }

 private:
  // Not owned: the scanner has to outlive the listener.
  ScScanner& scanner_;
};

CountedPointer<Driver> openImage(const std::string& path) {
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  // A function that returns a value cannot use ASSERT, so a failed open is recorded and the driver
  // is returned all the same.
  EXPECT_TRUE(file->open(path)) << path;
  return CountedPointer<Driver>(new Driver(reader, kSector));
}

void scanImage(CountedPointer<Driver> driver, ScanResults& results) {
  ScScanner scanner(&results, 256, uint32_t(kSector), 0, 15);
  ScannerListener listener(scanner);
  Reader stream(driver.get(), &listener, nullptr, "");
  stream.read(0, driver->sectorCount());
}

// The runs of the $DATA of $MFT as `istat -r` lists them.
Runlist istatMftRunlist(const std::string& image) {
  const std::string text = commandOutput("istat -r " + shellQuote(image) + " 0");
  Runlist runlist;
  const size_t data = text.find("Type: $DATA (128-");
  // An empty result makes SetUp fail, as it demands at least two runs.
  if (data == std::string::npos) return runlist;
  // Searching from data + 1 skips the "Type:" that begins the $DATA entry itself. Cutting at the
  // next one keeps runs of other attributes out.
  const size_t next = text.find("Type:", data + 1);
  const std::string part = text.substr(data, next == std::string::npos ? std::string::npos : next - data);
  const std::regex run("Starting address: ([0-9]+), length: ([0-9]+)");
  for (std::sregex_iterator it(part.begin(), part.end(), run), end; it != end; ++it)
    runlist.push_back(plain(std::stoull((*it)[1]), std::stoull((*it)[2])));
  return runlist;
}

// Physically adjacent plain extents as one: how the tools list a runlist.
Runlist merged(const Runlist& runlist) {
  Runlist out;
  for (const RunlistExtent& e : runlist) {
    // For example plain(4, 2) and plain(6, 2) become plain(4, 4). Holes are never joined, as their
    // lcn says nothing about adjacency.
    if (!out.empty() && out.back().isPlain() && e.isPlain() && out.back().lcn + out.back().clusters == e.lcn) {
      // Both counts grow together, or the joined extent would no longer be plain.
      out.back().clusters += e.clusters;
      out.back().clustersOnDisk += e.clustersOnDisk;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

// The first `clusters` clusters of the runlist. istat lists the runs only as far as
// the $MFT's data size; the allocation may reach a little further.
Runlist cutTo(const Runlist& runlist, uint64_t clusters) {
  Runlist out;
  // Taken by value because the last extent may be shortened: {plain(4, 2), plain(20, 4)} cut to 3
  // clusters gives {plain(4, 2), plain(20, 1)}.
  for (RunlistExtent e : runlist) {
    if (clusters == 0) break;
    if (e.clusters > clusters) e.clusters = e.clustersOnDisk = clusters;
    clusters -= e.clusters;
    out.push_back(e);
  }
  return out;
}

// One mkntfs volume whose $MFT grew in two places: the disk is nearly filled, every
// other small file is deleted, and many new files make the MFT grow into the holes.
class NtfsMftRebuildRealTest : public ::testing::Test {
 protected:
  // Runs once for all tests, which then damage copies and leave this image alone.
  static void SetUpTestSuite() {
    dir_ = new TempDir("quarvik-mft");
    image_ = dir_->path() + "/ntfs.img";
    const std::string mount = dir_->path() + "/mnt";
    using disk_fixtures::q;
    // The small files take two clusters each, so deleting every other one frees scattered pairs.
    // Each of the 400 new files needs a FILE record. The unmount comes last so that the image is
    // complete when it is read.
    built_ = disk_fixtures::runTools(
        "truncate -s 16M " + q(image_) + "\nmkntfs -F -Q -s 512 -c 4096 " + q(image_) + " >/dev/null\nmkdir " +
        q(mount) + "\nntfs-3g " + q(image_) + " " + q(mount) + "\ncd " + q(mount) +
        "\nfor i in $(seq 1 40); do head -c 8192 /dev/urandom > s$i; done"
        "\nhead -c 13400000 /dev/urandom > big"
        "\nfor i in $(seq 1 2 40); do rm s$i; done"
        "\nfor i in $(seq 1 400); do echo $i > f$i; done"
        "\ncd /\nfusermount -u " + q(mount));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A copy of the volume with damage done by the commands ($IMG names the copy), the
  // rebuilt runlist of the copy, and the log of the rebuild.
  Runlist rebuildDamaged(const std::string& damage, bool zeroMftLcn, bool zeroMirrLcn, std::string& log) {
    // Every call uses the same name; the cp below overwrites the damage of an earlier call.
    const std::string copy = dir_->path() + "/damaged.img";
    EXPECT_TRUE(disk_fixtures::runTools("IMG=" + disk_fixtures::q(copy) + "\ncp " + disk_fixtures::q(image_) +
                                        " \"$IMG\"\n" + damage));
    const CountedPointer<Driver> driver = openImage(copy);
    NTFS_FS_PARAMS params;
    // The geometry comes from the boot sector saved before the damage, so it is known even when
    // the copy has lost its own. The two flags then drop the locations, and callers must set them
    // to match their damage.
    EXPECT_TRUE(ntfsFsParamsFromBootSector(0, original_.data(), params));
    if (zeroMftLcn) params.mftLcn = 0;
    if (zeroMirrLcn) params.mftMirrLcn = 0;
    ScanResults results;
    // The scan has to be finished first: the drive takes its unreadable sectors and the rebuild
    // its record runs.
    scanImage(driver, results);
    NTFSDrive drive(driver, params, &results.unreadable);
    Runlist out;
    // Created after the scan, so the log holds only what the rebuild reports.
    LogCapture capture;
    // No loader is passed here, so stored runlists have to come from the damaged copy itself.
    ntfs::buildMftRunlist(out, drive, results.recordRuns);
    log = capture.text();
    // Extra clusters at the end are allowed and cut off below; a shorter runlist is a failure.
    EXPECT_GE(ntfs::runlistClusterCount(out), ntfs::runlistClusterCount(expected_));
    return merged(cutTo(out, ntfs::runlistClusterCount(expected_)));
  }

  void SetUp() override {
    ASSERT_TRUE(built_);
    expected_ = istatMftRunlist(image_);
    // With a single run the tests would not show that fragments are found and put in order.
    ASSERT_GE(expected_.size(), 2u) << "the $MFT did not fragment";
    original_.assign(kSector, 0);
    CountedPointer<Driver> driver = openImage(image_);
    ASSERT_TRUE(driver->read(0, 1, original_.data()));
  }

  // A pointer, so that the directory is made and removed with the suite and not with the program.
  static TempDir* dir_;
  static std::string image_;
  static bool built_;
  Runlist expected_;
  std::vector<uint8_t> original_;
};

TempDir* NtfsMftRebuildRealTest::dir_ = nullptr;
std::string NtfsMftRebuildRealTest::image_;
// Stays false unless the tools succeed, and SetUp then stops every test.
bool NtfsMftRebuildRealTest::built_ = false;

TEST_F(NtfsMftRebuildRealTest, UndamagedVolumeGivesTheStoredRunlist) {
  std::string log;
  // "true" is the shell command that does nothing, so the copy stays as it was.
  EXPECT_EQ(describe(rebuildDamaged("true", false, false, log)), describe(expected_)) << log;
}

TEST_F(NtfsMftRebuildRealTest, ZeroedMftLcnTakesTheMirror) {
  std::string log;
  // Bytes 48 to 55 of the boot sector hold the LCN of the $MFT; the one for $MFTMirr, at 56,
  // stays.
  const Runlist out = rebuildDamaged("printf '\\0\\0\\0\\0\\0\\0\\0\\0' | dd of=\"$IMG\" bs=1 seek=48 conv=notrunc status=none",
                                     true, false, log);
  EXPECT_EQ(describe(out), describe(expected_)) << log;
}

TEST_F(NtfsMftRebuildRealTest, LostBootSectorRebuildsFromFoundRecords) {
  std::string log;
  // With both LCNs zero no stored runlist can be located, which leaves the scanned records as the
  // only source.
  const Runlist out = rebuildDamaged("dd if=/dev/zero of=\"$IMG\" bs=512 count=1 conv=notrunc status=none", true, true, log);
  EXPECT_EQ(describe(out), describe(expected_)) << log;
}

TEST_F(NtfsMftRebuildRealTest, CorruptRecordZeroRebuildsFromFoundRecords) {
  // Record 0 of $MFT and its copy in $MFTMirr lose their first sector.
  const uint64_t mftLba = readLittleEndian64(original_.data(), 48) * 8;
  // The LCN at offset 56 times 8 sectors per cluster (4096 / 512); the volume starts at sector 0,
  // so nothing is added.
  const uint64_t mirrLba = readLittleEndian64(original_.data(), 56) * 8;
  std::string log;
  const Runlist out = rebuildDamaged("for s in " + std::to_string(mftLba) + " " + std::to_string(mirrLba) +
                                         "; do dd if=/dev/zero of=\"$IMG\" bs=512 seek=$s count=1 conv=notrunc "
                                         "status=none; done",
                                     false, false, log);
  EXPECT_EQ(describe(out), describe(expected_)) << log;
  // The right runlist alone would not tell a rebuild from a stored runlist that could still be
  // read, so the message is required too.
  EXPECT_NE(log.find("MftRunlist(143)"), std::string::npos) << log;
}

}  // namespace
