/*
 * Parses boot sectors built in memory and boot sectors of freshly formatted volumes, and checks
 * the numbers that come out. Field structs hold the values of a valid volume, the sector builders
 * write them at their on-disk offsets, and a test alters a field or two before parsing. The
 * results are checked as BootParams, with offsets relative to the volume, and as file system
 * records placed at a given LBA. The tests on real images run mkfs.vfat or mkntfs first, then take
 * the expected values from fsstat's report on the same file, so those tools must be installed.
 */
#include "scan/boot_sector.h"

#include "foundation/byte_order.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "scan/scan_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Sector = std::array<uint8_t, 512>;

// A FAT boot sector written field by field.
struct FatFields {
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 4;
  uint16_t reserved = 4;
  uint8_t fats = 2;
  uint16_t rootEntries = 512;
  // With both totals and both FAT sizes at zero the defaults are not a valid volume. A caller has
  // to fill either the 16-bit or the 32-bit pair, as fat16Fields and fat32Fields do.
  uint16_t totalSectors16 = 0;
  uint16_t sectorsPerFat16 = 0;
  uint32_t totalSectors32 = 0;
  uint32_t sectorsPerFat32 = 0;
  uint32_t rootCluster = 0;
  bool signature = true;
};

// The array starts zeroed, so bytes without a field here read as 0. Numbers go in low byte first:
// a total of 60000 (0xEA60) becomes 0x60 at offset 19 and 0xEA at offset 20.
Sector fatSector(const FatFields& f) {
  Sector s{};
  s[0] = 0xEB;
  // Copies eight characters without the terminating zero, filling offsets 3 to 10 right up to the
  // sector size at 11.
  std::memcpy(s.data() + 3, "MSDOS5.0", 8);
  writeLittleEndian16(s.data(), 11, f.bytesPerSector);
  s[13] = f.sectorsPerCluster;
  writeLittleEndian16(s.data(), 14, f.reserved);
  s[16] = f.fats;
  writeLittleEndian16(s.data(), 17, f.rootEntries);
  writeLittleEndian16(s.data(), 19, f.totalSectors16);
  writeLittleEndian16(s.data(), 22, f.sectorsPerFat16);
  writeLittleEndian32(s.data(), 32, f.totalSectors32);
  writeLittleEndian32(s.data(), 36, f.sectorsPerFat32);
  writeLittleEndian32(s.data(), 44, f.rootCluster);
  // Low byte first, so 0x55 lands at 510 and 0xAA at 511.
  if (f.signature) writeLittleEndian16(s.data(), 510, 0xAA55);
  return s;
}

// Gives the layout many expectations below rely on: root directory at 4 + 2 * 60 = 124, data area
// 32 sectors later at 156. Changing a number here shifts those results.
FatFields fat16Fields() {
  FatFields f;
  f.totalSectors16 = 60000;
  f.sectorsPerFat16 = 60;
  return f;
}

// Leaves the 16-bit total and FAT size at zero so that the 32-bit ones count. Zero root entries
// mean that the root directory is a cluster chain starting at rootCluster. The data area starts at
// 32 + 2 * 3900 = 7832.
FatFields fat32Fields() {
  FatFields f;
  f.sectorsPerCluster = 8;
  f.reserved = 32;
  f.rootEntries = 0;
  f.totalSectors32 = 4000000;
  f.sectorsPerFat32 = 3900;
  f.rootCluster = 2;
  return f;
}

struct NtfsFields {
  uint8_t clusterByte = 8;
  // As a signed byte this is -10, which means records of 2^10 = 1024 bytes, or two sectors.
  uint8_t recordByte = 0xF6;
  uint64_t totalSectors = 65535;
  uint64_t mft = 4;
  uint64_t mftMirr = 4095;
  // Must point to at least eight characters, since ntfsSector copies exactly eight whatever the
  // string's length.
  const char* oem = "NTFS    ";
  // Zero in a valid NTFS sector, as is sectorsPerFat; both are here so that a test can make the
  // sector look like FAT.
  uint8_t fats = 0;
  uint16_t sectorsPerFat = 0;
};

