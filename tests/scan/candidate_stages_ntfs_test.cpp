// NTFS volumes found from special FILE records and boot sectors (stage 6), and the
// size range of every candidate (stage 7).
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "scan/candidate_driver.h"
#include "scan/disk_fixtures.h"
#include "scan/fs_candidate.h"
#include "scan/sector_scanner.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in these tests for an LCN, a data size or a sector total that could not be found. Code
// that did arithmetic with it would wrap, so each case that uses it expects the value to be
// refused, not calculated with.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// A source of the given size whose bytes are never read.
class SizedReader : public dt::Reader {
 public:
  // Only the size matters here. Since read() reports failure, a stage under test has to reach its
  // result from the scan results and the source's length alone.
  explicit SizedReader(uint64_t bytes) { setSize(bytes); }
  bool read(uint64_t, void*, uint64_t) override { return false; }
};

// One FILE record as the scan would have reported it. dataLcn and dataSize are what the record
// says about its own data: a cluster number relative to the volume's start, and a length in bytes.
struct Special {
  uint32_t lba;
  uint8_t kind;
  uint64_t dataLcn;
  uint64_t dataSize;
};

// Hand-made scan results on a source of `sectors` sectors.
class NtfsStage : public ::testing::Test {
 protected:
  // Call it before the test first uses driver(), because a later call replaces the Driver and
  // leaves pointers taken earlier dangling.
  void useSource(uint64_t sectors) {
    driver_.reset(new Driver(CountedPointer<dt::Reader>(new SizedReader(sectors * 512)), 512));
  }
  // A test that doesn't choose a size gets 1000000 sectors. The end-of-volume cases in
  // BootHypothesisCasesTable are calculated from this number, so changing it moves their limits.
  Driver* driver() {
    if (!driver_) useSource(1000000);
    return driver_.get();
  }

  // Fills in only the special-record part of the evidence and files it under its sector number.
  // Everything else in ScanEvidence keeps its default, so the record is all the stage can find at
  // that sector.
  void addSpecial(const Special& s) {
    ScanEvidence e;
    e.specialRecord.kind = s.kind;
    e.specialRecord.dataLcn = s.dataLcn;
    e.specialRecord.dataSize = s.dataSize;
    results_.specialRecords.emplace(s.lba, e);
  }
  void addSpecials(const std::vector<Special>& records) {
    for (const Special& s : records) addSpecial(s);
  }

  // Takes the collection by value and returns the changed copy, so a caller's collection stays as
  // it was built. The window is how many sectors past the source's end a volume may still reach;
  // BootHypothesisCasesTable tests both sides of that limit.
  FSCollection runStage(FSCollection collection = FSCollection(), uint32_t window = 64260) {
    CreateFSCollectionParameters params(&results_, driver(), window);
    addNtfsVolumes(collection, params);
    return collection;
  }

  // The parameters and NtfsVolumeContext are given pointers to these results, so they live in the
  // fixture and outlast each run.
  ScanResults results_;
  std::unique_ptr<Driver> driver_;
};

constexpr uint8_t kMft = SpecialFileRecord::kMft;
constexpr uint8_t kMirr = SpecialFileRecord::kMftMirr;
constexpr uint8_t kBitmap = SpecialFileRecord::kBitmap;

// A volume at 2048 with 8 sectors per cluster, $MFT at cluster 4 and $MFTMirr at
// cluster 1000, 1 KiB records: the records in $MFT, and their copies in the mirror.
std::vector<Special> volumeAt2048() {
  // The numbers depend on one another: 2048 + 4 x 8 = 2080 for $MFT and 2048 + 1000 x 8 = 10048
  // for its mirror. Records are 2 sectors apart, so $MFTMirr, record 1, is at 2082 and $Bitmap,
  // record 6, at 2080 + 6 x 2 = 2092. The pair at 10048 and 10050 repeats the first two records
  // with the same LCNs, which is how a mirror is recognised.
  return {{2080, kMft, 4, 65536},
          {2082, kMirr, 1000, 4096},
          {2092, kBitmap, 600, 640},
          {10048, kMft, 4, 65536},
          {10050, kMirr, 1000, 4096}};
}

// Builds a candidate whose only evidence is an NTFS boot sector. Callers that need just the
// parameters, for a backup sector or a direct call, pass 0 as the LBA and take boot.params from
// the result.
FSCandidate ntfsBootCandidate(uint32_t lba, uint64_t totalSectors, uint8_t spc, uint64_t mftCluster,
                              uint64_t mirrCluster, uint8_t sectorsPerRecord = 2) {
  FSCandidate c;
  c.lba = lba;
  c.boot.present = true;
  c.boot.params.kind = BootParams::kNtfs;
  c.boot.params.ntfs.totalSectors = totalSectors;
  c.boot.params.ntfs.sectorsPerCluster = spc;
  c.boot.params.ntfs.MFTCluster = mftCluster;
  c.boot.params.ntfs.MFTMirrCluster = mirrCluster;
  c.boot.params.ntfs.sectorsPerFileRecord = sectorsPerRecord;
  return c;
}

// Keeps the collection's own order, which the tests rely on when they index the result: lower LBAs
// come first.
std::vector<FSCandidate> asVector(const FSCollection& collection) {
  return std::vector<FSCandidate>(collection.begin(), collection.end());
}

}  // namespace

// ---- Stage 6: hypotheses from the records ----

