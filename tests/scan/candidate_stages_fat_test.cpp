// Stages 3 to 5 of the candidate search: the cluster geometry that subdirectories
// vote for, root directories (the FAT32 search and its read cache included) and the
// FAT location, over hand-made evidence and over disks made by the real tools.
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "devices/sector_stream.h"
#include "scan/candidate_stages_fat_internal.h"
#include "scan/disk_fixtures.h"
#include "scan/fat_root_search.h"
#include "scan/fat_structures.h"
#include "scan/sector_scanner.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kWindow = 255 * 4 * 63;

// A source held in memory, zeros until written, that counts what is read from it.
class MemoryReader : public dt::Reader {
 public:
  // setSize tells the base class the length of the buffer, which read() checks each range against
  // before it copies. The vector is not resized afterwards, so pointers from sector() stay valid
  // as long as the reader does.
  explicit MemoryReader(uint64_t sectors) : bytes_(sectors * kSector) { setSize(bytes_.size()); }
  // Both counters rise before the range check, so a read that fails counts as well. Tests that
  // compare read counts therefore see attempts, including those on runs that reach past the end of
  // the disk.
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    ++reads;
    bytesRead += length;
    if (!dt::rangeFits(offset, length, size())) return false;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }
  // There is no bounds check here: lba must lie inside the disk. Writing through the pointer
  // changes what later reads return, since read() copies from the same bytes.
  uint8_t* sector(uint64_t lba) { return bytes_.data() + lba * kSector; }

  uint64_t reads = 0;
  uint64_t bytesRead = 0;

 private:
  std::vector<uint8_t> bytes_;
};

// Does nothing but count, so a search given this callback runs to its end. Tests use the count to
// pin how many runs or tries a search went through.
class CountingCallback : public InterfaceCallback {
 public:
  void check() override { ++checks; }
  uint64_t checks = 0;
};

// A 32-byte directory entry in slot of the sector.
void putEntry(uint8_t* sector, int slot, uint8_t firstByte, uint8_t attributes, uint32_t cluster) {
  // A sector of 512 bytes holds 16 entries, so slot has to stay within 0 to 15.
  uint8_t* entry = sector + slot * 32;
  std::memset(entry, 0, 32);
  // The name is filled first and its first byte set afterwards, because that byte doubles as a
  // marker: 0xE5 makes the entry deleted and 0 ends the directory.
  std::memset(entry, 'A', 11);
  entry[0] = firstByte;
  entry[11] = attributes;
  // The cluster number is split: its high word goes to bytes 20 and 21, its low word to 26 and 27,
  // both little endian. Cluster 0x10005 gives 1, 0 and 5, 0, so a reader that skipped the high
  // word would take it for cluster 5.
  entry[20] = uint8_t(cluster >> 16);
  entry[21] = uint8_t(cluster >> 24);
  entry[26] = uint8_t(cluster);
  entry[27] = uint8_t(cluster >> 8);
}

// The two offsets count from the candidate's lba and are not absolute: with a candidate at 63, a
// dataOffset of 523 puts cluster 2 at 586. The FAT kind is not passed, since the tests steer it
// through sectorsPerFat: 12 gives FAT12, 245 FAT16, 600 FAT32, and 300 no kind at all.
BootParams fatBootParams(uint32_t reserved, uint32_t sectorsPerFat, uint32_t dataOffset, uint32_t rootOffset) {
  BootParams p;
  p.kind = BootParams::kFat;
  p.fat.totalSectors = 1000000;
  p.fat.sectorsPerCluster = 4;
  p.fat.sectorsPerFAT = sectorsPerFat;
  p.fat.reservedSectors = reserved;
  p.fat.dataLbaOffset = dataOffset;
  p.fat.rootDirectoryLbaOffset = rootOffset;
  return p;
}

// Sets just the entry's type and extent. A test that also wants a boot sector or a geometry adds
// that part to the returned candidate.
FSCandidate partitionCandidate(uint32_t lba, uint8_t type, uint32_t sectors) {
  FSCandidate c;
  c.lba = lba;
  c.part.present = true;
  c.part.type = type;
  c.part.sectors = sectors;
  return c;
}

// Shaped like a result of the vote: lba equals cluster2Lba. Tests that want the geometry inside a
// volume placed elsewhere overwrite lba or copy subDir into another candidate.
FSCandidate geometry(uint32_t sectorsPerCluster, uint32_t cluster2Lba, uint32_t lastCluster, uint32_t maxThis,
                     uint32_t count = 2) {
  FSCandidate h;
  h.lba = cluster2Lba;
  h.subDir.present = true;
  h.subDir.sectorsPerCluster = sectorsPerCluster;
  h.subDir.cluster2Lba = cluster2Lba;
  h.subDir.lastCluster = lastCluster;
  h.subDir.maxThisCluster = maxThis;
  h.subDir.count = count;
  return h;
}

// Putting the fields into one string lets a test compare a whole list at once, order and length
// included, and shows every field when it fails.
std::string describeGeometry(const FSCandidate& c) {
  const FSCandidate::SubDirPart& s = c.subDir;
  return "lba " + std::to_string(c.lba) + " spc " + std::to_string(s.sectorsPerCluster) + " c2 " +
         std::to_string(s.cluster2Lba) + " last " + std::to_string(s.lastCluster) + " this " +
         std::to_string(s.maxThisCluster) + " n " + std::to_string(s.count);
}

// Hand-made scan results over a memory disk.
class FatStages : public ::testing::Test {
 protected:
  // Tests count on these 8192 sectors: ranges such as five sectors from 8190 are meant to run past
  // the end.
  void SetUp() override { useDisk(8192); }

  // Replaces the disk and the driver but leaves results_ alone, so tests that loop clear the
  // evidence themselves. Call it before params(), which hands out the driver of the moment.
  // reader_ is a plain pointer to the object source_ holds.
  void useDisk(uint64_t sectors, bool floppy = false) {
    reader_ = new MemoryReader(sectors);
    source_ = CountedPointer<dt::Reader>(reader_);
    driver_.reset(new Driver(source_, kSector));
    if (floppy) driver_->attributes().setByte(drive_key::kIsFloppy, 1);
  }

  // The default parent of 1 is not 0, so such a head votes on geometry without being a child of
  // the root; root-search tests pass 0. A maxCluster of 0 means that the head names nothing above
  // its own cluster.
  void head(uint32_t lba, uint32_t own, uint32_t parent = 1, uint32_t maxCluster = 0) {
    DirectoryRun& run = results_.directoryRuns[lba].directoryRun;
    // The map may already have an entry at this lba, so the run is reset before it is filled and
    // no field of an earlier one survives.
    run = DirectoryRun();
    run.sectors = 1;
    run.subdirectoryHead = true;
    run.ownCluster = own;
    run.parentCluster = parent;
    run.maxCluster = std::max(own, maxCluster);
  }
  // A run without the head flag casts no vote but can be taken as a root directory. Its maxCluster
  // is what a matched candidate later shows as rootDir.lastCluster.
  void dirRun(uint32_t lba, uint32_t sectors, uint32_t maxCluster) {
    DirectoryRun& run = results_.directoryRuns[lba].directoryRun;
    run = DirectoryRun();
    run.sectors = sectors;
    run.maxCluster = maxCluster;
  }
  void fatStart(uint32_t lba, FatKind kind = kFat16) { results_.fatStarts[lba].fatKind = kind; }

  // Each call destroys the object made by the last one and builds another on the current driver_.
  // A reference from an earlier call must not be used after the next, so a test that changes the
  // callback holds on to one reference.
  CreateFSCollectionParameters& params() {
    params_.reset(new CreateFSCollectionParameters(&results_, driver_.get(), kWindow));
    params_->setCallback(&callback_);
    return *params_;
  }

  // Members are destroyed in reverse order, so params_ goes before the driver_ and the results_ it
  // was given pointers to.
  ScanResults results_;
  MemoryReader* reader_ = nullptr;
  CountedPointer<dt::Reader> source_;
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<CreateFSCollectionParameters> params_;
  CountingCallback callback_;
};

// ---- Stage 3: the geometry vote ----

TEST(FatMinimumKind, FollowsTheHighestOwnCluster) {
  // The pairs sit on both sides of each limit: 4085 still allows FAT12 and 4086 does not, 65525
  // still allows FAT16 and 65526 does not. A highest cluster of 0 gives FAT32, which the random
  // cases below rely on to keep fixed roots away.
  const struct {
    uint32_t maxThis;
    FatKind kind;
  } cases[] = {{0, kFat32},     {1, kFat12},     {4085, kFat12},      {4086, kFat16},
               {65525, kFat16}, {65526, kFat32}, {0xFFFFFFFF, kFat32}};
  for (const auto& c : cases) EXPECT_EQ(minimumFatKind(c.maxThis), c.kind) << c.maxThis;
}