// The sector size and signature are fixed here, so a test that needs them wrong patches the
// finished sector. The first three bytes stay zero, and the parser accepts that.
Sector ntfsSector(const NtfsFields& f) {
  Sector s{};
  std::memcpy(s.data() + 3, f.oem, 8);
  writeLittleEndian16(s.data(), 11, 512);
  s[13] = f.clusterByte;
  s[16] = f.fats;
  writeLittleEndian16(s.data(), 22, f.sectorsPerFat);
  writeLittleEndian64(s.data(), 40, f.totalSectors);
  writeLittleEndian64(s.data(), 48, f.mft);
  writeLittleEndian64(s.data(), 56, f.mftMirr);
  s[64] = f.recordByte;
  writeLittleEndian16(s.data(), 510, 0xAA55);
  return s;
}

TEST(FatBootSectorParse, Fat16Offsets) {
  BootParams p;
  const Sector s = fatSector(fat16Fields());
  ASSERT_TRUE(parseFatBootSector(s.data(), p));
  EXPECT_EQ(p.kind, uint32_t(BootParams::kFat));
  EXPECT_EQ(p.fat.totalSectors, 60000u);
  EXPECT_EQ(p.fat.sectorsPerFAT, 60u);
  EXPECT_EQ(p.fat.rootCluster, 0u);
  // Reserved sectors plus two FATs of 60 sectors, counted from the start of the volume and not of
  // the disk.
  EXPECT_EQ(p.fat.rootDirectoryLbaOffset, 4u + 120u);
  EXPECT_EQ(p.fat.dataLbaOffset, 4u + 120u + 32u);  // 512 entries of 32 bytes
}

TEST(FatBootSectorParse, Fat32RootAtCluster2StartsTheDataArea) {
  BootParams p;
  const Sector s = fatSector(fat32Fields());
  ASSERT_TRUE(parseFatBootSector(s.data(), p));
  EXPECT_EQ(p.fat.dataLbaOffset, 32u + 2 * 3900u);
  // Cluster numbers start at 2, so cluster 2 is the first one of the data area.
  EXPECT_EQ(p.fat.rootDirectoryLbaOffset, p.fat.dataLbaOffset);
  FatFields f = fat32Fields();
  f.rootCluster = 5;
  ASSERT_TRUE(parseFatBootSector(fatSector(f).data(), p));
  // Cluster 5 is three clusters after cluster 2, at 8 sectors each: 7832 + 24 = 7856.
  EXPECT_EQ(p.fat.rootDirectoryLbaOffset, p.fat.dataLbaOffset + 3 * 8u);
}

// Sixteen 32-byte entries fill a sector, so 17 is the smallest count that needs a second one.
// Rounding down would give 1 and put the data area on top of the last entry.
TEST(FatBootSectorParse, RoundsTheRootDirectoryUpToWholeSectors) {
  FatFields f = fat16Fields();
  f.rootEntries = 17;  // 544 bytes: two sectors
  BootParams p;
  ASSERT_TRUE(parseFatBootSector(fatSector(f).data(), p));
  EXPECT_EQ(p.fat.dataLbaOffset - p.fat.rootDirectoryLbaOffset, 2u);
}

// Sets both widths to different values. A 16-bit field that is not zero decides, and the 32-bit
// one is then ignored.
TEST(FatBootSectorParse, The16BitFieldsWinOverThe32BitOnes) {
  FatFields f = fat16Fields();
  f.totalSectors32 = 999;
  f.sectorsPerFat32 = 777;
  BootParams p;
  ASSERT_TRUE(parseFatBootSector(fatSector(f).data(), p));
  EXPECT_EQ(p.fat.totalSectors, 60000u);
  EXPECT_EQ(p.fat.sectorsPerFAT, 60u);
}

