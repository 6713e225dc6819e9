// The evidence and consistency filters over candidate file systems.
#include "scan/candidate_filters.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "scan/candidate_driver.h"
#include "scan/disk_fixtures.h"
#include "scan/sector_scanner.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A source of the given size whose bytes are never read.
class SizedReader : public dt::Reader {
 public:
  explicit SizedReader(uint64_t bytes) { setSize(bytes); }
  // A read fails instead of returning made-up bytes, so no expected verdict in the hand-made cases
  // can rest on sector contents.
  bool read(uint64_t, void*, uint64_t) override { return false; }
};

// The floppy attribute is set only when asked for; a hard disk is a driver without it. The product
// is taken in 64 bits, so 1000000 sectors give a source of 512000000 bytes.
std::unique_ptr<Driver> sizedDriver(uint64_t sectors, bool floppy) {
  std::unique_ptr<Driver> driver(new Driver(CountedPointer<dt::Reader>(new SizedReader(sectors * 512)), 512));
  if (floppy) driver->attributes().setByte(drive_key::kIsFloppy, 1);
  return driver;
}

// Builders of hand-made candidates, each adding one evidence part.
struct Make {
  // The methods return the builder itself, so calls chain on a temporary, and reading c at the end
  // copies the finished candidate out before that temporary dies.
  FSCandidate c;
  // The LBA is fixed first because the methods that place a part derive its position from it.
  explicit Make(uint32_t lba = 2048) { c.lba = lba; }
  Make& part(uint8_t type, uint32_t sectors = 100000) {
    c.part.present = true;
    c.part.type = type;
    c.part.sectors = sectors;
    return *this;
  }
  // No FAT kind is stored here; the length implies it. The cases use 3 sectors for FAT12, 100 or
  // 200 for FAT16 and 1000 for FAT32.
  Make& fatBoot(uint32_t sectorsPerFat) {
    c.boot.present = true;
    c.boot.params.kind = BootParams::kFat;
    c.boot.params.fat.sectorsPerFAT = sectorsPerFat;
    c.boot.params.fat.totalSectors = 100000;
    return *this;
  }
  Make& fatBackup(uint32_t sectorsPerFat) {
    c.bootBackup.present = true;
    // FAT32 keeps its backup boot sector 6 sectors after the primary, so a volume at 2048 has it
    // at 2054.
    c.bootBackup.lba = c.lba + 6;
    c.bootBackup.params.kind = BootParams::kFat;
    c.bootBackup.params.fat.sectorsPerFAT = sectorsPerFat;
    c.bootBackup.params.fat.totalSectors = 100000;
    return *this;
  }
  // The boot sector and its backup, where present, put the FATs and the root
  // directory where fats() and root() do, or reservedSectors and rootOffset say.
  Make& placed(uint32_t reservedSectors = 32, uint32_t rootOffset = 400) {
    // Both records are written whether or not their part is present, and the present flags stay as
    // they are. The call therefore adds no evidence of its own and may come before or after
    // fatBoot() or fatBackup(). For a volume at 2048 the defaults mean FATs at 2080 and a root
    // directory at 2448.
    for (BootParams* params : {&c.boot.params, &c.bootBackup.params}) {
      params->fat.reservedSectors = reservedSectors;
      params->fat.rootDirectoryLbaOffset = rootOffset;
    }
    return *this;
  }
  Make& ntfsBoot() {
    c.boot.present = true;
    c.boot.params.kind = BootParams::kNtfs;
    // One less than the 100000 sectors part() gives by default: NTFS leaves the backup boot sector
    // in the partition's last sector out of its count.
    c.boot.params.ntfs.totalSectors = 99999;
    c.boot.params.ntfs.sectorsPerCluster = 8;
    return *this;
  }
  // The part is present even when both flags are false. That stands for FATs whose place was
  // worked out but where the scan saw no FAT, a state both filters treat differently from having
  // no FATs part.
  Make& fats(uint32_t kind, bool first, bool second) {
    c.fats.present = true;
    c.fats.kind = kind;
    c.fats.fatLba = c.lba + 32;
    c.fats.sectorsPerFat = 100;
    c.fats.fat1Found = first;
    c.fats.fat2Found = second;
    return *this;
  }
  Make& root() {
    c.rootDir.present = true;
    c.rootDir.lba = c.lba + 400;
    return *this;
  }
  Make& subDir(uint32_t count) {
    c.subDir.present = true;
    c.subDir.sectorsPerCluster = 4;
    // Cluster 2 starts 32 sectors after the directory root() places, which leaves room for 512
    // entries of 32 bytes.
    c.subDir.cluster2Lba = c.lba + 432;
    c.subDir.count = count;
    return *this;
  }
  Make& ntfsVolume() {
    c.ntfsVolume.present = true;
    // Both MFT positions are whole clusters from the volume start: 32 / 8 is cluster 4 and 800 / 8
    // is cluster 100. The bitmap's 1600 bytes have a bit for each of 12800 clusters, or 102400
    // sectors, enough for the 100000 used elsewhere.
    c.ntfsVolume.mftLba = c.lba + 32;
    c.ntfsVolume.mftMirrLba = c.lba + 800;
    c.ntfsVolume.sectorsPerCluster = 8;
    c.ntfsVolume.sectorsPerFileRecord = 2;
    c.ntfsVolume.bitmapSize = 1600;
    return *this;
  }
};

