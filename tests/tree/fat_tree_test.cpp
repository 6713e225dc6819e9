/*
 * Builds FAT volumes with the usual tools, scans them, builds a FATMapImpl over the result and
 * compares its tree, file bytes and link states with sleuthkit's answers or with damage planted at
 * known offsets. BuiltVolume carries a volume through this: make writes the image, open reads its
 * parameters, scans it and builds the map, and setFat16 needs the parameters that open found.
 * Damage tests therefore open the image once to learn where things lie, change bytes on disk, then
 * open it again. Tests of preferences, unreadable files and read sizes hand elements straight to
 * the map, and the last ones call free functions on made-up input.
 */
#include "tree/fat_tree.h"

#include "devices/unreadable_fill.h"
#include "foundation/date_time.h"
#include "support/log_capture.h"
#include "tree/tree_info.h"
#include "fat_tree_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fat_tree_fixtures;

// A FAT tree built the way the program builds one: the scan first, then the tree
// with every reachable directory, the found directories and the finishing pass.
struct BuiltVolume {
  // Declared first and so destroyed last: the folder with the image goes away only after the map
  // and the driver that use it.
  TempDir dir{"quarvik-fat-tree"};
  VolumeShape shape{};
  std::string image;
  CountedPointer<Driver> driver;
  FS_PARAMS params;
  ScanResults results;
  // Comes after results because members are destroyed in reverse order: the map is given a pointer
  // to results.unreadable and must not outlive it.
  std::unique_ptr<tree::FATMapImpl> map;

  // Opens the image as it is now and builds the tree.
  void open() {
    // Takes a new driver at each call, so a test can change the image and call open again. The
    // parameters must be read before the map is built, since they give it the volume's layout and
    // size the selection.
    driver = openDriver(image);
    ASSERT_TRUE(readFatParams(*driver, shape.startLba, params));
    scanWhole(*driver, results);
    const Bitmap selection(params.fat.sectorsPerFat);
    map.reset(new tree::FATMapImpl(driver, params.fat, selection, &results.unreadable, results.directoryRuns));
    map->processPending();
    map->analyzeFoundFiles();
    map->processPending();
  }
  // Stores the shape before making the image, because mtools and open both take the start sector
  // from it. With sample false the volume is freshly formatted and the test adds its own content.
  bool make(const VolumeShape& volume, bool sample = true) {
    shape = volume;
    return makeVolume(dir, shape, image, sample);
  }
  std::string mtools() const { return disk_fixtures::mtoolsImage(image, shape.startLba); }
  // Overwrites bytes of the image.
  void patch(uint64_t offset, const std::vector<uint8_t>& bytes) { patchImage(image, offset, bytes); }
  // Sets a FAT16 entry in both FAT copies.
  void setFat16(uint32_t cluster, uint16_t value) {
    // A FAT16 entry is two bytes, low byte first, at twice the cluster number: cluster 5 set to
    // 0x0123 writes 23 01 at byte 10 of both copies. The copies must agree, so that the tree meets
    // the damage whichever one it reads. The params have to be filled first, by open or from a
    // probe.
    const std::vector<uint8_t> bytes{uint8_t(value), uint8_t(value >> 8)};
    patch(uint64_t(params.fat.fatLba) * 512 + cluster * 2, bytes);
    patch(uint64_t(params.fat.fatMirrLba) * 512 + cluster * 2, bytes);
  }
};