TEST_F(FatStages, NeighbouringHeadsVoteForClusterSizeAndCluster2) {
  struct Head {
    uint32_t lba;
    bool isHead;
    uint32_t own;
    uint32_t maxCluster;
  };
  // In the first case the heads are 64 sectors and 8 clusters apart, so a cluster has 8 sectors,
  // and cluster 2 lies at 1064 - (18 - 2) x 8 = 936. The later head is the one used: in the uneven
  // case 70 / 8 gives 8 and 1070 - 128 gives 942, whereas the earlier head would give 936. A
  // quotient of 30 / 10 = 3 is refused, as cluster sizes are powers of two.
  const struct {
    const char* name;
    std::vector<Head> runs;
    std::vector<std::string> expected;
  } cases[] = {
      {"two heads", {{1000, true, 10, 12}, {1064, true, 18, 20}}, {"lba 936 spc 8 c2 936 last 20 this 18 n 2"}},
      {"a third head adds a vote",
       {{1000, true, 10, 12}, {1064, true, 18, 20}, {1096, true, 22, 0}},
       {"lba 936 spc 8 c2 936 last 22 this 22 n 3"}},
      {"an uneven distance votes with the truncated quotient",
       {{1000, true, 10, 0}, {1070, true, 18, 0}},
       {"lba 942 spc 8 c2 942 last 18 this 18 n 2"}},
      {"own clusters that do not rise cast no vote",
       {{1000, true, 18, 0}, {1064, true, 10, 0}, {1100, true, 10, 0}},
       {}},
      {"a quotient that is no cluster size", {{1000, true, 10, 0}, {1030, true, 20, 0}}, {}},
      {"no room for cluster 2", {{10, true, 100, 0}, {11, true, 101, 0}}, {}},
      {"runs that are no heads are passed over",
       {{1000, true, 10, 0}, {1010, false, 0, 50}, {1064, true, 18, 0}},
       {"lba 936 spc 8 c2 936 last 18 this 18 n 2"}},
      // Clusters below 2 hold no directory: 32-bit arithmetic would wrap them into a vote.
      {"own clusters below 2", {{1000, true, 0, 0}, {1001, true, 1, 0}}, {}},
      // (2^25 - 1 + 1) x 128 is 2^32: wrapped it would put cluster 2 at the head itself.
      {"an offset beyond 32 bits", {{5000, true, (1u << 25) + 1, 0}, {5128, true, (1u << 25) + 2, 0}}, {}},
      {"two volumes, ordered by cluster 2 whatever the order found",
       {{5000, true, 500, 0}, {5001, true, 501, 0}, {6000, true, 400, 0}, {6004, true, 401, 0}, {6012, true, 403, 0}},
       {"lba 4408 spc 4 c2 4408 last 403 this 403 n 3", "lba 4502 spc 1 c2 4502 last 501 this 501 n 2"}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty map, because heads left from the case before would pair up
    // with the new ones.
    results_.directoryRuns.clear();
    for (const Head& h : c.runs) {
      if (h.isHead) {
        // Parent 1 is passed just to reach the last argument; the expected geometries do not
        // depend on it.
        head(h.lba, h.own, 1, h.maxCluster);
      } else {
        dirRun(h.lba, 1, h.maxCluster);
      }
    }
    std::vector<std::string> got;
    for (const FSCandidate& h : voteSubdirectoryGeometry(results_.directoryRuns)) got.push_back(describeGeometry(h));
    // The vectors are compared in order, so this also checks that geometries come out by rising
    // cluster 2: 4408 before 4502, though the heads of the second volume lie later on the disk.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FatGeometryFits, PartitionEntryNeedsRoomForTwoFatsAndItsClusters) {
  // 1953125000 sectors. This fits 32 bits by itself, as does the start at 3000000000, but their
  // sum of 4953125000 does not.
  const uint32_t oneTb = uint32_t(1000000000000ull / 512);
  // The usual volume starts at 63 with one reserved sector, two FATs of 245 and a root of 32, so
  // cluster 2 is at 63 + 523 = 586. With 2000 sectors it ends at 2063, while cluster 200 would be
  // at 586 + 198 x 16 = 3754. With cluster 2 at 200, two FATs of 68 sectors hold 17408 FAT16
  // entries for some 62000 clusters. The partitions of 1027 and 1031 sectors differ by one
  // cluster, 256 against 257, and pin the limit exactly.
  const struct {
    const char* name;
    FSCandidate candidate;
    FSCandidate hypothesis;
    bool fits;
  } cases[] = {
      {"FAT16 volume", partitionCandidate(63, 0x06, 1000000), geometry(16, 586, 200, 100), true},
      {"NTFS entry", partitionCandidate(63, 0x07, 1000000), geometry(16, 586, 200, 100), false},
      {"FAT12 entry, FAT16 clusters", partitionCandidate(63, 0x01, 1000000), geometry(16, 586, 5000, 5000), false},
      {"cluster 2 too near the start", partitionCandidate(63, 0x06, 1000000), geometry(16, 65, 200, 100), false},
      {"cluster 2 just far enough", partitionCandidate(63, 0x01, 1027), geometry(4, 66, 200, 100), true},
      {"one cluster more than one-sector FATs hold", partitionCandidate(63, 0x01, 1031), geometry(4, 66, 200, 100),
       false},
      {"cluster 2 too far", partitionCandidate(63, 0x0C, 100000000), geometry(16, 63 + 4194337, 70000, 70000), false},
      {"partition ends before the highest cluster", partitionCandidate(63, 0x06, 2000), geometry(16, 586, 200, 100),
       false},
      {"FATs too small for the partition", partitionCandidate(63, 0x06, 1000000), geometry(16, 200, 200, 100), false},
      // 0x0C's FATs start 32 sectors in: 20 sectors before cluster 2 hold none, even
      // though the minimum kind (FAT12) asks only for 3. Unsigned 32-bit this wrapped.
      {"FAT32 entry with less than the reserved area", partitionCandidate(63, 0x0C, 100000), geometry(1, 83, 50, 50),
       false},
      // A 1 TB partition at 3e9 on a 3 TB disk ends beyond sector 2^32.
      {"1 TB partition near the end of a 3 TB disk", partitionCandidate(3000000000u, 0x0C, oneTb),
       geometry(64, 3000000000u + 32 + 2 * 244141, 30000000, 30000000), true},
  };
  for (const auto& c : cases) EXPECT_EQ(fitsPartitionEntry(c.candidate, c.hypothesis), c.fits) << c.name;
}

TEST(FatGeometryFits, BootSectorMustBeFatOfAKindBigEnoughAndPlaceCluster2) {
  FSCandidate candidate;
  candidate.lba = 63;
  BootParams ntfs;
  // The FAT fields are left as constructed, so the answer for this boot sector has to rest on its
  // kind.
  ntfs.kind = BootParams::kNtfs;
  // Each case but one differs from the first in a single respect. An offset of 524 puts cluster 2
  // at 587, one sector off. Twelve sectors per FAT mean FAT12, which cannot have a cluster 5000. A
  // bigger kind than the clusters need is accepted, as the FAT32 case shows with a highest own
  // cluster of 100.
  const struct {
    const char* name;
    BootParams boot;
    FSCandidate hypothesis;
    bool fits;
  } cases[] = {
      {"FAT16 placing cluster 2", fatBootParams(1, 245, 523, 491), geometry(16, 586, 200, 100), true},
      {"cluster 2 elsewhere", fatBootParams(1, 245, 524, 492), geometry(16, 586, 200, 100), false},
      {"FAT12 too small for the clusters", fatBootParams(1, 12, 523, 491), geometry(16, 586, 5000, 5000), false},
      {"no FAT kind", fatBootParams(1, 300, 523, 491), geometry(16, 586, 200, 100), false},
      {"FAT32 for small clusters", fatBootParams(32, 600, 523, 491), geometry(16, 586, 200, 100), true},
      {"NTFS", ntfs, geometry(16, 586, 200, 100), false},
  };
  for (const auto& c : cases) EXPECT_EQ(fitsBootSector(candidate, c.boot, c.hypothesis), c.fits) << c.name;
}

// Two volumes' worth of heads inside one 0x06 partition at 63: 2 votes for cluster 2
// at 586, `thirdVote` adds a third to the one at 700.
void twoGeometries(bool thirdVote, const std::function<void(uint32_t, uint32_t)>& head) {
  // Cluster 10 lies 8 clusters after cluster 2, hence 586 + 8 x 16 = 714. The step from the first
  // volume's last head to the second's first is 1148 - 874 = 274 sectors for 10 clusters, a
  // quotient of 27, so the two volumes cast no vote together.
  head(586 + 8 * 16, 10);
  head(586 + 18 * 16, 20);
  head(700 + 28 * 16, 30);
  head(700 + 38 * 16, 40);
  if (thirdVote) head(700 + 48 * 16, 50);
}

TEST_F(FatStages, CandidateTakesTheFirstFittingGeometryUnlessALaterHasMoreVotes) {
  // With two heads each the counts are equal and the geometry with the lower cluster 2 stays. The
  // head of cluster 50 brings the later one to 3, which is strictly more, and it takes over.
  for (bool thirdVote : {false, true}) {
    results_.directoryRuns.clear();
    twoGeometries(thirdVote, [this](uint32_t lba, uint32_t own) { head(lba, own); });
    FSCollection out;
    out.insert(partitionCandidate(63, 0x06, 1000000));
    addSubdirectoryGeometry(out, params());
    std::vector<std::string> got;
    for (const FSCandidate& c : out) got.push_back(describeGeometry(c));
    // The geometry that was not chosen is kept as a candidate of its own at its cluster 2. The
    // partition's candidate comes first because the collection is ordered by lba.
    const std::vector<std::string> expected =
        thirdVote ? std::vector<std::string>{"lba 63 spc 16 c2 700 last 50 this 50 n 3",
                                             "lba 586 spc 16 c2 586 last 20 this 20 n 2"}
                  : std::vector<std::string>{"lba 63 spc 16 c2 586 last 20 this 20 n 2",
                                             "lba 700 spc 16 c2 700 last 40 this 40 n 2"};
    EXPECT_EQ(got, expected) << "third vote " << thirdVote;
  }
}

TEST_F(FatStages, GeometryFittingTwoCandidatesGoesIntoBothAndMakesNoCandidate) {
  head(586 + 8 * 16, 10);
  head(586 + 18 * 16, 20);
  FSCollection out;
  out.insert(partitionCandidate(63, 0x06, 1000000));
  FSCandidate boot;
  boot.lba = 63;
  boot.boot.present = true;
  // 63 + 523 = 586, so this boot sector agrees with the geometry just as the partition entry does.
  boot.boot.params = fatBootParams(1, 245, 523, 491);
  out.insert(boot);
  FSCandidate unrelated;  // no boot sector, no entry: no test to pass
  unrelated.lba = 100;
  unrelated.rootDir.present = true;
  out.insert(unrelated);
  addSubdirectoryGeometry(out, params());
  // Still three: the geometry found a home and added no candidate, and the two candidates that
  // share lba 63 were not merged.
  ASSERT_EQ(out.size(), 3u);
  auto it = out.begin();
  EXPECT_EQ(describeGeometry(*it++), "lba 63 spc 16 c2 586 last 20 this 20 n 2");
  EXPECT_EQ(describeGeometry(*it++), "lba 63 spc 16 c2 586 last 20 this 20 n 2");
  EXPECT_FALSE(it->subDir.present);
}

TEST_F(FatStages, BootSectorDecidesOverThePartitionEntry) {
  twoGeometries(true, [this](uint32_t lba, uint32_t own) { head(lba, own); });
  // The entry alone would let the geometry at 700 win with its three votes. The boot sector added
  // below rules it out, since it states cluster 2 outright.
  FSCandidate c = partitionCandidate(63, 0x06, 1000000);
  c.boot.present = true;
  c.boot.params = fatBootParams(1, 245, 523, 491);  // cluster 2 at 586: fewer votes, but the boot sector says so
  FSCollection out;
  out.insert(c);
  addSubdirectoryGeometry(out, params());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(describeGeometry(*out.begin()), "lba 63 spc 16 c2 586 last 20 this 20 n 2");
  // The geometry with more votes is not lost: it becomes a separate candidate at 700.
  EXPECT_EQ(std::next(out.begin())->lba, 700u);
}

// ---- Stage 4: root directories ----

TEST_F(FatStages, BootOrBackupSectorPlacesTheRoot) {
  FSCollection out;
  FSCandidate withBoot;
  withBoot.lba = 100;
  withBoot.boot.present = true;
  // Places the root at 100 + 50 = 150, where a run of two sectors is added below.
  withBoot.boot.params = fatBootParams(1, 20, 82, 50);
  out.insert(withBoot);
  FSCandidate withBackup;
  withBackup.lba = 300;
  withBackup.bootBackup.present = true;
  // Places the root at 300 + 40 = 340, counted from the candidate's lba as with the boot sector
  // itself.
  withBackup.bootBackup.params = fatBootParams(1, 16, 72, 40);
  out.insert(withBackup);
  dirRun(150, 2, 77);
  dirRun(340, 1, 9);
  dirRun(500, 1, 3);  // fits nobody, and this is no floppy
  addRootDirectories(out, params());
  ASSERT_EQ(out.size(), 2u);
  const FSCandidate& a = *out.begin();
  const FSCandidate& b = *std::next(out.begin());
  EXPECT_TRUE(a.rootDir.present);
  EXPECT_EQ(a.rootDir.lba, 150u);
  EXPECT_EQ(a.rootDir.lastCluster, 77u);
  EXPECT_TRUE(b.rootDir.present);
  EXPECT_EQ(b.rootDir.lba, 340u);
  EXPECT_EQ(b.rootDir.lastCluster, 9u);
}

TEST_F(FatStages, FixedRootEndsWithin128SectorsBeforeCluster2) {
  const struct {
    uint32_t runLba;
    bool matches;
  } cases[] = {{871, false}, {872, true}, {999, true}, {1000, false}};
  // A run at 872 is exactly 128 sectors before cluster 2 and still fits, one at 871 does not, and
  // one at 1000 is no longer before cluster 2. The highest cluster of 100 also keeps the FAT32
  // search out, which would otherwise accept a run at cluster 2 itself.
  for (const auto& c : cases) {
    results_.directoryRuns.clear();
    dirRun(c.runLba, 1, 30);
    FSCollection out;
    out.insert(geometry(4, 1000, 100, 90));
    addRootDirectories(out, params());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.begin()->rootDir.present, c.matches) << c.runLba;
  }
}

TEST_F(FatStages, EachCandidateTakesOneRootInLbaOrder) {
  FSCollection out;
  FSCandidate first = geometry(4, 1000, 100, 90);
  first.lba = 10;
  FSCandidate second = geometry(4, 1000, 100, 90);
  second.lba = 20;
  // Inserted in the wrong order on purpose of the check: the collection sorts by lba, so the
  // candidate at 10 is still served first.
  out.insert(second);
  out.insert(first);
  // All three runs fit both candidates. A candidate with a root takes no second one, so 950 goes
  // to the first, 960 to the next, and 970 finds no taker and is dropped because the disk is no
  // floppy.
  dirRun(950, 1, 5);
  dirRun(960, 1, 6);
  dirRun(970, 1, 7);
  addRootDirectories(out, params());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.begin()->rootDir.lba, 950u);
  EXPECT_EQ(std::next(out.begin())->rootDir.lba, 960u);
}

