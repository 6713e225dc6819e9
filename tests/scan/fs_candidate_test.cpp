/*
 * Checks how the evidence gathered at one disk address is turned into a file system kind, an
 * expected partition type, an ordered collection and a text dump. Helper functions build boot
 * parameters and partition parts with fixed geometry, and the tests combine them so that different
 * pieces of evidence agree or conflict. The dump tests depend on that geometry, because their
 * expected addresses and sector ranges follow from it. Where sectors must be read, a zero-filled
 * source stands behind the driver, so no disk image is needed and the tests share no state.
 */
#include "scan/fs_candidate.h"

#include "devices/driver.h"
#include "foundation/format.h"
#include "scan/boot_sector.h"
#include "scan/partition_table.h"
#include "scan/sector_views.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace {

// A source of the given size that reads as zeros; nothing is stored.
class ZeroReader : public dt::Reader {
 public:
  // Only the size is recorded, so a source of several terabytes costs no memory.
  explicit ZeroReader(uint64_t bytes) { setSize(bytes); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    // A range past the end fails and leaves the buffer untouched, so a wrong address shows up as a
    // read error instead of as zeros.
    if (!dt::rangeFits(offset, length, size())) return false;
    std::memset(buffer, 0, length);
    return true;
  }
};

// Lays out one reserved sector, two FAT copies and then the root directory. 512 entries of 32
// bytes fill 32 sectors, so with 100 sectors per FAT the root starts at 201 and the data at 233.
// The tests vary just the FAT size: 600 is taken as FAT32, 100 as FAT16, 8 as FAT12, and 14 fits
// none. Changing other fields here may shift those results.
BootParams fatBoot(uint32_t sectorsPerFat, uint32_t totalSectors = 100000) {
  BootParams p;
  p.kind = BootParams::kFat;
  p.fat.totalSectors = totalSectors;
  p.fat.sectorsPerCluster = 4;
  p.fat.sectorsPerFAT = sectorsPerFat;
  p.fat.reservedSectors = 1;
  p.fat.rootEntries = 512;
  p.fat.dataLbaOffset = 1 + 2 * sectorsPerFat + 32;
  p.fat.rootDirectoryLbaOffset = 1 + 2 * sectorsPerFat;
  return p;
}

// MFT positions are in clusters relative to the volume start. For a volume at LBA 63, cluster 4 is
// 4 x 8 + 63 = 95 and cluster 5000 is 40063, the addresses used later in the dump test.
BootParams ntfsBoot() {
  BootParams p;
  p.kind = BootParams::kNtfs;
  p.ntfs.totalSectors = 90000;
  p.ntfs.sectorsPerCluster = 8;
  p.ntfs.MFTCluster = 4;
  p.ntfs.MFTMirrCluster = 5000;
  p.ntfs.sectorsPerFileRecord = 2;
  return p;
}

// The start LBA stays at its default, so tests that print or sort the candidate set it themselves.
FSCandidate withPart(uint8_t type) {
  FSCandidate c;
  c.part.present = true;
  c.part.type = type;
  c.part.sectors = 1000;
  return c;
}

}  // namespace