TEST_F(NtfsStage, RecordsAndTheirMirrorCopiesGiveTheVolume) {
  // The distance between the pairs gives the cluster size, 7968 / 996 = 8, and stepping back 4
  // clusters from 2080 gives the start, 2080 - 32 = 2048. The stride of 2 comes from 2082 - 2080,
  // and the bitmap size is the one the $Bitmap record states.
  addSpecials(volumeAt2048());
  const auto found = asVector(runStage());
  ASSERT_EQ(found.size(), 1u);
  const FSCandidate& v = found[0];
  EXPECT_EQ(v.lba, 2048u);
  ASSERT_TRUE(v.ntfsVolume.present);
  EXPECT_EQ(v.ntfsVolume.mftLba, 2080u);
  EXPECT_EQ(v.ntfsVolume.mftMirrLba, 10048u);
  EXPECT_EQ(v.ntfsVolume.sectorsPerCluster, 8u);  // (10048 - 2080) / (1000 - 4)
  EXPECT_EQ(v.ntfsVolume.sectorsPerFileRecord, 2u);
  EXPECT_EQ(v.ntfsVolume.bitmapSize, 640u);
  // The stage started from an empty collection, so the new candidate may carry nothing but the
  // NTFS part.
  EXPECT_FALSE(v.part.present || v.boot.present || v.bootBackup.present || v.fats.present);
}

// Each case spoils the evidence of the volume at 2048 in one way; none may give a
// hypothesis, divide by zero or wrap into a plausible one.
TEST_F(NtfsStage, BrokenOrImplausibleRecordSetsGiveNoHypothesis) {
  // The text in `what` is printed on failure, since all cases share one loop and a line number
  // would not tell them apart.
  struct Case {
    const char* what;
    std::vector<Special> records;
  };
  // Several sets look right unless the arithmetic is checked. With the copy 3 x 996 sectors away
  // the division is exact, but 3 is no power of two. An $MFT at sector 80 and cluster 40 would put
  // the start at 80 - 320, below zero. An LCN of 2^61 times 8 is 2^64, which wraps to 0 and would
  // make 2080 itself look like the start. From 0xFFFFF000, a mirror 7968 sectors on has no 32-bit
  // sector number, and a wrapped one would be 0xF20.
  const std::vector<Case> cases = {
      {"mirror LCN below the MFT LCN",
       {{2080, kMft, 1000, 1}, {2082, kMirr, 4, 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, 1000, 1}, {10050, kMirr, 4, 1}}},
      {"equal LCNs (distance 0 clusters)",
       {{2080, kMft, 4, 1}, {2082, kMirr, 4, 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, 4, 1}, {10050, kMirr, 4, 1}}},
      {"LCN distance 2^32: no 32-bit remainder to divide by",
       {{2080, kMft, 4, 1}, {2082, kMirr, 4 + (uint64_t(1) << 32), 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, 4, 1}, {10050, kMirr, 4 + (uint64_t(1) << 32), 1}}},
      {"no $Bitmap record after the pair",
       {{2080, kMft, 4, 1}, {2082, kMirr, 1000, 1}, {10048, kMft, 4, 1}, {10050, kMirr, 1000, 1}}},
      {"$Bitmap size not found",
       {{2080, kMft, 4, 1}, {2082, kMirr, 1000, 1}, {2092, kBitmap, 600, kAllOnes},
        {10048, kMft, 4, 1}, {10050, kMirr, 1000, 1}}},
      {"$MFT LCN not found",
       {{2080, kMft, kAllOnes, 1}, {2082, kMirr, 1000, 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, kAllOnes, 1}, {10050, kMirr, 1000, 1}}},
      {"$MFTMirr LCN not found",
       {{2080, kMft, 4, 1}, {2082, kMirr, kAllOnes, 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, 4, 1}, {10050, kMirr, kAllOnes, 1}}},
      {"record stride of 3 sectors",
       {{2080, kMft, 4, 1}, {2083, kMirr, 1000, 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, 4, 1}, {10051, kMirr, 1000, 1}}},
      {"record stride of 16 sectors",
       {{2080, kMft, 4, 1}, {2096, kMirr, 1000, 1}, {2110, kBitmap, 600, 640},
        {10048, kMft, 4, 1}, {10064, kMirr, 1000, 1}}},
      {"cluster size of 3 sectors",
       {{2080, kMft, 4, 1}, {2082, kMirr, 1000, 1}, {2092, kBitmap, 600, 640},
        {2080 + 3 * 996, kMft, 4, 1}, {2082 + 3 * 996, kMirr, 1000, 1}}},
      {"cluster size of 256 sectors",
       {{2080, kMft, 4, 1}, {2082, kMirr, 1000, 1}, {2092, kBitmap, 600, 640},
        {2080 + 256 * 996, kMft, 4, 1}, {2082 + 256 * 996, kMirr, 1000, 1}}},
      {"copy of $MFT names another LCN",
       {{2080, kMft, 4, 1}, {2082, kMirr, 1000, 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, 5, 1}, {10050, kMirr, 1000, 1}}},
      {"copy of $MFT not followed by a $MFTMirr copy",
       {{2080, kMft, 4, 1}, {2082, kMirr, 1000, 1}, {2092, kBitmap, 600, 640},
        {10048, kMft, 4, 1}, {10050, kBitmap, 1000, 1}}},
      {"$MFT would start before sector 0",
       {{80, kMft, 40, 1}, {82, kMirr, 1036, 1}, {92, kBitmap, 600, 640},
        {8048, kMft, 40, 1}, {8050, kMirr, 1036, 1}}},
      {"$MFT LCN so large its sector offset wraps 64 bits",
       {{2080, kMft, uint64_t(1) << 61, 1}, {2082, kMirr, (uint64_t(1) << 61) + 996, 1},
        {2092, kBitmap, 600, 640}, {10048, kMft, uint64_t(1) << 61, 1},
        {10050, kMirr, (uint64_t(1) << 61) + 996, 1}}},
      {"mirror copy would lie past sector 2^32 - 1",
       {{0xFFFFF000u, kMft, 4, 1}, {0xFFFFF002u, kMirr, 1000, 1}, {0xFFFFF00Cu, kBitmap, 600, 640}}},
  };
  for (const Case& c : cases) {
    // The fixture's results are shared by the whole loop; records left from the previous case
    // could complete the broken set of this one.
    results_.specialRecords.clear();
    addSpecials(c.records);
    EXPECT_TRUE(runStage().empty()) << c.what;
  }
}