struct FilterCase {
  const char* what;
  FSCandidate candidate;
  bool expected;
};

}  // namespace

// ---- The evidence filter ----

TEST(CandidateEvidenceFilter, NeedsMoreThanOneStraySector) {
  // One part is too little, except an NTFS volume worked out from its records. The two 0x83 rows
  // show that the demand for a second part also holds for a candidate of no class, while the
  // further demands on FAT volumes do not.
  const std::vector<FilterCase> cases = {
      {"no evidence at all", Make().c, false},
      {"lone partition entry", Make().part(0x0B).c, false},
      {"lone FAT boot sector", Make().fatBoot(100).c, false},
      {"lone FAT32 backup boot sector", Make().fatBackup(1000).c, false},
      {"lone NTFS boot sector", Make().ntfsBoot().c, false},
      {"lone FATs", Make().fats(kFat16, true, true).c, false},
      {"lone root directory", Make().root().c, false},
      {"lone subdirectory vote, however many", Make().subDir(50).c, false},
      {"lone NTFS volume from the records", Make().ntfsVolume().c, true},
      {"NTFS boot sector and partition entry", Make().ntfsBoot().part(0x07).c, true},
      {"lone entry of a type outside both classes", Make().part(0x83).c, false},
      {"foreign entry with a directory: no class, nothing more asked", Make().part(0x83).root().c, true},
  };
  const auto driver = sizedDriver(1000000, false);
  for (const FilterCase& c : cases) EXPECT_EQ(hasEnoughEvidence(c.candidate, driver.get()), c.expected) << c.what;
}

TEST(CandidateEvidenceFilter, FatVolumesNeedDirectoriesAndSeenFatsOrManyVotes) {
  // A directory is needed in addition to the other evidence, and the FATs must be seen or
  // outvoted: 9 subdirectory votes are too few, 10 beside a root directory are enough, and so are
  // 12 without one. The row with only the first FAT fails because its boot sector was not given
  // matching positions by placed().
  const std::vector<FilterCase> cases = {
      {"FAT32 backup with its entry, but no directories", Make().fatBackup(1000).part(0x0B).c, false},
      {"FAT32 backup, entry, root and both FATs seen",
       Make().fatBackup(1000).part(0x0B).root().fats(kFat32, true, true).c, true},
      {"boot sector, root and both FATs seen", Make().fatBoot(100).root().fats(kFat16, true, true).c, true},
      {"boot sector, root, only the first FAT seen", Make().fatBoot(100).root().fats(kFat16, true, false).c, false},
      {"entry, FATs unseen, 12 subdirectory votes", Make().part(0x06).fats(kFat16, false, false).subDir(12).c, true},
      {"entry, FATs unseen, 9 subdirectory votes", Make().part(0x06).fats(kFat16, false, false).subDir(9).c, false},
      {"entry, FATs unseen, 10 votes and a root", Make().part(0x0C).root().fats(kFat32, false, false).subDir(10).c,
       true},
      {"boot sector and both FATs but no directory", Make().fatBoot(100).fats(kFat16, true, true).c, false},
  };
  const auto driver = sizedDriver(1000000, false);
  for (const FilterCase& c : cases) EXPECT_EQ(hasEnoughEvidence(c.candidate, driver.get()), c.expected) << c.what;
}

