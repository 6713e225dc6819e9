// FAT trees of tool-made volumes checked end to end against sleuthkit: a first FAT
// copy overwritten with garbage that the mirror vote must get past, the chain
// statuses of live and deleted files against the sectors istat shows, a bad sector
// inside a file's data and one inside a directory.
#include "devices/faulty_reader.h"
#include "devices/unreadable_fill.h"
#include "filesystems/fat/fat_drive.h"
#include "foundation/bitmap.h"
#include "tree/create_map.h"
#include "tree/fat_tree.h"
#include "fat_tree_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fat_tree_fixtures;

// A tree made the way the program makes one: the scan over the whole image, then
// tree::createMap.
struct BuiltTree {
  CountedPointer<Driver> driver;
  FS_PARAMS params;
  ScanResults results;
  CountedPointer<tree::Map> map;
  std::vector<TreeEntry> entries;  // without the volume label's entry

  void build(const std::string& image, const VolumeShape& shape, bool analyzeFats) {
    build(openDriver(image), shape, analyzeFats);
  }
  void build(const CountedPointer<Driver>& source, const VolumeShape& shape, bool analyzeFats) {
    driver = source;
    ASSERT_TRUE(readFatParams(*driver, shape.startLba, params));
    scanWhole(*driver, results);
    map = tree::createMap(driver, params, results, analyzeFats, nullptr);
    ASSERT_NE(map.get(), nullptr);
    auto& engine = dynamic_cast<tree::MapImpl&>(*map);
    for (const TreeEntry& entry : walkFromRoot(engine)) {
      std::string name = entry.path;
      name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
      if (entry.node == engine.rootAddress() && name == shape.label) continue;
      entries.push_back(entry);
    }
  }
  const TreeEntry* find(const std::string& path) const {
    for (const TreeEntry& entry : entries) {
      if (entry.path == path) return &entry;
    }
    return nullptr;
  }
};