// Compares the whole path and takes the first match, or returns null. The pointer leads into the
// given vector, so it holds only while that vector lives and is not changed.
const TreeEntry* findEntry(const std::vector<TreeEntry>& entries, const std::string& path) {
  for (const TreeEntry& entry : entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

// ---- Whole volumes against sleuthkit ----

class FatTreeVolumeTest : public testing::TestWithParam<VolumeShape> {
 protected:
  // An ASSERT inside open only leaves open itself, so the call is wrapped to stop the setup too.
  // Without that the loop below would use a map that was never built.
  void SetUp() override {
    ASSERT_TRUE(volume.make(GetParam()));
    ASSERT_NO_FATAL_FAILURE(volume.open());
    // The volume label's entry in the root is no file; sleuthkit shows it apart.
    for (const TreeEntry& entry : walkFromRoot(*volume.map)) {
      // A label longer than eight letters reads as a dotted 8.3 name, so THIRTYTWO would come out
      // as THIRTYTW.O. Dropping the dots makes it comparable with the label, and the check is
      // limited to the root so that a like-named entry deeper down is kept.
      std::string name = entry.path;
      name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
      if (entry.node == volume.map->rootAddress() && name == GetParam().label) continue;
      entries.push_back(entry);
    }
  }
  BuiltVolume volume;
  // The tree's rows without the label entry, which the tests below compare with the fls rows.
  std::vector<TreeEntry> entries;
};

// Turns both listings into rows of type and path, split into live and deleted, so that a wrong
// type, name, place or deletion state each shows up as a missing row on one side.
TEST_P(FatTreeVolumeTest, PathsAndNamesMatchSleuthkit) {
  const std::set<std::string> deleted = deletedPaths(entries);
  std::vector<std::string> liveTree, deletedTree, liveFls, deletedFls;
  for (const TreeEntry& entry : entries) {
    // The name is translated only for the row. The deleted set holds the tree's own paths with
    // '#', so the lookup that picks the list must use entry.path as it is.
    const std::string row = typed(entry.element.hasFlag(tree::DIRECTORY), asSleuthkitName(entry.path));
    (deleted.count(entry.path) ? deletedTree : liveTree).push_back(row);
  }
  // This listing is asked for without -d and so can hold deleted rows too. They are dropped here
  // and taken from the second listing instead.
  for (const FlsRow& row : readFls(volume.image, volume.shape.startLba, false)) {
    if (!row.deleted) liveFls.push_back(typed(row.directory, row.path));
  }
  for (const FlsRow& row : readFls(volume.image, volume.shape.startLba, true)) {
    deletedFls.push_back(typed(row.directory, row.path));
  }
  // Sorting removes the difference in walking order between the tree and fls. It is also what
  // set_difference in onlyInFirst requires of its input.
  for (auto* list : {&liveTree, &deletedTree, &liveFls, &deletedFls}) std::sort(list->begin(), list->end());
  EXPECT_EQ(liveTree, liveFls) << onlyInFirst(liveTree, liveFls) << "\n---\n" << onlyInFirst(liveFls, liveTree);
  EXPECT_EQ(deletedTree, deletedFls) << onlyInFirst(deletedTree, deletedFls) << "\n---\n"
                                     << onlyInFirst(deletedFls, deletedTree);
  // The sample's own names are all there, so the comparison is not of two empty lists.
  EXPECT_NE(findEntry(entries, "Überweisung/Grüße 1.txt"), nullptr);
  EXPECT_NE(findEntry(entries, "Long Folder Name/Mixed Case File.txt"), nullptr);
  EXPECT_NE(findEntry(entries, "Deleted long name.bin"), nullptr);
  EXPECT_NE(findEntry(entries, "#ONEDIR/gone long name.txt"), nullptr);
}

// Pairs each tree entry with sleuthkit's inode through its path, then checks the first sector, the
// recovered bytes, the viewed bytes and the chain status against what sleuthkit reads for that
// inode.
TEST_P(FatTreeVolumeTest, FileBytesSectorsAndChainsMatchSleuthkit) {
  std::map<std::string, uint64_t> inodes;
  // Deleted rows stay in this map, because the deleted entries of the tree need an inode as well.
  // Their keys carry '_' for the lost letter, hence the translated name in the lookup below.
  for (const FlsRow& row : readFls(volume.image, volume.shape.startLba, false)) inodes[row.path] = row.inode;
  const std::set<std::string> deleted = deletedPaths(entries);
  const uint32_t start = volume.shape.startLba;
  int files = 0;
  for (const TreeEntry& entry : entries) {
    const auto inode = inodes.find(asSleuthkitName(entry.path));
    ASSERT_NE(inode, inodes.end()) << entry.path;
    const tree::Element& element = entry.element;
    const bool live = !deleted.count(entry.path);
    const std::vector<uint64_t> sectors = disk_fixtures::readFatFileSectors(volume.image, start, inode->second);
    // An empty file has no cluster, so there is no first sector to compare. Sleuthkit's sectors
    // count from the start of the volume and addressToLba from the start of the image, which is
    // why start is added.
    if (live && element.size() != 0) {
      ASSERT_FALSE(sectors.empty()) << entry.path;
      EXPECT_EQ(volume.map->addressToLba(element.address()), start + sectors.front()) << entry.path;
    }
    if (element.hasFlag(tree::DIRECTORY)) {
      // A FAT directory entry stores a size of zero, so the size test above cannot be relied on to
      // cover folders. Their first cluster is compared here.
      if (live) {
        EXPECT_EQ(element.linkStatus(), tree::GOOD) << entry.path;
        EXPECT_EQ(volume.map->addressToLba(element.address()), start + sectors.front()) << entry.path;
      }
      continue;
    }
    ++files;
    MemoryRecoverer recoverer;
    // Deleted files must come back whole too. The sample deletes after its last copy, so nothing
    // has been written over their freed clusters.
    EXPECT_TRUE(volume.map->recoverFile(&recoverer, {"x"}, element)) << entry.path;
    EXPECT_EQ(recoverer.begun, 1);
    EXPECT_EQ(recoverer.ended, 1);
    const std::string expected = icat(volume.image, start, inode->second);
    EXPECT_EQ(recoverer.data.size(), element.size()) << entry.path;
    EXPECT_TRUE(recoverer.data == expected) << entry.path;

    // Viewing in odd pieces gives the same bytes.
    std::string viewed(element.size(), '\0');
    // Pieces of 1000 bytes do not line up with 512-byte sectors: the second starts 488 bytes into
    // a sector. A file of 2500 bytes is read as 1000, 1000 and 500, and an empty one never enters
    // the loop, so viewed[offset] is not formed for it.
    for (uint64_t offset = 0; offset < element.size(); offset += 1000) {
      const uint32_t length = uint32_t(std::min<uint64_t>(1000, element.size() - offset));
      ASSERT_EQ(volume.map->readFileData(element, &viewed[offset], length, offset), int(length)) << entry.path;
    }
    EXPECT_TRUE(viewed == expected) << entry.path;
    // Going back to the start of the file restarts the chain walk.
    char head[100];
    // The loop above left off at the end of the file, so this read goes backwards. Empty files are
    // skipped, as they have no first byte to ask for.
    const uint32_t headLength = uint32_t(std::min<uint64_t>(sizeof head, element.size()));
    if (headLength != 0) {
      ASSERT_EQ(volume.map->readFileData(element, head, headLength, 0), int(headLength));
      EXPECT_EQ(std::string(head, headLength), expected.substr(0, headLength)) << entry.path;
    }

    // A chain is good when sleuthkit follows it through the whole size.
    uint64_t used = 0;
    // Sector number zero is not counted as file data. A 30000-byte file needs at least 59 counted
    // sectors, since 58 hold 29696 bytes and 59 hold 30208.
    for (uint64_t sector : sectors) used += sector != 0;
    if (live) {
      EXPECT_EQ(element.fatStatus(), tree::GOOD_IN_FAT) << entry.path;
      EXPECT_GE(used * 512, element.size()) << entry.path;
    }
    // SYS.TXT is the one file given the system attribute, so this checks both that the flag
    // arrives there and that it leaks to no other file.
    EXPECT_EQ(element.hasFlag(tree::SYSTEM), entry.path == "SYS.TXT") << entry.path;
  }
  // The sample holds 51 files: 40 notes, five other files that stay, five deleted ones and
  // SYS.TXT. Losing a single one fails the test.
  EXPECT_GT(files, 50);
}

// FAT12 and FAT16 keep the root in a fixed area outside the clusters, FAT32 in a cluster chain. A
// non-zero rootDirectoryEntries tells the two apart.
TEST_P(FatTreeVolumeTest, RootAddressAndInformationTexts) {
  const FAT_FS_PARAMS& fat = volume.params.fat;
  if (fat.rootDirectoryEntries != 0) {
    // The fixed root has no cluster number, so the map gives it address 1, which no data cluster
    // can have since those start at 2. As it is no cluster, addressToLba answers with the all-ones
    // value.
    EXPECT_EQ(volume.map->rootAddress(), 1u);
    EXPECT_EQ(volume.map->addressToLba(1), ~uint64_t(0));
  } else {
    EXPECT_EQ(volume.map->rootAddress(), fat.rootDirectoryCluster);
    const disk_fixtures::Fsstat fsstat = disk_fixtures::readFsstat(volume.image, volume.shape.startLba);
    EXPECT_EQ(volume.map->addressToLba(fat.rootDirectoryCluster),
              volume.shape.startLba + fsstat.layoutRange("Root Directory").first);
  }
  EXPECT_EQ(volume.map->fileSystemKind(), tree::Map::kFat);

  std::ostringstream root;
  volume.map->ostreamNodeInfo(root, tree::topPosition);
  EXPECT_NE(root.str().find("FAT Status:\tGOOD_IN_FAT\n"), std::string::npos) << root.str();
  // The parent printed is the largest 64-bit number: the root has no directory above it.
  EXPECT_NE(root.str().find("Parent:\t18446744073709551615\nState:\tELEMS_SORTED"), std::string::npos)
      << root.str();

  // A file's time reads as the file list's date column shows it, not as seconds.
  const tree::Node* top = volume.map->getNode(volume.map->rootAddress());
  // Looks for the first entry that is a file with a known time. The bound is tested first so that
  // constElementAt is not called past the end. The same index then names the element in
  // ostreamNodeInfo, so it must be the position in the node and not a count of files.
  uint32_t dated = 0;
  while (dated < top->elementCount() && (top->constElementAt(dated).hasFlag(tree::DIRECTORY) ||
                                         top->constElementAt(dated).time() == tree::kNoTime)) {
    ++dated;
  }
  ASSERT_LT(dated, top->elementCount());
  const uint32_t seconds = top->constElementAt(dated).time();
  std::ostringstream file;
  volume.map->ostreamNodeInfo(file, {volume.map->rootAddress(), dated});
  EXPECT_NE(file.str().find("\nTime:\t\t" + formatTimeCell(seconds) + "\n"), std::string::npos) << file.str();
  EXPECT_EQ(file.str().find(std::to_string(seconds)), std::string::npos) << file.str();

  std::ostringstream partition;
  volume.map->ostreamPartitionInfo(partition);
  EXPECT_EQ(partition.str().compare(0, 23, "FAT Volume Parameters:\n"), 0) << partition.str();
}

// The three shapes cover both kinds of root and three start sectors. A start of 0 would hide a
// forgotten volume offset, while 63 and 2048 reveal it. The sizes suit the FAT width: 40000
// sectors at 4 per cluster give just under 10000 clusters, and 80000 at 1 give more than the 65524
// that FAT16 can hold.
INSTANTIATE_TEST_SUITE_P(Volumes, FatTreeVolumeTest,
                         testing::Values(VolumeShape{"FLOPPY", 12, 0, 2880, 1}, VolumeShape{"SIXTEEN", 16, 63, 40000, 4},
                                         VolumeShape{"THIRTYTWO", 32, 2048, 80000, 1}),
                         [](const testing::TestParamInfo<VolumeShape>& param) {
                           return "Fat" + std::to_string(param.param.fatBits);
                         });

// ---- Handcrafted damage ----

const VolumeShape kSmallFat16{"SMALL", 16, 0, 40000, 1};

TEST(FatTreeDamageTest, DeletedFolderStopsAtTheLiveFolderAfterIt) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make(kSmallFat16, false));
  // GONE fills its first cluster exactly ('.', '..' and 14 entries), and LIVE takes the
  // cluster right after it, so a deleted read that runs on would take LIVE's cluster.
  const std::string folder = volume.dir.file("content");
  // Both folders are made before any file exists, which is what puts their clusters side by side.
  // Uppercase 8.3 names take one entry each, so the fourteen files fill the cluster exactly.
  ASSERT_TRUE(disk_fixtures::runTools(
      "mkdir -p " + q(folder) + "\ncd " + q(folder) + "\nmmd -i " + volume.mtools() + " ::/GONE ::/LIVE\n" +
      "for i in $(seq -w 1 14); do touch F$i.TXT; done\nmcopy -i " + volume.mtools() + " F*.TXT ::/GONE/\n" +
      "echo live > L1.TXT\nmcopy -i " + volume.mtools() + " L1.TXT ::/LIVE/\nmdeltree -i " + volume.mtools() +
      " ::/GONE\n"));
  ASSERT_NO_FATAL_FAILURE(volume.open());
  const std::vector<TreeEntry> entries = walkFromRoot(*volume.map);

  const TreeEntry* live = findEntry(entries, "LIVE");
  ASSERT_NE(live, nullptr);
  EXPECT_FALSE(live->element.hasFlag(tree::INVALID_DIRECTORY | tree::DELETED));
  EXPECT_EQ(live->element.linkStatus(), tree::GOOD);
  const TreeEntry* file = findEntry(entries, "LIVE/L1.TXT");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->element.hasFlag(tree::DELETED));

  // Fewer than 14 would mean entries of the freed cluster were lost, and more that the read went
  // on past its 16 slots of 32 bytes. The path check names the file that would give such an
  // overrun away.
  int goneFiles = 0;
  for (const TreeEntry& entry : entries) {
    if (entry.path.compare(0, 5, "#ONE/") != 0) continue;
    ++goneFiles;
    EXPECT_TRUE(entry.element.hasFlag(tree::DELETED)) << entry.path;
    EXPECT_EQ(entry.path.find("L1.TXT"), std::string::npos) << entry.path;
  }
  EXPECT_EQ(goneFiles, 14);
}