// Each case starts from fields that parse, so a refusal comes from the change named in the case.
TEST(FatBootSectorParse, Rejections) {
  struct Case {
    const char* what;
    std::function<void(FatFields&)> change;
  };
  const std::vector<Case> cases = {
      {"no signature", [](FatFields& f) { f.signature = false; }},
      {"4096 bytes per sector", [](FatFields& f) { f.bytesPerSector = 4096; }},
      {"no sectors per cluster", [](FatFields& f) { f.sectorsPerCluster = 0; }},
      {"one FAT", [](FatFields& f) { f.fats = 1; }},
      {"three FATs", [](FatFields& f) { f.fats = 3; }},
      {"no total sectors", [](FatFields& f) { f.totalSectors16 = 0; }},
      {"no sectors per FAT", [](FatFields& f) { f.sectorsPerFat16 = 0; }},
      {"data area beyond 2^32 sectors",
       [](FatFields& f) {
         // The 16-bit size must be zero for the 32-bit one to be used. Two FATs of 2^31 sectors
         // make 2^32, which in 32-bit arithmetic wraps to 0 and would leave a plausible data
         // offset of 4 + 0 + 32 = 36.
         f.sectorsPerFat16 = 0;
         f.sectorsPerFat32 = 0x80000000u;
       }},
      {"root directory beyond 2^32 sectors",
       [](FatFields& f) {
         // Without root entries the root is found through its cluster, and almost 2^32 clusters of
         // 128 sectors lie far beyond a 32-bit offset.
         f.rootEntries = 0;
         f.sectorsPerCluster = 128;
         f.rootCluster = 0xFFFFFFF0u;
       }},
      {"FAT32 root cluster 0", [](FatFields& f) { f.rootEntries = 0, f.rootCluster = 0; }},
      {"FAT32 root cluster 1", [](FatFields& f) { f.rootEntries = 0, f.rootCluster = 1; }},
  };
  for (const Case& c : cases) {
    FatFields f = fat16Fields();
    c.change(f);
    BootParams p;
    // A marker that shows whether the parser wrote the kind before it refused the sector.
    p.kind = 77;
    EXPECT_FALSE(parseFatBootSector(fatSector(f).data(), p)) << c.what;
    EXPECT_EQ(p.kind, 77u) << c.what << ": the output stays untouched";
  }
}

// Tests both sides of the 32-bit limit. The total stays at 60000, far below these offsets, and the
// parse still succeeds: the parser does not compare the two.
TEST(FatBootSectorParse, LargestOffsetsThatFitAreKept) {
  FatFields f = fat16Fields();
  f.rootEntries = 0;
  f.reserved = 0xFFFF;
  f.sectorsPerFat16 = 0;
  // The difference is even, so halving loses nothing: 2 * 0x7FFF8000 + 0xFFFF is exactly
  // 0xFFFFFFFF.
  f.sectorsPerFat32 = (0xFFFFFFFFu - 0xFFFF) / 2;  // reserved + 2 FATs = 2^32 - 1
  f.rootCluster = 2;
  BootParams p;
  ASSERT_TRUE(parseFatBootSector(fatSector(f).data(), p));
  EXPECT_EQ(p.fat.dataLbaOffset, 0xFFFFFFFFu);
  EXPECT_EQ(p.fat.rootDirectoryLbaOffset, 0xFFFFFFFFu);
  f.rootCluster = 3;  // the root one cluster of 4 further: past 2^32 - 1
  // Cut to 32 bits the root offset would be 3, so the sum has to be checked before it is stored.
  EXPECT_FALSE(parseFatBootSector(fatSector(f).data(), p));
}