TEST_F(FatStages, OnlyAFloppyKeepsARootThatFitsNoCandidate) {
  for (bool floppy : {false, true}) {
    // A new disk for each pass, because the floppy flag is an attribute of the driver and is set
    // just when the driver is made.
    useDisk(2880, floppy);
    results_.directoryRuns.clear();
    dirRun(19, 1, 40);
    FSCollection out;
    addRootDirectories(out, params());
    ASSERT_EQ(out.size(), floppy ? 1u : 0u);
    if (!floppy) continue;
    const FSCandidate& c = *out.begin();
    EXPECT_EQ(c.lba, 19u);
    EXPECT_TRUE(c.rootDir.present);
    EXPECT_EQ(c.rootDir.lba, 19u);
    EXPECT_EQ(c.rootDir.lastCluster, 40u);
    // The new candidate rests on the root directory alone and uses its sector as a provisional
    // lba.
    EXPECT_FALSE(c.part.present || c.boot.present || c.bootBackup.present || c.subDir.present);
  }
}

TEST_F(FatStages, EvidenceDecidesWhetherAFixedRootIsPossible) {
  // An entry that names a FAT kind goes before the boot sector: 0x06 with a FAT32-sized boot
  // sector still allows a fixed root. A boot sector whose FAT size fits no kind is treated as
  // saying nothing. Evidence that contradicts itself, such as a FAT12 entry with cluster 5000 or
  // an 0x0C entry with a FAT16 boot sector, leaves no kind and is logged.
  const struct {
    const char* name;
    uint8_t partType;            // 0: no entry
    uint32_t bootSectorsPerFat;  // 0: no boot sector
    uint32_t lastCluster;
    bool matches;
    bool logged;
  } cases[] = {
      {"small clusters, no other evidence", 0, 0, 100, true, false},
      {"clusters only FAT32 has", 0, 0, 70000, false, false},
      {"FAT12 entry, FAT16 clusters", 0x01, 0, 5000, false, true},
      {"FAT16 entry", 0x06, 0, 5000, true, false},
      {"FAT32 entry", 0x0B, 0, 100, false, false},
      {"boot sector of FAT32 size elsewhere", 0, 600, 100, false, false},
      {"boot sector of FAT16 size elsewhere", 0, 20, 100, true, false},
      {"boot sector of no FAT size", 0, 300, 100, true, false},
      {"FAT16 entry, FAT32 boot sector", 0x06, 600, 100, true, false},
      {"FAT32 entry, FAT16 boot sector", 0x0C, 20, 100, false, true},
  };
  for (const auto& c : cases) {
    results_.directoryRuns.clear();
    // 32 sectors before cluster 2, well inside the window for a fixed root, so the place is right
    // in every case and the evidence alone decides.
    dirRun(968, 1, 30);
    FSCandidate candidate = geometry(4, 1000, c.lastCluster, 90);
    candidate.lba = 63;
    if (c.partType != 0) {
      candidate.part.present = true;
      candidate.part.type = c.partType;
      candidate.part.sectors = 100000;
    }
    if (c.bootSectorsPerFat != 0) {
      candidate.boot.present = true;
      // A root offset of 1 means sector 64, far from the run at 968. A match can thus come only
      // from the geometry and not from the boot sector.
      candidate.boot.params = fatBootParams(1, c.bootSectorsPerFat, 1, 1);  // places the root nowhere near
    }
    FSCollection out;
    out.insert(candidate);
    // Made anew for each case, so that a line logged by an earlier case cannot satisfy the check
    // below.
    LogCapture log;
    addRootDirectories(out, params());
    EXPECT_EQ(out.begin()->rootDir.present, c.matches) << c.name;
    // The logged number is the candidate's lba, 63 here.
    EXPECT_EQ(log.text().find("FSs(689): 63\n") != std::string::npos, c.logged) << c.name << ": " << log.text();
  }
}

// ---- Stage 4: the FAT32 root search ----

// A FAT32 geometry of 2 sectors per cluster with cluster 2 at 1000, and heads of
// clusters 5, 6 and 7 whose ".." is the root, placed by that geometry.
class Fat32RootSearchTest : public FatStages {
 protected:
  // Cluster c belongs at 1000 + (c - 2) x 2, so clusters 5, 6 and 7 are at 1006, 1008 and 1010.
  // Cluster 9 would be at 1014, so the head at 1015 is left out of the root children although its
  // parent is 0. The heads are themselves runs past cluster 2, and the search has to pass over
  // them.
  void SetUp() override {
    FatStages::SetUp();
    head(1006, 5, 0);
    head(1008, 6, 0);
    head(1010, 7, 0);
    head(1012, 8, 5);  // a grandchild
    head(1015, 9, 0);  // between clusters: not placed by the geometry
  }
  // A run at lba whose first sector names the clusters as subdirectories.
  void namingRun(uint32_t lba, const std::vector<uint32_t>& clusters, uint32_t sectors = 1) {
    // The sector is zero until written, so the first unused slot ends the directory. One sector
    // takes at most 16 clusters.
    uint8_t* sector = reader_->sector(lba);
    for (size_t i = 0; i < clusters.size(); ++i) putEntry(sector, int(i), 'D', FatDirEntry::kDirectory, clusters[i]);
    dirRun(lba, sectors, clusters.empty() ? 0 : *std::max_element(clusters.begin(), clusters.end()));
  }
  FSCandidate fat32Candidate() const {
    // A highest cluster of 70000 is above 0xFFF5, which is what opens the FAT32 search.
    FSCandidate c = geometry(2, 1000, 70000, 70000);
    c.lba = 100;
    return c;
  }
};

TEST_F(Fat32RootSearchTest, TakesTheRunNamingMostRootChildren) {
  namingRun(900, {5, 6, 7, 9});  // before cluster 2
  namingRun(1000, {5});          // at cluster 2: one more
  namingRun(1020, {5, 6, 7});
  namingRun(1030, {7, 6, 5});  // as good: the earlier stays
  namingRun(1040, {8, 9, 5});
  // The run at 1000 scores 1 for cluster 5 and 1 for its place, together 2. The run at 1020 scores
  // 3, and 1030 only equals it. The run at 1040 scores 1, since cluster 8 is a grandchild and
  // cluster 9 is misplaced. The run at 900 would score 3 but lies before cluster 2 and is not
  // looked at.
  FSCandidate c = fat32Candidate();
  EXPECT_TRUE(findFat32RootDirectory(c, params()));
  EXPECT_EQ(c.rootDir.lba, 1020u);
  EXPECT_EQ(c.rootDir.lastCluster, 7u);
  // A check after each run from cluster 2 on: 1000, 1020, 1030 and 1040.
  EXPECT_EQ(callback_.checks, 4u);
}

TEST_F(Fat32RootSearchTest, Cluster2AloneMakesTheRoot) {
  // This run names nothing, so its single point comes from lying at cluster 2. The run at 1020
  // names just a grandchild and scores 0, which is not enough to be a root.
  namingRun(1000, {});
  namingRun(1020, {8});
  FSCandidate c = fat32Candidate();
  EXPECT_TRUE(findFat32RootDirectory(c, params()));
  EXPECT_EQ(c.rootDir.lba, 1000u);
}

TEST_F(Fat32RootSearchTest, OnlyClustersFat16CannotHaveStartTheSearch) {
  namingRun(1000, {5, 6});
  // The higher of the two cluster numbers counts: 0xFFF5 in both is still possible for FAT16, and
  // 0xFFF6 in either one is enough to start.
  const struct {
    uint32_t last, maxThis;
    bool searched;
  } cases[] = {{0xFFF5, 0xFFF5, false}, {0xFFF6, 10, true}, {10, 0xFFF6, true}};
  for (const auto& c : cases) {
    FSCandidate candidate = geometry(2, 1000, c.last, c.maxThis);
    // Counting reads shows that a refused candidate is turned away before anything is read from
    // the disk.
    reader_->reads = 0;
    EXPECT_EQ(findFat32RootDirectory(candidate, params()), c.searched) << c.last << ' ' << c.maxThis;
    EXPECT_EQ(reader_->reads != 0, c.searched);
  }
}

TEST_F(Fat32RootSearchTest, NoRootChildPlacedByTheGeometryMeansNoSearch) {
  namingRun(1000, {5, 6, 7});
  FSCandidate c = geometry(4, 1000, 70000, 70000);  // puts cluster 5 at 1012, where a grandchild lies
  EXPECT_FALSE(findFat32RootDirectory(c, params()));
  // With 4 sectors per cluster none of clusters 5, 6 and 7 lies where its head was found, so the
  // list of root children is empty and the search ends before its first read.
  EXPECT_EQ(reader_->reads, 0u);
}