TEST(CandidateEvidenceFilter, OneFatCopySufficesWhereTheBootSectorPutsTheFatsAndTheRoot) {
  // One seen copy is enough if three values agree: the FATs' offset (32), their length (100) and
  // the root directory's offset (400). Three of the refused rows each break just one of them, with
  // 432 for the root, 1 for the FATs or 200 for the length.
  const std::vector<FilterCase> cases = {
      {"only the second FAT seen", Make().fatBoot(100).root().fats(kFat16, false, true).placed().c, true},
      {"only the first FAT seen", Make().fatBoot(100).root().fats(kFat16, true, false).placed().c, true},
      {"the backup places them, second FAT seen", Make().fatBackup(100).root().fats(kFat16, false, true).placed().c,
       true},
      {"no FAT copy seen", Make().fatBoot(100).root().fats(kFat16, false, false).placed().c, false},
      {"the root directory lies elsewhere", Make().fatBoot(100).root().fats(kFat16, false, true).placed(32, 432).c,
       false},
      {"the FATs lie elsewhere", Make().fatBoot(100).root().fats(kFat16, false, true).placed(1, 400).c, false},
      {"FATs of another length", Make().fatBoot(200).root().fats(kFat16, false, true).placed().c, false},
      {"no root directory found", Make().fatBoot(100).subDir(2).fats(kFat16, false, true).placed().c, false},
      {"no boot sector, entry and root", Make().part(0x06).root().fats(kFat16, false, true).c, false},
      {"FAT12 on a hard disk without an entry", Make().fatBoot(3).root().fats(kFat12, false, true).placed().c, false},
  };
  const auto driver = sizedDriver(1000000, false);
  for (FilterCase c : cases) {
    // fats() always writes a length of 100. FAT12 rows need 3 to agree with fatBoot(3); otherwise
    // the last row would be refused for its length and would not test the missing partition entry.
    // The loop copies each case so that it can be changed here.
    c.candidate.fats.sectorsPerFat = c.candidate.fats.kind == kFat12 ? 3 : 100;
    EXPECT_EQ(hasEnoughEvidence(c.candidate, driver.get()), c.expected) << c.what;
  }
}

TEST(CandidateEvidenceFilter, Fat12OnAHardDiskNeedsAPartitionEntry) {
  struct Case {
    const char* what;
    FSCandidate candidate;
    bool onHardDisk;
    bool onFloppy;
  };
  // Each candidate is accepted on the floppy, so a refusal on the hard disk can come only from the
  // FAT12 rule and not from thin evidence.
  const std::vector<Case> cases = {
      // 3 sectors per FAT: a FAT12 boot sector.
      {"FAT12 boot sector, root, FATs seen", Make().fatBoot(3).root().fats(kFat12, true, true).c, false, true},
      {"FAT12 FATs, root, many votes", Make().root().subDir(40).fats(kFat12, true, true).c, false, true},
      {"FAT12 with a type 0x01 entry", Make().part(0x01).root().fats(kFat12, true, true).c, true, true},
      // Type 0x06 names no FAT kind: the boot sector decides, and it says FAT12.
      {"FAT12 boot sector in a type 0x06 entry", Make().part(0x06).fatBoot(3).root().fats(kFat12, true, true).c, true,
       true},
  };
  const auto disk = sizedDriver(1000000, false);
  // 2880 sectors are fewer than the 100000 that the boot sector and the entry claim, yet the
  // floppy verdicts stay true: this filter does not refuse a volume for outgrowing its disk.
  const auto floppy = sizedDriver(2880, true);
  for (const Case& c : cases) {
    EXPECT_EQ(hasEnoughEvidence(c.candidate, disk.get()), c.onHardDisk) << c.what;
    EXPECT_EQ(hasEnoughEvidence(c.candidate, floppy.get()), c.onFloppy) << c.what;
  }
}

// ---- The consistency filter ----