TEST(PartitionTypeClasses, ClassifyAndCompatibility) {
  struct Case {
    uint8_t type;
    int fsKind;
    int fatKind;
  };
  // File system kind 1 is FAT and 2 is NTFS; FAT kinds 1, 2 and 3 are FAT12, FAT16 and FAT32.
  // Types outside both classes must give 0 for both outputs.
  const std::vector<Case> cases = {
      {0x01, 1, 1}, {0x04, 1, 2}, {0x06, 1, 2}, {0x0B, 1, 3}, {0x0C, 1, 3}, {0x07, 2, 0},
      {0x17, 2, 0}, {0x86, 2, 0}, {0x87, 2, 0}, {0x00, 0, 0}, {0x05, 0, 0}, {0x0E, 0, 0},
      {0x1B, 0, 0}, {0x83, 0, 0}, {0xEE, 0, 0}, {0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 makes a row that expects 0 fail if the function leaves an output unwritten.
    int fsKind = -1, fatKind = -1;
    classifyPartitionType(c.type, fsKind, fatKind);
    // The cast prints the type as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(fsKind, c.fsKind) << int(c.type);
    EXPECT_EQ(fatKind, c.fatKind) << int(c.type);
  }

  struct Compat {
    uint8_t type;
    int fsKind;
    int fatKind;
    bool expected;
  };
  // Compatibility is looser than classification: 0x06 classifies as FAT16 but is also accepted for
  // FAT12. FAT kind 4 accepts the FAT16 types and 0x0B but not 0x01, while FAT with kind 0 accepts
  // nothing here. For NTFS the FAT kind is ignored, as the row with 0x17 and 3 shows.
  const std::vector<Compat> compat = {
      {0x01, 1, 1, true},  {0x06, 1, 1, true},  {0x04, 1, 1, false}, {0x0B, 1, 1, false},
      {0x04, 1, 2, true},  {0x06, 1, 2, true},  {0x01, 1, 2, false}, {0x0C, 1, 2, false},
      {0x0B, 1, 3, true},  {0x0C, 1, 3, true},  {0x06, 1, 3, false}, {0x04, 1, 4, true},
      {0x06, 1, 4, true},  {0x0B, 1, 4, true},  {0x01, 1, 4, false}, {0x06, 1, 0, false},
      {0x07, 2, 0, true},  {0x17, 2, 3, true},  {0x86, 2, 0, true},  {0x87, 2, 0, true},
      {0x06, 2, 0, false}, {0x07, 1, 3, false}, {0x07, 0, 0, false}, {0x83, 0, 0, false},
  };
  for (const Compat& c : compat) {
    EXPECT_EQ(isCompatiblePartitionType(c.type, c.fsKind, c.fatKind), c.expected)
        << int(c.type) << " " << c.fsKind << " " << c.fatKind;
  }
}

TEST(CandidateKinds, FatEvidenceWinsOverNtfsEvidence) {
  FSCandidate none;
  EXPECT_EQ(candidateFsKind(none), 0);
  EXPECT_EQ(candidateFsKind(withPart(0x83)), 0);
  EXPECT_EQ(candidateFsKind(withPart(0x17)), 2);

  FSCandidate ntfs;
  ntfs.ntfsVolume.present = true;
  EXPECT_EQ(candidateFsKind(ntfs), 2);
  FSCandidate both = ntfs;
  both.rootDir.present = true;
  // A root directory is FAT evidence, so adding it flips the answer although the NTFS volume part
  // is still present.
  EXPECT_EQ(candidateFsKind(both), 1);

  FSCandidate ntfsEntryFatBackup = withPart(0x07);
  ntfsEntryFatBackup.bootBackup.present = true;
  ntfsEntryFatBackup.bootBackup.params = fatBoot(600);
  // Even a backup boot sector outweighs the partition entry: type 0x07 alone would give 2.
  EXPECT_EQ(candidateFsKind(ntfsEntryFatBackup), 1);

  FSCandidate ntfsBootOnly;
  ntfsBootOnly.boot.present = true;
  ntfsBootOnly.boot.params = ntfsBoot();
  EXPECT_EQ(candidateFsKind(ntfsBootOnly), 2);
}

// Fixes the precedence of evidence: the boot sector goes before its backup and before the FATs,
// and the FATs go before the NTFS volume. The partition entry's own type counts when none of these
// is present.
TEST(CandidateKinds, ExpectedPartitionType) {
  struct Case {
    const char* name;
    FSCandidate candidate;
    uint8_t expected;
  };
  std::vector<Case> cases;
  // The candidate is taken by value and stored as a copy, so one object can be altered and added
  // again without changing earlier cases.
  auto add = [&](const char* name, FSCandidate c, uint8_t expected) { cases.push_back({name, c, expected}); };

  add("nothing", FSCandidate(), 0);
  add("entry 0x0C", withPart(0x0C), 0x0C);
  // 0x06 fits both FAT12 and FAT16, so without further evidence no single type can be named.
  add("entry 0x06 alone", withPart(0x06), 0);
  for (uint8_t t : {0x07, 0x17, 0x86, 0x87}) add("ntfs class entry", withPart(t), 0x07);
  add("entry 0x83 kept", withPart(0x83), 0x83);

  FSCandidate c = withPart(0x06);
  c.boot.present = true;
  c.boot.params = fatBoot(600);  // FAT32 size
  add("0x06 with FAT32 boot", c, 0x0B);
  c.boot.params = fatBoot(100);
  add("0x06 with FAT16 boot", c, 0x04);
  c.boot.params = fatBoot(8);
  add("0x06 with FAT12 boot", c, 0x01);

  FSCandidate bootNoKind;
  bootNoKind.boot.present = true;
  bootNoKind.boot.params = fatBoot(14);  // fits no FAT kind
  bootNoKind.fats.present = true;
  bootNoKind.fats.kind = kFat16;
  // A present boot sector settles the matter even when its kind is unknown: the result is 0, not
  // the 0x04 that the FATs would give.
  add("boot without kind ignores FATs", bootNoKind, 0);

  FSCandidate backupOnly;
  backupOnly.bootBackup.present = true;
  backupOnly.bootBackup.params = ntfsBoot();
  add("ntfs backup", backupOnly, 0x07);

  FSCandidate bootBeatsBackup = backupOnly;
  bootBeatsBackup.boot.present = true;
  bootBeatsBackup.boot.params = fatBoot(600);
  add("boot before backup", bootBeatsBackup, 0x0B);

  for (uint32_t kind : {1u, 2u, 3u, 4u}) {
    FSCandidate fats;
    fats.fats.present = true;
    fats.fats.kind = kind;
    fats.ntfsVolume.present = true;
    // Kind 4 leaves FAT16 and FAT32 open, so it gives 0. The NTFS volume set above must not step
    // in with 0x07.
    add("fats part", fats, kind == 1 ? 0x01 : kind == 2 ? 0x04 : kind == 3 ? 0x0B : 0);
  }
  FSCandidate volume;
  volume.ntfsVolume.present = true;
  add("ntfs volume", volume, 0x07);

  for (const Case& k : cases) EXPECT_EQ(int(expectedPartitionType(k.candidate)), int(k.expected)) << k.name;
}

TEST(FSCollectionOrder, EqualLbasKeepInsertionOrder) {
  FSCollection collection;
  const std::vector<std::pair<uint32_t, uint32_t>> inserts = {{500, 1}, {63, 2}, {500, 3}, {0, 4}, {500, 5}, {63, 6}};
  for (const auto& i : inserts) {
    FSCandidate c;
    c.lba = i.first;
    // The tag shows which insertion a candidate came from, as the LBA alone can't tell equal ones
    // apart.
    c.minSectors = i.second;  // tag
    collection.insert(c);
  }
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (const FSCandidate& c : collection) seen.push_back({c.lba, c.minSectors});
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 4},   {63, 2},  {63, 6},
                                                               {500, 1}, {500, 3}, {500, 5}};
  EXPECT_EQ(seen, expected);

  auto range = collection.equalRange(500);
  ASSERT_EQ(range.second - range.first, 3);
  EXPECT_EQ(range.first->minSectors, 1u);
  // An absent LBA gives an empty range, and the lower bound then points at the next higher LBA.
  EXPECT_EQ(collection.equalRange(64).first, collection.equalRange(64).second);
  EXPECT_EQ(collection.lowerBound(64)->lba, 500u);

  // Moving candidates in place, then restoring the order: ties stay in their order.
  for (FSCandidate& c : collection) {
    // Writing the LBA through an iterator bypasses the ordering, so reorder() must run before the
    // next lookup or insertion.
    if (c.minSectors == 2 || c.minSectors == 6) c.lba = 500;
  }
  collection.reorder();
  seen.clear();
  for (const FSCandidate& c : collection) seen.push_back({c.lba, c.minSectors});
  // Tags 2 and 6 come before 1, 3 and 5 because they stood ahead of them at LBA 63. Removing and
  // inserting them again would have put them last.
  const std::vector<std::pair<uint32_t, uint32_t>> moved = {{0, 4}, {500, 2}, {500, 6}, {500, 1}, {500, 3}, {500, 5}};
  EXPECT_EQ(seen, moved);

  FSCollection copy = collection;
  collection.clear();
  EXPECT_TRUE(collection.empty());
  EXPECT_EQ(copy.size(), 6u);
}

