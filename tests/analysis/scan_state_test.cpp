// The scan state keeps its parts consistent: the chosen candidate never outlives the
// layout it points into, and what was worked out from the scan results goes when the
// results are replaced.
#include "analysis/scan_state.h"

#include "carving/found_files_tree.h"
#include "filesystems/fat_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Builds a fully populated scan state from small fixtures and checks what each replacing or
// resetting call keeps, drops and hands back. The helpers make a layout and fill a state with it;
// each test except the one on a fresh state starts from that filled state, makes one change and
// then reads the parts back. The chosen candidate is a pointer into the state's own layout, so it
// has to be picked after a layout is installed and is null again after the next install, reset or
// scan replacement.
FSCandidate fileSystemNode(uint32_t lba) {
  FSCandidate node;
  node.lba = lba;
  node.selected = true;
  node.dl.valid = true;
  return node;
}

// The result holds one node more than the list, because the partition table goes in as well: {63,
// 2048} gives three nodes.
DLayout layoutOf(std::initializer_list<uint32_t> lbas) {
  DLayout layout;
  FSCandidate table;
  table.dl.valid = true;
  table.dl.isPartitionTable = true;
  layout.insert(table);
  for (uint32_t lba : lbas) layout.insert(fileSystemNode(lba));
  return layout;
}

// A state with a scan, an analysis, a chosen candidate and a tree.
void fill(ScanState& state, const fat_fixtures::MemorySource& source) {
  state.setDriver(source.driver);
  state.results().bootSectors[63].bootParams = BootParams();
  state.results().unreadable.addSector(9);
  state.results().unreadable.commit();
  cbr::FoundFile file;
  file.setOffset(4096);
  state.foundFiles().push_back(file);
  state.record().setDescription("disk");
  state.record().setScannedFrom(0);
  state.record().setScannedCount(100);
  // Both flags get the opposite of a fresh state's values, so a later reset shows up in them.
  state.setRecordInitialised(true);
  state.setSaved(false);
  FSCollection candidates;
  candidates.insert(fileSystemNode(63));
  DLayout layout = layoutOf({63});
  std::vector<SectorChange> changes(1);
  // Installing exchanges contents with the arguments, so afterwards the local layout no longer
  // holds these nodes and the choice below must come from state.layout().
  state.installAnalysis(candidates, layout, changes);
  state.setSelectedFileSystem(nthSelectedFileSystem(state.layout(), 0));
  // The tree is given the addresses of the state's own unreadable sectors and found files, not
  // copies made here.
  state.setMap(CountedPointer<tree::Map>(
      new tree::cbr::MapImpl(source.driver, &state.results().unreadable, &state.foundFiles())));
}

TEST(ScanStateTest, FreshStateHasNoSourceAndCountsAsSaved) {
  ScanState state;
  EXPECT_TRUE(state.saved());
  EXPECT_FALSE(state.recordInitialised());
  EXPECT_EQ(state.selectedFileSystem(), nullptr);
  EXPECT_EQ(state.driverPointer().get(), nullptr);
  // A try block instead of EXPECT_THROW, because the message is compared too.
  try {
    state.driver();
    FAIL() << "no source, no driver";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "DriveDescr(17)");
  }
}

TEST(ScanStateTest, ResetKeepsRecordAndDriverAndReleasesTheRest) {
  ScanState state;
  const fat_fixtures::MemorySource source(std::vector<uint8_t>(512 * 4));
  fill(state, source);
  // A second owner of the tree: the count of 1 at the end shows that the state let go of its own
  // share.
  CountedPointer<tree::Map> browser = state.map();
  state.resetScan();

  EXPECT_TRUE(state.saved());
  // Only the flag is cleared; the description and sector count in the record stay.
  EXPECT_FALSE(state.recordInitialised());
  EXPECT_EQ(state.record().description(), "disk");
  EXPECT_EQ(state.record().scannedCount(), 100u);
  EXPECT_EQ(state.driver(), source.driver.get());
  EXPECT_TRUE(state.results().bootSectors.empty());
  EXPECT_EQ(state.results().unreadable.size(), 0u);
  EXPECT_TRUE(state.foundFiles().empty());
  EXPECT_TRUE(state.fileSystems().empty());
  EXPECT_TRUE(state.layout().empty());
  EXPECT_TRUE(state.sectorChanges().empty());
  EXPECT_EQ(state.selectedFileSystem(), nullptr);
  EXPECT_EQ(state.map().get(), nullptr);
  // A browser that still shares the tree keeps it.
  EXPECT_EQ(browser.useCount(), 1);
}