TEST(CandidateConsistencyFilter, FatCandidatesWhoseFatsWereNotSeen) {
  // With neither FAT seen, a candidate is dropped when exactly one of entry, boot sector, backup
  // or root directory supports it. Two of them together, or none, let it pass, and subdirectory
  // votes alone do no harm. One seen copy, or no FATs part at all, keeps the rule from applying.
  const std::vector<FilterCase> cases = {
      {"unseen FATs and only the entry", Make().part(0x06).fats(kFat16, false, false).c, false},
      {"unseen FATs and only the boot sector", Make().fatBoot(100).fats(kFat16, false, false).c, false},
      {"unseen FATs and only the root directory", Make().root().fats(kFat16, false, false).c, false},
      {"unseen FATs and only the backup boot sector", Make().fatBackup(1000).fats(kFat32, false, false).c, false},
      {"unseen FATs and only subdirectory votes", Make().subDir(12).fats(kFat16, false, false).c, true},
      {"unseen FATs alone", Make().fats(kFat16, false, false).c, true},
      {"unseen FATs, boot sector and root", Make().fatBoot(100).root().fats(kFat16, false, false).c, true},
      {"second FAT seen, boot sector", Make().fatBoot(100).fats(kFat16, false, true).c, true},
      {"first FAT seen, entry", Make().part(0x06).fats(kFat16, true, false).c, true},
      {"no FATs part, only the boot sector", Make().fatBoot(100).c, true},
  };
  const auto driver = sizedDriver(1000000, false);
  for (const FilterCase& c : cases) {
    // A new capture for each row ties any output to the case that caused it. The text must be
    // empty for dropped candidates too: this rule rejects silently, unlike the one for candidates
    // of no class.
    LogCapture log;
    EXPECT_EQ(isConsistentCandidate(c.candidate, 1, driver.get()), c.expected) << c.what;
    EXPECT_EQ(log.text(), "") << c.what;
  }
}

TEST(CandidateConsistencyFilter, CandidateOfNoClassIsDroppedWithALogLine) {
  const auto driver = sizedDriver(1000000, false);
  const FSCandidate foreign = Make().part(0x83).c;
  EXPECT_FALSE(hasEnoughEvidence(foreign, driver.get()));
  // The capture starts after the evidence check, so the text compared below comes from the
  // consistency check alone. The comparison is exact, so a second line would fail as well.
  LogCapture log;
  EXPECT_FALSE(isConsistentCandidate(foreign, 1, driver.get()));
  EXPECT_EQ(log.text(), "FSs(1475)\n");
}

TEST(CandidateConsistencyFilter, OnlyStrictModeJudges) {
  const auto driver = sizedDriver(1000000, false);
  // The second and third candidates are dropped when strict is 1, as the tests above show, so
  // keeping all four proves that no judging took place. They share LBA 2048, so the size check
  // also shows that the collection does not merge equal LBAs.
  const std::vector<FSCandidate> all = {Make().c, Make().part(0x83).c, Make().part(0x06).fats(kFat16, false, false).c,
                                        Make().ntfsVolume().c};
  // Strict mode means exactly 1; other nonzero values do not switch it on.
  for (int strict : {0, 2, -1}) {
    LogCapture log;
    FSCollection in, out;
    for (const FSCandidate& c : all) in.insert(c);
    filterByConsistency(out, in, strict, driver.get());
    EXPECT_EQ(out.size(), all.size()) << strict;
    EXPECT_EQ(log.text(), "") << strict;
  }
}

TEST(CandidateFilters, KeepTheOrderAndAddToWhatOutHolds) {
  const auto driver = sizedDriver(1000000, false);
  FSCollection in;
  in.insert(Make(5000).ntfsVolume().c);
  in.insert(Make(100).part(0x83).c);  // dropped: a lone entry
  in.insert(Make(5000).part(0x07).ntfsBoot().c);
  in.insert(Make(300).fatBoot(100).root().fats(kFat16, true, true).c);
  FSCollection out;
  // A bare candidate would fail the filter itself. It survives because only the contents of in are
  // judged.
  out.insert(Make(7).c);  // already there: stays
  filterByEvidence(out, in, driver.get());
  std::vector<uint32_t> lbas;
  for (const FSCandidate& c : out) lbas.push_back(c.lba);
  EXPECT_EQ(lbas, (std::vector<uint32_t>{7, 300, 5000, 5000}));
  auto it = out.begin();
  // Skips 7 and 300 to reach the first of the two at 5000, the one built from NTFS records, which
  // was inserted before the one with the entry.
  std::advance(it, 2);
  EXPECT_FALSE(it->part.present);  // equal LBAs keep their order
  EXPECT_TRUE(std::next(it)->part.present);
}

// ---- Real volumes ----