TEST_F(NtfsStage, EveryMatchingMirrorCopyGivesItsOwnHypothesis) {
  // Two copies of the pair with the same LCNs: 8 and 16 sectors per cluster both fit.
  addSpecials(volumeAt2048());
  // Adds a second mirror pair at 2080 + 15936 = 18016, which divides by 996 to give 16. The
  // records can't tell which pair is the true mirror, and each cluster size puts the start
  // somewhere else, so both hypotheses have to survive.
  addSpecials({{2080 + 16 * 996, kMft, 4, 65536}, {2082 + 16 * 996, kMirr, 1000, 4096}});
  const auto found = asVector(runStage());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].lba, 2016u);  // 2080 - 4 x 16
  EXPECT_EQ(found[0].ntfsVolume.sectorsPerCluster, 16u);
  EXPECT_EQ(found[1].lba, 2048u);
  EXPECT_EQ(found[1].ntfsVolume.sectorsPerCluster, 8u);
}

// ---- Stage 6: hypotheses from boot sectors ----

TEST_F(NtfsStage, BootSectorPlacingMftOnAFoundRecordGivesTheVolume) {
  // 8 sectors per cluster, $MFT at cluster 4: the record at 2080; no mirror copies.
  addSpecial({2080, kMft, 4, 65536});
  // The boot sector's claim is checked against the scan: 2048 + 4 x 8 = 2080, where the record was
  // found. Without a second pair, the records alone give no cluster size.
  FSCollection collection;
  collection.insert(ntfsBootCandidate(2048, 40959, 8, 4, 2559));
  const auto found = asVector(runStage(collection));
  ASSERT_EQ(found.size(), 1u);
  const FSCandidate& v = found[0];
  EXPECT_TRUE(v.boot.present);
  ASSERT_TRUE(v.ntfsVolume.present);
  EXPECT_EQ(v.ntfsVolume.mftLba, 2080u);
  // With no mirror record found, this position rests on the boot sector's word alone: 2048 + 20472
  // = 22520.
  EXPECT_EQ(v.ntfsVolume.mftMirrLba, 2048u + 2559 * 8);
  EXPECT_EQ(v.ntfsVolume.sectorsPerCluster, 8u);
  EXPECT_EQ(v.ntfsVolume.sectorsPerFileRecord, 2u);
  // There is no $Bitmap record here either, so the size is worked out from the sector total: 40959
  // sectors need 5120 clusters, and one bit for each makes 640 bytes.
  EXPECT_EQ(v.ntfsVolume.bitmapSize, 640u);  // ceil(ceil(40959 / 8) / 8)
}