TEST(FatTreeDamageTest, EntriesOfADeletedFolderAreDeletedThoughTheirNamesAreWhole) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make(kSmallFat16, false));
  const std::string folder = volume.dir.file("content");
  ASSERT_TRUE(disk_fixtures::runTools("mkdir -p " + q(folder) + "\ncd " + q(folder) + "\nmmd -i " + volume.mtools() +
                                      " ::/GONE\necho one > F1.TXT\necho two > F2.TXT\nmcopy -i " + volume.mtools() +
                                      " F1.TXT F2.TXT ::/GONE/\n"));
  // This first open is needed for the layout: the root's sector and the FAT positions used by the
  // edits below come from it. The tree under test is the one built by the second open.
  ASSERT_NO_FATAL_FAILURE(volume.open());
  // Only the folder's own entry is marked deleted; its cluster and its files' are freed.
  uint64_t root = uint64_t(volume.params.fat.rootDirectoryLba) * 512;
  std::vector<uint8_t> entry = readImage(volume.image, root, 32);
  // Steps through the root 32 bytes at a time until the 11-byte name field matches, which is GONE
  // padded with seven spaces. The entry is not assumed to be first, as the volume label can stand
  // before it. The search gives up after 16 steps and the assertion below then reports it.
  for (int k = 0; k < 16 && std::string(entry.begin(), entry.begin() + 11) != "GONE       "; ++k) {
    root += 32;
    entry = readImage(volume.image, root, 32);
  }
  ASSERT_EQ(std::string(entry.begin(), entry.begin() + 11), "GONE       ");
  // Bytes 26 and 27 of an entry hold the start cluster, low byte first. That is the whole number
  // on FAT16.
  const uint32_t cluster = entry[26] | uint32_t(entry[27]) << 8;
  const uint64_t listing = volume.params.fat.get_cluster_LBA(cluster) * 512;
  // The entries at 0 and 32 are "." and "..", so the two files stand at 64 and 96. Their entries
  // are only read, and just their clusters are freed in the FAT.
  for (uint64_t at : {listing + 64, listing + 96}) {
    const std::vector<uint8_t> file = readImage(volume.image, at, 32);
    ASSERT_EQ(file[0], 'F');
    volume.setFat16(file[26] | uint32_t(file[27]) << 8, 0);
  }
  volume.setFat16(cluster, 0);
  // 0xE5 in the first name byte is FAT's mark for a deleted entry. It replaces the G, which is why
  // the path below starts with '#', while both files keep their names and can be known as deleted
  // only through their folder.
  volume.patch(root, {0xE5});
  ASSERT_NO_FATAL_FAILURE(volume.open());

  std::set<std::string> deleted;
  for (const TreeEntry& e : walkFromRoot(*volume.map)) {
    if (e.element.hasFlag(tree::DELETED)) deleted.insert(e.path);
  }
  EXPECT_EQ(deleted, (std::set<std::string>{"#ONE", "#ONE/F1.TXT", "#ONE/F2.TXT"}));
}