namespace {

using namespace disk_fixtures;

// The regions follow one another without overlap, so a changed size moves those behind it: 2048 +
// 65536 = 67584, + 40960 = 108544. The FAT32 volume starts 2048 sectors into the extended
// partition and ends at 249856, inside the disk's 260000.
constexpr uint32_t kFat16Lba = 2048;
constexpr uint32_t kFat16Sectors = 65536;
constexpr uint32_t kNtfsLba = 67584;
constexpr uint32_t kNtfsSectors = 40960;
constexpr uint32_t kExtendedLba = 108544;
constexpr uint32_t kFat32Lba = 110592;
constexpr uint32_t kFat32Sectors = 139264;
constexpr uint32_t kDiskSectors = 260000;

// FAT16 and NTFS primaries, a FAT32 logical volume, each with some files.
bool buildDisk(const TempDir& dir, const std::string& image) {
  const std::string tree = dir.file("tree");
  // The chain stops at the first failure, and its order matters: the image must exist before it is
  // partitioned, the tree before it is copied, and each FAT volume must be formatted before it
  // receives files.
  return makeSparseImage(image, kDiskSectors) &&
         writeDosPartitionTable(image, {{kFat16Lba, kFat16Sectors, 0x06},
                                        {kNtfsLba, kNtfsSectors, 0x07},
                                        {kExtendedLba, 0, 0x05},
                                        {kFat32Lba, kFat32Sectors, 0x0C}}) &&
         writeSampleTree(tree) && formatFat(image, kFat16Lba, kFat16Sectors, 16, "SIXTEEN") &&
         copyTreeToFat(image, kFat16Lba, tree) && formatFat(image, kFat32Lba, kFat32Sectors, 32, "THIRTYTWO") &&
         copyTreeToFat(image, kFat32Lba, tree) && writeNtfs(image, kNtfsLba, kNtfsSectors, 4096, "NEWTFS", tree);
}

struct Analysis {
  // Kept with the collections because the tests go on to hand it to the filters and to the dump.
  std::unique_ptr<Driver> driver;
  FSCollection all;
  FSCollection filtered;
};

// Results go out through a parameter because gtest's ASSERT macros need a function that returns
// void.
void analyse(const std::string& path, Analysis& a) {
  auto* file = new dt::ReaderFile;
  // The counted pointer takes ownership before the first assertion can return early. The plain
  // pointer remains only for calling open() on the concrete type.
  CountedPointer<dt::Reader> reader(file);
  ASSERT_TRUE(file->open(path));
  a.driver.reset(new Driver(reader, kSectorSize));
  ScanResults results;
  {
    // The scanner holds a pointer to results and is destroyed at the end of this block, before the
    // candidates are formed from them.
    ScScanner scanner(&results, 256, kSectorSize, 0, 3);
    for (uint64_t lba = 0; lba < a.driver->sectorCount();) {
      // The last block is cut to what remains. With blocks of 256 sectors, for instance, 260000
      // sectors make 1015 full blocks and one of 160. The minimum is taken in 64 bits and only
      // then narrowed.
      const uint32_t count = uint32_t(std::min<uint64_t>(scanner.blockSectors(), a.driver->sectorCount() - lba));
      ASSERT_TRUE(a.driver->read(lba, count, scanner.buffer()));
      // collect() works on what read() just put into the scanner's own buffer, so it must follow
      // the read and get the same start and count.
      scanner.collect(uint32_t(lba), count);
      lba += count;
    }
  }
  // 64260 is 255 * 4 * 63 sectors, the tolerance added to the disk's size when candidates are
  // checked for fitting: here they may reach up to sector 324260.
  CreateFSCollectionParameters params(&results, a.driver.get(), 64260);
  CreateFSCollection(a.all, params);
  filterCandidates(a.filtered, a.all, a.driver.get());
}

// Duplicates are kept, so comparing this list with the expected volumes also proves that each has
// just one candidate.
std::vector<uint32_t> lbasOf(const FSCollection& collection) {
  std::vector<uint32_t> lbas;
  for (const FSCandidate& c : collection) lbas.push_back(c.lba);
  return lbas;
}

std::string dump(const FSCollection& collection, Driver* driver) {
  std::ostringstream out;
  printFSCollection(out, collection, driver);
  return out.str();
}

}  // namespace

