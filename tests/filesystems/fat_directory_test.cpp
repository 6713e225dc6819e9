// Directories, chains and file data of FAT volumes built byte by byte, where the
// damage a recovery meets can be put exactly: cycles, reused clusters, hostile sizes.
#include "fat_fixtures.h"

#include "filesystems/fat/fat_drive.h"
#include "foundation/charsets.h"
#include "support/log_capture.h"
#include "support/scoped_zone.h"

#include <ctime>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

using namespace fat_fixtures;

// A FAT16 layout (16 FAT sectors: 4096 entries) with chains and directories written in.
class FatVolume {
 public:
  explicit FatVolume(uint32_t sectorsPerCluster = 1, uint32_t clusters = 3000)
      : layout_(makeLayout(16, clusters, 512, sectorsPerCluster)), selection_(16) {}

  FAT_FS_PARAMS& params() { return layout_.params; }
  std::vector<uint8_t>& bytes() { return layout_.source->bytes; }
  MemoryReader& reader() { return *layout_.source->reader; }
  // The drive gets the addresses of the parameters and the selection, so the volume must outlive
  // it. Tests change the parameters before calling this.
  std::unique_ptr<FATDrive> drive() {
    return std::make_unique<FATDrive>(layout_.source->driver, &layout_.params, &selection_, nullptr);
  }

  void setEntry(uint32_t cluster, uint16_t value) { setFat16Entry(bytes(), params(), cluster, value); }
  // Links the clusters in order, the last one with the end marker.
  void chain(const std::vector<uint32_t>& clusters) {
    // For {20, 21} entry 20 gets 21 and entry 21 gets 0xFFFF. A single cluster gets just the end
    // marker. Entries not named keep their value, which is how tests leave clusters free.
    for (size_t i = 0; i < clusters.size(); ++i) {
      setEntry(clusters[i], i + 1 < clusters.size() ? uint16_t(clusters[i + 1]) : uint16_t(0xFFFF));
    }
  }
  // Points into the byte vector without a range check, and goes stale when a test resizes that
  // vector.
  uint8_t* cluster(uint32_t cluster) { return bytes().data() + clusterOffset(params(), cluster); }
  // A 512-byte sector holds 16 entries of 32 bytes.
  uint64_t entriesPerCluster() const { return uint64_t(layout_.params.sectorsPerCluster) * 16; }
  // Fills the cluster with valid empty files (the first byte 0xE5 when deleted), so
  // the directory reading goes on to the next cluster.
  void fillWithFiles(uint32_t at, bool deleted, char tag = 'F') {
    for (uint64_t k = 0; k < entriesPerCluster(); ++k) {
      char name[12];
      // Tag, seven digits and the extension make the 11 characters of a short name, such as
      // "F0000005TXT"; the twelfth byte is for the terminator.
      std::snprintf(name, sizeof name, "%c%07uTXT", tag, unsigned(k));
      writeShortEntry(cluster(at) + k * 32, name, 0x20, 0, 0);
      // Marked after writing, since writeShortEntry sets the first byte of the name.
      if (deleted) cluster(at)[k * 32] = 0xE5;
    }
  }
  // Writes a file's content over consecutive clusters from `first`.
  void writeData(uint32_t first, const std::string& data) {
    // Data longer than a cluster runs on into the next cluster numbers, whatever the FAT says, and
    // overwrites what they held. Links have to be set separately.
    std::memcpy(cluster(first), data.data(), data.size());
  }

 private:
  FatLayout layout_;
  Bitmap selection_;
};

// Collects a file through the piecewise callback. A null pointer stands for a piece that could not
// be read; it is replaced by as many question marks, so later bytes keep their offsets. The result
// of readFile goes into `complete`.
std::string readWhole(FATDrive& drive, uint32_t first, bool contiguous, uint64_t size, bool& complete,
                      uint64_t offset = 0) {
  std::string data;
  complete = drive.readFile(first, contiguous, offset, size, [&](const uint8_t* bytes, uint64_t length) {
    if (bytes) data.append(reinterpret_cast<const char*>(bytes), length);
    else data.append(length, '?');
  });
  return data;
}

