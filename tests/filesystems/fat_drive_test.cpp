// FAT volumes made by mkfs.vfat and mtools, read through FATDrive and checked against
// what sleuthkit's fls and icat say about the same images.
#include "fat_fixtures.h"

#include "filesystems/fat/fat_drive.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace fat_fixtures;
using disk_fixtures::q;

// Passed to mkfs.vfat as the volume name. The label is stored as an entry of the root directory,
// so listNode skips elements of this name, just as readFls drops the label row. Test content must
// not use the name, or it would be skipped too.
constexpr char kLabel[] = "QVTEST";

struct VolumeKind {
  const char* name;
  int fatBits;
  uint32_t kibibytes;  // 0: a 1.44 MB floppy
  // Goes into the -s option for FAT16 and FAT32. The floppy command has no -s, so its 0 is never
  // used.
  uint32_t sectorsPerCluster;
};

// The sizes keep each volume inside its FAT type. 20 MiB in clusters of 2 KiB gives at most 10240
// clusters, between the FAT12 and FAT32 limits, and 40 MiB in 512-byte clusters stays above the
// 65524 clusters FAT16 can have.
const VolumeKind kKinds[] = {
    {"Fat12Floppy", 12, 0, 0},
    {"Fat16", 16, 20 * 1024, 4},
    {"Fat32", 32, 40 * 1024, 1},
};

// Content shared by every kind: nested folders, long, short and Unicode names, a
// folder needing several clusters of entries, a file of several clusters, a system
// file, a deleted file with a long name and a deleted folder.
bool buildVolume(const VolumeKind& kind, const std::string& dir, const std::string& image) {
  std::string make;
  if (kind.kibibytes == 0) {
    make = "mkfs.vfat -C -F 12 -n " + std::string(kLabel) + " " + q(image) + " 1440 >/dev/null\n";
  } else {
    make = "mkfs.vfat -C -F " + std::to_string(kind.fatBits) + " -s " + std::to_string(kind.sectorsPerCluster) +
           " -n " + kLabel + " " + q(image) + " " + std::to_string(kind.kibibytes) + " >/dev/null\n";
  }
  // A folder of its own, because mcopy takes everything in it with `*` and the image lies one
  // level up in dir.
  const std::string content = dir + "/content";
  const std::string i = "-i " + q(image);
  // The old image is removed first because -C creates the file. Deleting comes last, so no later
  // copy can reuse the freed entries and clusters. DOCS gets 40 notes, OLD and the two dot
  // entries, 43 * 32 = 1376 bytes, which takes three clusters of 512 bytes. The random data is
  // seeded, so its 20000 bytes are the same in each run.
  return disk_fixtures::runTools(
      "rm -f " + q(image) + "\n" + make + "mkdir -p " + q(content) + "\ncd " + q(content) +
      "\nmkdir -p DOCS/OLD/DEEPER Überweisung GONE\n"
      "for n in $(seq 1 40); do echo \"note $n\" > DOCS/NOTE$n.TXT; done\n"
      "echo deep > DOCS/OLD/DEEPER/deep.txt\n"
      "echo old > DOCS/OLD/OLD1.TXT\n"
      "echo 'Gruß' > 'Überweisung/Grüße 1.txt'\n"
      "echo 'a file with a long name' > 'long file name here.txt'\n"
      "python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(20000))'"
      " > 'Some Data.bin'\n"
      "echo system > SYSFILE.SYS\n"
      "echo 'soon gone' > 'deleted long name.txt'\n"
      "echo inside > GONE/INSIDE.TXT\n"
      "mcopy -s " + i + " * ::/\n"
      "mattrib " + i + " +s ::/SYSFILE.SYS\n"
      "mdel " + i + " '::/deleted long name.txt'\n"
      "mdeltree " + i + " ::/GONE\n");
}

struct Listed {
  tree::Element element;
  bool deletedDirectory = false;  // read as a deleted directory
};

class FatVolumeTest : public ::testing::TestWithParam<VolumeKind> {
 protected:
  // Runs before each test of each kind, so no test sees another's image. A failed ASSERT here
  // keeps the test body from running, which lets the tests use source_ and params_ unchecked.
  void SetUp() override {
    image_ = dir_.path() + "/volume.img";
    ASSERT_TRUE(buildVolume(GetParam(), dir_.path(), image_));
    // The drive reads this copy in memory while sleuthkit reads the file at image_.
    source_.reset(new MemorySource(readWholeFile(image_)));
    ASSERT_TRUE(paramsOfImage(source_->bytes, params_));
  }