TEST(FatTreeDamageTest, CyclicChainAndSelfReferencingFoldersEnd) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make(kSmallFat16, false));
  const std::string folder = volume.dir.file("content");
  ASSERT_TRUE(disk_fixtures::runTools(
      "mkdir -p " + q(folder) + "\ncd " + q(folder) + "\nmmd -i " + volume.mtools() + " ::/LOOP ::/LOOP/SUB ::/SELF\n" +
      "python3 -c 'import sys; sys.stdout.write(\"x\" * 3000)' > CYCLE.BIN\n" + "mcopy -i " + volume.mtools() +
      " CYCLE.BIN ::/\n"));
  {
    // Shares the image but not the temporary folder, and sets shape and image by hand because make
    // would format a new volume. The block ends its map and driver before the damaged image is
    // opened.
    BuiltVolume probe;  // where the tools put things
    probe.shape = volume.shape;
    probe.image = volume.image;
    ASSERT_NO_FATAL_FAILURE(probe.open());
    const std::vector<TreeEntry> before = walkFromRoot(*probe.map);
    const TreeEntry* cycle = findEntry(before, "CYCLE.BIN");
    const TreeEntry* loop = findEntry(before, "LOOP");
    const TreeEntry* sub = findEntry(before, "LOOP/SUB");
    const TreeEntry* self = findEntry(before, "SELF");
    ASSERT_TRUE(cycle && loop && sub && self);
    // setFat16 takes the FAT positions from volume.params, and volume itself has not been opened
    // yet.
    volume.params = probe.params;
    // The file's last cluster (of six) leads back to its first.
    const uint32_t first = uint32_t(cycle->element.address());
    // 3000 bytes need six clusters of 512, as five hold only 2560. The copy went to a nearly empty
    // volume, so the clusters are consecutive and the last is first + 5.
    volume.setFat16(first + 5, uint16_t(first));
    // SUB's entry in LOOP names LOOP itself; SELF's ".." names SELF; each directory's
    // cluster also leads to itself in the FAT.
    const uint64_t loopLba = probe.map->addressToLba(loop->element.address());
    const uint16_t loopCluster = uint16_t(loop->element.address());
    // SUB is the third entry of LOOP, after the two dot entries, so its cluster field is at byte 2
    // * 32 + 26 = 90. The one in SELF's ".." below is at 32 + 26 = 58.
    volume.patch(loopLba * 512 + 2 * 32 + 26, {uint8_t(loopCluster), uint8_t(loopCluster >> 8)});
    volume.setFat16(loopCluster, loopCluster);
    const uint64_t selfLba = probe.map->addressToLba(self->element.address());
    const uint16_t selfCluster = uint16_t(self->element.address());
    volume.patch(selfLba * 512 + 32 + 26, {uint8_t(selfCluster), uint8_t(selfCluster >> 8)});
    volume.setFat16(selfCluster, selfCluster);
    (void)sub;
  }
  // Must exist before open, because messages written while the tree is built are checked below.
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(volume.open());
  const std::vector<TreeEntry> entries = walkFromRoot(*volume.map);

  const TreeEntry* cycle = findEntry(entries, "CYCLE.BIN");
  ASSERT_NE(cycle, nullptr);
  EXPECT_EQ(cycle->element.fatStatus(), tree::BAD_IN_FAT);
  MemoryRecoverer recoverer;
  volume.map->recoverFile(&recoverer, {}, cycle->element);
  // The reader has to stop at the file's size and not at the chain's end, which never comes. Both
  // ways of reading still deliver the full 3000 bytes.
  EXPECT_EQ(recoverer.data.size(), cycle->element.size());
  std::string viewed(cycle->element.size(), '\0');
  EXPECT_EQ(volume.map->readFileData(cycle->element, &viewed[0], uint32_t(viewed.size()), 0), int(viewed.size()));
  // The test has not called checkIntegrity itself at this point, so the line comes from the work
  // done since the capture began.
  EXPECT_NE(log.text().find("MapImpl(414): checkIntegrity\n"), std::string::npos);
  // Statuses are set when a folder is first shown, so the walk above made them.
  EXPECT_FALSE(volume.map->checkIntegrity());
  // The 1 at the end is the address of the fixed root, the folder that lists the file.
  EXPECT_NE(log.text().find("MapImpl(469): Bad not deleted file CYCLE.BIN in 1\n"), std::string::npos)
      << log.text();

  // LOOP lists itself as SUB: one node, entered once.
  const TreeEntry* sub = findEntry(entries, "LOOP/SUB");
  ASSERT_NE(sub, nullptr);
  const TreeEntry* loop = findEntry(entries, "LOOP");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(sub->element.address(), loop->element.address());
  // SELF names itself as its parent: it lands under the root, not under itself.
  const tree::Node* selfNode = volume.map->findNode(findEntry(entries, "SELF")->element.address());
  ASSERT_NE(selfNode, nullptr);
  EXPECT_NE(selfNode->parent(), findEntry(entries, "SELF")->element.address());
}