// Numbered blocks make the clusters differ, so data from a wrong cluster or offset shows up in a
// comparison.
std::string pattern(size_t length) {
  std::string text;
  for (size_t i = 0; text.size() < length; ++i) text += "block " + std::to_string(i) + ";";
  text.resize(length);
  return text;
}

TEST(FatChainTest, ACyclicChainEndsQuickly) {
  FatVolume volume;
  volume.setEntry(10, 11);
  volume.setEntry(11, 12);
  volume.setEntry(12, 10);
  auto drive = volume.drive();
  bool touches = false;
  // Billions of sectors would take long to walk if only the size bounded the walk.
  EXPECT_FALSE(drive->checkChain(10, 0xFFFFFFFF, false, touches));

  // Reading leaves a looping chain for the following clusters and keeps its bound.
  volume.writeData(10, pattern(512 * 5));
  bool complete = false;
  const std::string data = readWhole(*drive, 10, false, 512 * 5, complete);
  EXPECT_EQ(data.size(), 512u * 5);
  EXPECT_TRUE(complete);
}

TEST(FatChainTest, LiveAndDeletedChains) {
  FatVolume volume;
  volume.chain({20, 21});  // a 3-cluster file whose second entry ends the chain
  auto drive = volume.drive();
  bool touches = false;
  EXPECT_FALSE(drive->checkChain(20, 3, false, touches));
  EXPECT_TRUE(drive->checkChain(20, 2, false, touches));
  EXPECT_TRUE(drive->checkChain(30, 2, true, touches));   // free 30 and 31
  EXPECT_FALSE(drive->checkChain(20, 2, true, touches));  // in use: no deleted file
  // Cluster numbers start at 2, so 1 is no valid start. An empty file with start 0, checked next,
  // needs no cluster and passes.
  EXPECT_FALSE(drive->checkChain(1, 1, false, touches));
  EXPECT_TRUE(drive->checkChain(0, 0, false, touches));
}

TEST(FatChainTest, ZeroSectorsPerClusterLeavesNoClusters) {
  FatVolume volume;
  volume.params().sectorsPerCluster = 0;
  // The volume keeps a size of 4000 sectors, so it is the cluster size of zero alone that leaves
  // no valid cluster; dividing by it must not happen.
  volume.params().totalSectors = 4000;
  auto drive = volume.drive();
  EXPECT_FALSE(drive->fatsReader().isValidCluster(2));
  bool touches = false;
  EXPECT_FALSE(drive->checkChain(2, 100, false, touches));
  EXPECT_FALSE(drive->checkChain(2, 100, true, touches));
  tree::Node list;
  bool deleted = false;
  EXPECT_FALSE(drive->readDirectory(2, list, deleted, false, false, true));
  bool complete = true;
  EXPECT_EQ(readWhole(*drive, 2, false, 1000, complete), std::string(1000, '?'));
  EXPECT_FALSE(complete);
  tree::Node root;
  // The fixed root is found by its own address and not through clusters, so reading it must at
  // least not throw.
  EXPECT_NO_THROW(drive->readRootDirectory(root));
}