TEST_F(NtfsStage, BootHypothesisCasesTable) {
  // volumeLba is compared only when expectVolume is set; the zeros in the refused cases are
  // fillers.
  struct Case {
    const char* what;
    FSCandidate candidate;
    std::vector<Special> records;
    bool expectVolume;
    uint32_t volumeLba;
  };
  // A backup boot sector sits right behind the sectors it counts, so its own LBA minus the total
  // gives the start: 43007 - 40959 = 2048.
  FSCandidate backup;
  backup.lba = 2048;
  backup.bootBackup.present = true;
  backup.bootBackup.lba = 2048 + 40959;
  backup.bootBackup.params = ntfsBootCandidate(0, 40959, 8, 4, 2559).boot.params;
  FSCandidate huge = ntfsBootCandidate(2048, 40959, 8, 4, 2559);
  huge.boot.params.ntfs.totalSectors = kAllOnes;
  // Most refused cases place a $MFT record exactly where careless arithmetic would look, so that
  // only the intended check can refuse them: with 3 sectors per cluster that is 2048 + 4 x 3 =
  // 2060, with 0 it is 2048 itself. The last two cases straddle the limit. Start plus total is the
  // backup sector's position; 1064260 is one too far for a source of 1000000 sectors and a window
  // of 64260, while 1064259 is still allowed.
  const std::vector<Case> cases = {
      {"only the mirror's first record was found", ntfsBootCandidate(2048, 40959, 8, 4, 2559),
       {{2048 + 2559 * 8, kMft, 4, 1}}, true, 2048},
      {"no $MFT record where the sector places it", ntfsBootCandidate(2048, 40959, 8, 4, 2559),
       {{2081, kMft, 4, 1}}, false, 0},
      {"a $MFTMirr record is no $MFT record", ntfsBootCandidate(2048, 40959, 8, 4, 2559),
       {{2080, kMirr, 4, 1}}, false, 0},
      {"backup boot sector at the volume's end", backup, {{2080, kMft, 4, 1}}, true, 2048},
      {"0 sectors per cluster", ntfsBootCandidate(2048, 40959, 0, 4, 2559), {{2048, kMft, 4, 1}}, false, 0},
      {"3 sectors per cluster", ntfsBootCandidate(2048, 40959, 3, 4, 2559), {{2060, kMft, 4, 1}}, false, 0},
      {"record stride of 0", ntfsBootCandidate(2048, 40959, 8, 4, 2559, 0), {{2080, kMft, 4, 1}}, false, 0},
      {"record stride of 3", ntfsBootCandidate(2048, 40959, 8, 4, 2559, 3), {{2080, kMft, 4, 1}}, false, 0},
      {"record stride of 16", ntfsBootCandidate(2048, 40959, 8, 4, 2559, 16), {{2080, kMft, 4, 1}}, false, 0},
      {"total sectors all ones", huge, {{2080, kMft, 4, 1}}, false, 0},
      // 8 x 0x20000004 + 2048 is 2080 only after wrapping at 32 bits.
      {"cluster number that only fits after wrapping", ntfsBootCandidate(2048, 40959, 8, 0x20000004, 0xFFFFFFFF),
       {{2080, kMft, 4, 1}}, false, 0},
      {"volume ends past the size limit", ntfsBootCandidate(2048, 1000000 + 64260 - 2048, 8, 4, 2559),
       {{2080, kMft, 4, 1}}, false, 0},
      {"volume ends on the last sector the window allows",
       ntfsBootCandidate(2048, 1000000 + 64260 - 2048 - 1, 8, 4, 2559), {{2080, kMft, 4, 1}}, true, 2048},
  };
  for (const Case& c : cases) {
    results_.specialRecords.clear();
    addSpecials(c.records);
    FSCollection collection;
    collection.insert(c.candidate);
    const auto found = asVector(runStage(collection));
    // Exactly one candidate is expected either way: a refused hypothesis leaves the boot sector's
    // candidate in place, and an accepted one joins it instead of adding another.
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].ntfsVolume.present, c.expectVolume) << c.what;
    if (c.expectVolume) {
      EXPECT_EQ(found[0].lba, c.volumeLba) << c.what;
    }
  }
}

// 1000 - 1001 would wrap below zero. The record at sector 0 with $MFT at cluster 0 would confirm a
// volume starting at the candidate's own LBA, so the refusal has to come from the backup's
// position and total.
TEST_F(NtfsStage, BackupWhoseTotalExceedsItsOwnLbaIsNotUsed) {
  FSCandidate c;
  c.lba = 0;
  c.bootBackup.present = true;
  c.bootBackup.lba = 1000;
  c.bootBackup.params = ntfsBootCandidate(0, 1001, 8, 0, 50).boot.params;
  addSpecial({0, kMft, 0, 1});
  FSCollection collection;
  collection.insert(c);
  EXPECT_FALSE(asVector(runStage(collection))[0].ntfsVolume.present);
}

// Only the mirror position tells the two sources apart: the boot sector would give 2048 + 77 x 8 =
// 2664. The bitmap size is 640 by either route, as 40959 sectors also work out to 640 bytes.
TEST_F(NtfsStage, VolumeFoundFromRecordsKeepsTheRecordsGeometry) {
  addSpecials(volumeAt2048());
  FSCollection collection;
  // The boot sector disagrees about the mirror; the records' geometry stays.
  collection.insert(ntfsBootCandidate(2048, 40959, 8, 4, 77));
  const auto found = asVector(runStage(collection));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ntfsVolume.mftMirrLba, 10048u);
  EXPECT_EQ(found[0].ntfsVolume.bitmapSize, 640u);
}

// Calls the helpers directly, without the rest of the stage. The context needs its specialRecords
// pointer before either call, because a boot hypothesis is accepted only if a $MFT record confirms
// it.
TEST_F(NtfsStage, AddBootNtfsHypothesisAddsOnlyOnePerLba) {
  addSpecial({2080, kMft, 4, 1});
  NtfsVolumeContext context;
  context.specialRecords = &results_.specialRecords;
  EXPECT_TRUE(isMftRecordAt(context, 2080));
  EXPECT_FALSE(isMftRecordAt(context, 2081));
  const NtfsBootParams boot = ntfsBootCandidate(0, 40959, 8, 4, 2559).boot.params.ntfs;
  addBootNtfsHypothesis(context, 2048, boot);
  // The second boot sector is just as valid, since its $MFT is also at 2080, but it puts the
  // mirror at 2048 + 3 x 8 = 2072. The first hypothesis at an LBA has to win and stay unchanged.
  NtfsBootParams other = boot;
  other.MFTMirrCluster = 3;
  addBootNtfsHypothesis(context, 2048, other);
  ASSERT_EQ(context.hypotheses.size(), 1u);
  EXPECT_EQ(context.hypotheses.begin()->ntfsVolume.mftMirrLba, 2048u + 2559 * 8);
}

// ---- Stage 6: merging ----