TEST(ScanStateTest, EveryLayoutChangeClearsTheChosenCandidate) {
  ScanState state;
  const fat_fixtures::MemorySource source(std::vector<uint8_t>(512 * 4));
  fill(state, source);
  ASSERT_NE(state.selectedFileSystem(), nullptr);
  DLayout layout = layoutOf({63, 2048});
  std::vector<SectorChange> changes;
  // Three nodes go in and the two from fill come back, along with its single sector change; the
  // candidate collection is left alone.
  state.installLayout(layout, changes);
  EXPECT_EQ(state.selectedFileSystem(), nullptr);
  EXPECT_EQ(state.fileSystems().size(), 1u);
  EXPECT_EQ(state.layout().size(), 3u);
  EXPECT_TRUE(state.sectorChanges().empty());
  // The old layout came back to the caller whole.
  EXPECT_EQ(layout.size(), 2u);
  EXPECT_EQ(changes.size(), 1u);

  // Without a new choice the pointer would already be null, and the check after installAnalysis
  // would prove nothing.
  state.setSelectedFileSystem(nthSelectedFileSystem(state.layout(), 1));
  FSCollection candidates;
  DLayout empty;
  std::vector<SectorChange> none;
  state.installAnalysis(candidates, empty, none);
  EXPECT_EQ(state.selectedFileSystem(), nullptr);
  EXPECT_TRUE(state.layout().empty());
}

TEST(ScanStateTest, OnlyFileSystemNodesOfTheLayoutCanBeChosen) {
  ScanState state;
  const fat_fixtures::MemorySource source(std::vector<uint8_t>(512 * 4));
  fill(state, source);
  // Same values as the node at 63 in the layout, so only its address can make it unacceptable.
  FSCandidate elsewhere = fileSystemNode(63);
  EXPECT_THROW(state.setSelectedFileSystem(&elsewhere), std::invalid_argument);
  const FSCandidate* table = &*state.layout().begin();
  ASSERT_TRUE(table->dl.isPartitionTable);
  // This pointer does lie in the layout, but a partition table is no file system. Null, in
  // contrast, is accepted and clears the choice.
  EXPECT_THROW(state.setSelectedFileSystem(table), std::invalid_argument);
  state.setSelectedFileSystem(nullptr);
  EXPECT_EQ(state.selectedFileSystem(), nullptr);
}

TEST(ScanStateTest, ReplacedScanDropsWhatWasWorkedOutFromTheOldOne) {
  ScanState state;
  const fat_fixtures::MemorySource source(std::vector<uint8_t>(512 * 4));
  fill(state, source);
  ScanRecord record;
  record.setDescription("loaded");
  record.setScannedCount(7);
  ScanResults results;
  results.fatStarts[100].fatKind = kFat12;
  std::vector<cbr::FoundFile> found(2);
  // All three arguments are exchanged: two found files go in and one comes out, "loaded" goes in
  // and "disk" comes out.
  state.replaceScan(record, results, found);

  // fill left the state unsaved, so the replacement itself must set this.
  EXPECT_TRUE(state.saved());
  EXPECT_EQ(state.record().description(), "loaded");
  EXPECT_EQ(state.results().fatStarts.size(), 1u);
  EXPECT_TRUE(state.results().bootSectors.empty());
  EXPECT_EQ(state.foundFiles().size(), 2u);
  EXPECT_TRUE(state.fileSystems().empty());
  EXPECT_TRUE(state.layout().empty());
  EXPECT_TRUE(state.sectorChanges().empty());
  EXPECT_EQ(state.selectedFileSystem(), nullptr);
  // The old scan went back to the caller.
  EXPECT_EQ(record.description(), "disk");
  EXPECT_EQ(results.bootSectors.size(), 1u);
  EXPECT_EQ(found.size(), 1u);
}

}  // namespace