TEST_F(Fat32RootSearchTest, CountsDirectoryEntriesUpToTheEnd) {
  uint8_t* sector = reader_->sector(2000);
  // Sixteen slots are filled without a gap: a zero first byte would end the directory and hide the
  // entry in the last slot.
  int slot = 0;
  putEntry(sector, slot++, 'D', FatDirEntry::kDirectory, 5);                          // counts
  putEntry(sector, slot++, 0xE5, FatDirEntry::kDirectory, 6);                         // deleted: counts
  putEntry(sector, slot++, 'D', FatDirEntry::kDirectory | FatDirEntry::kArchive, 7);  // counts
  putEntry(sector, slot++, 'L', FatDirEntry::kLongNamePart, 5);                       // long-name part
  putEntry(sector, slot++, 'F', FatDirEntry::kArchive, 5);                            // a file
  putEntry(sector, slot++, 'D', FatDirEntry::kDirectory, 9);                          // not in the list
  putEntry(sector, slot++, 'D', FatDirEntry::kDirectory, 0x10005);                    // high word set
  while (slot < 15) putEntry(sector, slot++, 'F', FatDirEntry::kArchive, 6);          // files
  putEntry(sector, 15, 'D', FatDirEntry::kDirectory, 5);                              // counts
  putEntry(reader_->sector(2001), 0, 'D', FatDirEntry::kDirectory, 6);                // second sector: counts
  putEntry(reader_->sector(2001), 2, 'D', FatDirEntry::kDirectory, 7);                // after the end marker
  // Cluster 5 is listed twice, yet an entry naming it counts once: slots 0, 1, 2 and 15 give 4,
  // and the entry in the second sector makes 5. That is also why the calls for two sectors and for
  // one differ by exactly one.
  const std::vector<int> list = {5, 6, 7, 5};
  EXPECT_EQ(subdirectoryEntriesIn(driver_.get(), 2000, 2, list), 5);
  EXPECT_EQ(subdirectoryEntriesIn(driver_.get(), 2000, 1, list), 4);
  EXPECT_EQ(subdirectoryEntriesIn(driver_.get(), 8190, 5, list), 0);  // unreadable
  EXPECT_EQ(subdirectoryEntriesIn(nullptr, 2000, 2, list), 0);
}

TEST_F(Fat32RootSearchTest, RunsAreReadAtMost4096Sectors) {
  namingRun(1020, {5, 6}, 0xFFFFFFFF);  // "no end" is not a length
  FSCandidate c = fat32Candidate();
  EXPECT_TRUE(findFat32RootDirectory(c, params()));
  EXPECT_EQ(c.rootDir.lba, 1020u);
  // The limit of 4096 sectors is read in full even though the directory ends in its first sector.
  // From 1020 that reaches 5116, inside the disk, whereas the stated length would make the read
  // fail.
  EXPECT_EQ(reader_->bytesRead, uint64_t(kMaxDirectoryRunSectors) * kSector);
  reader_->bytesRead = 0;
  // The limit holds in the counting function too, and not just in the search that calls it.
  EXPECT_EQ(subdirectoryEntriesIn(driver_.get(), 1020, 100000, {5, 6}), 2);
  EXPECT_EQ(reader_->bytesRead, uint64_t(kMaxDirectoryRunSectors) * kSector);
}

// The search as first written: every run read again for every candidate.
void straightforwardFat32Root(FSCandidate& c, const ScanEvidenceMap& runs, Driver* driver) {
  // The same gate as the search under test: without a geometry, or with no cluster above 0xFFF5,
  // the candidate is returned unchanged.
  if (!c.subDir.present || std::max(c.subDir.lastCluster, c.subDir.maxThisCluster) <= 0xFFF5) return;
  const std::vector<int> list = rootChildClusters(c, runs);
  if (list.empty()) return;
  int best = 0;
  for (const auto& entry : runs) {
    const DirectoryRun& run = entry.second.directoryRun;
    // Sector numbers below cluster 2 cannot be a FAT32 root, and a head is a subdirectory. Neither
    // is read, which matters for the read counts compared with the cached search.
    if (entry.first < c.subDir.cluster2Lba || run.subdirectoryHead) continue;
    const int score =
        (entry.first == c.subDir.cluster2Lba ? 1 : 0) + subdirectoryEntriesIn(driver, entry.first, run.sectors, list);
    // The comparison is strict and best starts at 0, so a run that scores nothing is not taken,
    // and of equal runs the one with the lowest lba stays because the map is walked in rising
    // order.
    if (score > best) {
      c.rootDir.present = true;
      c.rootDir.lba = entry.first;
      c.rootDir.lastCluster = run.maxCluster;
      best = score;
    }
  }
}

// Random volumes on one disk: heads placed by a few geometries (most of them root
// children, some misplaced), runs naming their clusters among others with every
// kind of entry, runs that cannot be read, and candidates over those geometries.
struct RandomCase {
  std::vector<FSCandidate> candidates;
  // Also the number of checks the callback should see, one for each run considered for a
  // candidate, whether or not the run had to be read from the disk.
  size_t eligibleRuns = 0;  // what the straightforward search reads, summed over candidates
};

RandomCase makeRandomCase(MemoryReader& disk, ScanResults& results, uint64_t diskSectors, unsigned seed, int candidates,
                          int runs) {
  // The generator is seeded from the argument, so the seed named in a failure message brings the
  // same case back.
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return uint32_t(random() % n); };
  struct Geometry {
    uint32_t spc, cluster2;
  };
  // Clusters of the heads actually placed. The first head cannot collide with anything, so the
  // list is not empty when the runs below draw from it with a modulo by its size.
  const Geometry geometries[] = {{1, 500}, {2, 1500}, {4, 3000}, {1, 4500}};
  std::vector<uint32_t> clusters;
  std::set<uint32_t> taken;
  for (const Geometry& g : geometries) {
    for (int i = 0; i < 8; ++i) {
      const uint32_t own = 3 + below(150);
      // One head in six is shifted by a sector and no longer lies where its own cluster belongs,
      // so the geometry must leave it out of the root children.
      uint32_t lba = g.cluster2 + (own - 2) * g.spc + (below(6) == 0 ? 1 : 0);
      // Two heads can draw the same place; the second is dropped so that it does not overwrite the
      // first and its cluster is not recorded.
      if (lba >= diskSectors || !taken.insert(lba).second) continue;
      DirectoryRun& run = results.directoryRuns[lba].directoryRun;
      run.sectors = 1;
      run.subdirectoryHead = true;
      run.ownCluster = own;
      // About three heads in four get parent 0 and are children of the root; the others name a
      // parent from 2 to 11.
      run.parentCluster = below(4) == 0 ? 2 + below(10) : 0;
      run.maxCluster = own;
      clusters.push_back(own);
    }
  }
  const uint8_t attributes[] = {FatDirEntry::kDirectory, FatDirEntry::kLongNamePart, FatDirEntry::kArchive,
                                FatDirEntry::kDirectory | FatDirEntry::kArchive};
  // One entry in five is deleted and still counts; one in five has a zero first byte and ends the
  // directory, hiding whatever was written after it.
  const uint8_t firstBytes[] = {'D', 'D', 'D', 0xE5, 0};
  for (int i = 0; i < runs; ++i) {
    // A start in the last 20 values lies beyond the disk, so reading such a run fails. It still
    // enters the evidence, but the loop below writes none of its sectors into memory.
    const uint32_t lba = below(uint32_t(diskSectors) + 20);  // some past the end
    // Only the starting sector is kept unique. Runs of two or three sectors may overlap and
    // overwrite one another, which is harmless here because both searches read the same final
    // disk.
    if (!taken.insert(lba).second) continue;
    const uint32_t sectors = 1 + below(3);
    uint32_t maxCluster = 0;
    for (uint32_t s = 0; s < sectors && lba + s < diskSectors; ++s) {
      for (int slot = 0; slot < 16; ++slot) {
        // Three entries in four name the cluster of some head, perhaps of another geometry; the
        // rest name a random one, including 0 and 1.
        const uint32_t cluster = below(4) == 0 ? below(200) : clusters[below(uint32_t(clusters.size()))];
        putEntry(disk.sector(lba + s), slot, firstBytes[below(5)], attributes[below(4)], cluster);
        maxCluster = std::max(maxCluster, cluster);
      }
    }
    DirectoryRun& run = results.directoryRuns[lba].directoryRun;
    run = DirectoryRun();
    run.sectors = sectors;
    run.maxCluster = maxCluster;
  }
  RandomCase out;
  for (int i = 0; i < candidates; ++i) {
    const Geometry& g = geometries[below(4)];
    // One in eight allows only FAT32 by its cluster numbers yet names none beyond
    // FAT16's, so it is not searched (and no fixed root fits it either).
    const bool searched = below(8) != 0;
    const uint32_t last = searched ? 0xFFF6 + below(100000) : 0;
    FSCandidate c = geometry(g.spc, g.cluster2, last, last);
    c.lba = below(400);
    out.candidates.push_back(c);
    // Repeats the conditions of the search: clusters beyond FAT16, at least one root child, then
    // each non-head run from cluster 2 on. Unreadable runs are included, as the callback is
    // checked for them too.
    if (searched && !rootChildClusters(c, results.directoryRuns).empty()) {
      for (auto it = results.directoryRuns.lower_bound(g.cluster2); it != results.directoryRuns.end(); ++it) {
        if (!it->second.directoryRun.subdirectoryHead) ++out.eligibleRuns;
      }
    }
  }
  return out;
}

TEST_F(FatStages, Fat32RootCacheGivesTheStraightforwardResults) {
  for (unsigned seed = 1; seed <= 25; ++seed) {
    const uint64_t sectors = 6000;
    useDisk(sectors);
    results_.directoryRuns.clear();
    const RandomCase made = makeRandomCase(*reader_, results_, sectors, seed, 12, 60);

    // The reference works on copies, so made.candidates stays without roots for the stage under
    // test.
    std::vector<FSCandidate> expected = made.candidates;
    reader_->reads = 0;
    for (FSCandidate& c : expected) straightforwardFat32Root(c, results_.directoryRuns, driver_.get());
    const uint64_t straightforwardReads = reader_->reads;

    // Through the stage: these candidates allow only FAT32, so no fixed root fits them.
    FSCollection out;
    // The collection sorts by lba as it is filled, so its order differs from that of
    // made.candidates.
    for (const FSCandidate& c : made.candidates) out.insert(c);
    reader_->reads = 0;
    callback_.checks = 0;
    addRootDirectories(out, params());
    // The cache saves reads but no checks: a run already known still gives a chance to cancel for
    // each candidate that considers it.
    EXPECT_EQ(callback_.checks, made.eligibleRuns) << "seed " << seed;
    EXPECT_LE(reader_->reads, straightforwardReads) << "seed " << seed;
    // However many of the 12 candidates share a geometry, no run is read more than once.
    EXPECT_LE(reader_->reads, results_.directoryRuns.size()) << "seed " << seed;

    // Candidates may share an lba, drawn from 400 values. The stable sort keeps those in the order
    // they were inserted, which is how the collection holds them, so index i means the same
    // candidate on both sides.
    std::stable_sort(expected.begin(), expected.end());
    ASSERT_EQ(out.size(), expected.size());
    auto it = out.begin();
    for (size_t i = 0; i < expected.size(); ++i, ++it) {
      EXPECT_EQ(it->rootDir.present, expected[i].rootDir.present) << "seed " << seed << " candidate " << i;
      EXPECT_EQ(it->rootDir.lba, expected[i].rootDir.lba) << "seed " << seed << " candidate " << i;
      EXPECT_EQ(it->rootDir.lastCluster, expected[i].rootDir.lastCluster) << "seed " << seed << " candidate " << i;
    }
  }
}

