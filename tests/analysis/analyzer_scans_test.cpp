// From a source to a tree through the analyzer, as the scanner and select pages go:
// a deep scan of the whole source, or a quick scan at the volume's boot sector, then
// the analysis, the offered candidate and its tree, which must list what sleuthkit
// lists of the volume.
#include "analysis/analyzer.h"

#include "scan/source_attributes.h"
#include "tool_images.h"

#include <gtest/gtest.h>

#include <string>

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

std::string kindName(const testing::TestParamInfo<ImageKind>& kind) { return kind.param.name; }

INSTANTIATE_TEST_SUITE_P(Images, AnalyzerScansTest, testing::ValuesIn(tool_images::imageKinds()), kindName);

}  // namespace
