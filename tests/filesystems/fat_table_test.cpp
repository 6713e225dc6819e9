// The FAT copy vote and the FAT entry reader, on FATs built byte by byte.
#include "fat_fixtures.h"

#include "filesystems/fat/fat_drive.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace fat_fixtures;

// Records the texts and throws after a number of checks.
class RecordingCallback : public InterfaceCallback {
 public:
  // Throws on the call numbered cancelAfter, counting from 1. The count is raised before the
  // comparison, so it is never 0 there and a cancelAfter of 0 does not cancel.
  void check() override {
    if (++checks == cancelAfter) throw InterruptedException();
  }
  // Texts of other kinds are dropped, so the tests can compare `texts` exactly.
  void setText(uint64_t kind, const std::string& text) override {
    if (kind == kMainText) texts.push_back(text);
  }
  std::vector<std::string> texts;
  uint64_t checks = 0;
  uint64_t cancelAfter = 0;  // 0: never
};

// An entry of 12 bits starts at byte cluster * 3 / 2, so clusters 1022 and 1023 start at bytes
// 1533 and 1534 and share the middle byte. 1022 takes 0x12 and the low half of 0xAB, giving 0xB12.
// 1023 takes the high half of 0xAB and then 0xCD, giving 0xCDA.
TEST(FatsReaderTest, Fat12EntriesComeFromTheThreeSectorWindow) {
  // Three sectors are 1536 bytes or 1024 entries, so the two clusters read below are the last ones
  // in the FAT.
  FatLayout layout = makeLayout(3, 2000);
  std::vector<uint8_t>& bytes = layout.source->bytes;
  const uint64_t fat = uint64_t(layout.params.fatLba) * 512;
  bytes[fat + 1533] = 0x12;
  bytes[fat + 1534] = 0xAB;
  bytes[fat + 1535] = 0xCD;
  Bitmap selection(3);
  FatsReader reader(layout.source->driver.get(), &layout.params, &selection);
  // Entries of 12 bits: an odd cluster takes the high half of its first byte.
  EXPECT_EQ(reader.nextCluster(1023), 0xCDAu);
  EXPECT_EQ(reader.nextCluster(1022), 0xB12u);
}

TEST(FatsReaderTest, RefusesOtherSectorSizesAndUnknownFats) {
  // Only the driver gets 4096-byte sectors. The layout itself is still placed in units of 512
  // bytes.
  FatLayout large = makeLayout(16, 100, 4096);
  Bitmap selection(16);
  // Caught by hand rather than with EXPECT_THROW because the message is compared as well.
  try {
    FatsReader reader(large.source->driver.get(), &large.params, &selection);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FatsReader(24)");
  }
  // 13 sectors fit no FAT type: 4096 entries of 12 bits fill 12 sectors, and the smallest FAT16
  // volume needs 16.
  FatLayout unknown = makeLayout(13, 100);
  EXPECT_THROW(FatsReader(unknown.source->driver.get(), &unknown.params, &selection), std::runtime_error);
}