TEST_F(FatStages, Fat32RootSearchReadsEachRunOnceForManyCandidates) {
  const uint64_t sectors = 6000;
  useDisk(sectors);
  const RandomCase made = makeRandomCase(*reader_, results_, sectors, 99, 150, 800);
  size_t runs = 0;
  // Heads are left out because the search does not read them.
  for (const auto& entry : results_.directoryRuns) runs += entry.second.directoryRun.subdirectoryHead ? 0 : 1;

  std::vector<FSCandidate> expected = made.candidates;
  reader_->reads = 0;
  for (FSCandidate& c : expected) straightforwardFat32Root(c, results_.directoryRuns, driver_.get());
  // This makes sure that the case repeats runs often enough for the limit below to mean something:
  // more than 20 reads for each run without a cache, at most one with it.
  EXPECT_GT(reader_->reads, 20 * runs);  // what the cache saves

  std::vector<FSCandidate> found = made.candidates;
  reader_->reads = 0;
  // One search object serves all 150 candidates, since what it has read is remembered in the
  // object. A new one for each candidate would read the runs again.
  Fat32RootSearch search(params());
  for (FSCandidate& c : found) search.find(c);
  EXPECT_LE(reader_->reads, runs);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].rootDir.present, expected[i].rootDir.present) << i;
    EXPECT_EQ(found[i].rootDir.lba, expected[i].rootDir.lba) << i;
  }
}

// Cancels at one chosen check.
class CancelAt : public InterfaceCallback {
 public:
  explicit CancelAt(uint64_t at) : at_(at) {}
  void check() override {
    // Tests for equality after counting, so it throws once and lets later checks pass.
    if (++checks == at_) throw InterruptedException();
  }
  uint64_t checks = 0;

 private:
  uint64_t at_;
};

TEST_F(FatStages, Fat32RootSearchCancelledWhileReadingStaysRight) {
  const uint64_t sectors = 6000;
  useDisk(sectors);
  const RandomCase made = makeRandomCase(*reader_, results_, sectors, 7, 40, 300);
  size_t runs = 0;
  for (const auto& entry : results_.directoryRuns) runs += entry.second.directoryRun.subdirectoryHead ? 0 : 1;
  std::vector<FSCandidate> expected = made.candidates;
  for (FSCandidate& c : expected) straightforwardFat32Root(c, results_.directoryRuns, driver_.get());

  // The first searched candidate reads the runs after its cluster 2: stop it halfway.
  CancelAt cancel(5);
  CreateFSCollectionParameters& p = params();
  p.setCallback(&cancel);
  Fat32RootSearch search(p);
  std::vector<FSCandidate> found = made.candidates;
  // The size stands for "not cancelled" and also keeps the loop going; an index below it is the
  // candidate that was interrupted.
  size_t cancelled = found.size();
  for (size_t i = 0; i < found.size() && cancelled == found.size(); ++i) {
    try {
      search.find(found[i]);
    } catch (const InterruptedException&) {
      cancelled = i;
    }
  }
  // Without a cancellation the rest of the test would prove nothing about resuming, so it stops
  // here.
  ASSERT_LT(cancelled, found.size());
  // The same search goes on: nothing is read twice, nothing counted twice.
  p.setCallback(nullptr);
  reader_->reads = 0;
  // Starts again from candidates without roots, because the interrupted one may hold the best run
  // found so far and not the best of all.
  found = made.candidates;
  for (FSCandidate& c : found) search.find(c);
  // Counted from the resumption: runs known from before the cancellation need no read, and the
  // others get one each.
  EXPECT_LE(reader_->reads, runs);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].rootDir.present, expected[i].rootDir.present) << i;
    EXPECT_EQ(found[i].rootDir.lba, expected[i].rootDir.lba) << i;
    EXPECT_EQ(found[i].rootDir.lastCluster, expected[i].rootDir.lastCluster) << i;
  }
}

// The whole stage as first written: every run walks the candidates in order, a
// floppy's unclaimed root becomes a candidate at once, then the FAT32 search.
void straightforwardRootDirectories(FSCollection& out, const ScanEvidenceMap& runs, Driver* driver, bool isFloppy) {
  for (const auto& entry : runs) {
    const DirectoryRun& run = entry.second.directoryRun;
    // A head is a subdirectory, so it is offered to no candidate and makes none on a floppy
    // either.
    if (run.subdirectoryHead) continue;
    FSCandidate* owner = nullptr;
    for (FSCandidate& c : out) {
      // The test for an existing root comes first because rootDirectoryFits can log. Asking it
      // about a candidate that already has a root would add lines that the comparison of the logs
      // would report.
      if (!c.rootDir.present && rootDirectoryFits(c, entry.first)) {
        owner = &c;
        break;
      }
    }
    FSCandidate fresh;
    if (!owner) {
      // On a hard disk an unclaimed run is dropped; on a floppy it starts a candidate placed at
      // its own sector.
      if (!isFloppy) continue;
      fresh.lba = entry.first;
      owner = &fresh;
    }
    owner->rootDir.present = true;
    owner->rootDir.lba = entry.first;
    owner->rootDir.lastCluster = run.maxCluster;
    // Inserted once it is complete and the walk over the collection is over. It already has its
    // root, so later runs pass it by.
    if (owner == &fresh) out.insert(fresh);
  }
  // A second pass, so that the FAT32 search runs after every run has been offered as a fixed root
  // and a fixed root always goes before it.
  for (FSCandidate& c : out) {
    if (!c.rootDir.present) straightforwardFat32Root(c, runs, driver);
  }
}

// Candidates of every kind of evidence over the runs of a random case: boot sectors
// and backups placing their root on a run or nowhere, geometries whose fixed-root
// windows overlap (so order decides), evidence allowing no FAT kind (logged on every
// run walked past), and some with a root already.
std::vector<FSCandidate> mixedCandidates(const ScanEvidenceMap& runs, unsigned seed, int count) {
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return uint32_t(random() % n); };
  std::vector<uint32_t> runLbas;
  for (const auto& entry : runs) runLbas.push_back(entry.first);
  // Draws from heads as well as plain runs, so some offsets point at a run that must not be taken
  // as a root. The map must not be empty.
  auto someRunLba = [&]() { return runLbas[below(uint32_t(runLbas.size()))]; };
  auto rootOffsetFrom = [&](uint32_t lba) {
    const uint32_t target = someRunLba();
    // Two times in three the offset leads exactly to a run, provided that it does not lie before
    // the volume; otherwise it is a random distance that will seldom hit one.
    return below(3) != 0 && target >= lba ? target - lba : below(7000);
  };
  const uint8_t partTypes[] = {0x01, 0x06, 0x0B, 0x07};
  const uint32_t sectorsPerFat[] = {20, 600, 300};
  const uint32_t lastClusters[] = {0, 100, 5000, 70000};
  std::vector<FSCandidate> out;
  for (int i = 0; i < count; ++i) {
    FSCandidate c;
    if (below(2) == 0) {
      // A geometry whose cluster 2 lies just after some run, often the same one.
      const uint32_t cluster2 = someRunLba() + 1 + below(140);
      const uint32_t last = lastClusters[below(4)];
      // This replaces the whole candidate, so it has to come before the lba and the other parts
      // are set.
      c = geometry(1 + below(4), cluster2, last, below(2) == 0 ? last : 3);
    }
    // Set before the boot sectors are made, because their root offsets are counted from it.
    c.lba = below(6000);
    if (below(3) == 0) {
      c.part.present = true;
      c.part.type = partTypes[below(4)];
      c.part.sectors = 100000;
    }
    if (below(3) == 0) {
      c.boot.present = true;
      c.boot.params = fatBootParams(1, sectorsPerFat[below(3)], 1, rootOffsetFrom(c.lba));
      // The FAT fields stay filled in although the kind now says NTFS, so code that used them
      // without looking at the kind would find a root and differ.
      if (below(6) == 0) c.boot.params.kind = BootParams::kNtfs;
    }
    if (below(4) == 0) {
      c.bootBackup.present = true;
      c.bootBackup.params = fatBootParams(1, sectorsPerFat[below(3)], 1, rootOffsetFrom(c.lba));
    }
    if (below(12) == 0) {
      c.rootDir.present = true;
      // A root present from the start: both versions must keep it, offer this candidate no run and
      // leave it out of the FAT32 search.
      c.rootDir.lba = someRunLba();
    }
    out.push_back(c);
  }
  return out;
}

// The lines of the log that start with the tag.
std::string linesTagged(const std::string& log, const std::string& tag) {
  std::string out;
  for (size_t at = 0; at < log.size();) {
    // The position after the newline, or the end of the log if the last line has none: find then
    // gives npos and the minimum is size - 1. For "ab\ncd" the ends are 3 and 5, so the loop
    // always moves on and terminates.
    const size_t end = std::min(log.find('\n', at), log.size() - 1) + 1;
    if (log.compare(at, tag.size(), tag) == 0) out += log.substr(at, end - at);
    at = end;
  }
  return out;
}