TEST_F(NtfsStage, HypothesisJoinsTheBestNtfsCandidateAtItsLba) {
  addSpecials(volumeAt2048());
  // Three candidates share one LBA, so the collection has to hold equal keys, and the indices
  // below count on them staying in insertion order. The boot sector names mirror cluster 999 where
  // the records say 1000; that disagreement must not stop the hypothesis from joining it.
  FSCandidate fatEntry, ntfsEntry, bootOnly;
  fatEntry.lba = ntfsEntry.lba = 2048;
  fatEntry.part.present = ntfsEntry.part.present = true;
  fatEntry.part.type = 0x06;
  ntfsEntry.part.type = 0x17;
  bootOnly = ntfsBootCandidate(2048, 40959, 8, 4, 999);
  FSCollection collection;
  collection.insert(fatEntry);
  collection.insert(ntfsEntry);
  collection.insert(bootOnly);
  const auto found = asVector(runStage(collection));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_FALSE(found[0].ntfsVolume.present);
  EXPECT_FALSE(found[1].ntfsVolume.present);  // the boot sector comes before the entry
  EXPECT_TRUE(found[2].ntfsVolume.present);

  // Without the boot sector the compatible entry takes it.
  FSCollection entries;
  // The same candidates can be inserted again because the first run worked on copies.
  entries.insert(fatEntry);
  entries.insert(ntfsEntry);
  const auto joined = asVector(runStage(entries));
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_FALSE(joined[0].ntfsVolume.present);
  EXPECT_TRUE(joined[1].ntfsVolume.present);
}

// A FAT boot sector contradicts an NTFS volume, so the two must not be merged. Both explanations
// stay at sector 2048, the new one after the existing one and without any boot sector.
TEST_F(NtfsStage, HypothesisWhereOnlyAFatCandidateSitsBecomesItsOwnCandidate) {
  addSpecials(volumeAt2048());
  FSCandidate fat;
  fat.lba = 2048;
  fat.boot.present = true;
  fat.boot.params.kind = BootParams::kFat;
  fat.boot.params.fat.totalSectors = 40960;
  FSCollection collection;
  collection.insert(fat);
  const auto found = asVector(runStage(collection));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].boot.present);
  EXPECT_FALSE(found[0].ntfsVolume.present);
  EXPECT_FALSE(found[1].boot.present);
  EXPECT_TRUE(found[1].ntfsVolume.present);
}

// ---- Stage 7: size ranges ----

namespace {

// min and max are the expected sector counts from the volume's start, not sector numbers on the
// disk.
struct RangeCase {
  const char* what;
  FSCandidate candidate;
  uint32_t min;
  uint32_t max;
};

// The base for the builders below. Each of them takes a candidate by value and returns the changed
// copy, so evidence can be nested: withPart(withFatBoot(at(100), 5000), 6000) carries both sizes.
FSCandidate at(uint32_t lba) {
  FSCandidate c;
  c.lba = lba;
  return c;
}

FSCandidate withPart(FSCandidate c, uint32_t sectors, uint8_t type = 0x07) {
  c.part.present = true;
  c.part.type = type;
  c.part.sectors = sectors;
  return c;
}

FSCandidate withFatBoot(FSCandidate c, uint32_t totalSectors) {
  c.boot.present = true;
  c.boot.params.kind = BootParams::kFat;
  c.boot.params.fat.totalSectors = totalSectors;
  return c;
}

// totalSectors leaves out the backup boot sector, so the size expected from it is one larger:
// 40959 gives 40960.
FSCandidate withNtfsBoot(FSCandidate c, uint64_t totalSectors) {
  c.boot.present = true;
  c.boot.params.kind = BootParams::kNtfs;
  c.boot.params.ntfs.totalSectors = totalSectors;
  c.boot.params.ntfs.sectorsPerCluster = 8;
  return c;
}

// The root directory's sector is counted from the start of the disk, so the distance that bounds
// the size is lba minus the candidate's start: 1300 - 100 = 1200.
FSCandidate withRoot(FSCandidate c, uint32_t lba) {
  c.rootDir.present = true;
  c.rootDir.lba = lba;
  return c;
}

// cluster2Lba is also an absolute sector. Cluster 2 is the first data cluster of a FAT volume, so
// everything before it belongs to the reserved sectors, the FATs and any fixed root directory.
FSCandidate withSubDir(FSCandidate c, uint32_t cluster2Lba, uint32_t spc) {
  c.subDir.present = true;
  c.subDir.cluster2Lba = cluster2Lba;
  c.subDir.sectorsPerCluster = spc;
  c.subDir.count = 2;
  return c;
}

// sectorsPerFat is the length of one FAT, and the expected minimums count two copies: 101 + 2 x 64
// - 100 = 129.
FSCandidate withFats(FSCandidate c, uint32_t kind, uint32_t fatLba, uint32_t sectorsPerFat) {
  c.fats.present = true;
  c.fats.kind = kind;
  c.fats.fatLba = fatLba;
  c.fats.sectorsPerFat = sectorsPerFat;
  return c;
}

// bitmapSize is in bytes with one bit per cluster, so it bounds the cluster count but doesn't fix
// it, because the last bits may be padding.
FSCandidate withBitmap(FSCandidate c, uint64_t bitmapSize, uint32_t spc) {
  c.ntfsVolume.present = true;
  c.ntfsVolume.sectorsPerCluster = spc;
  c.ntfsVolume.sectorsPerFileRecord = 2;
  c.ntfsVolume.bitmapSize = bitmapSize;
  return c;
}

}  // namespace

