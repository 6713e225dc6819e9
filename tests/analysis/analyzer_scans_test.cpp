// From a source to a tree through the analyzer, as the scanner and select pages go:
// a deep scan of the whole source, or a quick scan at the volume's boot sector, then
// the analysis, the offered candidate and its tree, which must list what sleuthkit
// lists of the volume.
#include "analysis/analyzer.h"

#include "scan/source_attributes.h"
#include "tool_images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tool_images::ImageKind;
using tool_images::Listing;

class AnalyzerScansTest : public testing::TestWithParam<ImageKind> {
 protected:
  void SetUp() override { ASSERT_TRUE(tool_images::makeImage(dir_, GetParam(), image_)); }

  // The tree of the one offered candidate, which starts at the volume's sector.
  Listing offeredTree(Analyzer& analyzer) {
    analyzer.analyzeDrive();
    ScanState& state = analyzer.state();
    const FSCandidate* candidate = nthSelectedFileSystem(state.layout(), 0);
    EXPECT_NE(candidate, nullptr);
    if (!candidate) return Listing();
    EXPECT_EQ(nthSelectedFileSystem(state.layout(), 1), nullptr);
    EXPECT_EQ(candidate->lba, GetParam().volumeLba);
    state.setSelectedFileSystem(candidate);
    EXPECT_TRUE(analyzer.buildMap());
    auto* map = dynamic_cast<tree::MapImpl*>(state.map().get());
    EXPECT_NE(map, nullptr);
    return map ? tool_images::treeListing(*map) : Listing();
  }

  void expectSameListing(const Listing& tree) {
    const Listing fls = tool_images::flsListing(image_, GetParam().volumeLba);
    using fat_tree_fixtures::onlyInFirst;
    EXPECT_EQ(tree.live, fls.live) << onlyInFirst(tree.live, fls.live) << "---\n" << onlyInFirst(fls.live, tree.live);
    EXPECT_EQ(tree.deleted, fls.deleted) << onlyInFirst(tree.deleted, fls.deleted) << "---\n"
                                         << onlyInFirst(fls.deleted, tree.deleted);
    // Not two empty lists: the sample's files are there.
    EXPECT_GE(fls.live.size(), 2u);
  }

  TempDir dir_{"quarvik-analyzer-scans"};
  std::string image_;
};

TEST_P(AnalyzerScansTest, DeepScanGivesTheTreeSleuthkitLists) {
  Analyzer analyzer(nullptr);
  analyzer.state().setDriver(openImageSource(image_));
  const uint64_t sectors = analyzer.state().driver()->sectorCount();
  EXPECT_EQ(analyzer.scan(0, sectors, nullptr), sectors);
  EXPECT_FALSE(analyzer.state().saved());
  expectSameListing(offeredTree(analyzer));
}

TEST_P(AnalyzerScansTest, QuickScanAtTheBootSectorGivesTheTreeSleuthkitLists) {
  Analyzer analyzer(nullptr);
  analyzer.state().setDriver(openImageSource(image_));
  bool isFat = false;
  FAT_FS_PARAMS fat;
  NTFS_FS_PARAMS ntfs;
  ASSERT_TRUE(analyzer.checkStartSector(GetParam().volumeLba, isFat, fat, ntfs));
  EXPECT_EQ(isFat, GetParam().fatBits != 0);
  analyzer.quickScan(GetParam().volumeLba, isFat, fat, ntfs, nullptr);
  analyzer.setLastScanKind(Analyzer::kQuickScan);
  // Only the key sectors were read: a handful of runs, no whole-volume evidence.
  EXPECT_TRUE(analyzer.state().saved());
  EXPECT_LE(analyzer.state().results().directoryRuns.size(), 2u);
  expectSameListing(offeredTree(analyzer));
}