TEST_F(FatStages, RootDirectoriesGiveTheStraightforwardResults) {
  size_t loggedCases = 0, floppyRootCases = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const uint64_t sectors = 6000;
    // Every third seed is a floppy, 13 of the 40, so that both treatments of an unclaimed root are
    // compared.
    const bool floppy = seed % 3 == 0;
    useDisk(sectors, floppy);
    results_.directoryRuns.clear();
    const RandomCase made = makeRandomCase(*reader_, results_, sectors, seed, 10, 120);
    std::vector<FSCandidate> candidates = made.candidates;
    // Drawn after the runs exist, since these candidates are placed in relation to them.
    const std::vector<FSCandidate> mixed = mixedCandidates(results_.directoryRuns, seed, 60);
    candidates.insert(candidates.end(), mixed.begin(), mixed.end());
    FSCollection expected, found;
    // Both collections are filled in the same order, so candidates with equal lba stand in the
    // same sequence and compete for the runs alike.
    for (const FSCandidate& c : candidates) {
      expected.insert(c);
      found.insert(c);
    }

    std::string expectedLog, foundLog;
    {
      // Each capture has a block of its own, so the lines of one version do not end up in the log
      // of the other.
      LogCapture log;
      straightforwardRootDirectories(expected, results_.directoryRuns, driver_.get(), floppy);
      expectedLog = linesTagged(log.text(), "FSs(689): ");
    }
    {
      LogCapture log;
      addRootDirectories(found, params());
      foundLog = linesTagged(log.text(), "FSs(689): ");
    }
    // Equal logs show more than equal results do: the same candidates were found contradictory,
    // equally often and in the same order.
    EXPECT_EQ(foundLog, expectedLog) << "seed " << seed;
    // The loop below moves both iterators together and ends with found, so unequal sizes have to
    // stop the test first.
    ASSERT_EQ(found.size(), expected.size()) << "seed " << seed;
    size_t roots = 0;
    for (auto f = found.begin(), e = expected.begin(); f != found.end(); ++f, ++e) {
      const size_t i = size_t(f - found.begin());
      EXPECT_EQ(f->lba, e->lba) << "seed " << seed << " candidate " << i;
      EXPECT_EQ(f->subDir.cluster2Lba, e->subDir.cluster2Lba) << "seed " << seed << " candidate " << i;
      EXPECT_EQ(f->rootDir.present, e->rootDir.present) << "seed " << seed << " candidate " << i;
      EXPECT_EQ(f->rootDir.lba, e->rootDir.lba) << "seed " << seed << " candidate " << i;
      EXPECT_EQ(f->rootDir.lastCluster, e->rootDir.lastCluster) << "seed " << seed << " candidate " << i;
      roots += f->rootDir.present ? 1 : 0;
    }
    // There are 70 candidates, so at least 18 must have a root; otherwise two versions that match
    // nothing would also agree.
    EXPECT_GT(roots, candidates.size() / 4) << "seed " << seed;  // the case exercises the matching
    loggedCases += expectedLog.empty() ? 0 : 1;
    // Just a floppy's unclaimed root adds a candidate, so a larger collection means that this path
    // was taken.
    floppyRootCases += expected.size() > candidates.size() ? 1 : 0;
  }
  EXPECT_GT(loggedCases, 10u);
  EXPECT_GT(floppyRootCases, 5u);
}

// ---- Stage 5: locating the FATs ----

TEST_F(FatStages, CompareFatCopiesProbesFiveSectors) {
  // Copies of 8 sectors at 100 and 108, all different; then the chosen sectors of
  // the first copy are copied into the second. The probes: 0, 7, 4, 2 and 6.
  const struct {
    std::vector<uint32_t> equal;
    int expected;
  } cases[] = {{{}, 0}, {{0, 7, 4, 2, 6}, 5}, {{0, 4}, 2}, {{1, 3, 5}, 0}, {{7}, 1}};
  for (const auto& c : cases) {
    // Each sector is filled with its own number, 100 to 115, so no two are alike. This also undoes
    // the copies made for the case before.
    for (uint32_t lba = 100; lba < 116; ++lba) std::memset(reader_->sector(lba), int(lba), kSector);
    // Sectors 1, 3 and 5 are not among the probes, so making them equal leaves the score at 0.
    for (uint32_t offset : c.equal) std::memcpy(reader_->sector(108 + offset), reader_->sector(100 + offset), kSector);
    EXPECT_EQ(compareFatCopies(100, 8, driver_.get()), c.expected);
  }
  EXPECT_EQ(compareFatCopies(8190, 8, driver_.get()), 0);  // the second copy lies beyond the disk
  EXPECT_EQ(compareFatCopies(100, 0, driver_.get()), 0);
  // With a FAT of one sector all five probes fall on that sector, so a single equal pair gives the
  // full score.
  EXPECT_EQ(compareFatCopies(200, 1, driver_.get()), 5);  // one zero sector against another
  EXPECT_EQ(compareFatCopies(200, 1, nullptr), 0);
}

TEST_F(FatStages, FatHypothesesKeepFatSizesOnlyOnceEach) {
  FatHypothesisList list;
  // 12 and 16 are accepted and 13 between them is not; 300 fits no kind; 2097152 is the largest
  // size and one more is refused; 0 is no FAT.
  for (uint32_t sectors : {12u, 13u, 16u, 300u, 512u, 2097152u, 2097153u, 0u}) {
    addFatHypothesis(list, 100, sectors, 99, driver_.get());
  }
  // The different boot sector does not make it a new hypothesis: start and length are the key, and
  // the entry with boot 99 stays.
  addFatHypothesis(list, 100, 16, 50, driver_.get());  // same start and length
  addFatHypothesis(list, 101, 16, 50, driver_.get());
  ASSERT_EQ(list.size() % kFatHypothesisFields, 0u);
  std::vector<std::string> got;
  for (size_t i = 0; i < list.size() / kFatHypothesisFields; ++i) {
    const FatHypothesis h = fatHypothesisAt(list, i);
    got.push_back(std::to_string(h.fatLba) + "/" + std::to_string(h.sectorsPerFat) + "/" + std::to_string(h.bootLba));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"100/12/99", "100/16/99", "100/512/99", "100/2097152/99", "101/16/50"}));

  // The list is flat, with a fixed number of values for each hypothesis. Three values are not a
  // whole one, and both functions refuse such a list by throwing.
  FatHypothesisList broken = {1, 2, 3};
  uint32_t a, b, c;
  bool f1, f2;
  try {
    addFatHypothesis(broken, 100, 16, 99, driver_.get());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FSs(245)");
  }
  try {
    selectBestFatHypothesis(broken, a, b, c, f1, f2, results_.fatStarts);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FSs(270)");
  }
}

TEST_F(FatStages, BestFatHypothesisScoresProbesAndFoundStarts) {
  fatStart(300);
  fatStart(400);
  fatStart(500);
  fatStart(44);  // where 0xFFFFFFF0 + 60 would wrap to
  // Each hypothesis is four values: first FAT, sectors per FAT, equal probes and boot sector. In
  // the first case 300 and 300 + 100 = 400 are both found starts, which outweighs five equal
  // probes. In the second each has two probes and one found start, and the earlier stays. In the
  // last both have four probes and no start; a wrapped sum would hit 44 and set fat2.
  const struct {
    const char* name;
    FatHypothesisList list;
    uint32_t fatLba;
    bool fat1, fat2;
  } cases[] = {
      {"found starts beat equal probes", {100, 50, 5, 99, 300, 100, 0, 299}, 300, true, true},
      {"equal scores: the first wins", {300, 50, 2, 299, 400, 50, 2, 399}, 300, true, false},
      {"a later, strictly better one", {300, 50, 2, 299, 400, 100, 3, 399}, 400, true, true},
      {"the second copy's start is not wrapped", {0xFFFFFFF0u, 60, 4, 0, 600, 20, 4, 599}, 0xFFFFFFF0u, false, false},
  };
  for (const auto& c : cases) {
    uint32_t fatLba = 0, sectorsPerFat = 0, bootLba = 0;
    bool fat1 = false, fat2 = false;
    ASSERT_TRUE(selectBestFatHypothesis(c.list, fatLba, sectorsPerFat, bootLba, fat1, fat2, results_.fatStarts))
        << c.name;
    EXPECT_EQ(fatLba, c.fatLba) << c.name;
    EXPECT_EQ(fat1, c.fat1) << c.name;
    EXPECT_EQ(fat2, c.fat2) << c.name;
  }
  uint32_t a, b, c;
  bool f1, f2;
  // An empty list is well formed and simply has no best entry, so the answer is false and nothing
  // is thrown.
  EXPECT_FALSE(selectBestFatHypothesis({}, a, b, c, f1, f2, results_.fatStarts));
}

TEST_F(FatStages, BootSectorGivesTheFatsAndKeepsTheLba) {
  // The first FAT is at 63 + 1 = 64 and the second at 64 + 245 = 309. The boot sector decides
  // where they are; the scan's starts only set the two found flags, so the FATs are present even
  // when none was seen.
  const struct {
    std::vector<uint32_t> starts;
    bool fat1, fat2;
  } cases[] = {{{}, false, false}, {{64}, true, false}, {{309}, false, true}, {{64, 309}, true, true}};
  for (const auto& c : cases) {
    results_.fatStarts.clear();
    for (uint32_t lba : c.starts) fatStart(lba);
    FSCollection out;
    FSCandidate candidate;
    candidate.lba = 63;
    candidate.boot.present = true;
    candidate.boot.params = fatBootParams(1, 245, 523, 491);
    out.insert(candidate);
    FSCandidate backupOnly;
    backupOnly.lba = 2000;
    backupOnly.bootBackup.present = true;
    // The backup's values are counted from the candidate's lba like those of a boot sector: 2000 +
    // 32 = 2032. The 600 sectors per FAT make it FAT32.
    backupOnly.bootBackup.params = fatBootParams(32, 600, 1232, 1232);
    out.insert(backupOnly);
    addFats(out, params());
    const FSCandidate& got = *out.begin();
    EXPECT_EQ(got.lba, 63u);
    ASSERT_TRUE(got.fats.present);
    EXPECT_EQ(got.fats.kind, uint32_t(kFat16));
    EXPECT_EQ(got.fats.fatLba, 64u);
    EXPECT_EQ(got.fats.sectorsPerFat, 245u);
    EXPECT_EQ(got.fats.fat1Found, c.fat1);
    EXPECT_EQ(got.fats.fat2Found, c.fat2);
    const FSCandidate& backup = *std::next(out.begin());
    EXPECT_EQ(backup.lba, 2000u);
    ASSERT_TRUE(backup.fats.present);
    EXPECT_EQ(backup.fats.kind, uint32_t(kFat32));
    EXPECT_EQ(backup.fats.fatLba, 2032u);
    EXPECT_EQ(backup.fats.sectorsPerFat, 600u);
  }
}

TEST_F(FatStages, BootSectorOfNoFatSizeGivesNoFats) {
  FSCollection out;
  FSCandidate candidate;
  candidate.lba = 63;
  candidate.boot.present = true;
  candidate.boot.params = fatBootParams(1, 300, 664, 632);
  // A geometry that could lead to a search of its own, given here to show that an unusable boot
  // sector does not fall back on it.
  candidate.subDir = geometry(4, 696, 100, 90).subDir;  // not consulted with a boot sector
  out.insert(candidate);
  addFats(out, params());
  EXPECT_FALSE(out.begin()->fats.present);
  EXPECT_EQ(out.begin()->lba, 63u);
}

// Leaves out the probe score, which depends on what the sectors hold, and shows just the places.
std::vector<std::string> describeHypotheses(const FatHypothesisList& list) {
  std::vector<std::string> got;
  for (size_t i = 0; i < list.size() / kFatHypothesisFields; ++i) {
    const FatHypothesis h = fatHypothesisAt(list, i);
    got.push_back(std::to_string(h.fatLba) + "/" + std::to_string(h.sectorsPerFat) + " boot " +
                  std::to_string(h.bootLba));
  }
  return got;
}