TEST(FSCollectionOrder, NthSelectedSkipsTableNodes) {
  FSCollection collection;
  for (uint32_t lba : {0u, 63u, 1000u, 2000u, 3000u}) {
    FSCandidate c;
    c.lba = lba;
    // Selected are 0, 63, 1000 and 3000. Dropping the tables at 0 and 1000 leaves 63 as index 0
    // and 3000 as index 1.
    c.selected = lba != 2000;
    c.dl.isPartitionTable = lba == 0 || lba == 1000;  // selected tables still skipped
    collection.insert(c);
  }
  ASSERT_NE(nthSelectedFileSystem(collection, 0), nullptr);
  EXPECT_EQ(nthSelectedFileSystem(collection, 0)->lba, 63u);
  ASSERT_NE(nthSelectedFileSystem(collection, 1), nullptr);
  EXPECT_EQ(nthSelectedFileSystem(collection, 1)->lba, 3000u);
  // An index past the last match, a negative index and an empty collection all give null, so
  // callers must test the result.
  EXPECT_EQ(nthSelectedFileSystem(collection, 2), nullptr);
  EXPECT_EQ(nthSelectedFileSystem(collection, -1), nullptr);
  EXPECT_EQ(nthSelectedFileSystem(FSCollection(), 0), nullptr);
}