TEST(FatTreeDamageTest, DirectoryListedNowhereIsFoundFromItsOwnSide) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make(kSmallFat16, false));
  const std::string folder = volume.dir.file("content");
  ASSERT_TRUE(disk_fixtures::runTools("mkdir -p " + q(folder) + "\ncd " + q(folder) + "\nmmd -i " +
                                      volume.mtools() + " ::/HIDDEN\necho note > NOTE.TXT\nmcopy -i " +
                                      volume.mtools() + " NOTE.TXT ::/HIDDEN/\n"));
  uint64_t hiddenCluster = 0;
  {
    BuiltVolume probe;
    probe.shape = volume.shape;
    probe.image = volume.image;
    ASSERT_NO_FATAL_FAILURE(probe.open());
    const std::vector<TreeEntry> before = walkFromRoot(*probe.map);
    const TreeEntry* hidden = findEntry(before, "HIDDEN");
    ASSERT_NE(hidden, nullptr);
    // A directory's address is its first cluster. It is kept because the tree names a directory
    // without a listing after that number. Zeroing 32 bytes at index * 32 below clears exactly its
    // slot in the root.
    hiddenCluster = hidden->element.address();
    // Wipe the root's entry for it: only the scan's directory run still knows it.
    volume.patch(uint64_t(probe.params.fat.rootDirectoryLba) * 512 + hidden->element.index() * 32,
                 std::vector<uint8_t>(32, 0));
  }
  ASSERT_NO_FATAL_FAILURE(volume.open());
  const std::vector<TreeEntry> entries = walkFromRoot(*volume.map);
  const std::string name = "Found/Found." + std::to_string(hiddenCluster);
  const TreeEntry* found = findEntry(entries, name);
  ASSERT_NE(found, nullptr);
  // FROM says the link is known only from the directory's side. A folder known only through its
  // parent's listing gets TO, as DOCS does in the next test, and one confirmed from both sides is
  // GOOD.
  EXPECT_EQ(found->element.linkStatus(), tree::FROM);
  EXPECT_NE(findEntry(entries, name + "/NOTE.TXT"), nullptr);
}