TEST_F(NtfsStage, SizeRangesOnASmallSource) {
  useSource(100000);
  // From sector 100 of 100000 the rest is 99900 sectors, so an entry of 99901 is refused by one.
  // The FAT16 case allows 16384 - 2 clusters of 4 sectors behind the 100 before cluster 2, 65628
  // in all. A bitmap is padded to 8 bytes, so up to 63 of its bits may be unused, hence 5120 - 63
  // = 5057 clusters at least. For a bitmap of 1 byte that subtraction would go below zero, so the
  // minimum stays 1 and the maximum is 8 x 8 + 1 = 65.
  const std::vector<RangeCase> cases = {
      {"nothing but the start", at(100), 1, 99900},
      {"partition entry inside the source", withPart(at(100), 500), 500, 500},
      {"partition entry past the end is ignored", withPart(at(100), 99901), 1, 99900},
      {"FAT boot size below the root directory is ignored", withRoot(withFatBoot(at(100), 1000), 1300), 1200, 99900},
      {"FAT boot size fitting the root directory", withRoot(withFatBoot(at(100), 5000), 1300), 5000, 5000},
      {"boot size wins over the entry", withPart(withFatBoot(at(100), 5000), 6000), 5000, 5000},
      {"entry used when the boot size does not fit", withPart(withFatBoot(at(100), 200000), 6000), 6000, 6000},
      // 64 sectors per FAT16 FAT: 16384 entries, the last cluster 16383 ends that far in.
      {"subdirectories and FATs", withFats(withSubDir(at(100), 200, 4), kFat16, 101, 64), 129, 100 + 16382 * 4},
      // 12 sectors per FAT12 FAT would hold 4096 entries; no more than 0xFF0 count.
      {"FAT12 cap", withFats(withSubDir(at(100), 120, 1), kFat12, 101, 12), 25, 20 + 0xFF0 - 2},
      {"cluster 2 at the start does not set the minimum", withSubDir(at(100), 100, 4), 1, 99900},
      // 640 bytes: 5120 bits; at least 5057 and at most 5120 clusters of 8, plus the backup.
      {"NTFS bitmap", withBitmap(at(2048), 640, 8), 5057 * 8, 5120 * 8 + 1},
      {"NTFS bitmap and boot sector", withBitmap(withNtfsBoot(at(2048), 40959), 640, 8), 40960, 40960},
      {"NTFS boot size outside the bitmap's range is ignored", withBitmap(withNtfsBoot(at(2048), 30000), 640, 8),
       5057 * 8, 5120 * 8 + 1},
      {"tiny bitmap: no lower bound below zero", withBitmap(at(100), 1, 8), 1, 65},
      {"bitmap size not found is no size", withBitmap(at(100), kAllOnes, 8), 1, 99900},
      {"NTFS total sectors not found is no size", withNtfsBoot(at(100), kAllOnes), 1, 99900},
      {"start beyond the source's end: nothing bounds it", withPart(at(150000), 500), 500, 500},
      {"start beyond the end without a stated size", at(150000), 1, UINT32_MAX},
  };
  for (const RangeCase& c : cases) {
    // computeSizeRange writes its result into the candidate it is given, so it works on a copy of
    // the constant case.
    FSCandidate candidate = c.candidate;
    computeSizeRange(candidate, driver());
    EXPECT_EQ(candidate.minSectors, c.min) << c.what;
    EXPECT_EQ(candidate.maxSectors, c.max) << c.what;
  }
}

TEST_F(NtfsStage, SizeRangesSaturateOnAThreeTerabyteDisk) {
  const uint64_t sectors = 3000000000000ull / 512;  // 5,859,375,000: more than 32 bits hold
  useSource(sectors);
  // The size and the start each fit in 32 bits, but their sum, 5174350472, does not. Whether the
  // volume ends inside the source therefore has to be checked in 64 bits.
  const uint32_t oneTerabyte = 1953125000;
  const uint32_t highStart = 0xC0000000u;  // 1.5 TiB in
  // From 2048 the rest of the disk is 5859372952 sectors, more than the 32-bit result can hold, so
  // it is clipped to UINT32_MAX. From 0xC0000000 it is 2638149528, which fits and has to come out
  // exactly.
  const std::vector<RangeCase> cases = {
      {"1 TB partition near the start", withPart(at(2048), oneTerabyte), oneTerabyte, oneTerabyte},
      {"1 TB partition starting at 1.5 TiB", withPart(at(highStart), oneTerabyte), oneTerabyte, oneTerabyte},
      {"1 TB NTFS boot sector at 1.5 TiB", withNtfsBoot(at(highStart), oneTerabyte - 1), oneTerabyte, oneTerabyte},
      {"no size stated: the rest is clipped, not wrapped", at(2048), 1, UINT32_MAX},
      {"the rest from a start past 2^31", at(highStart), 1, uint32_t(sectors - highStart)},
      // The end of the FATs passes 2^32 - 1; it must not wrap to a small minimum.
      {"FATs reaching past sector 2^32", withFats(at(0xF0000000u), kFat32, 0xFFFFFF00u, 0x200000),
       0x400000 + 0xFFFFF00u, uint32_t(sectors - 0xF0000000u)},
  };
  for (const RangeCase& c : cases) {
    FSCandidate candidate = c.candidate;
    computeSizeRange(candidate, driver());
    EXPECT_EQ(candidate.minSectors, c.min) << c.what;
    EXPECT_EQ(candidate.maxSectors, c.max) << c.what;
  }
}