TEST_F(FatStages, FloppyGetsOnlyFat12AndHardDiskNever) {
  // A 1.44 MB floppy: boot 0, FATs 1-9 and 10-18, root 19-32, cluster 2 at 33.
  for (bool floppy : {true, false}) {
    useDisk(2880, floppy);
    results_.fatStarts.clear();
    fatStart(1, kFat12);
    fatStart(10, kFat12);
    FSCollection out;
    out.insert(geometry(1, 33, 100, 90));
    FatHypothesisList list;
    // Called directly as well, because the candidate that addFats leaves behind shows the winner
    // alone and not which hypotheses were tried.
    searchFatHypotheses(*out.begin(), floppy, params(), list);
    addFats(out, params());
    const FSCandidate& c = *out.begin();
    if (floppy) {
      // The second FAT start at 10 and cluster 2 at 33 give one layout: 10 - 1 = 9 sectors per
      // FAT, 14 sectors of root and the boot sector just before the first FAT.
      EXPECT_EQ(describeHypotheses(list), std::vector<std::string>{"1/9 boot 0"});
      ASSERT_TRUE(c.fats.present);
      EXPECT_EQ(c.fats.kind, uint32_t(kFat12));
      EXPECT_EQ(c.lba, 0u);
      EXPECT_TRUE(c.fats.fat1Found && c.fats.fat2Found);
    } else {
      EXPECT_TRUE(list.empty());
      EXPECT_FALSE(c.fats.present);
      // With no FAT found the candidate stays at its cluster 2, where the vote put it.
      EXPECT_EQ(c.lba, 33u);
    }
  }
}

TEST_F(FatStages, FixedRootBeforeCluster2EndsTheSecondCopy) {
  // A found start is first taken for the second copy and then for the first. With 350 as the
  // second, a FAT has 600 - 350 = 250 sectors and the first begins at 100; with 350 as the first,
  // 250 sectors split into two FATs of 125.
  fatStart(100);
  fatStart(350);
  FSCandidate c = geometry(4, 632, 100, 90);
  c.rootDir.present = true;
  c.rootDir.lba = 600;
  c.rootDir.lastCluster = 50;
  FatHypothesisList list;
  searchFatHypotheses(c, false, params(), list);
  // FAT32 is out, so no second pass; each second copy ends at 599.
  EXPECT_EQ(describeHypotheses(list), (std::vector<std::string>{"100/250 boot 99", "350/125 boot 349"}));
  FSCollection out;
  out.insert(c);
  addFats(out, params());
  const FSCandidate& got = *out.begin();
  // Both ends of the first hypothesis are found starts, 100 and 350, whereas the second copy of
  // the other would begin at 475, where the scan saw nothing.
  EXPECT_EQ(got.fats.fatLba, 100u);
  EXPECT_EQ(got.fats.sectorsPerFat, 250u);
  EXPECT_EQ(got.lba, 99u);
}

TEST_F(FatStages, APartitionEntryPlacesAVolumeWithPaddedReservedSectors) {
  // FAT16 volumes known only from their directories: two FATs of 40 sectors after
  // `reserved` sectors, a root directory of 32 sectors, then cluster 2; the scan saw
  // both FAT starts. mkfs.vfat pads the reserved area to align the data area, so the
  // first FAT need not follow the volume's first sector.
  const struct {
    // With an entry the volume keeps the entry's sector and the gap counts as reserved. Without
    // one the sector before the FAT is used, 1004 - 1 = 1003. A boot sector has 16 bits for its
    // reserved sectors, so a gap of 70000 cannot belong to the entry's volume, and the place is
    // 71000 - 1 = 70999.
    const char* name;
    bool entry;  // a FAT16 partition entry at 1000; else the candidate made at cluster 2
    uint32_t reserved;
    uint32_t lba;  // where the volume is placed
  } cases[] = {
      {"padded, with an entry", true, 4, 1000},
      {"one reserved sector, with an entry", true, 1, 1000},
      {"padded, without an entry: one sector before the FAT", false, 4, 1003},
      {"more reserved sectors than a boot sector can state", true, 70000, 70999},
  };
  for (const auto& c : cases) {
    const uint32_t fatLba = 1000 + c.reserved;
    // The last case lies beyond the 8192 sectors of the disk, so its copies cannot be compared;
    // its FATs are recognised by the two starts alone.
    results_.fatStarts.clear();
    fatStart(fatLba);
    fatStart(fatLba + 40);
    const FSCandidate directories = geometry(4, fatLba + 80 + 32, 50, 40);
    // Without an entry the candidate's lba is cluster 2 itself, which addFats must replace with
    // the place of the volume.
    FSCandidate candidate = c.entry ? partitionCandidate(1000, 0x06, 100000) : directories;
    candidate.subDir = directories.subDir;
    candidate.rootDir.present = true;
    candidate.rootDir.lba = fatLba + 80;
    candidate.rootDir.lastCluster = 50;
    FSCollection out;
    out.insert(candidate);
    addFats(out, params());
    const FSCandidate& got = *out.begin();
    EXPECT_EQ(got.lba, c.lba) << c.name;
    ASSERT_TRUE(got.fats.present) << c.name;
    EXPECT_EQ(got.fats.kind, uint32_t(kFat16)) << c.name;
    EXPECT_EQ(got.fats.fatLba, fatLba) << c.name;
    EXPECT_EQ(got.fats.sectorsPerFat, 40u) << c.name;
    EXPECT_TRUE(got.fats.fat1Found && got.fats.fat2Found) << c.name;
  }
}

TEST_F(FatStages, EqualScoresKeepTheGuessFromTheHighestFatStart) {
  // As second copies these starts leave no room for a boot sector and a first FAT: 300 would put
  // the first FAT at 0, and 200 even below that. So both serve as first copies, with (600 - 300) /
  // 2 = 150 and (600 - 200) / 2 = 200 sectors.
  fatStart(200);
  fatStart(300);
  FSCandidate c = geometry(4, 632, 100, 90);
  c.rootDir.present = true;
  c.rootDir.lba = 600;
  FatHypothesisList list;
  searchFatHypotheses(c, false, params(), list);
  EXPECT_EQ(describeHypotheses(list), (std::vector<std::string>{"300/150 boot 299", "200/200 boot 199"}));
  FSCollection out;
  out.insert(c);
  addFats(out, params());
  // The second copies would begin at 450 and 400, neither of them a found start, and all sectors
  // are zero, so the scores are equal and the order of the list decides.
  EXPECT_EQ(out.begin()->fats.fatLba, 300u);
}

TEST_F(FatStages, UsualVolumeStartWhenTheScanSawNoFat) {
  // The boot sector is assumed at 63. FAT16 has one reserved sector and a root of 32, so (296 - 32
  // - 64) / 2 = 100. FAT32 has 32 reserved sectors and no fixed root, so (1295 - 95) / 2 = 600.
  const struct {
    uint32_t cluster2Lba;
    std::vector<std::string> hypotheses;
    uint32_t kind;
  } cases[] = {
      // FAT16: FATs of 100 sectors at 64, root of 32 sectors.
      {296, {"64/100 boot 63"}, kFat16},
      // FAT32: FATs of 600 sectors at 95.
      {1295, {"95/600 boot 63"}, kFat32},
  };
  for (const auto& c : cases) {
    const FSCandidate fromDirectories = geometry(4, c.cluster2Lba, 1000, 900);
    FSCollection out;
    out.insert(fromDirectories);
    out.insert(partitionCandidate(100, 0x07, 5000));  // no FAT evidence: untouched
    FatHypothesisList list;
    searchFatHypotheses(fromDirectories, false, params(), list);
    EXPECT_EQ(describeHypotheses(list), c.hypotheses);
    addFats(out, params());
    ASSERT_EQ(out.size(), 2u);
    // The candidate made at its cluster 2 now sits at its boot sector, first in order.
    const FSCandidate& moved = *out.begin();
    EXPECT_EQ(moved.lba, 63u);
    ASSERT_TRUE(moved.fats.present);
    EXPECT_EQ(moved.fats.kind, c.kind);
    // These FATs are a guess from the geometry and no start was seen, so both flags have to stay
    // false.
    EXPECT_FALSE(moved.fats.fat1Found || moved.fats.fat2Found);
    // The candidate inserted at its cluster 2 stood after this one at 100. Its new lba of 63 has
    // to bring it to the front, as the collection stays ordered by lba.
    EXPECT_EQ(std::next(out.begin())->lba, 100u);
    EXPECT_FALSE(std::next(out.begin())->fats.present);
  }
}

TEST_F(FatStages, SearchEndsAfterFiveTries) {
  // Ten starts in a row just before the root give far more tries than the search allows, so the
  // limit has to end it.
  for (uint32_t lba = 590; lba < 600; ++lba) fatStart(lba);
  FSCandidate c = partitionCandidate(0, 0x06, 100000);
  c.subDir = geometry(4, 632, 10, 10).subDir;
  c.rootDir.present = true;
  c.rootDir.lba = 600;
  c.rootDir.lastCluster = 10;
  FatHypothesisList list;
  callback_.checks = 0;
  searchFatHypotheses(c, false, params(), list);
  // 599: s 1 -> 598/1; 598: s 2 -> 596/2, then 598/1 again (a try that adds
  // nothing); 597: s 3 -> 594/3; 596: s 4 -> 592/4, the fifth try.
  EXPECT_EQ(describeHypotheses(list),
            (std::vector<std::string>{"598/1 boot 597", "596/2 boot 595", "594/3 boot 593", "592/4 boot 591"}));
  // One check for each try, so the repeated 598/1 counts against the limit although it adds no
  // hypothesis.
  EXPECT_EQ(callback_.checks, 5u);
}