TEST(FatChainTest, ClusterAddressesAreWorkedOutIn64Bits) {
  FAT_FS_PARAMS params;
  params.startingLba = 0xFFFF0000;
  params.totalSectors = 0xFFFFFFFF;
  params.sectorsPerCluster = 128;
  params.fatLba = 0xFFFF0020;
  params.fatMirrLba = 0xFFFF0800;
  params.sectorsPerFat = 0x200000;
  params.dataClusterLba = 0xFFFF1000;
  params.rootDirectoryCluster = 2;
  MemorySource source(std::vector<uint8_t>(512));
  Bitmap selection(0);
  FATDrive drive(source.driver, &params, &selection, nullptr);
  ASSERT_TRUE(drive.fatsReader().isValidCluster(0x100000));
  // The product is 0x7FFFF00 and the sum 0x107FF0F00, which no longer fits 32 bits; cut to 32 bits
  // it would point to 0x7FF0F00, far before the data area.
  EXPECT_EQ(drive.clusterToLba(0x100000), int64_t(0xFFFF1000) + int64_t(0x100000 - 2) * 128);
  EXPECT_EQ(drive.clusterToLba(2), int64_t(0xFFFF1000));
  LogCapture log;
  EXPECT_EQ(drive.clusterToLba(1), -1);
  EXPECT_FALSE(drive.readCluster(1, nullptr, 0));
  // The text is compared exactly, with the numbers in brackets, so a changed log message needs a
  // change here too.
  EXPECT_EQ(log.text(), "FATDrive(577): 1\nFATDrive(565): 1\n");
}

TEST(FatFileTest, AnInvalidStartIsFilledWholeWithoutReadingAnything) {
  FatVolume volume;
  volume.chain({5, 6});
  volume.writeData(5, pattern(1024));
  auto drive = volume.drive();
  // 0 and 1 lie below the first data cluster. The FAT has entries 0 to 4095, so 4096 is the first
  // number without one.
  for (uint32_t start : {0u, 1u, 4096u, 0xFFFFFFFFu}) {
    // Taken after the drive is made, so only reads caused by readFile can change the count.
    const uint64_t reads = volume.reader().reads;
    bool complete = true;
    EXPECT_EQ(readWhole(*drive, start, false, 3000, complete), std::string(3000, '?')) << start;
    EXPECT_FALSE(complete) << start;
    EXPECT_EQ(volume.reader().reads, reads) << start;
  }
}