  // Every entry below the root, by path, directories entered when they are live.
  void listVolume(FATDrive& drive, std::map<std::string, Listed>& out) {
    tree::Node root;
    drive.readRootDirectory(root);
    listNode(drive, root, "", out, 0);
  }

  // Walks depth first and adds each folder before its contents. Two entries with the same path
  // share one slot, and the later one stays.
  void listNode(FATDrive& drive, const tree::Node& node, const std::string& prefix,
                std::map<std::string, Listed>& out, int depth) {
    // Stops a folder chain that loops back on itself. The deepest folder made, DOCS/OLD/DEEPER, is
    // reached at depth 3. The ASSERT leaves this call only, and the callers go on with their other
    // entries.
    ASSERT_LT(depth, 10);
    for (const tree::Element& element : node.elements()) {
      if (element.name() == kLabel) continue;
      const std::string path = prefix + element.name();
      out[path].element = element;
      // Deleted folders are recorded but not entered, since the comparison with fls covers live
      // paths only.
      if (!element.hasFlag(tree::DIRECTORY) || element.hasFlag(tree::DELETED)) continue;
      tree::Node child;
      bool deleted = false;
      EXPECT_TRUE(drive.readDirectory(element.address(), child, deleted, true, false, true)) << path;
      EXPECT_FALSE(deleted) << path;
      listNode(drive, child, path + "/", out, depth + 1);
    }
  }

  // Returns the content and puts the result of readFile into `complete`, so a caller can tell a
  // full read from one with gaps.
  std::string readAll(FATDrive& drive, const tree::Element& element, bool& complete) {
    std::string data;
    complete = drive.readFile(uint32_t(element.address()), element.hasFlag(tree::DELETED), 0, element.size(),
                              [&](const uint8_t* bytes, uint64_t length) {
                                // A null pointer stands for a stretch without data. Filling it
                                // with '?' keeps the bytes after it at their right offsets.
                                if (bytes) data.append(reinterpret_cast<const char*>(bytes), length);
                                else data.append(length, '?');
                              });
    return data;
  }

  // Lists the volume and reads every live file, against fls and icat of `truth`.
  void expectMatchesSleuthkit(FATDrive& drive, const std::string& truth) {
    std::map<std::string, Listed> listed;
    listVolume(drive, listed);

    std::set<std::string> expectedLive;
    for (const FlsRow& row : readFls(truth, "-u")) {
      expectedLive.insert(row.path);
      auto found = listed.find(row.path);
      // Has to be fatal, because the next line dereferences the iterator.
      ASSERT_NE(found, listed.end()) << row.path;
      const tree::Element& element = found->second.element;
      EXPECT_EQ(element.hasFlag(tree::DIRECTORY), row.directory) << row.path;
      if (row.directory) continue;
      const std::string expected = icat(truth, row.inode);
      EXPECT_EQ(element.size(), expected.size()) << row.path;
      bool complete = false;
      EXPECT_EQ(readAll(drive, element, complete), expected) << row.path;
      EXPECT_TRUE(complete) << row.path;
    }
    // The loop above shows that each fls row was listed. Comparing the sets also catches live
    // paths that fls does not have.
    std::set<std::string> live;
    for (const auto& [path, entry] : listed) {
      if (!entry.element.hasFlag(tree::DELETED)) live.insert(path);
    }
    EXPECT_EQ(live, expectedLive);
  }

  TempDir dir_{"quarvik-fat"};
  std::string image_;
  // The reader inside keeps a pointer to this object's bytes, so the source must stay in place and
  // outlive the drives, which are locals of the tests.
  std::unique_ptr<MemorySource> source_;
  FAT_FS_PARAMS params_;
};

TEST_P(FatVolumeTest, ListingsAndFileDataMatchSleuthkit) {
  // One bit for each FAT sector. A clear bit takes the sector from the first copy, a set bit from
  // the mirror, so this selection uses the first copy throughout.
  Bitmap selection(params_.sectorsPerFat);
  FATDrive drive(source_->driver, &params_, &selection, nullptr);
  expectMatchesSleuthkit(drive, image_);
}