// The two bytes switch meaning at different points. A cluster byte up to 0x80 is a count and a
// higher one a negated exponent, so 0xF9 (-7) gives 2^7 = 128 sectors. A record byte is already an
// exponent from 0x80 on, and in bytes rather than sectors: 0xF4 (-12) gives 4096 bytes, or 8
// sectors. Below that it counts clusters.
TEST(NtfsBootSectorParse, SizesFromTheSignedBytes) {
  struct Case {
    uint8_t clusterByte;
    uint8_t recordByte;
    bool accepted;
    unsigned sectorsPerCluster;
    unsigned sectorsPerRecord;
  };
  const std::vector<Case> cases = {
      {8, 0xF6, true, 8, 2},       // 1024-byte records
      {8, 1, true, 8, 8},          // one cluster per record
      {8, 0xFF, true, 8, 0},       // 2-byte records: below a sector
      {1, 0xF4, true, 1, 8},       // 4096-byte records
      {128, 1, true, 128, 128},    // 0x80 is a plain count of 128
      {128, 2, false, 0, 0},       // 256 sectors per record do not fit
      {0xFF, 0xF6, true, 2, 2},    // 2^1 sectors per cluster
      {0xF9, 0xF6, true, 128, 2},  // 2^7
      {0xF8, 0xF6, false, 0, 0},   // 2^8 sectors per cluster do not fit
      {0x81, 0xF6, false, 0, 0},   // 2^127: no sane shift
      {8, 0xE8, false, 0, 0},      // 2^24 bytes: 32768 sectors do not fit
      {8, 0xE1, false, 0, 0},      // 2^31 bytes
      {8, 0xE0, false, 0, 0},      // 2^32: no sane shift
      {8, 0x80, false, 0, 0},      // 2^128
      {0, 0xF6, true, 0, 2},       // zero is kept; validity is decided later
  };
  for (const Case& c : cases) {
    NtfsFields f;
    f.clusterByte = c.clusterByte;
    f.recordByte = c.recordByte;
    BootParams p;
    const bool accepted = parseNtfsBootSector(ntfsSector(f).data(), p);
    ASSERT_EQ(accepted, c.accepted) << int(c.clusterByte) << ' ' << int(c.recordByte);
    // The zeros in the refused rows are never compared.
    if (!accepted) continue;
    EXPECT_EQ(p.kind, uint32_t(BootParams::kNtfs));
    EXPECT_EQ(p.ntfs.sectorsPerCluster, c.sectorsPerCluster) << int(c.clusterByte);
    EXPECT_EQ(p.ntfs.sectorsPerFileRecord, c.sectorsPerRecord) << int(c.recordByte);
  }
}

// The OEM text alone does not make a sector NTFS: the two FAT fields must also be zero.
TEST(NtfsBootSectorParse, Rejections) {
  struct Case {
    const char* what;
    std::function<void(NtfsFields&)> change;
  };
  const std::vector<Case> cases = {
      {"other OEM text", [](NtfsFields& f) { f.oem = "NTFS0   "; }},
      {"a FAT count", [](NtfsFields& f) { f.fats = 2; }},
      {"sectors per FAT", [](NtfsFields& f) { f.sectorsPerFat = 1; }},
  };
  for (const Case& c : cases) {
    NtfsFields f;
    c.change(f);
    BootParams p;
    EXPECT_FALSE(parseNtfsBootSector(ntfsSector(f).data(), p)) << c.what;
  }
  Sector s = ntfsSector(NtfsFields());
  // NtfsFields has no sector size, so the finished sector is changed directly.
  writeLittleEndian16(s.data(), 11, 4096);
  BootParams p;
  EXPECT_FALSE(parseNtfsBootSector(s.data(), p));
  // Built anew, or the sector size of 4096 left from the step before would cause the refusal by
  // itself.
  s = ntfsSector(NtfsFields());
  // Clears one half of the signature; the 0x55 at 510 is not enough.
  s[511] = 0;
  EXPECT_FALSE(parseNtfsBootSector(s.data(), p));
}

// The NTFS sector has no FATs and the FAT sector lacks the NTFS text, so each matches one format.
// The same output is used throughout, so the second parse must replace the kind left by the first.
TEST(BootSectorParse, TriesFatThenNtfs) {
  BootParams p;
  EXPECT_TRUE(parseBootSector(fatSector(fat32Fields()).data(), p));
  EXPECT_EQ(p.kind, uint32_t(BootParams::kFat));
  EXPECT_TRUE(parseBootSector(ntfsSector(NtfsFields()).data(), p));
  EXPECT_EQ(p.kind, uint32_t(BootParams::kNtfs));
  const Sector empty{};
  EXPECT_FALSE(parseBootSector(empty.data(), p));
}