TEST(FatFileTest, UnreadablePiecesAreFilledAndReported) {
  FatVolume volume;
  volume.chain({40, 41, 42});
  const std::string content = pattern(1300);
  volume.writeData(40, content);
  // Clusters count from 2 and hold one sector here, so cluster 41 is 39 sectors into the data
  // area. It carries bytes 512 to 1023 of the file.
  volume.reader().failing.insert(volume.params().dataClusterLba + 41 - 2);
  auto drive = volume.drive();
  bool complete = true;
  const std::string data = readWhole(*drive, 40, false, content.size(), complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(data.substr(0, 512), content.substr(0, 512));
  EXPECT_EQ(data.substr(512, 512), std::string(512, '?'));
  // The tail keeps its place after the lost piece; a read that skipped the bad cluster would shift
  // it by 512 bytes.
  EXPECT_EQ(data.substr(1024), content.substr(1024));
}

TEST(FatFileTest, ChainsThatEndEarlyGoOnWithTheFollowingClusters) {
  FatVolume volume;
  const std::string content = pattern(2000);
  // 2000 bytes need four clusters, but the chain has two. After 60 the read takes 61 and 62, and
  // not 51, which would follow the start.
  volume.chain({50, 60});
  volume.writeData(50, content.substr(0, 512));
  volume.writeData(60, content.substr(512, 512));
  volume.writeData(61, content.substr(1024));
  auto drive = volume.drive();
  bool complete = false;
  EXPECT_EQ(readWhole(*drive, 50, false, content.size(), complete), content);
  EXPECT_TRUE(complete);
  // Offset 800 lies 288 bytes into cluster 60 and the end at 1500 lies in 61, so this part crosses
  // from the chain into the clusters assumed after it.
  EXPECT_EQ(readWhole(*drive, 50, false, 700, complete, 800), content.substr(800, 700));
  // A deleted file takes consecutive clusters.
  volume.writeData(70, content);
  // Entries 70 to 73 are never linked; the contiguous flag alone makes the read run through them.
  EXPECT_EQ(readWhole(*drive, 70, true, content.size(), complete), content);
  EXPECT_TRUE(complete);
}

TEST(FatDirectoryTest, ASelfReferencingDirectoryEndsAtOnce) {
  // The last argument says whether visited clusters are marked. A loop has to be noticed without
  // those marks too.
  for (bool mark : {true, false}) {
    FatVolume volume;
    volume.setEntry(20, 20);
    volume.fillWithFiles(20, false);
    auto drive = volume.drive();
    tree::Node list;
    // Starts as true to prove that the call sets it to false for a live directory.
    bool deleted = true;
    EXPECT_FALSE(drive->readDirectory(20, list, deleted, false, false, mark));
    EXPECT_FALSE(deleted);
    // The call reports failure, yet the entries read before the loop closed are kept, and kept
    // once.
    EXPECT_EQ(list.elementCount(), volume.entriesPerCluster()) << mark;
  }
}

TEST(FatDirectoryTest, ALongDirectoryIsReadWholeAndALoopEndsIt) {
  // 4 KiB clusters: 600 of them hold 76,800 entries, more than the format's 65,536
  // and more than 4,096 sectors. The looping chain comes back to its start.
  for (bool loops : {false, true}) {
    FatVolume volume(8, 700);
    std::vector<uint32_t> clusters;
    for (uint32_t c = 0; c < 600; ++c) {
      clusters.push_back(2 + c);
      volume.fillWithFiles(2 + c, false);
    }
    volume.chain(clusters);
    // Must follow chain(), which writes an end marker into this same entry.
    if (loops) volume.setEntry(clusters.back(), uint16_t(clusters.front()));
    auto drive = volume.drive();
    tree::Node list;
    bool deleted = false;
    // The result tells the two endings apart: true at an end marker, false at a loop. The entries
    // listed are the same.
    EXPECT_EQ(drive->readDirectory(2, list, deleted, false, false, false), !loops) << loops;
    EXPECT_EQ(list.elementCount(), 600u * 128u) << loops;
    EXPECT_EQ(drive->unreadDirectorySectors(), 0u) << loops;
  }
}

TEST(FatDirectoryTest, UnreadableSectorsCostOnlyTheirEntriesAndAreCountedOnce) {
  // Four sectors a cluster: 64 entries, 16 a sector.
  FatVolume volume(4, 3000);
  const uint64_t lba10 = volume.params().dataClusterLba + (10 - 2) * 4;
  const uint64_t lba12 = volume.params().dataClusterLba + (12 - 2) * 4;
  for (uint32_t c : {10u, 11u, 12u}) volume.fillWithFiles(c, false);
  volume.chain({10, 11, 12});
  // One sector fails in cluster 10 and two in cluster 12. This assignment replaces the whole set,
  // so the sector of the deleted directory is inserted afterwards.
  volume.reader().failing = {lba10 + 1, lba12, lba12 + 3};
  // A deleted directory on free clusters 40 and 41: it ends at a cluster it cannot
  // read whole, since nothing says the free clusters after it are still its own.
  volume.fillWithFiles(40, true);
  volume.fillWithFiles(41, true);
  const uint64_t lba40 = volume.params().dataClusterLba + (40 - 2) * 4;
  volume.reader().failing.insert(lba40 + 2);
  auto drive = volume.drive();

  tree::Node live;
  bool deleted = false;
  EXPECT_TRUE(drive->readDirectory(10, live, deleted, false, false, false));
  // 192 entries less 16 for each of three bad sectors leave 144; the live chain is followed past
  // the damage.
  EXPECT_EQ(live.elementCount(), 3u * 64u - 3u * 16u);
  EXPECT_EQ(drive->unreadDirectorySectors(), 3u);
  // Read again (as a found directory is): the same sectors are not counted twice.
  tree::Node again;
  drive->readDirectory(10, again, deleted, false, false, false);
  EXPECT_EQ(drive->unreadDirectorySectors(), 3u);

  tree::Node gone;
  EXPECT_TRUE(drive->readDirectory(40, gone, deleted, false, false, false));
  EXPECT_TRUE(deleted);
  // 48 entries come from cluster 40, and none from 41 although it holds 64 more. The count below
  // rises from 3 to 4 for the one bad sector.
  EXPECT_EQ(gone.elementCount(), 64u - 16u);
  EXPECT_EQ(drive->unreadDirectorySectors(), 4u);

  // A live chain that runs past the end of the source: each cluster there counts.
  FatVolume cut(4, 3000);
  cut.fillWithFiles(10, false);
  cut.fillWithFiles(11, false);
  cut.chain({10, 11, 2990, 2991});
  // Cuts the source at cluster 2000, so 2990 and 2991 still have FAT entries but no data. Their
  // two clusters of four sectors make the 8 counted below.
  cut.bytes().resize(clusterOffset(cut.params(), 2000));
  auto cutDrive = cut.drive();
  tree::Node shortened;
  cutDrive->readDirectory(10, shortened, deleted, false, false, false);
  EXPECT_EQ(shortened.elementCount(), 2u * 64u);
  EXPECT_EQ(cutDrive->unreadDirectorySectors(), 2u * 4u);
}

TEST(FatDirectoryTest, UnreadableSectorsOfTheFixedRootAreCounted) {
  FatVolume volume;
  FAT_FS_PARAMS& params = volume.params();
  params.rootDirectoryEntries = 32;  // two sectors
  // The data area has to start right behind the shortened root, which takes 32 times 32 bytes, or
  // two sectors.
  params.dataClusterLba = params.rootDirectoryLba + 2;
  for (uint64_t k = 0; k < 32; ++k) {
    char name[12];
    std::snprintf(name, sizeof name, "R%07uTXT", unsigned(k));
    writeShortEntry(volume.bytes().data() + uint64_t(params.rootDirectoryLba) * 512 + k * 32, name, 0x20, 0, 0);
  }
  volume.reader().failing = {params.rootDirectoryLba};
  auto drive = volume.drive();
  tree::Node root;
  drive->readRootDirectory(root);
  EXPECT_EQ(root.elementCount(), 16u);  // the second sector's entries
  EXPECT_EQ(drive->unreadDirectorySectors(), 1u);
}

TEST(FatDirectoryTest, ADeletedDirectoryNeverTakesALiveDirectorysClusters) {
  FatVolume volume;
  volume.fillWithFiles(30, true, 'D');   // a deleted directory on free cluster 30
  volume.fillWithFiles(31, false, 'L');  // a live one right after it
  volume.chain({31});
  auto drive = volume.drive();

  tree::Node gone;
  bool deleted = false;
  // A deleted directory goes on over free clusters only. Cluster 31 has a FAT entry, so the list
  // must end after 30.
  EXPECT_TRUE(drive->readDirectory(30, gone, deleted, false, false, true));
  EXPECT_TRUE(deleted);
  ASSERT_EQ(gone.elementCount(), volume.entriesPerCluster());
  for (const tree::Element& element : gone.elements()) {
    EXPECT_TRUE(element.hasFlag(tree::DELETED));
    EXPECT_EQ(element.name()[0], '#');  // none of the live 'L' entries
  }
  // Visited bits are numbered from cluster 2. A mark left on 31 would claim the live directory's
  // cluster before it is read below.
  EXPECT_FALSE(drive->visitedClusters().get(31 - 2));

  tree::Node live;
  EXPECT_TRUE(drive->readDirectory(31, live, deleted, false, false, true));
  EXPECT_FALSE(deleted);
  ASSERT_EQ(live.elementCount(), volume.entriesPerCluster());
  for (const tree::Element& element : live.elements()) EXPECT_FALSE(element.hasFlag(tree::DELETED));

  // A deleted entry naming a cluster now in use names a reused cluster: nothing is read.
  FatVolume reused;
  reused.fillWithFiles(31, false, 'L');
  reused.chain({31});
  auto reusedDrive = reused.drive();
  tree::Node none;
  EXPECT_FALSE(reusedDrive->readDirectory(31, none, deleted, false, false, true, true));
  EXPECT_EQ(none.elementCount(), 0u);
  // A refused start is not marked either, so the cluster stays available to its present owner.
  EXPECT_FALSE(reusedDrive->visitedClusters().get(31 - 2));
}

TEST(FatDirectoryTest, LongNamesJoinAcrossClustersAndBrokenOnesFallBack) {
  for (uint8_t firstSequence : {uint8_t(0x01), uint8_t(0x03)}) {
    FatVolume volume;
    volume.fillWithFiles(40, false);
    volume.chain({40, 41});
    uint8_t* shortEntry = volume.cluster(41) + 32;
    writeShortEntry(shortEntry, "ABCDEF~1TXT", 0x20, 0, 0);
    // The checksum is taken over the short name, so the short entry has to be written first.
    const uint8_t checksum = fatDirLfnChecksum(FatDirEntry(shortEntry));
    // Long-name parts stand in reverse order: 0x42 is part 2 and the last, so part 1 with 13
    // characters must follow. It does in the next cluster when the sequence is 1; a 3 breaks the
    // order and the short name is used. This part replaces one of the 16 files, so 15 files and
    // the joined entry make 16.
    writeLongNamePart(volume.cluster(40) + 15 * 32, 0x42, checksum, "n.txt");
    writeLongNamePart(volume.cluster(41), firstSequence, checksum, "abcdefghijklm");
    auto drive = volume.drive();
    tree::Node list;
    bool deleted = false;
    EXPECT_TRUE(drive->readDirectory(40, list, deleted, false, false, true));
    ASSERT_EQ(list.elementCount(), 16u);
    EXPECT_EQ(list.elements().back().name(), firstSequence == 1 ? "abcdefghijklmn.txt" : "ABCDEF~1.TXT");
    // The index counts slots along the chain: 16 in cluster 40, then slot 1 of cluster 41.
    EXPECT_EQ(list.elements().back().index(), 16u + 1u);
  }
}

// A long-name part belongs to the short entry whose checksum it carries: a stale
// part of another name, live or deleted, is never joined in.
TEST(FatDirectoryTest, LongNamePartsOfAnotherChecksumAreLeftOut) {
  struct Case {
    bool deleted;
    const char* listed;
  };
  const Case cases[] = {{false, "ABCDEF~1.TXT"}, {true, "abcdefghijklm"}};
  for (const Case& c : cases) {
    FatVolume volume;
    uint8_t* root = volume.bytes().data() + uint64_t(volume.params().rootDirectoryLba) * 512;
    writeShortEntry(root + 64, "ABCDEF~1TXT", 0x20, 0, 10);
    // Taken while the name is whole; the deleted case overwrites its first byte further down,
    // which would give another checksum.
    const uint8_t checksum = fatDirLfnChecksum(FatDirEntry(root + 64));
    if (c.deleted) {
      // The deleted name's own part, and before it a part of an older deleted name.
      writeLongNamePart(root, 0xE5, uint8_t(checksum + 1), "zzz");
      writeLongNamePart(root + 32, 0xE5, checksum, "abcdefghijklm");
      root[64] = 0xE5;
    } else {
      // 0x41 marks a part that is first and last at once. It is complete in itself, so the
      // checksum is the only reason to reject it.
      writeLongNamePart(root + 32, 0x41, uint8_t(checksum + 1), "abcdefghijklm");
    }
    auto drive = volume.drive();
    tree::Node list;
    drive->readRootDirectory(list);
    EXPECT_EQ(namesOf(list), std::vector<std::string>{c.listed}) << c.deleted;
  }
}

TEST(FatDirectoryTest, EntrySanity) {
  FatVolume volume;
  uint8_t* root = volume.bytes().data() + uint64_t(volume.params().rootDirectoryLba) * 512;
  writeShortEntry(root, "SIZED   TXT", 0x20, 0, 10);        // a size without a cluster: listed
  writeShortEntry(root + 32, "BADDIR     ", 0x10, 50, 512);  // a directory with a size: not
  writeShortEntry(root + 64, "HUGE    BIN", 0x20, 60, 0xFFFFFFFF);  // larger than the volume: listed
  writeShortEntry(root + 96, "NODIR      ", 0x10, 0, 0);     // a directory without a cluster: not
  auto drive = volume.drive();
  tree::Node list;
  drive->readRootDirectory(list);
  // A rejected entry does not end the listing: HUGE.BIN comes after BADDIR and is still found, in
  // directory order.
  EXPECT_EQ(namesOf(list), (std::vector<std::string>{"SIZED.TXT", "HUGE.BIN"}));
}

TEST(FatDirectoryTest, ShortNamesThatAreNoLegalNamesAreListedUnderSafeOnes) {
  // The code page is shared by the whole process, so it is put back at the end. The checks in
  // between are EXPECTs, which do not leave the test before that.
  const std::string saved = shortNameCodePage();
  setShortNameCodePage("CP437");
  struct Case {
    const char* name11;
    const char* listed;  // null: not listed
  };
  // The literals are split after a hex escape because the escape would otherwise swallow a
  // following E as another hex digit.
  const std::vector<Case> cases = {
      {"\x05" "ELLO   TXT", "\xCF\x83" "ELLO.TXT"},  // 0x05 stands for 0xE5, sigma in code page 437
      {"HEL/O   TXT", "HEL_O.TXT"},
      {"HEL\\O   TXT", "HEL_O.TXT"},
      {"/\\      T/\\", "__.T__"},
      {"\xE5" "EL/O   TXT", "#EL_O.TXT"},  // deleted
      {"HEL*O   TXT", nullptr},          // other bytes no name may hold still make no entry
      {"HEL/O   T*T", nullptr},
  };
  for (const Case& c : cases) {
    FatVolume volume;
    uint8_t* root = volume.bytes().data() + uint64_t(volume.params().rootDirectoryLba) * 512;
    writeShortEntry(root, c.name11, 0x20, 0, 10);
    auto drive = volume.drive();
    tree::Node list;
    drive->readRootDirectory(list);
    EXPECT_EQ(namesOf(list), c.listed ? std::vector<std::string>{c.listed} : std::vector<std::string>{}) << c.name11;
  }
  setShortNameCodePage(saved);
}

TEST(FatDumpTest, CreationHundredthsCarryWholeSeconds) {
  struct Case {
    uint8_t hundredths;
    const char* expected;
  };
  // The field runs to 199 and can hold a full second: 150 turns 30 seconds into 31 and leaves 50,
  // printed with three digits as 050.
  const Case cases[] = {{0, "[10:20:30:000]"}, {99, "[10:20:30:099]"}, {150, "[10:20:31:050]"}, {199, "[10:20:31:099]"}};
  for (const Case& c : cases) {
    uint8_t bytes[32];
    // Attribute 0x21 is read-only, 0x01, with archive, 0x20, as the dump must spell out.
    writeShortEntry(bytes, "FILE    TXT", 0x21, 7, 100);
    // A DOS time keeps the hour from bit 11, the minute from bit 5 and the seconds halved, so 15
    // means 30 seconds. It is stored low byte first.
    const uint16_t time = (10 << 11) | (20 << 5) | 15;
    bytes[14] = uint8_t(time);
    bytes[15] = uint8_t(time >> 8);
    bytes[13] = c.hundredths;
    std::ostringstream out;
    dumpFatDirEntry(out, FatDirEntry(bytes));
    EXPECT_NE(out.str().find(std::string("Creation Time [hour:minute:second:hundreds]:\t") + c.expected),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("Attributes:\tread-only archive \n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("DOS Date [month:day:year]:\t[06:15:2020]"), std::string::npos) << out.str();
  }
}

TEST(FatDumpTest, NodeInfo) {
  FatVolume volume;
  volume.fillWithFiles(40, false);
  volume.chain({40, 41});
  writeShortEntry(volume.cluster(41) + 2 * 32, "TARGET  TXT", 0x20, 41, 5);
  auto drive = volume.drive();
  tree::Node node;
  std::ostringstream invalid;
  // Without an index the entry cannot be located, but the FAT values of both clusters are still
  // printed.
  drive->dumpNodeInfo(invalid, 40, node, tree::Element("x", 41, tree::kNoIndex, 5, 0));
  EXPECT_EQ(invalid.str(),
            "Invalid Index\n\nEntry first cluster 41:\t65535(EOF_CLUSTER)\n"
            "\nNode first cluster 40:\t41(NEXT_CLUSTER)\n");
  std::ostringstream found;
  // Index 18 is past the 16 slots of cluster 40, so the dump has to follow the chain to slot 2 of
  // cluster 41.
  drive->dumpNodeInfo(found, 40, node, tree::Element("x", 41, 16 + 2, 5, 0));
  EXPECT_NE(found.str().find("Node Address:\t40\n---\nDOS Name:\tTARGET.TXT\n"), std::string::npos) << found.str();
  std::ostringstream beyond;
  // Index 80 would lie in the sixth cluster of a chain that has two.
  drive->dumpNodeInfo(beyond, 40, node, tree::Element("x", 0, 16 * 5, 5, 0));
  EXPECT_NE(beyond.str().find("Cannot trace FAT chain\n"), std::string::npos) << beyond.str();
  EXPECT_NE(beyond.str().find("Entry first cluster 0:\tInvalid cluster\n"), std::string::npos) << beyond.str();
}

TEST(FatDumpTest, WriteTimesAreLocalTime) {
  uint8_t bytes[32];
  writeShortEntry(bytes, "FILE    TXT", 0x20, 0, 0);  // written 2020-06-15 12:30:10
  // In June two of these zones are on summer time and UTC has none, so a conversion that ignores
  // summer time fails.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
    const ScopedZone tz(zone);
    const std::string expected =
        commandOutput(std::string("TZ=") + zone + " date -d '2020-06-15 12:30:10' +%s");
    // The output of date ends with a line break, which is added here to match.
    EXPECT_EQ(std::to_string(fatDirTime(FatDirEntry(bytes))) + "\n", expected) << zone;
  }
}

TEST(FatEntryWindowTest, MisuseThrowsAndPreviousWalksIntoTheEarlierBuffer) {
  EXPECT_THROW(FatEntryWindow(0), std::runtime_error);
  FatEntryWindow window(2);
  // Until set() supplies a buffer there is nothing to read, so both calls must throw.
  EXPECT_THROW(window.entry(0), std::runtime_error);
  FatDirEntry entry;
  EXPECT_THROW(window.previous(entry), std::runtime_error);
  // Each buffer holds two entries of 32 bytes, which matches the window's size of 2.
  uint8_t current[64] = {'C'};
  uint8_t earlier[64] = {};
  earlier[32] = 'B';
  earlier[0] = 'A';
  window.set(current, earlier);
  EXPECT_THROW(window.seek(2), std::runtime_error);
  // From the first entry there is nothing earlier in the current buffer, so the walk moves to the
  // end of the earlier one and goes backwards: B, then A.
  window.seek(0);
  std::string walked;
  while (window.previous(entry)) walked += char(entry.nameByte(0));
  EXPECT_EQ(walked, "BA");
  // With no earlier buffer the walk has to end at the first entry of the current one, so from
  // position 1 it yields C alone.
  window.set(current, nullptr);
  window.seek(1);
  walked.clear();
  while (window.previous(entry)) walked += char(entry.nameByte(0));
  EXPECT_EQ(walked, "C");
}

}  // namespace