TEST(FSCandidateRecord, FreshCandidateHasNothingPresent) {
  const FSCandidate c;
  EXPECT_FALSE(c.part.present || c.boot.present || c.bootBackup.present || c.fats.present || c.rootDir.present ||
               c.subDir.present || c.ntfsVolume.present || c.selected || c.dl.valid || c.dl.isPartitionTable);
  for (const PartitionEntry& e : c.dl.entries) EXPECT_EQ(e.type, 0);
  EXPECT_EQ(c.dl.sectors + c.dl.parentLba + c.dl.extendedLba, 0u);
  EXPECT_EQ(c.dl.tableRepair.status + c.dl.bootRepair.status + c.dl.backupRepair.status, 0u);
}

TEST(SearchParameters, SizeLimitIs64BitAndSaturates) {
  ScanResults results;
  struct Case {
    uint64_t sectors;
    uint32_t window;
    uint64_t expected;
  };
  // This is 5859375000 sectors, above the 32-bit maximum of 4294967295, so a limit held in 32 bits
  // would wrap.
  const uint64_t threeTb = 3000000000000ull / 512;
  const std::vector<Case> cases = {
      {1000, 64260, 65260},
      {threeTb, 64260, threeTb + 64260},  // far beyond 32 bits: no wrap
      {UINT64_MAX / 512, UINT32_MAX, UINT64_MAX / 512 + UINT32_MAX},
  };
  for (const Case& c : cases) {
    // The largest case uses UINT64_MAX / 512 sectors, the highest count whose size in bytes still
    // fits in 64 bits.
    CountedPointer<dt::Reader> reader(new ZeroReader(c.sectors * 512));
    Driver driver(reader, 512);
    CreateFSCollectionParameters params(&results, &driver, c.window);
    EXPECT_EQ(params.sizeLimit(), c.expected) << c.sectors;
    // The parameters point into the results object instead of holding copies, so the results must
    // outlive them.
    EXPECT_EQ(params.partitionTables, &results.partitionTables);
    EXPECT_EQ(params.specialRecords, &results.specialRecords);
    EXPECT_FALSE(params.hasCallback());
  }
  // The sum would overflow by one and is clamped; the next line reaches the maximum exactly,
  // without clamping.
  EXPECT_EQ(saturatingAdd(UINT64_MAX - 5, 6), UINT64_MAX);
  EXPECT_EQ(saturatingAdd(UINT64_MAX - 5, 5), UINT64_MAX);
  EXPECT_EQ(saturatingAdd(7, 5), 12u);
}