TEST(BootParamsCompare, EqualityFollowsTheKind) {
  BootParams fatA, fatB, ntfsA, ntfsB;
  ASSERT_TRUE(parseBootSector(fatSector(fat16Fields()).data(), fatA));
  ASSERT_TRUE(parseBootSector(fatSector(fat16Fields()).data(), fatB));
  ASSERT_TRUE(parseBootSector(ntfsSector(NtfsFields()).data(), ntfsA));
  ASSERT_TRUE(parseBootSector(ntfsSector(NtfsFields()).data(), ntfsB));
  EXPECT_TRUE(fatA == fatB);
  EXPECT_TRUE(ntfsA == ntfsB);
  EXPECT_FALSE(fatA == ntfsA);
  // One differing member of the record that the kind selects is enough to break equality.
  fatB.fat.rootDirectoryLbaOffset++;
  EXPECT_FALSE(fatA == fatB);
  ntfsB.ntfs.sectorsPerFileRecord++;
  EXPECT_FALSE(ntfsA == ntfsB);
  // Parameters of no known kind equal nothing, not even another default object. Two empty results
  // therefore cannot be matched with ==.
  BootParams none1, none2;
  EXPECT_FALSE(none1 == none2);
  none1.kind = none2.kind = 9;
  EXPECT_FALSE(none1 == none2);
}

// Compares the whole text, so labels, their order and the closing newline are all fixed by this
// test.
TEST(BootParamsPrint, FatAndNtfsDumps) {
  BootParams p;
  ASSERT_TRUE(parseBootSector(fatSector(fat16Fields()).data(), p));
  std::ostringstream fat;
  printBootParams(fat, p);
  EXPECT_EQ(fat.str(),
            "FAT\ntotalSectors: 60000\nsectorsPerCluster: 4\nsectorsPerFAT: 60\nreservedSectors: 4\n"
            "rootCluster: 0\nrootEntries: 512\ndataLbaOffset: 156\nrootDirectoryLbaOffset: 124\n");
  ASSERT_TRUE(parseBootSector(ntfsSector(NtfsFields()).data(), p));
  std::ostringstream ntfs;
  printBootParams(ntfs, p);
  EXPECT_EQ(ntfs.str(),
            "NTFS\ntotalSectors: 65535\nsectorsPerCluster: 8\nMFTCluster: 4\nMFTMirrCluster: 4095\n"
            "sectorsPerFileRecord: 2\n");
  std::ostringstream none;
  // Without a known kind nothing is printed, not even a heading.
  printBootParams(none, BootParams());
  EXPECT_EQ(none.str(), "");
}

// The prefix goes in front of lines that have text. Empty lines stay bare, and a final newline
// does not start another prefixed line.
TEST(BootSectorText, PrintIndented) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a\nb", "> a\n> b"},
      {"a\n\nb\n", "> a\n\n> b\n"},
      {"\n\n", "\n\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printIndented(out, c.first, "> ");
    EXPECT_EQ(out.str(), c.second) << c.first;
  }
}

// Text passes when it is letters and digits followed by nothing but padding spaces. A dot, a
// control character or a letter after a space fails it, while an empty or blank field passes.
TEST(BootSectorText, IsBootText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MSDOS5.0", false}, {"NO NAME    ", false}, {"FAT32   ", true}, {"", true},
      {"        ", true},    {"NTFS    ", true},     {"mkfs.fat", false}, {"AB\x01", false},
      {"FAT12  X", false},   {"Ab9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBootText(c.first.data(), static_cast<int>(c.first.size())), c.second) << c.first;
  }
  // A negative length is refused rather than taken as empty, which would pass.
  EXPECT_FALSE(isBootText("FAT", -1));
}

TEST(BootSectorText, ClusterSizes) {
  // Runs past 256, the first power of two that is too large for a cluster.
  for (uint32_t n = 0; n <= 300; ++n) {
    const bool expected = n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32 || n == 64 || n == 128;
    EXPECT_EQ(isValidClusterSize(n), expected) << n;
  }
  // A test for a single set bit would let this value through, so the upper limit matters too.
  EXPECT_FALSE(isValidClusterSize(0x80000000u));
}