TEST_F(FatStages, HostileDirectoryPlacesGiveNoWrappedRanges) {
  fatStart(10);
  fatStart(50);
  // Each place leaves too little room for two FATs in front of it. A subtraction in unsigned
  // arithmetic would turn that into a huge length and make the starts at 10 and 50 look usable.
  const struct {
    const char* name;
    uint32_t cluster2Lba;
    uint32_t rootLba;  // 0xFFFFFFFF: no root part
  } cases[] = {
      {"root at sector 0", 100, 0}, {"cluster 2 at sector 0", 0, 0xFFFFFFFF}, {"cluster 2 at 20", 20, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    FSCandidate candidate = geometry(1, c.cluster2Lba, 5, 5);
    if (c.rootLba != 0xFFFFFFFF) {
      candidate.rootDir.present = true;
      candidate.rootDir.lba = c.rootLba;
    }
    // No room before the root or cluster 2, so no FAT start of the scan may be used.
    FatHypothesisList list;
    searchFatHypotheses(candidate, false, params(), list);
    EXPECT_EQ(describeHypotheses(list), std::vector<std::string>()) << c.name;
  }
}

TEST_F(FatStages, RootNamingNoClusterStillNeedsNone) {
  // A root that names no cluster (only a volume label) needs no cluster at all.
  fatStart(1);
  fatStart(33);
  // The start at 33 as second copy gives 65 - 33 = 32 sectors per FAT and a first FAT at 1, which
  // is the other found start, with the boot sector at 0.
  FSCandidate c;
  c.lba = 65;
  c.rootDir.present = true;
  c.rootDir.lba = 65;
  c.rootDir.lastCluster = 0;
  FatHypothesisList list;
  searchFatHypotheses(c, false, params(), list);
  // Asserted first, since front() of an empty vector is undefined.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(describeHypotheses(list).front(), "1/32 boot 0");
}

// ---- Real volumes scanned by the real scanner ----

using namespace disk_fixtures;

// Joins the sector stream to the scanner without a copy: the stream fills the scanner's own buffer
// and collect() then works on what lies there. The maximum is the scanner's block, so a read
// cannot overrun that buffer. The scanner is held by reference and must outlive the listener.
class ScannerListener : public Reader::Listener {
 public:
  explicit ScannerListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  // The scanner counts sectors in 32 bits, so the stream's 64-bit values are narrowed here; the
  // image of these tests is far below that limit.
  void onData(uint64_t lba, uint64_t count) override { scanner_.collect(uint32_t(lba), uint32_t(count)); }

 private:
  ScScanner& scanner_;
};

// A FAT16 volume of 16 MiB at 2048 (4 sectors per cluster) and a FAT32 one of 40 MiB at
// 36864 (1 sector per cluster) whose folders come after a 34 MiB file, so they name
// clusters that FAT16 cannot have. mkfs.vfat -a keeps the usual reserved areas (1
// and 32 sectors), which a volume known only from its directories is assumed to have.
class FatStagesOnDisks : public ::testing::Test {
 protected:
  // The first volume ends at 2048 + 32768 = 34816, before the second begins at 36864. The 34 MiB
  // file takes 69632 clusters of one sector, which pushes the folders made after it above cluster
  // 65525.
  static constexpr uint32_t kFat16Start = 2048;
  static constexpr uint32_t kFat16Sectors = 32768;
  static constexpr uint32_t kFat32Start = 36864;
  static constexpr uint32_t kFat32Sectors = 81920;

  // Runs once for both tests, which only read the images. The steps are joined with &&, so the
  // first one that fails ends the work and leaves built_ false, and each test asserts on it.
  static void SetUpTestSuite() {
    dir_ = new TempDir("quarvik-fat-stages");
    image_ = dir_->file("disk.img");
    wiped_ = dir_->file("wiped.img");
    const std::string fat16 = mtoolsImage(image_, kFat16Start);
    const std::string fat32 = mtoolsImage(image_, kFat32Start);
    // The copy is made after the last folder is written, so both images hold the same volumes. In
    // the copy three sectors are then cleared: the two boot sectors and the FAT32 backup, 6
    // sectors into its volume.
    built_ = makeSparseImage(image_, kFat32Start + kFat32Sectors + 2048) &&
             writeDosPartitionTable(image_, {{kFat16Start, kFat16Sectors, 0x06}, {kFat32Start, kFat32Sectors, 0x0C}}) &&
             runTools("mkfs.vfat -a -F 16 -s 4 -n SIXTEEN --offset " + number(kFat16Start) + " " + q(image_) + " " +
                      number(kFat16Sectors / 2) + " >/dev/null\n" + "mkfs.vfat -a -F 32 -s 1 -n THIRTYTWO --offset " +
                      number(kFat32Start) + " " + q(image_) + " " + number(kFat32Sectors / 2) + " >/dev/null\n" +
                      "for d in DOCS DOCS/OLD PICS PICS/2019 PICS/2020 MUSIC MUSIC/A MUSIC/A/B; do mmd -i " + fat16 +
                      " ::/$d; done\n" + "head -c 34M /dev/zero > " + q(dir_->file("big.bin")) + "\nmcopy -i " + fat32 +
                      " " + q(dir_->file("big.bin")) + " ::/BIG.BIN\n" +
                      "for d in DOCS DOCS/OLD PICS PICS/2019 PICS/2020 MUSIC MUSIC/A MUSIC/A/B GAMES; do mmd -i " +
                      fat32 + " ::/$d; done\n") &&
             copyImage(image_, wiped_) && zeroSectors(wiped_, kFat16Start) && zeroSectors(wiped_, kFat32Start) &&
             zeroSectors(wiped_, kFat32Start + 6);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // What fsstat says of the volume, in absolute sectors.
  struct Layout {
    uint32_t sectorsPerCluster, cluster2Lba, rootLba, fatLba, sectorsPerFat;
  };
  static Layout layoutOf(uint32_t start) {
    // Reads the intact image even for the test on the wiped one, since fsstat needs the boot
    // sector that the wiped one lacks.
    const Fsstat fs = readFsstat(image_, start);
    Layout l;
    l.sectorsPerCluster = uint32_t(fs.number("Cluster Size") / kSectorSize);
    // fsstat counts from the start of the volume, so the start is added to each place. The cluster
    // size comes in bytes and is divided, and lengths need no shift.
    l.cluster2Lba = start + uint32_t(fs.layoutRange("Cluster Area").first);
    l.rootLba = start + uint32_t(fs.layoutRange("Root Directory").first);
    l.fatLba = start + uint32_t(fs.layoutRange("FAT 0").first);
    l.sectorsPerFat = uint32_t(fs.layoutRange("FAT 0").count());
    // The comparisons assume that the second FAT follows the first directly; this confirms it for
    // the tools in use.
    EXPECT_EQ(fs.layoutRange("FAT 1").first, fs.layoutRange("FAT 0").last + 1);
    return l;
  }

  // Scans the image and runs the first five stages.
  static FSCollection candidatesOf(const std::string& path) {
    // Owned by the counted pointer on the next line; the plain pointer stays to open the image.
    auto* file = new dt::ReaderFile;
    CountedPointer<dt::Reader> source(file);
    EXPECT_TRUE(file->open(path));
    Driver driver(source, kSectorSize);
    ScanResults results;
    {
      // The scanner, its listener and the stream live just in this block. The results are declared
      // outside it because the stages below read them.
      ScScanner scanner(&results, 256, kSectorSize, 0, 3);
      ScannerListener listener(scanner);
      Reader stream(&driver, &listener, nullptr, "");
      stream.read(0, driver.sectorCount());
    }
    CreateFSCollectionParameters params(&results, &driver, kWindow);
    FSCollection out;
    // The order matters: a geometry is fitted to the candidates that entries and boot sectors
    // made, a root is matched to a geometry, and the FAT search needs both to know where the
    // second copy ends.
    addPartitionEntryCandidates(out, params);
    addBootSectorCandidates(out, params);
    addSubdirectoryGeometry(out, params);
    addRootDirectories(out, params);
    addFats(out, params);
    return out;
  }

  // The candidate of the partition entry in slot `slot` of the MBR.
  static const FSCandidate* entryCandidate(const FSCollection& out, uint32_t slot) {
    // The table at sector 0 is the MBR. The pointer leads into the collection, so it holds only
    // while that exists unchanged, and it is null when no candidate came from that slot.
    for (const FSCandidate& c : out) {
      if (c.part.present && c.part.tableLba == 0 && c.part.entryIndex == slot) return &c;
    }
    return nullptr;
  }

  static void expectLayout(const FSCandidate* c, uint32_t start, const Layout& l, FatKind kind, const char* what) {
    // A failed ASSERT returns from this helper and not from the test that called it, so the other
    // volume is still checked.
    ASSERT_NE(c, nullptr) << what;
    EXPECT_EQ(c->lba, start) << what;
    ASSERT_TRUE(c->subDir.present) << what;
    EXPECT_EQ(c->subDir.sectorsPerCluster, l.sectorsPerCluster) << what;
    EXPECT_EQ(c->subDir.cluster2Lba, l.cluster2Lba) << what;
    // A geometry needs two heads that agree, so a lower count would mean that it did not come from
    // the vote.
    EXPECT_GE(c->subDir.count, 2u) << what;
    ASSERT_TRUE(c->rootDir.present) << what;
    EXPECT_EQ(c->rootDir.lba, l.rootLba) << what;
    ASSERT_TRUE(c->fats.present) << what;
    EXPECT_EQ(c->fats.kind, uint32_t(kind)) << what;
    EXPECT_EQ(c->fats.fatLba, l.fatLba) << what;
    EXPECT_EQ(c->fats.sectorsPerFat, l.sectorsPerFat) << what;
    // Both starts must have been seen by the scanner and not just computed, which shows that start
    // and length agree with the disk.
    EXPECT_TRUE(c->fats.fat1Found) << what;
    EXPECT_TRUE(c->fats.fat2Found) << what;
  }

  static TempDir* dir_;
  static std::string image_;
  static std::string wiped_;
  static bool built_;
};

TempDir* FatStagesOnDisks::dir_ = nullptr;
std::string FatStagesOnDisks::image_;
std::string FatStagesOnDisks::wiped_;
bool FatStagesOnDisks::built_ = false;

TEST_F(FatStagesOnDisks, IntactVolumesGetTheLayoutFsstatShows) {
  ASSERT_TRUE(built_);
  const Layout fat16 = layoutOf(kFat16Start);
  const Layout fat32 = layoutOf(kFat32Start);
  // Confirms that mkfs.vfat left the reserved areas at 1 and 32 sectors. With padding, the test on
  // the wiped image would start from other assumptions.
  EXPECT_EQ(fat16.fatLba, kFat16Start + 1);  // what the search without boot sectors assumes
  EXPECT_EQ(fat32.fatLba, kFat32Start + 32);
  const FSCollection out = candidatesOf(image_);
  expectLayout(entryCandidate(out, 0), kFat16Start, fat16, kFat16, "FAT16");
  expectLayout(entryCandidate(out, 1), kFat32Start, fat32, kFat32, "FAT32");
  for (const FSCandidate* c : {entryCandidate(out, 0), entryCandidate(out, 1)}) {
    ASSERT_NE(c, nullptr);
    // Shows that this layout was found with the boot sectors in play, in contrast to the test
    // below.
    EXPECT_TRUE(c->boot.present);
  }
}

TEST_F(FatStagesOnDisks, VolumesWithoutBootSectorsAreFoundFromTheirDirectories) {
  ASSERT_TRUE(built_);
  const Layout fat16 = layoutOf(kFat16Start);
  const Layout fat32 = layoutOf(kFat32Start);
  const FSCollection out = candidatesOf(wiped_);
  const FSCandidate* sixteen = entryCandidate(out, 0);
  const FSCandidate* thirtyTwo = entryCandidate(out, 1);
  ASSERT_NE(sixteen, nullptr);
  ASSERT_NE(thirtyTwo, nullptr);
  // Checks that the wiping worked. A boot sector or backup that survived would supply the layout,
  // and the comparison below would say nothing about the directories.
  EXPECT_FALSE(sixteen->boot.present || sixteen->bootBackup.present);
  EXPECT_FALSE(thirtyTwo->boot.present || thirtyTwo->bootBackup.present);
  // The FAT32 folders name clusters beyond FAT16's: its root comes from the FAT32 search.
  EXPECT_GT(thirtyTwo->subDir.maxThisCluster, 0xFFF5u);
  // The expected layout is the same as for the intact image: the entries give the starts, and
  // cluster size, roots and FATs have to come from directories and FAT starts.
  expectLayout(sixteen, kFat16Start, fat16, kFat16, "FAT16");
  expectLayout(thirtyTwo, kFat32Start, fat32, kFat32, "FAT32");
}

}  // namespace