TEST(CandidateDumps, SizeRangeText) {
  FSCandidate c;
  c.minSectors = c.maxSectors = 2048;
  EXPECT_EQ(sizeRangeText(c), formatSize(2048 * 512));
  c.maxSectors = 409600;
  EXPECT_EQ(sizeRangeText(c), formatSize(2048 * 512) + " - " + formatSize(409600ull * 512));
  // Different counts that read alike are shown once.
  c.minSectors = 1000000;
  c.maxSectors = 1000001;
  // Guards the premise: if the formatter gained precision and told these two sizes apart, the
  // check below would no longer test the merging of equal texts.
  ASSERT_EQ(formatSize(c.minSectors * 512ull), formatSize(c.maxSectors * 512ull));
  EXPECT_EQ(sizeRangeText(c), formatSize(c.minSectors * 512ull));
}

TEST(CandidateDumps, FatCandidateWithoutRootEvidenceEndsAfterSizes) {
  FSCandidate c = withPart(0x0B);
  c.lba = 2048;
  c.part.tableLba = 0;
  c.part.entryIndex = 1;
  // The last two flags are printed as the (+-) after the FAT address.
  c.fats = {true, kFat32, 2080, 600, true, false};
  c.subDir = {true, 8, 3280, 100, 90, 12};
  c.minSectors = 1232;
  c.maxSectors = 4000;
  std::ostringstream out;
  // A null driver will do here: with neither a boot sector nor a root part there is no root
  // directory to read.
  printFSCandidate(out, 3, c, nullptr);
  // a = (100 - 1) x 8 + 3280 - 2048; b = (600 x 128 - 2) x 8 + 3280 - 2048.
  const std::string expected =
      "Index:3 LBA: 2048\n"
      "Part+ " + partitionTypeName(0x0B) + " Sects:1000 PTableLBA:0 PTableEntry:1\n"
      "Boot-\n"
      "BootBackup-\n"
      "FATs+ FAT32 FAT Sects:600 FATLBA:2080 (+-)\n"
      "RootDir-\n"
      "SubDir+ Cl.Sect:8 Cl2.LBA:3280 \n"
      "        Last Cl:100 max_this_cl:90 Num:12 Ss:[[2024:615616]\n"
      "NTFS_volume-\n"
      "MinSs:1232 MaxSs:4000\n";
  EXPECT_EQ(out.str(), expected);
}