TEST(FsParamsFromBootSector, FatAtAnLba) {
  FAT_FS_PARAMS p;
  ASSERT_TRUE(fatFsParamsFromBootSector(1000, fatSector(fat16Fields()).data(), p));
  EXPECT_EQ(p.startingLba, 1000u);
  // Each position adds to the one before: 1000 + 4 reserved, + 60 for the first FAT, + 60 for the
  // second, + 32 for the root directory, ending at 1156.
  EXPECT_EQ(p.fatLba, 1004u);
  EXPECT_EQ(p.fatMirrLba, 1064u);
  EXPECT_EQ(p.rootDirectoryLba, 1124u);
  EXPECT_EQ(p.rootDirectoryCluster, 0u);
  EXPECT_EQ(p.dataClusterLba, 1156u);
  ASSERT_TRUE(fatFsParamsFromBootSector(1000, fatSector(fat32Fields()).data(), p));
  // A FAT32 root is given by its cluster, and its LBA is 0. The record still held 1124 from the
  // FAT16 volume, so this also shows that it is overwritten.
  EXPECT_EQ(p.rootDirectoryLba, 0u);
  EXPECT_EQ(p.rootDirectoryCluster, 2u);
  EXPECT_EQ(p.rootDirectoryEntries, 0u);
}

TEST(FsParamsFromBootSector, PositionsPastTheLastSectorAreRefused) {
  FAT_FS_PARAMS p;
  p.startingLba = 5;
  // Only 128 sectors remain before 2^32. The root directory at +124 would still fit, but the data
  // area at +156 would wrap around to LBA 28.
  EXPECT_FALSE(fatFsParamsFromBootSector(0xFFFFFF80u, fatSector(fat16Fields()).data(), p));
  // A refused sector leaves the caller's record as it was.
  EXPECT_EQ(p.startingLba, 5u);
  NTFS_FS_PARAMS n;
  // NTFS positions are kept as cluster numbers within the volume, so even the last 32-bit LBA is
  // accepted as a start.
  EXPECT_TRUE(ntfsFsParamsFromBootSector(0xFFFFFFFFu, ntfsSector(NtfsFields()).data(), n));
  EXPECT_EQ(n.startingLba, 0xFFFFFFFFu);
}

TEST(FsParamsFromBootSector, InvalidParametersAnswerFalse) {
  FatFields f = fat16Fields();
  f.totalSectors16 = 100;  // the data area starts at 156
  FAT_FS_PARAMS p;
  EXPECT_FALSE(fatFsParamsFromBootSector(0, fatSector(f).data(), p));
  NtfsFields n;
  // Parses as a record size of 0 sectors, as the table of signed bytes shows, and is turned down
  // at this later step.
  n.recordByte = 0xFF;
  NTFS_FS_PARAMS q;
  EXPECT_FALSE(ntfsFsParamsFromBootSector(0, ntfsSector(n).data(), q));
  // Back to valid defaults, so that the record size no longer causes the refusal.
  n = NtfsFields();
  n.mft = n.mftMirr = 0;
  EXPECT_FALSE(ntfsFsParamsFromBootSector(0, ntfsSector(n).data(), q));
}

// Real volumes, with the values fsstat reports for them ------------------------

using disk_fixtures::fsstatNumber;
using disk_fixtures::fsstatRange;

// If the file is missing or short, the bytes not read stay zero. An image that was never written
// thus gives a sector the parser refuses.
Sector firstSector(const std::string& image) {
  Sector s{};
  std::ifstream in(image, std::ios::binary);
  in.read(reinterpret_cast<char*>(s.data()), 512);
  return s;
}

struct FatImage {
  // Becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  // Put into the command unquoted, so that one string can carry several arguments or none.
  const char* options;  // for mkfs.vfat
  const char* kibibytes;
};

class RealFatBootSector : public ::testing::TestWithParam<FatImage> {};