TEST_P(FatVolumeTest, DeletedEntriesSystemFilesAndFlags) {
  Bitmap selection(params_.sectorsPerFat);
  FATDrive drive(source_->driver, &params_, &selection, nullptr);
  tree::Node root;
  drive.readRootDirectory(root);
  std::map<std::string, tree::Element> byName;
  for (const tree::Element& element : root.elements()) byName[element.name()] = element;

  // fls names the deleted entries too; a deleted long name survives, a lost first
  // character of a short name shows as '#'.
  const std::vector<FlsRow> deletedRows = readFls(image_, "-d");
  // Without this flag the loop would pass even if fls listed no such file.
  bool sawDeletedFile = false;
  for (const FlsRow& row : deletedRows) {
    if (row.path != "deleted long name.txt") continue;
    sawDeletedFile = true;
    ASSERT_EQ(byName.count(row.path), 1u);
    EXPECT_TRUE(byName[row.path].hasFlag(tree::DELETED));
    EXPECT_FALSE(byName[row.path].hasFlag(tree::DIRECTORY));
  }
  EXPECT_TRUE(sawDeletedFile);

  // GONE without its first character. The count is checked first because operator[] would add an
  // empty element for a missing name.
  ASSERT_EQ(byName.count("#ONE"), 1u);
  const tree::Element gone = byName["#ONE"];
  EXPECT_TRUE(gone.hasFlag(tree::DELETED));
  EXPECT_TRUE(gone.hasFlag(tree::DIRECTORY));
  tree::Node goneNode;
  bool deleted = false;
  // The same call as for a live folder. Here it must succeed and report through `deleted` that the
  // folder is a deleted one.
  EXPECT_TRUE(drive.readDirectory(gone.address(), goneNode, deleted, true, false, true));
  EXPECT_TRUE(deleted);
  std::vector<std::string> goneNames;
  for (const tree::Element& element : goneNode.elements()) {
    EXPECT_TRUE(element.hasFlag(tree::DELETED)) << element.name();
    goneNames.push_back(element.name());
  }
  // Comparing the whole list also fails on any extra name, such as the dot entries.
  EXPECT_EQ(goneNames, std::vector<std::string>{"#NSIDE.TXT"});

  ASSERT_EQ(byName.count("SYSFILE.SYS"), 1u);
  EXPECT_TRUE(byName["SYSFILE.SYS"].hasFlag(tree::SYSTEM));
  EXPECT_FALSE(byName["Some Data.bin"].hasFlag(tree::SYSTEM));

  // A live file's chain checks; the same clusters read as a deleted file do not.
  const tree::Element data = byName["Some Data.bin"];
  // Rounds up to whole sectors: (20000 + 511) / 512 = 40.
  const uint32_t sectors = uint32_t((data.size() + 511) / 512);
  bool touches = false;
  EXPECT_TRUE(drive.checkChain(uint32_t(data.address()), sectors, false, touches));
  EXPECT_FALSE(drive.checkChain(uint32_t(data.address()), sectors, true, touches));
  EXPECT_FALSE(touches);
}

TEST_P(FatVolumeTest, MirrorVoteSurvivesGarbageInTheFirstFat) {
  const std::string damaged = dir_.path() + "/damaged.img";
  // Overwrites exactly the first FAT of a copy: sectorsPerFat sectors starting at fatLba.
  // conv=notrunc keeps the rest of the image, and image_ stays intact for sleuthkit.
  ASSERT_TRUE(disk_fixtures::runTools("cp " + q(image_) + " " + q(damaged) + "\nhead -c " +
                                      std::to_string(uint64_t(params_.sectorsPerFat) * 512) +
                                      " /dev/urandom | dd of=" + q(damaged) + " bs=512 seek=" +
                                      std::to_string(params_.fatLba) + " conv=notrunc status=none"));
  MemorySource source(readWholeFile(damaged));
  Bitmap selection(params_.sectorsPerFat);
  FatsAnalyzer::run(selection, source.driver.get(), &params_, nullptr);
  // The mirror has to win every sector, even those where it is all zeros, because random entries
  // there point beyond the clusters and count as bad.
  EXPECT_EQ(selection.count(), selection.size());

  FATDrive drive(source.driver, &params_, &selection, nullptr);
  expectMatchesSleuthkit(drive, image_);
}

// The kind's name becomes the end of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, FatVolumeTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<VolumeKind>& kind) { return kind.param.name; });

}  // namespace
