// The NTFS tree on real volumes made with mkntfs and filled through an ntfs-3g mount
// (nested folders, a deleted file); expected values come from sleuthkit.
#include "tree/ntfs_tree.h"

#include "filesystems/ntfs/mft_rebuild.h"
#include "tree/create_map.h"
#include "fat_tree_fixtures.h"
#include "ntfs_volume_fixtures.h"
#include "support/language.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fat_tree_fixtures;
using namespace ntfs_volume_fixtures;

// One small volume shared by the tests: folders a and a/b, a resident and two
// non-resident files, and a file deleted through the mount.
class NtfsTreeTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. Each early return leaves ready_ false, so SetUp skips the tests
  // on a machine without the tools instead of failing them.
  static void SetUpTestSuite() {
    dir_ = new TempDir("quarvik-ntfs-tree");
    image_ = dir_->path() + "/ntfs.img";
    const std::string mnt = dir_->path() + "/mnt";
    const std::string img = shellQuote(image_);
    const std::string m = shellQuote(mnt);
    // With 512-byte sectors and 4096-byte clusters, one cluster is 8 sectors. The tests rely on
    // the 512 when they turn sector numbers into byte offsets.
    if (commandStatus("truncate -s 16M " + img + " && mkntfs -F -Q -s 512 -c 4096 " + img + " >/dev/null 2>&1") != 0) {
      return;
    }
    if (commandStatus("mkdir -p " + m + " && ntfs-3g " + img + " " + m + " 2>/dev/null") != 0) return;
    // The sizes matter to the tests below: big.bin with 9000 bytes takes three clusters, the last
    // holding 808 bytes. sync comes before rm so that gone.bin reaches the image before it is
    // deleted.
    const int status = commandStatus(
        "mkdir -p " + m + "/a/b && head -c 9000 /dev/urandom > " + m + "/a/b/big.bin && echo hello > " + m +
        "/a/small.txt && head -c 1000 /dev/urandom > " + m + "/thousand.bin && head -c 5000 /dev/urandom > " + m +
        "/gone.bin && head -c 20000 /dev/zero > " + m + "/a/zeros.bin && sync && rm " + m + "/gone.bin");
    // Unmounts even when filling failed, which is why the status is kept in a variable first. The
    // image is read directly afterwards, so the mount must have let go of it.
    commandStatus("fusermount -u " + m);
    ready_ = status == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test sees a null driver_.
    if (!ready_) GTEST_SKIP() << "no mkntfs or no FUSE mount";
    driver_ = openDriver(image_);
    uint8_t sector[512];
    ASSERT_TRUE(driver_->read(0, 1, sector));
    params_.fsCode = FS_PARAMS::kNtfs;
    // The geometry parsed here feeds both the runlist and the tree. A failed ASSERT in SetUp stops
    // the test before its body.
    ASSERT_TRUE(ntfsFsParamsFromBootSector(0, sector, params_.ntfs));
    scanWhole(*driver_, results_);
  }

  // The tree the way the builder makes it.
  std::unique_ptr<tree::NTFSMapImpl> build() {
    // Works from the current driver_, params_ and results_, so a test that replaces driver_ and
    // calls this again gets a tree read through the new driver. The map receives a pointer to
    // results_.unreadable, a fixture member that outlives the maps local to a test.
    Runlist runlist;
    {
      NTFSDrive volume(driver_, params_.ntfs, &results_.unreadable);
      ntfs::buildMftRunlist(runlist, volume, results_.recordRuns);
    }
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_FALSE(runlist.empty());
    std::unique_ptr<tree::NTFSMapImpl> map(
        new tree::NTFSMapImpl(driver_, params_.ntfs, runlist, &results_.unreadable));
    map->analyzeFoundFiles();
    map->processPending();
    return map;
  }

  // Matches the full path exactly and gives the first hit, or null. The pointer leads into
  // entries, so the vector must be a named variable that lives as long as the result is used.
  static const tree::Element* find(const std::vector<TreeEntry>& entries, const std::string& path) {
    for (const TreeEntry& entry : entries) {
      if (entry.path == path) return &entry.element;
    }
    return nullptr;
  }

  static TempDir* dir_;
  static std::string image_;
  static bool ready_;
  // Googletest makes a new fixture object for each test, so a test may swap driver_ without
  // touching the others; only the static members above are shared.
  CountedPointer<Driver> driver_;
  FS_PARAMS params_;
  ScanResults results_;
};

TempDir* NtfsTreeTest::dir_ = nullptr;
std::string NtfsTreeTest::image_;
bool NtfsTreeTest::ready_ = false;