TEST_P(RealFatBootSector, MatchesFsstat) {
  TempDir dir;
  const std::string image = dir.file("fat.img");
  // With -C the tool creates the image itself, with its size in blocks of 1024 bytes: 1440 gives
  // 2880 sectors.
  ASSERT_EQ(commandStatus(std::string("mkfs.vfat ") + GetParam().options + " -C " + shellQuote(image) + " " +
                          GetParam().kibibytes + " >/dev/null"),
            0);
  const std::string report = commandOutput("fsstat " + shellQuote(image));
  uint64_t first, last, fatFirst, fatLast, rootFirst, rootLast, clustersFirst, clustersLast;
  ASSERT_TRUE(fsstatRange(report, "Total Range", first, last)) << report;
  // The label is a pattern. Escaped stars match the bullets in the report, and the plus sign below
  // accepts any depth of them.
  ASSERT_TRUE(fsstatRange(report, "\\* FAT 0", fatFirst, fatLast)) << report;
  ASSERT_TRUE(fsstatRange(report, "\\*+ Root Directory", rootFirst, rootLast)) << report;
  ASSERT_TRUE(fsstatRange(report, "\\*+ Cluster Area", clustersFirst, clustersLast)) << report;
  const uint64_t sectorsPerCluster = fsstatNumber(report, "Cluster Size") / fsstatNumber(report, "Sector Size");
  const bool fat32 = report.find("File System Type: FAT32") != std::string::npos;

  BootParams p;
  const Sector boot = firstSector(image);
  ASSERT_TRUE(parseBootSector(boot.data(), p));
  ASSERT_EQ(p.kind, uint32_t(BootParams::kFat));
  // The report's ranges include their last sector, so a count is last - first + 1, and here first
  // is 0.
  EXPECT_EQ(p.fat.totalSectors, last + 1);
  EXPECT_EQ(p.fat.sectorsPerCluster, sectorsPerCluster);
  EXPECT_EQ(p.fat.reservedSectors, fatFirst);
  EXPECT_EQ(p.fat.sectorsPerFAT, fatLast - fatFirst + 1);
  EXPECT_EQ(p.fat.dataLbaOffset, clustersFirst);
  EXPECT_EQ(p.fat.rootDirectoryLbaOffset, rootFirst);
  // A 512-byte sector holds 16 entries, so a root directory of 32 sectors gives 512. FAT32 has no
  // fixed root area and states 0.
  EXPECT_EQ(p.fat.rootEntries, fat32 ? 0 : (rootLast - rootFirst + 1) * 16);
  // Turns the root's sector back into a cluster number: a root at the very start of the cluster
  // area is cluster 2.
  EXPECT_EQ(p.fat.rootCluster, fat32 ? (rootFirst - clustersFirst) / sectorsPerCluster + 2 : 0);

  // The same volume found 2048 sectors into a disk.
  const uint32_t lba = 2048;
  FAT_FS_PARAMS v;
  ASSERT_TRUE(fatFsParamsFromBootSector(lba, boot.data(), v));
  EXPECT_EQ(v.startingLba, lba);
  EXPECT_EQ(v.totalSectors, last + 1);
  EXPECT_EQ(v.sectorsPerCluster, sectorsPerCluster);
  EXPECT_EQ(v.fatLba, lba + fatFirst);
  uint64_t mirrorFirst, mirrorLast;
  ASSERT_TRUE(fsstatRange(report, "\\* FAT 1", mirrorFirst, mirrorLast));
  EXPECT_EQ(v.fatMirrLba, lba + mirrorFirst);
  EXPECT_EQ(v.sectorsPerFat, fatLast - fatFirst + 1);
  EXPECT_EQ(v.rootDirectoryLba, fat32 ? 0 : lba + rootFirst);
  EXPECT_EQ(v.rootDirectoryCluster, p.fat.rootCluster);
  EXPECT_EQ(v.dataClusterLba, lba + clustersFirst);
  uint64_t firstCluster, lastCluster;
  ASSERT_TRUE(fsstatRange(report, "Total Cluster Range", firstCluster, lastCluster));
  // Checks a derived value: the clusters that fit between the data area and the end of the volume
  // must agree with fsstat's range.
  EXPECT_EQ(v.clusterCount(), lastCluster - firstCluster + 1);

  NTFS_FS_PARAMS n;
  EXPECT_FALSE(ntfsFsParamsFromBootSector(0, boot.data(), n));
}

INSTANTIATE_TEST_SUITE_P(Images, RealFatBootSector,
                         ::testing::Values(FatImage{"Floppy", "", "1440"},
                                           FatImage{"Fat16", "-F 16 -s 4 -r 512", "65536"},
                                           FatImage{"Fat32", "-F 32 -s 8 -R 40", "307200"}),
                         [](const ::testing::TestParamInfo<FatImage>& image) { return std::string(image.param.name); });