TEST(CandidateDumps, BootPartsNtfsPartAndRootDirectory) {
  CountedPointer<dt::Reader> reader(new ZeroReader(4096 * 512));
  Driver driver(reader, 512);

  FSCandidate c;
  c.lba = 63;
  c.boot.present = true;
  c.boot.params = fatBoot(100);
  c.bootBackup.present = true;
  c.bootBackup.params = ntfsBoot();
  // The backup lies 90000 sectors after the start at 63. Counting both ends, sectors 63 to 90063
  // make the 90001 used as the size below.
  c.bootBackup.lba = 90063;
  c.ntfsVolume = {true, 95, 40063, 8, 2, 1406};
  c.minSectors = c.maxSectors = 90001;

  std::ostringstream bootText, backupText;
  printBootParams(bootText, c.boot.params);
  // The lambda runs at once, and the string it returns lives until the end of this full
  // expression, so the pointer from c_str() stays valid during the call.
  printIndented(backupText, [&] {
    std::ostringstream t;
    printBootParams(t, c.bootBackup.params);
    return t.str();
  }().c_str(), "  ");
  std::ostringstream indentedBoot;
  printIndented(indentedBoot, bootText.str().c_str(), "  ");
  // The boot part places the root directory 201 sectors after the start.
  std::ostringstream root;
  printDirectorySectors(root, 63 + 201, &driver);

  std::ostringstream out;
  printFSCandidate(out, 0, c, &driver);
  // Nested texts come from the same print helpers, so this checks order and indentation, not their
  // wording. In the NTFS range, 89985 equals 1406 x 8 x 8 + 1 and 89480 equals ((1406 - 8) x 8 +
  // 1) x 8.
  const std::string expected = "Index:0 LBA: 63\nPart-\nBoot+\n" + indentedBoot.str() +
                               "BootBackup+ LBA: 90063\n" + backupText.str() +
                               "FATs-\nRootDir-\nSubDir-\n"
                               "NTFS_volume+ MFTLBA:95 MFTMirrLBA:40063\n"
                               " S/C=8 S/FR=2 BitmapSize=1406\n"
                               "Ss:[[89480:89985]\n"
                               "MinSs:90001 MaxSs:90001\n" +
                               root.str();
  EXPECT_EQ(out.str(), expected);
  EXPECT_NE(indentedBoot.str().find("  "), std::string::npos);

  // A root part wins over the boot sector's placement.
  c.rootDir = {true, 700, 33};
  std::ostringstream rootAt700;
  printDirectorySectors(rootAt700, 700, &driver);
  std::ostringstream withRoot;
  printFSCandidate(withRoot, 0, c, &driver);
  const std::string rootLine = "RootDir+ Root LBA:700 \n        Last Cl:33\n";
  EXPECT_NE(withRoot.str().find(rootLine), std::string::npos);
  // Matching the end of the output proves that the directory at 700 is the last thing printed,
  // with no second listing from the boot sector's address 264 after it.
  const std::string tail = "MinSs:90001 MaxSs:90001\n" + rootAt700.str();
  EXPECT_EQ(withRoot.str().substr(withRoot.str().size() - tail.size()), tail);
}

TEST(CandidateDumps, CollectionMarksSelectionAndKeepsTwins) {
  FSCollection collection;
  FSCandidate a = withPart(0x83);
  a.lba = 10;
  a.selected = true;
  FSCandidate b = withPart(0x05);
  b.lba = 10;
  collection.insert(a);
  collection.insert(b);
  std::ostringstream first, second, out;
  printFSCandidate(first, 0, a, nullptr);
  printFSCandidate(second, 1, b, nullptr);
  printFSCollection(out, collection, nullptr);
  // Both candidates at LBA 10 appear, in insertion order and with running indexes. Each dump ends
  // in a newline, so the extra one makes a blank line between entries, and none follows the last.
  EXPECT_EQ(out.str(), "(selected) " + first.str() + "\n(not selected) " + second.str());

  std::ostringstream empty;
  printFSCollection(empty, FSCollection(), nullptr);
  EXPECT_EQ(empty.str(), "");
}

TEST(CandidateDumps, NtfsVolumeText) {
  FSCandidate c;
  c.ntfsVolume = {true, 6291488, 6291496, 8, 2, 131072};
  std::ostringstream out;
  printNtfsVolume(out, c);
  // Unlike the candidate dump, this text ends without a newline, so the caller has to add one if
  // more output follows.
  EXPECT_EQ(out.str(),
            "NTFS Volume\n$MFT LBA: 6291488\n$MFT Mirror LBA: 6291496\nSectors Per Cluster: 8\n"
            "Sectors Per File Record: 2\n$Bitmap File Size: 131072");
}