TEST_F(NtfsTreeTest, PathsRecordsAndDeletedFilesMatchSleuthkit) {
  auto map = build();
  const std::vector<TreeEntry> entries = walkFromRoot(*map);
  // What the root does not list gathers in the engine's "Found" folder.
  const Listing tree = treeListing(entries);
  const Listing fls = flsListing(image_);
  // treeListing strips the "Found/" prefix, so Found/gone.bin in the tree compares equal to
  // gone.bin from fls. Values are record numbers, so a right path with a wrong record fails too.
  EXPECT_EQ(tree.live, fls.live) << listingDifference(tree.live, fls.live);
  EXPECT_EQ(tree.deleted, fls.deleted) << listingDifference(tree.deleted, fls.deleted);
  // Two empty deleted lists would also compare equal; this makes sure that the deleted file is
  // really there.
  ASSERT_EQ(fls.deleted.count("gone.bin"), 1u);
  const tree::Element* gone = find(entries, "Found/gone.bin");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->linkStatus(), tree::FROM);
}

TEST_F(NtfsTreeTest, RecoveredBytesEqualIcatAndTheAnnouncedSize) {
  auto map = build();
  int files = 0;
  for (const TreeEntry& entry : walkFromRoot(*map)) {
    if (isSystemPath(entry.path) || entry.element.hasFlag(tree::DIRECTORY)) continue;
    MemoryRecoverer recoverer;
    const bool complete = map->recoverFile(&recoverer, {}, entry.element);
    EXPECT_TRUE(complete) << entry.path;
    EXPECT_EQ(recoverer.begun, 1);
    EXPECT_EQ(recoverer.ended, 1);
    EXPECT_EQ(recoverer.size, recoverer.data.size()) << entry.path;
    // The element's address serves as the record number for icat, so even the deleted file is
    // compared by record and not by path.
    EXPECT_EQ(recoverer.data, icat(image_, 0, entry.element.address())) << entry.path;
    ++files;
  }
  // The five are big.bin, small.txt, zeros.bin, thousand.bin and the deleted gone.bin. Without
  // this count an empty walk would pass.
  EXPECT_EQ(files, 5);
}

TEST_F(NtfsTreeTest, ReadFileDataClipsAtTheEnd) {
  auto map = build();
  const std::vector<TreeEntry> entries = walkFromRoot(*map);
  struct Case {
    const char* path;
    uint64_t offset;
    uint32_t length;
    int expected;
  };
  // The expected count is the smaller of the length and what is left of the file: at 990 of 1000
  // bytes a request for 50 gives 10, and at 1000 it gives 0. small.txt is "hello" and a newline, 6
  // bytes, so offset 1 leaves 5. The zeros.bin case crosses the cluster boundary at 4096.
  const std::vector<Case> cases = {
      {"thousand.bin", 100, 50, 50},  {"thousand.bin", 990, 50, 10}, {"thousand.bin", 1000, 50, 0},
      {"thousand.bin", 0, 1000, 1000}, {"a/b/big.bin", 511, 3000, 3000}, {"a/b/big.bin", 8999, 5, 1},
      {"a/small.txt", 1, 100, 5},      {"a/zeros.bin", 4000, 600, 600},
  };
  for (const Case& c : cases) {
    const tree::Element* element = find(entries, c.path);
    ASSERT_NE(element, nullptr) << c.path;
    const std::string whole = icat(image_, 0, element->address());
    // The non-zero filler shows up bytes that were never written; in a zeroed buffer the zeros.bin
    // case would pass without any read.
    std::string out(c.length, '\xAA');
    EXPECT_EQ(map->readFileData(*element, &out[0], c.length, c.offset), c.expected) << c.path << " " << c.offset;
    out.resize(size_t(std::max(c.expected, 0)));
    // substr accepts an offset equal to the size, as in the 1000 of 1000 case, and throws beyond
    // it, so a new case must not start past the end of its file.
    EXPECT_EQ(out, whole.substr(size_t(c.offset), out.size())) << c.path << " " << c.offset;
  }
}

TEST_F(NtfsTreeTest, RecordsAreReadOnceAndLinksCompareNamesExactly) {
  auto map = build();
  tree::Element out;
  EXPECT_FALSE(map->readElement(tree::NTFSMapImpl::kRootRecord, &out));  // read at construction
  // recordCount() is the first number out of range. The all-ones value below it would wrap to 0 if
  // a bounds check added one to it.
  EXPECT_FALSE(map->readElement(map->recordCount(), &out));
  EXPECT_FALSE(map->readElement(~uint64_t(0), &out));
  EXPECT_EQ(map->fileSystemKind(), tree::Map::kNtfs);
  EXPECT_NE(map->addressToLba(tree::NTFSMapImpl::kRootRecord), tree::kNoAddress);

  const tree::Element a("Name.txt", 70, 0, 1, 0);
  const tree::Element same("Name.txt", 71, 0, 1, 0);
  const tree::Element otherCase("name.txt", 71, 0, 1, 0);
  tree::Element folder("Name.txt", 72, 0, 1, 0);
  folder.setFlag(tree::DIRECTORY, true);
  EXPECT_TRUE(map->linkMatches(a, same));
  EXPECT_FALSE(map->linkMatches(a, otherCase));
  EXPECT_FALSE(map->linkMatches(a, folder));
}