TEST(FatTreeDamageTest, FolderWhoseDotEntryIsBrokenIsReadAgainFromTheScan) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make(kSmallFat16, false));
  const std::string folder = volume.dir.file("content");
  ASSERT_TRUE(disk_fixtures::runTools("mkdir -p " + q(folder) + "\ncd " + q(folder) + "\nmmd -i " +
                                      volume.mtools() + " ::/DOCS\ntouch A.TXT B.TXT C.TXT\nmcopy -i " +
                                      volume.mtools() + " A.TXT B.TXT C.TXT ::/DOCS/\n"));
  uint64_t docs = 0;
  {
    BuiltVolume probe;
    probe.shape = volume.shape;
    probe.image = volume.image;
    ASSERT_NO_FATAL_FAILURE(probe.open());
    const std::vector<TreeEntry> before = walkFromRoot(*probe.map);
    const TreeEntry* entry = findEntry(before, "DOCS");
    ASSERT_NE(entry, nullptr);
    docs = entry->element.address();
    // "." and ".." become plain empty files (copies of A.TXT's entry under other
    // names): the listed folder fails the strict read, and its sector is an ordinary
    // directory sector for the scan.
    const uint64_t offset = probe.map->addressToLba(docs) * 512;
    // Reads the third entry of DOCS, which is A.TXT. It serves as the pattern because touch made
    // it an empty file, so the copies have a valid form and claim no data.
    std::ifstream in(volume.image, std::ios::binary);
    in.seekg(std::streamoff(offset + 2 * 32));
    std::vector<uint8_t> bytes(32);
    in.read(reinterpret_cast<char*>(bytes.data()), 32);
    ASSERT_TRUE(in.good());
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "A       TXT");
    // Replaces only the 11 name bytes, the name padded to eight and then the extension.
    // Attributes, times and size stay as in A.TXT, so neither copy is marked as a directory.
    std::copy_n("DOT     TXT", 11, bytes.begin());
    volume.patch(offset, bytes);
    std::copy_n("DOTDOT  TXT", 11, bytes.begin());
    volume.patch(offset + 32, bytes);
  }
  ASSERT_NO_FATAL_FAILURE(volume.open());
  const tree::Node* root = volume.map->getNode(volume.map->rootAddress());
  const tree::Element* listed = nullptr;
  // Stays 0 if no "Found" folder turns up, so the address is checked again below before the index
  // is used.
  uint32_t foundIndex = 0;
  for (uint32_t i = 0; i < root->elementCount(); ++i) {
    const tree::Element& element = root->constElementAt(i);
    if (element.name() == "DOCS") listed = &element;
    if (element.address() == tree::kFoundNodeAddress) foundIndex = i;
  }
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->linkStatus(), tree::TO);
  // The scan's run of DOCS brought its entries in after all.
  std::set<std::string> names;
  for (const tree::Element& element : volume.map->getNode(docs)->elements()) names.insert(element.name());
  EXPECT_EQ(names, (std::set<std::string>{"DOT.TXT", "DOTDOT.TXT", "A.TXT", "B.TXT", "C.TXT"}));

  // The engine's own "Found" folder has no file-system details.
  ASSERT_EQ(root->constElementAt(foundIndex).address(), tree::kFoundNodeAddress);
  std::ostringstream info;
  volume.map->ostreamNodeInfo(info, {volume.map->rootAddress(), foundIndex});
  EXPECT_EQ(info.str().find("FAT Status"), std::string::npos) << info.str();
  // The address shown is kFoundNodeAddress in decimal, three below 2 to the power of 64, which is
  // far beyond any cluster number.
  EXPECT_NE(info.str().find("Name:\t\tFound\nAddress:\t18446744073709551613\n"), std::string::npos) << info.str();
  // No node has the address 12345, and asking for its details must throw rather than print an
  // empty block.
  EXPECT_THROW(volume.map->ostreamNodeInfo(info, {12345, 0}), std::runtime_error);
}

// prefer and linkMatches belong to the map, so a volume is needed to call them, but the elements
// they judge are made by hand.
TEST(FatTreeChoiceTest, LinksAndPreferences) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make(kSmallFat16, false));
  ASSERT_NO_FATAL_FAILURE(volume.open());
  // Name, address and size are the same throughout, so a verdict can depend only on the flags and
  // the time.
  auto element = [](uint16_t flags, uint32_t time) {
    tree::Element e("x", 5, 0, 0, time);
    e.setFlag(flags, true);
    return e;
  };
  const uint16_t dir = tree::DIRECTORY;
  const uint16_t deleted = tree::DIRECTORY | tree::DELETED;
  struct Case {
    tree::Element candidate;
    tree::Element current;
    bool prefer;
  };
  const std::vector<Case> cases = {
      {element(dir, 10), element(dir, 10), true},       // equal times: the later one searched wins
      {element(dir, 9), element(dir, 10), false},
      {element(dir, tree::kNoTime), element(dir, 10), true},  // unknown time counts as latest
      {element(dir, 1), element(deleted, 10), true},    // live beats deleted
      {element(deleted, 99), element(dir, 10), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume.map->prefer(c.candidate, c.current), c.prefer)
        << c.candidate.flags() << "/" << c.candidate.time() << " vs " << c.current.flags() << "/" << c.current.time();
  }
  // A live and a deleted entry for the same directory may still be linked. The match fails once
  // one side is marked invalid, or when the candidate is not a directory at all.
  tree::Element invalid = element(dir, 0);
  invalid.setFlag(tree::INVALID_DIRECTORY, true);
  EXPECT_TRUE(volume.map->linkMatches(element(dir, 0), element(deleted, 0)));
  EXPECT_FALSE(volume.map->linkMatches(element(dir, 0), invalid));
  EXPECT_FALSE(volume.map->linkMatches(element(0, 0), element(dir, 0)));
  tree::Element own;
  // Cluster 2 is the first data cluster, and on this empty volume it holds no directory that could
  // describe itself.
  EXPECT_FALSE(volume.map->readElement(2, &own));
}

// ---- Files that cannot be read whole ----

class FatTreeFillTest : public testing::Test {
 protected:
  // The volume stays empty on purpose: the tests make up their file elements, so start and size
  // can be values no real listing would give.
  void SetUp() override {
    ASSERT_TRUE(volume.make(kSmallFat16, false));
    ASSERT_NO_FATAL_FAILURE(volume.open());
  }
  BuiltVolume volume;
};

TEST_F(FatTreeFillTest, InvalidStartClusterIsFilledWholeAndReportsFalse) {
  // 0 and 1 lie below the first data cluster, 0xFFFFFFF0 lies far past this small volume, and 1 <<
  // 40 does not fit in 32 bits. The log must show the full number, so cutting it down to 32 bits
  // would be noticed.
  for (uint64_t start : {uint64_t(0), uint64_t(1), uint64_t(0xFFFFFFF0), uint64_t(1) << 40}) {
    const tree::Element file("LOST.BIN", start, 3, 5000, tree::kNoTime);
    MemoryRecoverer recoverer;
    LogCapture log;
    EXPECT_FALSE(volume.map->recoverFile(&recoverer, {}, file)) << start;
    EXPECT_EQ(recoverer.data.size(), 5000u);
    // Every piece is fill: nothing was taken from the clusters after some other number.
    for (uint64_t offset = 0; offset < recoverer.data.size(); offset += 512) {
      // 5000 bytes are nine whole sectors and a last piece of 392, so the length is cut to what is
      // left.
      const uint64_t piece = std::min<uint64_t>(512, recoverer.data.size() - offset);
      EXPECT_TRUE(tree::isUnreadableFill(recoverer.data.data() + offset, piece)) << start << " at " << offset;
    }
    EXPECT_EQ(recoverer.ended, 1);
    EXPECT_NE(log.text().find("FATMapImpl(105): " + std::to_string(start) + "\n"), std::string::npos);
    char buffer[16];
    // Viewing does not fill as recovery does: for the same file it returns -5.
    EXPECT_EQ(volume.map->readFileData(file, buffer, sizeof buffer, 0), -5);
  }
}