TEST_F(NtfsStage, ContradictoryEvidenceIsLoggedAndClosesTheRange) {
  useSource(100000);
  // Cluster 2 before the volume's start: the distance counts as endless.
  FSCandidate c = withSubDir(at(5000), 4000, 4);
  LogCapture log;
  computeSizeRange(c, driver());
  // The endless distance shows as 2^64 - 1 in the log and is clipped to 32 bits in the candidate.
  // The maximum, first 100000 - 5000 = 95000, is then raised to the minimum, so that minSectors
  // never ends up above maxSectors.
  EXPECT_EQ(c.minSectors, UINT32_MAX);
  EXPECT_EQ(c.maxSectors, UINT32_MAX);
  // rfind with position 0 tests only how the text begins; whatever the candidate's dump adds after
  // that is left open.
  EXPECT_EQ(log.text().rfind("FSs(1228): min > max: 18446744073709551615/95000\nFSs(1229)Index:0 LBA: 5000\n", 0), 0u)
      << log.text();

  // A minimum above the source's rest.
  FSCandidate r = withRoot(at(99000), 100500);
  LogCapture log2;
  computeSizeRange(r, driver());
  // The root directory needs 100500 - 99000 = 1500 sectors, but only 1000 are left on the source.
  // The minimum wins here too, and the maximum follows it.
  EXPECT_EQ(r.minSectors, 1500u);
  EXPECT_EQ(r.maxSectors, 1500u);
  EXPECT_EQ(log2.text().rfind("FSs(1228): min > max: 1500/1000\nFSs(1229)", 0), 0u) << log2.text();
}

// Checks one candidate with a stated size and one without, where the limit is the rest of the
// source: 10000 - 200 = 9800.
TEST_F(NtfsStage, ComputeSizeRangesCoversEveryCandidate) {
  useSource(10000);
  FSCollection collection;
  collection.insert(withPart(at(100), 500));
  collection.insert(at(200));
  CreateFSCollectionParameters params(&results_, driver(), 64260);
  computeSizeRanges(collection, params);
  const auto all = asVector(collection);
  EXPECT_EQ(all[0].minSectors, 500u);
  EXPECT_EQ(all[1].maxSectors, 9800u);
}

// ---- Real NTFS volumes ----

namespace {

using namespace disk_fixtures;

// What fsstat and istat say about the NTFS volume at startLba of the image.
struct NtfsFacts {
  // Cluster numbers here are relative to the volume, so they need the start LBA and the cluster
  // size before they can be compared with a candidate's sectors.
  uint64_t sectorsPerCluster = 0, mftCluster = 0, mirrCluster = 0, sectors = 0, bitmapBytes = 0;
};

// The start LBA is passed straight to the tools, so this also works on an image whose partition
// tables were wiped.
NtfsFacts ntfsFacts(const std::string& image, uint32_t startLba) {
  const Fsstat fs = readFsstat(image, startLba);
  NtfsFacts f;
  f.sectorsPerCluster = fs.number("Cluster Size") / kSectorSize;
  f.mftCluster = fs.number("First Cluster of MFT");
  f.mirrCluster = fs.number("First Cluster of MFT Mirror");
  f.sectors = fs.fieldRange("Total Sector Range").count();
  f.bitmapBytes = readNtfsData(image, startLba, 6).size;  // $Bitmap
  return f;
}

// The first volume's 40960 sectors end at 43008, exactly where the extended partition begins; the
// second lies inside that partition. The different cluster sizes make sure the geometry is
// measured for each volume and not assumed.
constexpr uint32_t kFirstLba = 2048;    // primary, 4 KiB clusters
constexpr uint32_t kSecondLba = 45056;  // logical, 1 KiB clusters

// A 64 MiB MBR disk with two NTFS volumes; with noTable the MBR and the extended
// table are wiped.
bool makeNtfsDisk(const TempDir& dir, const std::string& image, bool noTable) {
  // The chain stops at the first step that fails, and the order matters: the directory must exist
  // before writeNtfs is given it, and the tables are wiped last, which leaves the volumes
  // themselves intact.
  const std::string files = dir.file("files");
  return makeSparseImage(image, 131072) &&
         writeDosPartitionTable(image, {{kFirstLba, 40960, 0x07}, {43008, 20480, 0x05}, {kSecondLba, 16384, 0x07}}) &&
         runTools("mkdir -p " + q(files) + " && echo hello > " + q(files + "/hello.txt")) &&
         writeNtfs(image, kFirstLba, 40960, 4096, "FIRST", files) &&
         writeNtfs(image, kSecondLba, 16384, 1024, "SECOND", files) &&
         (!noTable || (zeroSectors(image, 0) && zeroSectors(image, 43008)));
}

// Keeps the results and the driver together because the collection parameters point to both; it
// has to outlive them.
struct OpenedImage {
  ScanResults results;
  std::unique_ptr<Driver> driver;
};

// Returns void because the ASSERT macros need that. A failed one leaves only this function, and
// the calling test goes on.
void openAndScan(const std::string& path, OpenedImage& image) {
  auto* file = new dt::ReaderFile;
  // The counted pointer takes over the reader; `file` is kept only to call open() on the concrete
  // type.
  CountedPointer<dt::Reader> reader(file);
  ASSERT_TRUE(file->open(path));
  image.driver.reset(new Driver(reader, kSectorSize));
  ScScanner scanner(&image.results, 256, kSectorSize, 0, 3);
  const uint64_t sectors = image.driver->sectorCount();
  for (uint64_t lba = 0; lba < sectors;) {
    // The last block may be shorter than the scanner's buffer, so the count is limited to what is
    // left; otherwise the read would run past the end of the image.
    const uint32_t count = uint32_t(std::min<uint64_t>(scanner.blockSectors(), sectors - lba));
    ASSERT_TRUE(image.driver->read(lba, count, scanner.buffer()));
    scanner.collect(uint32_t(lba), count);
    lba += count;
  }
}

// Pass withSize as false for candidates that come straight from addNtfsVolumes, since the size
// ranges are set by a later stage.
void expectFsstatGeometry(const FSCandidate& v, const NtfsFacts& f, bool withSize = true) {
  ASSERT_TRUE(v.ntfsVolume.present) << v.lba;
  EXPECT_EQ(v.ntfsVolume.sectorsPerCluster, f.sectorsPerCluster) << v.lba;
  EXPECT_EQ(v.ntfsVolume.mftLba, v.lba + f.mftCluster * f.sectorsPerCluster) << v.lba;
  EXPECT_EQ(v.ntfsVolume.mftMirrLba, v.lba + f.mirrCluster * f.sectorsPerCluster) << v.lba;
  EXPECT_EQ(v.ntfsVolume.sectorsPerFileRecord, 2u) << v.lba;  // 1 KiB records
  EXPECT_EQ(v.ntfsVolume.bitmapSize, f.bitmapBytes) << v.lba;
  if (!withSize) return;
  // The volume is its sectors plus the backup boot sector.
  EXPECT_EQ(v.minSectors, f.sectors + 1) << v.lba;
  EXPECT_EQ(v.maxSectors, f.sectors + 1) << v.lba;
}

// The pointers refer to elements of the collection, so it must outlive the result; never pass a
// temporary.
std::vector<const FSCandidate*> ntfsVolumesOf(const FSCollection& collection) {
  std::vector<const FSCandidate*> volumes;
  for (const FSCandidate& c : collection)
    if (c.ntfsVolume.present) volumes.push_back(&c);
  return volumes;
}

}  // namespace