TEST_F(NtfsTreeTest, CreateMapBuildsTheTree) {
  CountedPointer<tree::Map> map = tree::createMap(driver_, params_, results_, false, nullptr);
  ASSERT_NE(map.get(), nullptr);
  EXPECT_EQ(map->fileSystemKind(), tree::Map::kNtfs);
  // The cast to a reference throws std::bad_cast if createMap returns a map of another kind.
  std::vector<TreeEntry> entries = walkFromRoot(dynamic_cast<tree::MapImpl&>(*map));
  EXPECT_NE(find(entries, "a/b/big.bin"), nullptr);
  std::ostringstream info;
  map->ostreamPartitionInfo(info);
  EXPECT_NE(info.str().find("NTFS"), std::string::npos);
}

// Cancels at the first poll, as a progress window does after Cancel.
class CancelAtOnce : public InterfaceCallback {
 public:
  void check() override { throw InterruptedException(); }
};

TEST_F(NtfsTreeTest, TheRecordSweepStopsAtACancel) {
  // The steps of build() are repeated here because build() runs the sweep itself, before a
  // callback could be set.
  Runlist runlist;
  {
    NTFSDrive volume(driver_, params_.ntfs, &results_.unreadable);
    ntfs::buildMftRunlist(runlist, volume, results_.recordRuns);
  }
  tree::NTFSMapImpl map(driver_, params_.ntfs, runlist, &results_.unreadable);
  CancelAtOnce cancel;
  map.setCallback(&cancel);
  EXPECT_THROW(map.analyzeFoundFiles(), InterruptedException);
  // cancel is declared after map and so destroyed first; clearing the callback keeps map from
  // holding a dangling pointer.
  map.setCallback(nullptr);
}

TEST_F(NtfsTreeTest, InformationShowsTheFileRecord) {
  // The expected labels are English, so the language is fixed before the text is made.
  useLanguage("en");
  auto map = build();
  const std::vector<TreeEntry> entries = walkFromRoot(*map);
  const tree::Element* big = find(entries, "a/b/big.bin");
  ASSERT_NE(big, nullptr);
  std::ostringstream info;
  map->ostreamInfo(info, tree::MapPosition{0, 0}, nullptr, *big);
  const std::string text = info.str();
  const std::string head = "---\nMFT Index: " + std::to_string(big->address()) + ", LBA: " +
                           std::to_string(map->addressToLba(big->address())) + "\n";
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
  EXPECT_NE(text.find("File Name:\t'big.bin'"), std::string::npos) << text;
  EXPECT_NE(text.find("Real Size:\t9000"), std::string::npos) << text;
  EXPECT_EQ(text.compare(text.size() - 4, 4, "---\n"), 0) << text;
}

// The image with one sector that cannot be read.
class FailingReader : public dt::Reader {
 public:
  FailingReader(const std::string& image, uint64_t badOffset) : bad_(badOffset) {
    EXPECT_TRUE(file_.open(image));
    setSize(file_.size());
  }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    // True when the bad byte lies in the half-open range from offset to offset + length, written
    // as a subtraction so that the sum cannot overflow. With bad_ 1024, a read of 512 bytes at 512
    // succeeds (1024 - 512 is not below 512), while 1024 bytes at 512 fail as a whole.
    if (offset <= bad_ && bad_ - offset < length) return false;
    return file_.read(offset, buffer, length);
  }

 private:
  dt::ReaderFile file_;
  uint64_t bad_;
};