TEST_F(FatTreeFillTest, FilePastTheDataAreaIsFilledAndReportsFalse) {
  // The last cluster is valid and free; the rest of the file would lie beyond the volume.
  const uint32_t last = volume.map->fatDrive().fatsReader().clusterLimit() - 1;
  const tree::Element file("TAIL.BIN", last, 3, 3 * 512, tree::kNoTime);
  MemoryRecoverer recoverer;
  EXPECT_FALSE(volume.map->recoverFile(&recoverer, {}, file));
  ASSERT_EQ(recoverer.data.size(), 3u * 512);
  EXPECT_FALSE(tree::isUnreadableFill(recoverer.data.data(), 512));
  // Each missing cluster is filled on its own.
  EXPECT_TRUE(tree::isUnreadableFill(recoverer.data.data() + 512, 512));
  EXPECT_TRUE(tree::isUnreadableFill(recoverer.data.data() + 1024, 512));

  // Start cluster 0 is invalid for a file with content but not for an empty one, where it is never
  // used. beginFile and endFile still come as a pair, so a recoverer can create the empty file.
  const tree::Element empty("EMPTY", 0, 4, 0, tree::kNoTime);
  MemoryRecoverer nothing;
  EXPECT_TRUE(volume.map->recoverFile(&nothing, {}, empty));
  EXPECT_EQ(nothing.begun, 1);
  EXPECT_EQ(nothing.ended, 1);
  EXPECT_TRUE(nothing.data.empty());
}

TEST(FatTreeZeroClusterSizeTest, NothingIsReadAndNothingLoops) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make(kSmallFat16, false));
  // Does the work of open by hand, because the cluster size has to be changed between reading the
  // parameters and building the map. No scan is run, so results stay empty.
  volume.driver = openDriver(volume.image);
  ASSERT_TRUE(readFatParams(*volume.driver, 0, volume.params));
  FAT_FS_PARAMS fat = volume.params.fat;
  fat.sectorsPerCluster = 0;
  const Bitmap selection(fat.sectorsPerFat);
  tree::FATMapImpl map(volume.driver, fat, selection, &volume.results.unreadable, volume.results.directoryRuns);
  map.processPending();
  map.analyzeFoundFiles();
  map.processPending();
  const tree::Element file("F.BIN", 2, 0, 700, tree::kNoTime);
  MemoryRecoverer recoverer;
  // Without clusters the volume holds no file data at all.
  EXPECT_FALSE(map.recoverFile(&recoverer, {}, file));
  EXPECT_EQ(recoverer.data.size(), 0u);
  EXPECT_EQ(recoverer.ended, 1);
  char buffer[8];
  EXPECT_EQ(map.readFileData(file, buffer, sizeof buffer, 0), -5);
  EXPECT_EQ(map.addressToLba(2), ~uint64_t(0));
  EXPECT_TRUE(tree::fatDirectoryClusterRanges(volume.results.directoryRuns, fat).empty());
}

// An image file that remembers its reads.
class CountingReader : public dt::Reader {
 public:
  // The size is passed on to the base class, since the driver knows this reader and not the file
  // inside it.
  explicit CountingReader(const std::string& image) {
    EXPECT_TRUE(file_.open(image));
    setSize(file_.size());
  }
  // Notes offset and length in bytes before reading, so a failed read is remembered too.
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    reads.push_back({offset, length});
    return file_.read(offset, buffer, length);
  }
  std::vector<std::pair<uint64_t, uint64_t>> reads;

 private:
  dt::ReaderFile file_;
};

TEST(FatTreeReadDataTest, ReadsOnlyTheSectorsAskedFor) {
  BuiltVolume volume;
  ASSERT_TRUE(volume.make({"BIG", 16, 0, 40000, 8}, false));
  const std::string folder = volume.dir.file("content");
  ASSERT_TRUE(disk_fixtures::runTools(
      "mkdir -p " + q(folder) + "\ncd " + q(folder) +
      "\npython3 -c 'import random, sys; random.seed(3); sys.stdout.buffer.write(random.randbytes(12000))' > "
      "DATA.BIN\nmcopy -i " + volume.mtools() + " DATA.BIN ::/\n"));
  // The plain pointer is kept only to look at the reads. The counted pointer given to the driver
  // owns the object, so it must not be deleted here, nor used once the driver and the map are
  // gone.
  auto* counting = new CountingReader(volume.image);
  volume.driver = CountedPointer<Driver>(new Driver(CountedPointer<dt::Reader>(counting), 512));
  ASSERT_TRUE(readFatParams(*volume.driver, 0, volume.params));
  const Bitmap selection(volume.params.fat.sectorsPerFat);
  tree::FATMapImpl map(volume.driver, volume.params.fat, selection, &volume.results.unreadable,
                       volume.results.directoryRuns);
  const tree::Node* root = map.getNode(map.rootAddress());
  const tree::Element* file = nullptr;
  for (const tree::Element& element : root->elements()) {
    if (element.name() == "DATA.BIN") file = &element;
  }
  ASSERT_NE(file, nullptr);
  // Sleuthkit numbers the root 2 and its first entry 3. The volume label takes that one, so
  // DATA.BIN is 4.
  const std::string expected = runChecked("icat " + q(volume.image) + " 4");
  ASSERT_EQ(expected.size(), 12000u);

  // Offset 5000 lies 904 bytes into the second 4096-byte cluster: 1004 bytes, two sectors.
  counting->reads.clear();
  char buffer[100];
  ASSERT_EQ(map.readFileData(*file, buffer, sizeof buffer, 5000), 100);
  EXPECT_EQ(std::string(buffer, sizeof buffer), expected.substr(5000, 100));
  ASSERT_FALSE(counting->reads.empty());
  EXPECT_EQ(counting->reads.back().second, 2u * 512);
  // Eight sectors make one cluster, and the second cluster follows the first because the file was
  // copied to an empty volume. The read is 1024 bytes from that cluster's start, not its full
  // 4096.
  EXPECT_EQ(counting->reads.back().first, (map.addressToLba(file->address()) + 8) * 512);
}