// A FAT32 volume of one sector a cluster whose one folder, BIG, runs over 4,200
// clusters: 67,198 empty files besides "." and "..", more entries than the format
// allows (65,536) and longer than 4,096 sectors. The folder is written byte by byte.
TEST(AnalyzerLongFolderTest, QuickScanReadsTheWholeFolder) {
  TempDir dir{"quarvik-long-folder"};
  const std::string image = dir.file("long.img");
  constexpr uint32_t kSectors = 80000;
  ASSERT_TRUE(disk_fixtures::makeSparseImage(image, kSectors));
  ASSERT_TRUE(disk_fixtures::formatFat(image, 0, kSectors, 32, "LONG", 1));
  const std::vector<uint8_t> boot = fat_tree_fixtures::readImage(image, 0, 512);
  FAT_FS_PARAMS fat;
  ASSERT_EQ(boot.size(), 512u);
  ASSERT_TRUE(fatFsParamsFromBootSector(0, boot.data(), fat));
  ASSERT_EQ(fat.sectorsPerCluster, 1u);

  constexpr uint32_t kFirst = 100;
  constexpr uint32_t kClusters = 4200;
  auto entry = [](std::vector<uint8_t>& bytes, size_t at, const std::string& name11, uint8_t attributes,
                  uint32_t cluster) {
    std::memcpy(&bytes[at], name11.data(), 11);
    bytes[at + 11] = attributes;
    bytes[at + 20] = uint8_t(cluster >> 16);
    bytes[at + 21] = uint8_t(cluster >> 24);
    bytes[at + 26] = uint8_t(cluster);
    bytes[at + 27] = uint8_t(cluster >> 8);
    bytes[at + 24] = 0x21;  // 1980-01-01
  };
  std::vector<uint8_t> folder(size_t(kClusters) * 512, 0);
  entry(folder, 0, ".          ", 0x10, kFirst);
  entry(folder, 32, "..         ", 0x10, 0);
  for (size_t k = 2; k < folder.size() / 32; ++k) {
    char name[12];
    std::snprintf(name, sizeof name, "F%07uTXT", unsigned(k));
    entry(folder, k * 32, name, 0x20, 0);
  }
  fat_tree_fixtures::patchImage(image, (uint64_t(fat.dataClusterLba) + kFirst - 2) * 512, folder);
  std::vector<uint8_t> chain(size_t(kClusters) * 4);
  for (uint32_t i = 0; i < kClusters; ++i) {
    const uint32_t next = i + 1 < kClusters ? kFirst + i + 1 : 0x0FFFFFFF;
    for (int b = 0; b < 4; ++b) chain[i * 4 + b] = uint8_t(next >> (8 * b));
  }
  for (uint64_t fatLba : {uint64_t(fat.fatLba), uint64_t(fat.fatMirrLba)}) {
    fat_tree_fixtures::patchImage(image, fatLba * 512 + kFirst * 4, chain);
  }
  // BIG goes into the root's first free entry, after the volume label's.
  const uint64_t rootAt = (uint64_t(fat.dataClusterLba) + fat.rootDirectoryCluster - 2) * 512;
  std::vector<uint8_t> root = fat_tree_fixtures::readImage(image, rootAt, 512);
  ASSERT_EQ(root.size(), 512u);
  size_t slot = 0;
  while (slot < 512 && root[slot] != 0) slot += 32;
  ASSERT_LT(slot, 512u);
  entry(root, slot, "BIG        ", 0x10, kFirst);
  fat_tree_fixtures::patchImage(image, rootAt, root);

  Analyzer analyzer(nullptr);
  analyzer.state().setDriver(openImageSource(image));
  bool isFat = false;
  NTFS_FS_PARAMS ntfs;
  ASSERT_TRUE(analyzer.checkStartSector(0, isFat, fat, ntfs));
  analyzer.quickScan(0, isFat, fat, ntfs, nullptr);
  analyzer.setLastScanKind(Analyzer::kQuickScan);
  analyzer.analyzeDrive();
  ScanState& state = analyzer.state();
  const FSCandidate* candidate = nthSelectedFileSystem(state.layout(), 0);
  ASSERT_NE(candidate, nullptr);
  state.setSelectedFileSystem(candidate);
  ASSERT_TRUE(analyzer.buildMap());
  auto* map = dynamic_cast<tree::MapImpl*>(state.map().get());
  ASSERT_NE(map, nullptr);
  const tree::Node* big = map->getNode(kFirst);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->elementCount(), kClusters * 16u - 2u);
  EXPECT_EQ(map->unreadDirectorySectors(), 0u);
}

std::string kindName(const testing::TestParamInfo<ImageKind>& kind) { return kind.param.name; }

INSTANTIATE_TEST_SUITE_P(Images, AnalyzerScansTest, testing::ValuesIn(tool_images::imageKinds()), kindName);

}  // namespace