// "d path" or "r path", deleted ones marked, as the tree and fls name them.
std::vector<std::string> treeRows(const std::vector<TreeEntry>& entries) {
  const std::set<std::string> deleted = deletedPaths(entries);
  std::vector<std::string> rows;
  for (const TreeEntry& entry : entries) {
    rows.push_back(std::string(deleted.count(entry.path) ? "* " : "") +
                   typed(entry.element.hasFlag(tree::DIRECTORY), asSleuthkitName(entry.path)));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> flsRows(const std::string& image, uint32_t startLba) {
  std::vector<std::string> rows;
  for (const FlsRow& row : readFls(image, startLba, false)) {
    rows.push_back(std::string(row.deleted ? "* " : "") + typed(row.directory, row.path));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Where sleuthkit puts the volume's pieces, in sectors from the volume's start.
struct Layout {
  uint64_t fat0First = 0;
  uint64_t fat0Sectors = 0;
  uint64_t clusterAreaFirst = 0;
  uint64_t sectorsPerCluster = 0;
};

Layout readLayout(const std::string& image, uint32_t startLba) {
  const disk_fixtures::Fsstat fsstat = disk_fixtures::readFsstat(image, startLba);
  Layout layout;
  const disk_fixtures::Range fat0 = fsstat.layoutRange("FAT 0");
  layout.fat0First = fat0.first;
  layout.fat0Sectors = fat0.count();
  layout.clusterAreaFirst = fsstat.layoutRange("Cluster Area").first;
  layout.sectorsPerCluster = fsstat.number("Cluster Size") / fsstat.number("Sector Size");
  return layout;
}

// The FAT sectors (counted from the FAT's start) holding the entries of the clusters
// behind istat's sectors; a FAT12 entry may straddle two sectors.
void addChainSectors(const std::vector<uint64_t>& sectors, const Layout& layout, int fatBits,
                     std::set<uint64_t>& out) {
  for (uint64_t sector : sectors) {
    if (sector < layout.clusterAreaFirst) continue;  // past-the-size fillers (0) and the fixed root
    const uint64_t cluster = (sector - layout.clusterAreaFirst) / layout.sectorsPerCluster + 2;
    const uint64_t firstByte = fatBits == 12 ? cluster * 3 / 2 : cluster * uint64_t(fatBits / 8);
    const uint64_t lastByte = firstByte + (fatBits == 32 ? 3 : 1);
    out.insert(firstByte / 512);
    out.insert(lastByte / 512);
  }
}

const std::vector<VolumeShape> kShapes = {VolumeShape{"FLOPPY", 12, 0, 2880, 1},
                                          VolumeShape{"SIXTEEN", 16, 63, 40000, 4},
                                          VolumeShape{"THIRTYTWO", 32, 2048, 80000, 1}};

std::string shapeName(const testing::TestParamInfo<VolumeShape>& param) {
  return "Fat" + std::to_string(param.param.fatBits);
}

// ---- The first FAT overwritten with garbage ----

class FatMirrorVoteTest : public testing::TestWithParam<VolumeShape> {};

TEST_P(FatMirrorVoteTest, GarbageInTheFirstFatIsOutvotedByTheMirror) {
  const VolumeShape shape = GetParam();
  TempDir dir{"quarvik-fat-damage"};
  std::string image;
  ASSERT_TRUE(makeVolume(dir, shape, image, false));
  // A large file first, so that the chains fill several FAT sectors; then the sample.
  const std::string target = disk_fixtures::mtoolsImage(image, shape.startLba);
  ASSERT_TRUE(disk_fixtures::runTools(
      "cd " + q(dir.path()) +
      "\npython3 -c 'import random, sys; random.seed(11); sys.stdout.buffer.write(random.randbytes(400000))' > "
      "BIG.BIN\nmcopy -i " + target + " BIG.BIN ::/\n"));
  ASSERT_TRUE(fillSampleVolume(dir.file("content"), image, shape.startLba));
  const std::string pristine = dir.file("pristine.img");
  ASSERT_TRUE(disk_fixtures::copyImage(image, pristine));

  // The FAT sectors holding the chains of the live files and folders.
  const Layout layout = readLayout(pristine, shape.startLba);
  std::map<std::string, uint64_t> liveInodes;
  std::set<uint64_t> damaged;
  for (const FlsRow& row : readFls(pristine, shape.startLba, false)) {
    if (row.deleted) continue;
    if (!row.directory) liveInodes[row.path] = row.inode;
    addChainSectors(disk_fixtures::readFatFileSectors(pristine, shape.startLba, row.inode), layout, shape.fatBits,
                    damaged);
  }
  ASSERT_GE(damaged.size(), 2u);
  ASSERT_LT(damaged.size(), layout.fat0Sectors);
  ASSERT_LT(*damaged.rbegin(), layout.fat0Sectors);
  std::string commands = "cd " + q(dir.path()) +
                         "\npython3 -c 'import random, sys; random.seed(5); "
                         "sys.stdout.buffer.write(random.randbytes(" +
                         number(damaged.size() * 512) + "))' > garbage.bin\n";
  uint64_t piece = 0;
  for (uint64_t sector : damaged) {
    commands += "dd if=garbage.bin of=" + q(image) + " bs=512 skip=" + number(piece++) +
                " seek=" + number(shape.startLba + layout.fat0First + sector) + " count=1 conv=notrunc status=none\n";
  }
  ASSERT_TRUE(disk_fixtures::runTools(commands));

  // The vote takes exactly the damaged sectors from the mirror.
  {
    CountedPointer<Driver> driver = openDriver(image);
    FS_PARAMS params;
    ASSERT_TRUE(readFatParams(*driver, shape.startLba, params));
    Bitmap selection(params.fat.sectorsPerFat);
    FatsAnalyzer::run(selection, driver.get(), &params.fat, nullptr);
    for (uint64_t sector = 0; sector < selection.size(); ++sector) {
      EXPECT_EQ(selection.get(sector), damaged.count(sector) != 0) << "FAT sector " << sector;
    }
  }

  // Without the vote the garbage breaks the chains (and nothing crashes or hangs).
  {
    BuiltTree firstCopy;
    ASSERT_NO_FATAL_FAILURE(firstCopy.build(image, shape, false));
    const TreeEntry* big = firstCopy.find("BIG.BIN");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->element.fatStatus(), tree::BAD_IN_FAT);
  }

  BuiltTree reference;
  ASSERT_NO_FATAL_FAILURE(reference.build(pristine, shape, true));
  BuiltTree voted;
  ASSERT_NO_FATAL_FAILURE(voted.build(image, shape, true));

  // The paths are those of the undamaged volume.
  EXPECT_EQ(treeRows(voted.entries), flsRows(pristine, shape.startLba));
  ASSERT_EQ(voted.entries.size(), reference.entries.size());
  for (size_t i = 0; i < voted.entries.size(); ++i) {
    EXPECT_EQ(voted.entries[i].path, reference.entries[i].path);
    EXPECT_EQ(voted.entries[i].element.fatStatus(), reference.entries[i].element.fatStatus())
        << voted.entries[i].path;
  }

  // Every live file reads as on the undamaged volume.
  int files = 0;
  for (const TreeEntry& entry : voted.entries) {
    const auto inode = liveInodes.find(asSleuthkitName(entry.path));
    if (inode == liveInodes.end() || entry.element.hasFlag(tree::DELETED)) continue;
    ++files;
    const std::string expected = icat(pristine, shape.startLba, inode->second);
    EXPECT_EQ(entry.element.fatStatus(), tree::GOOD_IN_FAT) << entry.path;
    MemoryRecoverer recoverer;
    EXPECT_TRUE(voted.map->recoverFile(&recoverer, {}, entry.element)) << entry.path;
    EXPECT_TRUE(recoverer.data == expected) << entry.path << ": " << recoverer.data.size() << " bytes, "
                                            << expected.size() << " expected";
    std::string viewed(entry.element.size(), '\0');
    if (!viewed.empty()) {
      ASSERT_EQ(voted.map->readFileData(entry.element, &viewed[0], uint32_t(viewed.size()), 0), int(viewed.size()))
          << entry.path;
    }
    EXPECT_TRUE(viewed == expected) << entry.path;
  }
  EXPECT_EQ(files, int(liveInodes.size()));
  EXPECT_GT(files, 40);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatMirrorVoteTest, testing::ValuesIn(kShapes), shapeName);

// ---- Chain statuses against istat ----

class FatChainStatusTest : public testing::TestWithParam<VolumeShape> {};

TEST_P(FatChainStatusTest, StatusesAgreeWithTheSectorsIstatShows) {
  const VolumeShape shape = GetParam();
  TempDir dir{"quarvik-fat-status"};
  std::string image;
  ASSERT_TRUE(makeVolume(dir, shape, image, false));
  // OLD.BIN is deleted and its clusters go to NEW.BIN, which is larger and jumps over
  // FENCE.BIN. A FAT32 volume remembers where to allocate next; forgetting that makes
  // mtools start at the first free cluster, as on FAT12 and FAT16.
  const std::string target = disk_fixtures::mtoolsImage(image, shape.startLba);
  std::string forgetNextFree;
  if (shape.fatBits == 32) {
    const uint64_t info = std::stoull(disk_fixtures::readFsstat(image, shape.startLba).layout.at("FS Info Sector"));
    forgetNextFree = "printf '\\377\\377\\377\\377' | dd of=" + q(image) + " bs=1 seek=" +
                     number((shape.startLba + info) * 512 + 492) + " conv=notrunc status=none\n";
  }
  ASSERT_TRUE(disk_fixtures::runTools(
      "cd " + q(dir.path()) +
      "\npython3 -c 'import random, sys; random.seed(21); sys.stdout.buffer.write(random.randbytes(5000))' > OLD.BIN"
      "\npython3 -c 'import random, sys; random.seed(22); sys.stdout.buffer.write(random.randbytes(3000))' > "
      "FENCE.BIN"
      "\npython3 -c 'import random, sys; random.seed(23); sys.stdout.buffer.write(random.randbytes(20000))' > NEW.BIN"
      "\nmmd -i " + target + " ::/REUSE ::/PARTS\nmcopy -i " + target + " OLD.BIN ::/REUSE/\nmcopy -i " + target +
      " FENCE.BIN ::/\nmdel -i " + target + " ::/REUSE/OLD.BIN\n" + forgetNextFree + "mcopy -i " + target +
      " NEW.BIN ::/\n"
      // PART.BIN's first cluster goes to FILL1.BIN, deleted again, its second to FILL2.BIN:
      // the first cluster is free, the run after it is not.
      "python3 -c 'import sys; sys.stdout.write(\"p\" * 5000)' > PART.BIN\necho fill one > FILL1.BIN\n"
      "echo fill two > FILL2.BIN\nmcopy -i " + target + " PART.BIN ::/PARTS/\nmcopy -i " + target +
      " FENCE.BIN ::/FENCE2.BIN\nmdel -i " + target + " ::/PARTS/PART.BIN\n" + forgetNextFree + "mcopy -i " +
      target + " FILL1.BIN ::/\nmcopy -i " + target + " FILL2.BIN ::/\nmdel -i " + target + " ::/FILL1.BIN\n"));
  // The sample's own deleted files come last, so their clusters stay free.
  ASSERT_TRUE(fillSampleVolume(dir.file("content"), image, shape.startLba));

  BuiltTree built;
  ASSERT_NO_FATAL_FAILURE(built.build(image, shape, true));
  std::map<std::string, FlsRow> rows;
  for (const FlsRow& row : readFls(image, shape.startLba, false)) rows[row.path] = row;

  int liveGood = 0, deletedGood = 0, deletedBad = 0;
  for (const TreeEntry& entry : built.entries) {
    if (entry.element.hasFlag(tree::DIRECTORY)) continue;
    const auto row = rows.find(asSleuthkitName(entry.path));
    ASSERT_NE(row, rows.end()) << entry.path;
    const bool deleted = row->second.deleted;
    EXPECT_EQ(entry.element.hasFlag(tree::DELETED), deleted) << entry.path;
    // istat follows a live file's chain through its size, and shows a deleted file
    // whole only when every cluster from its first one on is free; otherwise it shows
    // the first cluster alone. Sectors past the size are listed as 0.
    std::vector<uint64_t> sectors;
    for (uint64_t sector : disk_fixtures::readFatFileSectors(image, shape.startLba, row->second.inode)) {
      if (sector != 0) sectors.push_back(sector);
    }
    const uint64_t needed = (entry.element.size() + 511) / 512;
    bool good = sectors.size() >= needed;
    if (deleted) {
      for (size_t i = 1; good && i < needed; ++i) good = sectors[i] == sectors[i - 1] + 1;
    }
    EXPECT_EQ(entry.element.fatStatus(), good ? tree::GOOD_IN_FAT : tree::BAD_IN_FAT)
        << entry.path << (deleted ? " (deleted)" : "") << ", " << entry.element.size() << " bytes, istat shows "
        << sectors.size() << " sectors";
    if (entry.element.size() == 0) continue;
    if (!deleted) liveGood += good;
    if (deleted) (good ? deletedGood : deletedBad) += 1;
  }
  // The cases that matter are all there: the reused files, a recoverable deleted file,
  // and a live file whose chain jumps.
  const TreeEntry* reused = built.find("REUSE/#LD.BIN");
  ASSERT_NE(reused, nullptr);
  EXPECT_TRUE(reused->element.hasFlag(tree::DELETED));
  EXPECT_EQ(reused->element.fatStatus(), tree::BAD_IN_FAT);
  const TreeEntry* partly = built.find("PARTS/#ART.BIN");
  ASSERT_NE(partly, nullptr);
  EXPECT_EQ(partly->element.fatStatus(), tree::BAD_IN_FAT);
  const TreeEntry* filler = built.find("FILL2.BIN");
  ASSERT_NE(filler, nullptr);
  EXPECT_EQ(filler->element.address(), partly->element.address() + 1);
  const TreeEntry* recoverable = built.find("Deleted long name.bin");
  ASSERT_NE(recoverable, nullptr);
  EXPECT_EQ(recoverable->element.fatStatus(), tree::GOOD_IN_FAT);
  const TreeEntry* jumping = built.find("NEW.BIN");
  ASSERT_NE(jumping, nullptr);
  EXPECT_EQ(jumping->element.fatStatus(), tree::GOOD_IN_FAT);
  EXPECT_EQ(jumping->element.address(), reused->element.address());
  EXPECT_GT(liveGood, 40);
  EXPECT_GE(deletedGood, 4);
  EXPECT_GE(deletedBad, 1);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatChainStatusTest, testing::ValuesIn(kShapes), shapeName);

// ---- A bad sector inside a file ----

// The image's bytes with the bad sectors of a FaultyReader.
class FaultyImage : public FaultyReader {
 public:
  FaultyImage(const std::string& image, uint64_t sectorCount)
      : FaultyReader(sectorCount, disk_fixtures::kSectorSize) {
    EXPECT_TRUE(file_.open(image)) << image;
  }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    return FaultyReader::read(offset, buffer, length) && file_.read(offset, buffer, length);
  }

 private:
  dt::ReaderFile file_;
};

TEST(FatRecoverRunTest, ABadSectorInsideARunCostsOnlyItsCluster) {
  const VolumeShape shape = kShapes[2];  // FAT32, one sector a cluster
  ASSERT_EQ(shape.sectorsPerCluster, 1u);
  TempDir dir{"quarvik-fat-run"};
  std::string image;
  ASSERT_TRUE(makeVolume(dir, shape, image, false));
  // 700 clusters on a fresh volume lie one after another: more than one read's worth.
  const std::string target = disk_fixtures::mtoolsImage(image, shape.startLba);
  ASSERT_TRUE(disk_fixtures::runTools(
      "cd " + q(dir.path()) +
      "\npython3 -c 'import random, sys; random.seed(31); sys.stdout.buffer.write(random.randbytes(358000))' > "
      "RUN.BIN\nmcopy -i " + target + " RUN.BIN ::/\n"));
  uint64_t inode = 0;
  for (const FlsRow& row : readFls(image, shape.startLba, false)) {
    if (row.path == "RUN.BIN") inode = row.inode;
  }
  ASSERT_NE(inode, 0u);
  const std::string expected = icat(image, shape.startLba, inode);
  ASSERT_EQ(expected.size(), 358000u);
  const std::vector<uint64_t> sectors = disk_fixtures::readFatFileSectors(image, shape.startLba, inode);
  ASSERT_GE(sectors.size(), 700u);
  for (size_t i = 1; i < 700; ++i) ASSERT_EQ(sectors[i], sectors[i - 1] + 1) << "not contiguous at " << i;

  auto* source = new FaultyImage(image, uint64_t(shape.startLba) + shape.sectors);
  BuiltTree built;
  ASSERT_NO_FATAL_FAILURE(
      built.build(CountedPointer<Driver>(new Driver(CountedPointer<dt::Reader>(source), disk_fixtures::kSectorSize)),
                  shape, true));
  const TreeEntry* file = built.find("RUN.BIN");
  ASSERT_NE(file, nullptr);

  const uint64_t badIndex = 137;
  const uint64_t badLba = shape.startLba + sectors[badIndex];
  source->setBadSectors({badLba});
  const size_t callsBefore = source->calls().size();
  MemoryRecoverer recoverer;
  EXPECT_FALSE(built.map->recoverFile(&recoverer, {}, file->element));
  EXPECT_EQ(recoverer.ended, 1);
  ASSERT_EQ(recoverer.data.size(), expected.size());
  const size_t badStart = badIndex * 512;
  EXPECT_TRUE(tree::isUnreadableFill(recoverer.data.data() + badStart, 512));
  EXPECT_TRUE(recoverer.data.compare(0, badStart, expected, 0, badStart) == 0);
  EXPECT_TRUE(recoverer.data.compare(badStart + 512, std::string::npos, expected, badStart + 512,
                                     std::string::npos) == 0);

  // The failed read covered the bad sector, the bad sector alone was asked for once
  // more, and no other read failed.
  int failed = 0, badAlone = 0, runs = 0;
  for (size_t i = callsBefore; i < source->calls().size(); ++i) {
    const FaultyReader::Call& call = source->calls()[i];
    if (!call.ok) ++failed;
    if (call.offset == badLba * 512 && call.length == 512) ++badAlone;
    if (call.length > 512) ++runs;
  }
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(badAlone, 1);
  EXPECT_EQ(runs, 2);  // the failed run and the one after it; the rest was read cluster by cluster
  // A file's data is no directory: nothing is missing from the tree.
  EXPECT_EQ(built.map->unreadDirectorySectors(), 0u);

  // Without the bad sector the data comes in two reads (the others are FAT sectors).
  source->setBadSectors({});
  const size_t callsClean = source->calls().size();
  MemoryRecoverer clean;
  EXPECT_TRUE(built.map->recoverFile(&clean, {}, file->element));
  EXPECT_TRUE(clean.data == expected);
  int cleanRuns = 0;
  for (size_t i = callsClean; i < source->calls().size(); ++i) cleanRuns += source->calls()[i].length > 512;
  EXPECT_EQ(cleanRuns, 2);
}

}  // namespace

// ---- A bad sector inside a directory ----

TEST(FatDirectorySectorTest, ABadDirectorySectorLosesOnlyItsEntriesAndIsCounted) {
  const VolumeShape shape = kShapes[2];  // FAT32, one sector a cluster
  TempDir dir{"quarvik-fat-dir-sector"};
  std::string image;
  ASSERT_TRUE(makeVolume(dir, shape, image));
  BuiltTree good;
  ASSERT_NO_FATAL_FAILURE(good.build(image, shape, true));
  EXPECT_EQ(good.map->unreadDirectorySectors(), 0u);
  const TreeEntry* docs = good.find("DOCS");
  ASSERT_NE(docs, nullptr);
  std::set<std::string> notes;
  for (const TreeEntry& entry : good.entries) {
    if (entry.path.compare(0, 9, "DOCS/NOTE") == 0) notes.insert(entry.path.substr(5));
  }
  ASSERT_EQ(notes.size(), 40u);

  // The folder's first sector holds ".", ".." and 14 of its entries: those are lost,
  // every other entry stays, and the sector is counted once though it is tried again
  // as a directory the scan found.
  const uint64_t badLba =
      good.params.fat.dataClusterLba + (docs->element.address() - 2) * good.params.fat.sectorsPerCluster;
  std::set<std::string> lost;
  const std::vector<uint8_t> sector = readImage(image, badLba * 512, 512);
  ASSERT_EQ(sector.size(), 512u);
  for (size_t k = 0; k < 16; ++k) {
    const std::string raw(reinterpret_cast<const char*>(sector.data()) + k * 32, 11);
    if (raw.compare(0, 4, "NOTE") == 0) lost.insert(raw.substr(0, raw.find(' ')) + ".TXT");
  }
  ASSERT_FALSE(lost.empty());

  auto* source = new FaultyImage(image, uint64_t(shape.startLba) + shape.sectors);
  source->setBadSectors({badLba});
  CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(source), disk_fixtures::kSectorSize));
  CountedPointer<tree::Map> map = tree::createMap(driver, good.params, good.results, true, nullptr);
  ASSERT_NE(map.get(), nullptr);
  std::set<std::string> shown;
  for (const TreeEntry& entry : walkFromRoot(dynamic_cast<tree::MapImpl&>(*map))) {
    if (entry.path.compare(0, 9, "DOCS/NOTE") == 0) shown.insert(entry.path.substr(5));
  }
  for (const std::string& note : notes) EXPECT_EQ(shown.count(note), lost.count(note) ? 0u : 1u) << note;
  EXPECT_EQ(map->unreadDirectorySectors(), 1u);
}