// ---- Directory runs as cluster ranges ----

TEST(FatDirectoryClusterRangesTest, RunsBecomeAlignedRangesInsideTheDataArea) {
  // The layout has no gaps: one boot sector, two FATs of 100 sectors at 1 and 101, a root of 512
  // entries in 32 sectors at 201, and data from 233. Ranges count clusters from 0 at the data
  // area, so index 5 is cluster 7.
  FAT_FS_PARAMS params;
  params.startingLba = 0;
  params.totalSectors = 100000;
  params.sectorsPerCluster = 4;
  params.fatLba = 1;
  params.fatMirrLba = 101;
  params.sectorsPerFat = 100;
  params.rootDirectoryEntries = 512;
  params.rootDirectoryLba = 201;
  params.dataClusterLba = 233;
  // The first sector after the last whole cluster. The two cases about the end are measured from
  // it.
  const uint64_t end = 233 + uint64_t(params.clusterCount()) * 4;

  struct Run {
    uint32_t lba;
    uint32_t sectors;
    bool head;
    uint32_t ownCluster;
  };
  struct Case {
    const char* what;
    std::vector<Run> runs;
    std::vector<tree::FatClusterRange> expected;
  };
  // A length is rounded up, so 9 sectors at 4 per cluster make 3 clusters. A run starting at 231
  // loses the two sectors before 233 and its other 8 make 2 clusters. A directory head counts only
  // where its own number fits: index 5 with own cluster 7 passes, index 6 does not.
  const std::vector<Case> cases = {
      {"starts two sectors before the data area", {{231, 10, true, 7}}, {{0, 2}}},
      {"wholly before the data area", {{201, 32, false, 0}}, {}},
      {"head at its own cluster", {{233 + 5 * 4, 3, true, 7}}, {{5, 1}}},
      {"head away from its own cluster", {{233 + 6 * 4, 3, true, 7}}, {}},
      {"aligned plain run", {{233 + 8, 9, false, 0}}, {{2, 3}}},
      {"unaligned plain run", {{233 + 9, 9, false, 0}}, {}},
      {"cut at the end of the data area", {{uint32_t(end - 4), 40, false, 0}}, {{uint32_t((end - 4 - 233) / 4), 1}}},
      {"at the end stops the list", {{233, 4, false, 0}, {uint32_t(end), 4, false, 0}}, {{0, 1}}},
  };
  for (const Case& c : cases) {
    ScanEvidenceMap runs;
    for (const Run& r : c.runs) {
      ScanEvidence evidence;
      evidence.directoryRun.sectors = r.sectors;
      evidence.directoryRun.subdirectoryHead = r.head;
      evidence.directoryRun.ownCluster = r.ownCluster;
      runs.emplace(r.lba, evidence);
    }
    EXPECT_EQ(tree::fatDirectoryClusterRanges(runs, params), c.expected) << c.what;
  }
}

// ---- Texts ----

// The drive's line counts every sector of the source, whatever its geometry: a
// count of whole cylinders (255 x 63 sectors) would show 16065 and 0 here.
TEST(FatTreeTextsTest, DriveDescriptionCountsEverySector) {
  struct Case {
    uint64_t sectors;
    int64_t heads;  // 0: no geometry at all
    const char* line;
  };
  // Sizes are in units of a million bytes with four digits at most: 20000 sectors are 10240000
  // bytes, and 8192 are 4194304 bytes, shown as 4.194. The 8192 sectors are fewer than one
  // cylinder, and the last case repeats them without a geometry.
  const Case cases[] = {
      {20000, 255, "Total Sectors: 20000 (Size: 10.24MB)\n\n"},
      {8192, 255, "Total Sectors: 8192 (Size: 4.194MB)\n\n"},
      {8192, 0, "Total Sectors: 8192 (Size: 4.194MB)\n\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string image = dir.file("blank.img");
    ASSERT_TRUE(disk_fixtures::makeSparseImage(image, c.sectors));
    CountedPointer<Driver> driver = openDriver(image);
    driver->attributes().setInt64(drive_key::kHeads, c.heads);
    driver->attributes().setInt64(drive_key::kSectors, c.heads == 0 ? 0 : 63);
    std::ostringstream out;
    tree::printDriveDescription(out, *driver);
    EXPECT_EQ(out.str(), std::string("ID: \nDescription: \n") + c.line) << c.sectors << " " << c.heads;
  }
}

// The numbers 7, 3 and 2 match no known word and must print nothing, so each part between the bars
// holds just one word.
TEST(FatTreeTextsTest, WordWriters) {
  std::ostringstream out;
  tree::printNodeState(out, tree::STATUSES_CHECKED);
  tree::printNodeState(out, 7);
  out << '|';
  tree::printLinkStatus(out, tree::FROM);
  tree::printLinkStatus(out, 3);
  out << '|';
  tree::printFatStatus(out, tree::BAD_IN_FAT);
  tree::printFatStatus(out, 2);
  out << '|';
  // Only three flags are set, yet VISIBLE is printed as well and SYSTEM is not. Each flag word
  // ends in a space, the last one too, unlike the words of the other three writers.
  tree::Element element("x", 1, 2, 3, 4);
  element.setFlag(tree::DIRECTORY | tree::HAS_UNREADABLE | tree::SYSTEM, true);
  tree::printElementFlags(out, element);
  EXPECT_EQ(out.str(), "STATUSES_CHECKED|FROM|BAD_IN_FAT|DIRECTORY VISIBLE HAS_UNREADABLE ");
}

}  // namespace