// The parameter is the cluster size in bytes, passed to mkntfs as text.
class RealNtfsBootSector : public ::testing::TestWithParam<const char*> {};

TEST_P(RealNtfsBootSector, MatchesFsstat) {
  TempDir dir;
  const std::string image = dir.file("ntfs.img");
  // mkntfs formats a file that already exists, so truncate makes one first; -F lets it work on
  // something that is not a block device.
  ASSERT_EQ(commandStatus("truncate -s 64M " + shellQuote(image) + " && mkntfs -F -Q -s 512 -c " +
                          std::string(GetParam()) + " " + shellQuote(image) + " >/dev/null 2>&1"),
            0);
  const std::string report = commandOutput("fsstat " + shellQuote(image));
  uint64_t first, last;
  ASSERT_TRUE(fsstatRange(report, "Total Sector Range", first, last)) << report;
  const uint64_t sectorsPerCluster = fsstatNumber(report, "Cluster Size") / fsstatNumber(report, "Sector Size");
  const uint64_t mft = fsstatNumber(report, "First Cluster of MFT");
  const uint64_t mftMirr = fsstatNumber(report, "First Cluster of MFT Mirror");
  const uint64_t recordSectors = fsstatNumber(report, "Size of MFT Entries") / 512;

  BootParams p;
  const Sector boot = firstSector(image);
  ASSERT_TRUE(parseBootSector(boot.data(), p));
  ASSERT_EQ(p.kind, uint32_t(BootParams::kNtfs));
  EXPECT_EQ(p.ntfs.totalSectors, last + 1);
  EXPECT_EQ(p.ntfs.sectorsPerCluster, sectorsPerCluster);
  EXPECT_EQ(p.ntfs.MFTCluster, mft);
  EXPECT_EQ(p.ntfs.MFTMirrCluster, mftMirr);
  EXPECT_EQ(p.ntfs.sectorsPerFileRecord, recordSectors);

  NTFS_FS_PARAMS v;
  // Moving the volume to LBA 63 changes the start alone. The MFT positions stay as fsstat gives
  // them, since they count clusters from the start of the volume.
  ASSERT_TRUE(ntfsFsParamsFromBootSector(63, boot.data(), v));
  NTFS_FS_PARAMS expected;
  expected.startingLba = 63;
  expected.totalSectors = last + 1;
  expected.sectorsPerCluster = sectorsPerCluster;
  expected.mftLcn = mft;
  expected.mftMirrLcn = mftMirr;
  expected.sectorsPerFileRecord = recordSectors;
  EXPECT_TRUE(v == expected);

  FAT_FS_PARAMS f;
  // The same sector must not pass as FAT as well.
  EXPECT_FALSE(fatFsParamsFromBootSector(0, boot.data(), f));
}

// Record sizes stored both ways: as clusters (512, 1024) and as a power of two.
INSTANTIATE_TEST_SUITE_P(ClusterBytes, RealNtfsBootSector, ::testing::Values("512", "1024", "4096", "65536"));

// Clusters beyond 64 KiB store their size as a negative power of two; 256 sectors do
// not fit the scan records, and fsstat does not take the volume either.
TEST(RealNtfsBootSectorLargeClusters, RefusedCleanly) {
  TempDir dir;
  const std::string image = dir.file("ntfs.img");
  ASSERT_EQ(commandStatus("truncate -s 300M " + shellQuote(image) + " && mkntfs -F -Q -s 512 -c 131072 " +
                          shellQuote(image) + " >/dev/null 2>&1"),
            0);
  const Sector boot = firstSector(image);
  // Makes sure the image really uses the exponent form: 0xF8 is -8, and 2^8 sectors of 512 bytes
  // are 131072 bytes. Otherwise the refusals below would prove nothing about it.
  ASSERT_EQ(boot[13], 0xF8);
  EXPECT_NE(commandStatus("fsstat " + shellQuote(image) + " >/dev/null 2>&1"), 0);
  BootParams p;
  EXPECT_FALSE(parseBootSector(boot.data(), p));
  NTFS_FS_PARAMS v;
  EXPECT_FALSE(ntfsFsParamsFromBootSector(0, boot.data(), v));
}

}  // namespace