TEST(CandidateFilterImages, KeepTheRealVolumesAndDropStraySectors) {
  TempDir dir("quarvik-candidate-filters");
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(buildDisk(dir, image));
  // The volumes are where mmls says, and fsstat reads each of them.
  std::vector<uint32_t> volumes;
  for (const MmlsRow& row : readMmls(image))
    if (row.type == 0x06 || row.type == 0x07 || row.type == 0x0C) volumes.push_back(uint32_t(row.start));
  ASSERT_EQ(volumes, (std::vector<uint32_t>{kFat16Lba, kNtfsLba, kFat32Lba}));
  for (uint32_t lba : volumes) ASSERT_FALSE(readFsstat(image, lba).field("File System Type").empty()) << lba;

  Analysis a;
  analyse(image, a);
  ASSERT_EQ(lbasOf(a.filtered), volumes) << dump(a.all, a.driver.get());
  // What was dropped was thin: a stray boot sector alone, or a boot sector taken as
  // primary or backup of a volume 6 sectors off, with FATs placed where the scan saw
  // none. The latter fail both filters.
  int lone = 0, unseenFats = 0;
  for (const FSCandidate& c : a.all) {
    // This goes by position: whatever starts at a volume's LBA is skipped, and only candidates
    // elsewhere are examined.
    const bool kept = std::count(volumes.begin(), volumes.end(), c.lba) != 0;
    if (kept) continue;
    EXPECT_FALSE(hasEnoughEvidence(c, a.driver.get())) << c.lba;
    // Tested first, so a candidate whose single part is unseen FATs counts as lone.
    if (evidencePartCount(c) == 1) {
      ++lone;
    } else if (c.fats.present && !c.fats.fat1Found && !c.fats.fat2Found) {
      ++unseenFats;
      EXPECT_FALSE(isConsistentCandidate(c, 1, a.driver.get())) << c.lba;
    } else {
      ADD_FAILURE() << "dropped with more evidence than expected at " << c.lba << "\n" << dump(a.all, a.driver.get());
    }
  }
  // The NTFS volume counts 40959 sectors, so its backup at 108543 looks like the start of a
  // volume, and its primary at 67584 looks like the backup of one at 26625.
  EXPECT_GE(lone, 2) << dump(a.all, a.driver.get());        // NTFS backup as primary, primary as backup
  // In the same way, the FAT32 primary at 110592 suggests a volume at 110586, and its backup
  // suggests one at 110598.
  EXPECT_GE(unseenFats, 2) << dump(a.all, a.driver.get());  // FAT32 primary and backup, 6 sectors off
  // The kept ones are the volumes themselves, each consistent with its boot sector.
  for (const FSCandidate& c : a.filtered) {
    EXPECT_TRUE(c.part.present && c.boot.present) << c.lba;
    EXPECT_TRUE(isConsistentCandidate(c, 1, a.driver.get())) << c.lba;
  }
}

TEST(CandidateFilterImages, NtfsCandidateIsJudgedByItsBootSector) {
  TempDir dir("quarvik-candidate-filters");
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(buildDisk(dir, image));
  Analysis a;
  analyse(image, a);
  const FSCandidate* ntfs = nullptr;
  // The pointer refers into a.filtered, so that collection must stay unchanged while it is used.
  for (const FSCandidate& c : a.filtered)
    if (c.lba == kNtfsLba) ntfs = &c;
  ASSERT_NE(ntfs, nullptr);
  ASSERT_TRUE(ntfs->ntfsVolume.present);

  // The NTFS part alone, the boot sector's claims taken away, still forms a volume.
  FSCandidate recordsOnly;
  recordsOnly.lba = ntfs->lba;
  recordsOnly.ntfsVolume = ntfs->ntfsVolume;
  EXPECT_TRUE(hasEnoughEvidence(recordsOnly, a.driver.get()));

  // A boot part pointing at a sector that holds no boot sector, and no backup: the
  // sector read there is rejected.
  FSCandidate wiped = *ntfs;
  // The boot part keeps its valid parameters, so the rejection must come from what is read 16
  // sectors into the volume and not from the candidate's fields.
  wiped.lba = kNtfsLba + 16;
  // Removed because a backup can stand in for a lost primary.
  wiped.bootBackup.present = false;
  EXPECT_FALSE(isConsistentCandidate(wiped, 1, a.driver.get()));
  // The untouched candidate passes, which pins the rejection above on the two changes.
  EXPECT_TRUE(isConsistentCandidate(*ntfs, 1, a.driver.get()));
}