TEST(NtfsStageImages, VolumesHaveTheGeometryFsstatReports) {
  // The second pass has no partition tables, so the same volumes have to be found from their boot
  // sectors and records alone. Each pass builds its disk in a new directory.
  for (bool noTable : {false, true}) {
    TempDir dir("quarvik-ntfs-stage");
    const std::string path = dir.file("disk.img");
    ASSERT_TRUE(makeNtfsDisk(dir, path, noTable));
    const NtfsFacts facts[2] = {ntfsFacts(path, kFirstLba), ntfsFacts(path, kSecondLba)};
    // Confirms that the volumes were made with the cluster sizes asked for, 4096 / 512 = 8 and
    // 1024 / 512 = 2, before anything is compared with them.
    ASSERT_EQ(facts[0].sectorsPerCluster, 8u);
    ASSERT_EQ(facts[1].sectorsPerCluster, 2u);

    OpenedImage image;
    openAndScan(path, image);
    CreateFSCollectionParameters params(&image.results, image.driver.get(), 64260);
    FSCollection collection;
    CreateFSCollection(collection, params);

    // Exactly one candidate per volume carries the NTFS part: the one at the volume's
    // start with its boot sectors (and partition entry).
    const auto volumes = ntfsVolumesOf(collection);
    ASSERT_EQ(volumes.size(), 2u) << "noTable " << noTable;
    EXPECT_EQ(volumes[0]->lba, kFirstLba);
    EXPECT_EQ(volumes[1]->lba, kSecondLba);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(volumes[i]->boot.present);
      EXPECT_TRUE(volumes[i]->bootBackup.present);
      EXPECT_EQ(volumes[i]->part.present, !noTable);
      expectFsstatGeometry(*volumes[i], facts[i]);
    }

    // The records alone, without any boot sector, give the same geometry.
    FSCollection fromRecords;
    // Runs stage 6 alone on an empty collection with the same scan results, so no boot sector
    // candidate is there to supply or correct the geometry.
    addNtfsVolumes(fromRecords, params);
    const auto found = ntfsVolumesOf(fromRecords);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->lba, kFirstLba);
    EXPECT_EQ(found[1]->lba, kSecondLba);
    for (int i = 0; i < 2; ++i) expectFsstatGeometry(*found[i], facts[i], false);
  }
}

TEST(NtfsStageImages, BootSectorFindsTheVolumeWhoseMirrorCopiesAreGone) {
  TempDir dir("quarvik-ntfs-stage");
  const std::string path = dir.file("disk.img");
  ASSERT_TRUE(makeNtfsDisk(dir, path, false));
  // Read before the mirror is wiped: the facts say where it lies, and the volume found later is
  // compared with them. Four records of 2 sectors make the 8 sectors that are cleared.
  const NtfsFacts facts = ntfsFacts(path, kFirstLba);
  // Wipe the mirror's four records: the records alone no longer show the volume.
  ASSERT_TRUE(zeroSectors(path, kFirstLba + facts.mirrCluster * facts.sectorsPerCluster, 8));

  OpenedImage image;
  openAndScan(path, image);
  CreateFSCollectionParameters params(&image.results, image.driver.get(), 64260);
  FSCollection fromRecords;
  addNtfsVolumes(fromRecords, params);
  ASSERT_EQ(ntfsVolumesOf(fromRecords).size(), 1u);  // only the second volume

  FSCollection collection;
  // The full run also collects boot sectors, and the one at the first volume's start points to the
  // $MFT record that is still there. The geometry and size must match the facts although the
  // mirror's content is gone.
  CreateFSCollection(collection, params);
  const auto volumes = ntfsVolumesOf(collection);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]->lba, kFirstLba);
  expectFsstatGeometry(*volumes[0], facts);
}