TEST_F(NtfsTreeTest, UnreadableSectorsAreFilledAndReported) {
  auto map = build();
  const std::vector<TreeEntry> entries = walkFromRoot(*map);
  const tree::Element* big = find(entries, "a/b/big.bin");
  ASSERT_NE(big, nullptr);
  // The second cluster of the file, from istat's cluster list.
  std::istringstream clusters(commandOutput("istat " + shellQuote(image_) + " " + std::to_string(big->address()) +
                                            " | tail -n 1"));
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(clusters >> first >> second);
  // The second sector of the second cluster, as a byte offset in the image: for cluster 100 that
  // is (100 * 8 + 1) * 512 = 410112. In the file it covers bytes 4608 to 5119.
  auto* failing = new FailingReader(image_, (second * params_.ntfs.sectorsPerCluster + 1) * 512);
  driver_ = CountedPointer<Driver>(new Driver(CountedPointer<dt::Reader>(failing), 512));
  map = build();

  MemoryRecoverer recoverer;
  // The result is false, yet the file is still delivered at its full length, with filler in place
  // of the lost sector so that later bytes keep their offsets.
  EXPECT_FALSE(map->recoverFile(&recoverer, {"a", "b"}, *big));
  EXPECT_EQ(recoverer.size, 9000u);
  ASSERT_EQ(recoverer.data.size(), 9000u);
  const std::string expected = icat(image_, 0, big->address());
  const size_t clusterBytes = size_t(params_.ntfs.sectorsPerCluster) * 512;
  EXPECT_EQ(recoverer.data.substr(0, clusterBytes), expected.substr(0, clusterBytes));
  EXPECT_EQ(recoverer.data.substr(clusterBytes + 1024), expected.substr(clusterBytes + 1024));
  EXPECT_EQ(recoverer.data.substr(clusterBytes, 512), expected.substr(clusterBytes, 512));
  EXPECT_NE(recoverer.data.substr(clusterBytes + 512, 512).find("(unreadable)"), std::string::npos);
  std::string out(100, '\0');
  // The 100 bytes lie wholly in the lost sector. The negative result tells a failed read from the
  // 0 returned at the end of a file.
  EXPECT_EQ(map->readFileData(*big, &out[0], 100, clusterBytes + 512), -5);
  // A file's data is no directory: nothing is missing from the tree.
  EXPECT_EQ(map->unreadDirectorySectors(), 0u);
}

TEST_F(NtfsTreeTest, UnreadableRecordAndIndexSectorsAreCounted) {
  auto map = build();
  EXPECT_EQ(map->unreadDirectorySectors(), 0u);
  const std::vector<TreeEntry> entries = walkFromRoot(*map);
  const tree::Element* small = find(entries, "a/small.txt");
  ASSERT_NE(small, nullptr);
  const uint64_t recordLba = map->addressToLba(small->address());
  ASSERT_NE(recordLba, tree::kNoAddress);
  // The root's index block, from istat's line after $INDEX_ALLOCATION.
  const std::string root = commandOutput("istat " + shellQuote(image_) + " 5");
  const size_t allocation = root.find("$INDEX_ALLOCATION");
  ASSERT_NE(allocation, std::string::npos) << root;
  // Skips the rest of the $INDEX_ALLOCATION line; the first number after it is the cluster where
  // the index starts.
  std::istringstream clusters(root.substr(root.find('\n', allocation) + 1));
  uint64_t indexLcn = 0;
  ASSERT_TRUE(clusters >> indexLcn) << root;
  // Each sector's neighbours read: one sector is lost and counted, however often it
  // is tried.
  for (const uint64_t bad : {recordLba + 1, indexLcn * params_.ntfs.sectorsPerCluster + 2}) {
    // bad is a sector number, while FailingReader takes a byte offset.
    auto* failing = new FailingReader(image_, bad * 512);
    driver_ = CountedPointer<Driver>(new Driver(CountedPointer<dt::Reader>(failing), 512));
    map = build();
    walkFromRoot(*map);
    EXPECT_EQ(map->unreadDirectorySectors(), 1u) << bad;
  }
}

// Records the error boxes; progress windows are plain callbacks.
class MessageUi : public FrTreeInterface {
 public:
  unsigned message(bool, const std::string& markup, bool, const char*) override {
    messages.push_back(markup);
    return 0;
  }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string&) override {
    return std::unique_ptr<InterfaceCallback>(new InterfaceCallback);
  }
  std::vector<std::string> messages;
};

TEST_F(NtfsTreeTest, NoMftRunlistShowsTheErrorAndGivesNoTree) {
  // The volume's parameters over a wiped disk: no $MFT, no mirror, no found records.
  const std::string blank = dir_->path() + "/blank.img";
  ASSERT_EQ(commandStatus("truncate -s 16M " + shellQuote(blank)), 0);
  // With params_ still valid and no found records, only the missing runlist can stop createMap.
  ScanResults nothing;
  MessageUi ui;
  CountedPointer<tree::Map> map = tree::createMap(openDriver(blank), params_, nothing, false, &ui);
  EXPECT_EQ(map.get(), nullptr);
  // ASSERT, because the next check indexes the first message; it also shows that the error is
  // reported just once.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0],
            "Cannot recreate MFT runlist.\nInput valid MFT (or MFT Mirror) location\n"
            "or try to find more NTFS File Records");
}

}  // namespace