TEST(FatsReaderTest, AnEntryBeyondTheFatIsNoCluster) {
  // 16 FAT16 sectors hold 4096 entries, but the data area claims 10000 clusters.
  FatLayout layout = makeLayout(16, 10000);
  // The last entry of the FAT, in sector 15. The mirror keeps 0 there, so a result of 0xFFFF can
  // only come from the first copy.
  putFat16(layout.source->bytes, layout.params.fatLba, 4095, 0xFFFF);
  Bitmap selection(16);
  FATDrive drive(layout.source->driver, &layout.params, &selection, nullptr);
  FatsReader& reader = drive.fatsReader();
  EXPECT_TRUE(reader.isValidCluster(4095));
  EXPECT_EQ(reader.nextCluster(4095), 0xFFFFu);
  // The first entry past the FAT, one further on, the last cluster the data area claims (10000
  // clusters numbered from 2), and the largest value, where computing an offset could overflow.
  for (uint32_t cluster : {4096u, 5000u, 10001u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(reader.isValidCluster(cluster)) << cluster;
    EXPECT_NO_THROW(EXPECT_EQ(reader.nextCluster(cluster), 0u)) << cluster;
    EXPECT_EQ(drive.clusterToLba(cluster), -1) << cluster;
  }
  // A selection shorter than the FAT takes the missing sectors from the first copy.
  Bitmap shortSelection(2);
  // Covers FAT sectors 0 and 1 only, while cluster 4095 needs sector 15.
  FatsReader shortReader(layout.source->driver.get(), &layout.params, &shortSelection);
  EXPECT_NO_THROW(EXPECT_EQ(shortReader.nextCluster(4095), 0xFFFFu));
}

TEST(FatsReaderTest, EachSectorComesFromTheSelectedCopy) {
  FatLayout layout = makeLayout(16, 4000);
  std::vector<uint8_t>& bytes = layout.source->bytes;
  // The copies hold different links for the same cluster, so the value returned tells which copy
  // was read.
  putFat16(bytes, layout.params.fatLba, 10, 11);
  putFat16(bytes, layout.params.fatMirrLba, 10, 12);
  putFat16(bytes, layout.params.fatLba, 300, 301);
  putFat16(bytes, layout.params.fatMirrLba, 300, 302);
  Bitmap selection(16);
  selection.set(1, true);  // cluster 300 lies in FAT sector 1
  FatsReader reader(layout.source->driver.get(), &layout.params, &selection);
  EXPECT_EQ(reader.nextCluster(10), 11u);
  EXPECT_EQ(reader.nextCluster(300), 302u);
  EXPECT_EQ(reader.clusterKind(reader.nextCluster(300)), NEXT_CLUSTER);
}

// One differing FAT sector: what each copy holds there and which copy wins.
struct VoteCase {
  const char* name;
  uint32_t sectorsPerFat;  // 16: FAT16, 512: FAT32
  // The indexes used all lie in FAT sector 0, which holds 256 entries of FAT16 or 128 of FAT32.
  // Each case therefore differs in one sector, and only bit 0 can be set.
  std::vector<std::pair<uint32_t, uint32_t>> fat;     // entry index, value
  std::vector<std::pair<uint32_t, uint32_t>> mirror;
  bool mirrorWins;
};

TEST(FatsAnalyzerTest, VotesForTheHealthierCopyOfEachDifferingSector) {
  // Bad entries count against a copy and links count for it, and on a tie the first copy stays.
  // With 4000 clusters, 50000 is out of range and loses to the end mark 0xFFFF.
  const std::vector<VoteCase> cases = {
      {"fat16 bad marker against a link", 16, {{10, 0xFFF7}}, {{10, 11}}, true},
      {"fat16 link against a bad marker", 16, {{10, 11}}, {{10, 0xFFF7}}, false},
      {"fat32 more consecutive links", 512, {{10, 11}}, {{10, 11}, {11, 12}}, true},
      {"fat32 equal links keep the fat", 512, {{10, 11}}, {{20, 21}}, false},
      {"value 1 counts as bad", 16, {{5, 1}}, {}, true},
      {"value 2 links to the first data cluster", 16, {{5, 2}}, {}, false},
      {"value 0 counts nothing", 16, {}, {{5, 7}}, false},
      {"a link beyond the clusters is bad", 16, {{5, 50000}}, {{5, 0xFFFF}}, true},
  };
  for (const VoteCase& c : cases) {
    // A fresh volume for each case, so entries from one case cannot affect the next.
    FatLayout layout = makeLayout(c.sectorsPerFat, 4000);
    for (const auto& [index, value] : c.fat) {
      if (c.sectorsPerFat == 16) putFat16(layout.source->bytes, layout.params.fatLba, index, uint16_t(value));
      else putEntry32(layout.source->bytes, layout.params.fatLba, index, value);
    }
    for (const auto& [index, value] : c.mirror) {
      if (c.sectorsPerFat == 16) putFat16(layout.source->bytes, layout.params.fatMirrLba, index, uint16_t(value));
      else putEntry32(layout.source->bytes, layout.params.fatMirrLba, index, value);
    }
    Bitmap selection(c.sectorsPerFat);
    RecordingCallback callback;
    FatsAnalyzer::run(selection, layout.source->driver.get(), &layout.params, &callback);
    EXPECT_EQ(selection.get(0), c.mirrorWins) << c.name;
    EXPECT_EQ(selection.count(), c.mirrorWins ? 1u : 0u) << c.name;
    // Differing copies give two main texts, and the second holds the count. The ASSERT guards the
    // index on the next line.
    ASSERT_EQ(callback.texts.size(), 2u) << c.name;
    EXPECT_EQ(callback.texts[1], "1 sectors differ in FAT and FAT Mirror") << c.name;
  }
}

TEST(FatsAnalyzerTest, IdenticalCopiesSelectNothing) {
  FatLayout layout = makeLayout(16, 4000);
  putFat16(layout.source->bytes, layout.params.fatLba, 2, 0xFFFF);
  putFat16(layout.source->bytes, layout.params.fatMirrLba, 2, 0xFFFF);
  Bitmap selection(16);
  RecordingCallback callback;
  FatsAnalyzer::run(selection, layout.source->driver.get(), &layout.params, &callback);
  EXPECT_EQ(selection.count(), 0u);
  // With nothing to vote on, the count is the only main text.
  EXPECT_EQ(callback.texts, std::vector<std::string>{"0 sectors differ in FAT and FAT Mirror"});
}

TEST(FatsAnalyzerTest, ReadsInPiecesAndZeroFillsAFailedPiece) {
  FatLayout layout = makeLayout(512, 4000);
  const int64_t perRead = 16;
  // Limits each read to 16 sectors, so a failure costs one piece rather than a whole block.
  layout.source->driver->attributes().append(drive_key::kSectors, &perRead, sizeof perRead);
  // The mirror has a chain in FAT sector 20, which the first copy cannot read.
  putEntry32(layout.source->bytes, layout.params.fatMirrLba, 20 * 128 + 1, 20 * 128 + 2);
  putEntry32(layout.source->bytes, layout.params.fatLba, 20 * 128 + 1, 20 * 128 + 2);
  layout.source->reader->failing.insert(layout.params.fatLba + 20);

  Bitmap selection(512);
  LogCapture log;
  // The reader counts failed reads too, so the exact total shows that the failed piece is not
  // tried again and that the pieces after it are still read.
  FatsAnalyzer::run(selection, layout.source->driver.get(), &layout.params, nullptr);
  // Two copies of two blocks of 256 sectors, 16 sectors a read.
  EXPECT_EQ(layout.source->reader->reads, 2u * 2u * 16u);
  // The failed piece starts at FAT sector 16, the one that contains sector 20, with 256 - 16 = 240
  // sectors of the block left to read.
  EXPECT_EQ(log.text(), "FatsAnalyzer(61): " + std::to_string(layout.params.fatLba + 16) + " 240\n");
  EXPECT_TRUE(selection.get(20));
  EXPECT_EQ(selection.count(), 1u);
}

TEST(FatsAnalyzerTest, CancelLeavesTheBitsSetSoFar) {
  FatLayout layout = makeLayout(512, 4000);
  // A link the first copy lacks, so a finished vote on this block would set bit 0.
  putEntry32(layout.source->bytes, layout.params.fatMirrLba, 3, 4);  // sector 0, first block
  Bitmap selection(512);
  RecordingCallback callback;
  // The third check throws. The count of 0 below then shows that this comes before the vote on the
  // first block.
  callback.cancelAfter = 3;
  EXPECT_THROW(FatsAnalyzer::run(selection, layout.source->driver.get(), &layout.params, &callback),
               InterruptedException);
  EXPECT_EQ(selection.count(), 0u);  // cancelled while the first block was read
}

}  // namespace
