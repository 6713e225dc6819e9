/*
 * Checks the reading of FAT structures from the bottom up: single FAT entries, the first sector of
 * a FAT, 32-byte directory entries with short and long names, and whole directory sectors. The
 * first tests build their bytes by hand, with shortEntry() and longPart() making entries that
 * put() places in a sector for analyze(). The last tests make real volumes with mkfs.vfat and
 * mtools and compare the results with fsstat, fls and istat, so these tools and python3 must be
 * installed. The code page for short names is shared state, which the fixtures save, set and
 * restore.
 */
#include "scan/fat_structures.h"

#include "foundation/byte_order.h"
#include "foundation/charsets.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Sector = std::array<uint8_t, 512>;
using RawEntry = std::array<uint8_t, 32>;

// FAT entries ---------------------------------------------------------------

TEST(FatEntries, ReadsEachWidth) {
  // FAT12 packs two entries into three bytes, low half-byte first. Entry 2 starts at byte 3 and
  // takes 0x03 plus the low half of 0x40, which gives 0x003; entry 3 takes the high half, 4, and
  // the following 0x00, which gives 0x004.
  const uint8_t fat12[] = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0x00, 0x00};
  EXPECT_EQ(getFatEntry(kFatEntry12, 0, fat12, 0), 0xFF8u);
  EXPECT_EQ(getFatEntry(kFatEntry12, 1, fat12, 0), 0xFFFu);
  EXPECT_EQ(getFatEntry(kFatEntry12, 2, fat12, 0), 0x003u);
  EXPECT_EQ(getFatEntry(kFatEntry12, 3, fat12, 0), 0x004u);
  // In half-bytes the table begins 8, F, F, F, F, F. Skipping the first one leaves F, F, F for
  // entry 0.
  EXPECT_EQ(getFatEntry(kFatEntry12, 0, fat12, 1), 0xFFFu);  // one half-byte on

  const uint8_t wide[] = {0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(getFatEntry(kFatEntry16, 0, wide, 0), 0x1234u);
  EXPECT_EQ(getFatEntry(kFatEntry16, 3, wide, 0), 0xFFFFu);
  EXPECT_EQ(getFatEntry(kFatEntry32, 1, wide, 0), 0x0FFFFFFFu);  // the top four bits are not part of it
  // A missing or unknown entry width reads as 0 instead of failing, so a caller cannot tell it
  // from a free cluster by the value alone.
  EXPECT_EQ(getFatEntry(kFatEntryNone, 0, wide, 0), 0u);
  EXPECT_EQ(getFatEntry(7, 0, wide, 0), 0u);
}

TEST(FatEntries, Classification) {
  struct Case {
    int type;
    uint32_t value;
    FatClusterKind kind;
    const char* text;
  };
  // The special values sit at the top of each width. For FAT16, 0xFFF0 to 0xFFF6 are reserved,
  // 0xFFF7 is bad and 0xFFF8 upwards ends a chain, so 0xFFEF = 65519 is the last value that names
  // a next cluster. Without a known width a nonzero value is no cluster, not even 2 or 0xFFFF.
  const std::vector<Case> cases = {
      {kFatEntry16, 0, FREE_CLUSTER, "FREE"},          {kFatEntry16, 1, NOT_CLUSTER, "1"},
      {kFatEntry16, 2, NEXT_CLUSTER, "2"},             {kFatEntry16, 3, NEXT_CLUSTER, "3"},
      {kFatEntry12, 1, NOT_CLUSTER, "1"},              {kFatEntry12, 2, NEXT_CLUSTER, "2"},
      {kFatEntry32, 1, NOT_CLUSTER, "1"},              {kFatEntry32, 2, NEXT_CLUSTER, "2"},
      {kFatEntry16, 0xFFEF, NEXT_CLUSTER, "65519"},    {kFatEntry16, 0xFFF0, RESERVED_CLUSTER, "RSRV"},
      {kFatEntry16, 0xFFF6, RESERVED_CLUSTER, "RSRV"}, {kFatEntry16, 0xFFF7, BAD_CLUSTER, "BAD"},
      {kFatEntry16, 0xFFF8, EOF_CLUSTER, "EOF"},       {kFatEntry16, 0xFFFF, EOF_CLUSTER, "EOF"},
      {kFatEntry12, 0xFF8, EOF_CLUSTER, "EOF"},        {kFatEntry12, 0xFF7, BAD_CLUSTER, "BAD"},
      {kFatEntry12, 0xFEF, NEXT_CLUSTER, "4079"},      {kFatEntry32, 0x0FFFFFF0, RESERVED_CLUSTER, "RSRV"},
      {kFatEntry32, 0x0FFFFFF7, BAD_CLUSTER, "BAD"},   {kFatEntry32, 0x0FFFFFFF, EOF_CLUSTER, "EOF"},
      {kFatEntry32, 0x0FFFFFEF, NEXT_CLUSTER, "268435439"},
      {kFatEntryNone, 0, FREE_CLUSTER, "FREE"},        {kFatEntryNone, 5, NOT_CLUSTER, "5"},
      {kFatEntryNone, 2, NOT_CLUSTER, "2"},
      {9, 0xFFFF, NOT_CLUSTER, "65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyFatEntry(c.type, c.value), c.kind) << c.type << ' ' << c.value;
    EXPECT_STREQ(fatEntryText(c.type, c.value), c.text) << c.type << ' ' << c.value;
  }
  // The number text lives in one buffer that the next call overwrites.
  const char* first = fatEntryText(kFatEntry16, 100);
  fatEntryText(kFatEntry16, 200);
  EXPECT_STREQ(first, "200");
  EXPECT_STREQ(fatEntryText(kFatEntry32, 0x0FFFFFEF), "268435439");
}

TEST(FatKinds, ByFatSizeAndDefaultClusterSizes) {
  // The upper limits are the sizes of full tables: 4096 entries of 1.5 bytes fill 12 sectors,
  // 65536 of 2 bytes fill 256, and 2^28 of 4 bytes fill 0x200000. Sizes in the gaps between the
  // ranges, such as 13 or 257, belong to no kind.
  const std::vector<std::pair<uint32_t, FatKind>> bySize = {
      {0, kFatNone},    {1, kFat12},   {12, kFat12},     {13, kFatNone},      {15, kFatNone},       {16, kFat16},
      {256, kFat16},    {257, kFatNone}, {511, kFatNone}, {512, kFat32},      {0x200000, kFat32},   {0x200001, kFatNone},
  };
  for (const auto& c : bySize) EXPECT_EQ(fatKindBySectorsPerFat(c.first), c.second) << c.first;

  // An expected 0 means that the type has no default for this total, as with 8400 or 4194305
  // sectors on FAT16. A limit belongs to the smaller cluster size: 32680 sectors still give 2, and
  // 32681 give 4.
  struct Case {
    uint32_t total;
    int type;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {1, kFatEntry12, 1},         {0xFFFFFFFF, kFatEntry12, 1}, {8400, kFatEntry16, 0},      {8401, kFatEntry16, 2},
      {32680, kFatEntry16, 2},     {32681, kFatEntry16, 4},      {4194304, kFatEntry16, 64},  {4194305, kFatEntry16, 0},
      {66600, kFatEntry32, 0},     {66601, kFatEntry32, 1},      {532481, kFatEntry32, 8},    {16777217, kFatEntry32, 16},
      {67108864, kFatEntry32, 32}, {0xFFFFFFFF, kFatEntry32, 64}, {1000, kFatEntryNone, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultSectorsPerCluster(c.total, c.type), c.expected) << c.total;

  // Here a limit belongs to the larger cluster size, unlike in the FAT table above: 255999 gives 1
  // and 256000 already gives 2.
  const std::vector<std::pair<uint32_t, unsigned>> ntfs = {
      {0, 1}, {255999, 1}, {256000, 2}, {499999, 2}, {500000, 4}, {999999, 4}, {1000000, 8}, {0xFFFFFFFF, 8}};
  for (const auto& c : ntfs) EXPECT_EQ(defaultNtfsSectorsPerCluster(c.first), c.second) << c.first;
}

// The first sector of a FAT ----------------------------------------------------

Sector fat16Start() {
  // Fills the two reserved entries, 0xFFF8 with the media byte and 0xFFFF. The rest stays zero,
  // which reads as free clusters, so a test adds its links from entry 2 on.
  Sector s{};
  const uint8_t head[] = {0xF8, 0xFF, 0xFF, 0xFF};
  std::memcpy(s.data(), head, sizeof head);
  return s;
}

TEST(FatStart, RepeatedLinksAndNonClusterValuesReject) {
  Sector s = fat16Start();
  // The offset is in bytes, hence 2 * 5 for entry 5. A single link to cluster 0x30 is fine, but a
  // cluster can follow only one other, so a second link to it marks the sector as no FAT.
  writeLittleEndian16(s.data(), 2 * 5, 0x0030);
  EXPECT_TRUE(isFatSector(kFatEntry16, s.data()));
  writeLittleEndian16(s.data(), 2 * 9, 0x0030);  // two clusters lead to cluster 0x30
  EXPECT_FALSE(isFatSector(kFatEntry16, s.data()));

  s = fat16Start();
  writeLittleEndian16(s.data(), 2 * 5, 0xFFFF);
  writeLittleEndian16(s.data(), 2 * 9, 0xFFFF);  // ends of chains may repeat
  // Bad marks may repeat like ends of chains; the rule against repeats concerns links to a next
  // cluster.
  writeLittleEndian16(s.data(), 2 * 10, 0xFFF7);
  writeLittleEndian16(s.data(), 2 * 11, 0xFFF7);
  EXPECT_TRUE(isFatSector(kFatEntry16, s.data()));
  writeLittleEndian16(s.data(), 2 * 12, 0x0002);  // a chain may continue in cluster 2
  EXPECT_TRUE(isFatSector(kFatEntry16, s.data()));
  // A sector holds 512 / 2 = 256 entries, so index 255 is the last. The value 1 is neither free
  // nor a cluster number, and one such entry is enough to reject.
  writeLittleEndian16(s.data(), 2 * 255, 0x0001);  // the last entry examined
  EXPECT_FALSE(isFatSector(kFatEntry16, s.data()));
  EXPECT_FALSE(isFatSector(kFatEntryNone, s.data()));
}

TEST(FatStart, DetectsEachKind) {
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    bool found;
    FatKind kind;
  };
  // The head named "both" passes as either kind. Read as FAT16 it is 0xFFF8, 0xFFFF, 0xFFFF,
  // 0x0FFF; read as FAT32 it is 0xFFFFFFF8 and 0x0FFFFFFF, where the top four bits do not count.
  // The "FAT12 with a value 1" head fails because its entry 2 reads 0x001.
  const std::vector<Case> cases = {
      {"FAT16", {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xFF, 0xFF}, true, kFat16},
      {"FAT16, entry 1 with its two top bits clear", {0xF0, 0xFF, 0xFF, 0x3F}, true, kFat16},
      {"FAT32", {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true, kFat32},
      {"FAT32, high bits of entry 1 ignored", {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x03}, true, kFat32},
      {"both", {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, kFat16Or32},
      {"FAT12", {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F}, true, kFat12},
      {"FAT12 with a value 1", {0xF8, 0xFF, 0xFF, 0x01, 0x00, 0x00}, false, kFatNone},
      {"other media byte", {0xF9, 0xFF, 0xFF, 0xFF}, false, kFatNone},
      {"empty sector", {}, false, kFatNone},
  };
  for (const Case& c : cases) {
    // The head lies over a sector of zeros, so the entries behind it read as free and do not
    // influence the result.
    Sector s{};
    std::copy(c.head.begin(), c.head.end(), s.begin());
    FatKind kind = kFatNone;
    EXPECT_EQ(detectFatStart(s.data(), kind), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(kind, c.kind) << c.what;
    }
  }
}

TEST(FatStart, FatKindToEntryType) {
  // The undecided kind has no single entry width, so it maps to none. Its entries can be read only
  // after the kind has been settled.
  EXPECT_EQ(fatEntryType(kFat12), kFatEntry12);
  EXPECT_EQ(fatEntryType(kFat16), kFatEntry16);
  EXPECT_EQ(fatEntryType(kFat32), kFatEntry32);
  EXPECT_EQ(fatEntryType(kFat16Or32), kFatEntryNone);
  EXPECT_EQ(fatEntryType(kFatNone), kFatEntryNone);
}

// Directory entries ------------------------------------------------------------

constexpr uint16_t packTime(int h, int m, int s2) { return uint16_t((h << 11) | (m << 5) | s2); }
// Like packTime, this shifts without range checks, so a test can make month 13 or hour 24. These
// values still fit their bit fields and do not spill into the neighbours. Years count from 1980 in
// seven bits, which makes 2107 the last one, and packTime takes seconds in steps of two.
constexpr uint16_t packDate(int y, int mo, int d) { return uint16_t(((y - 1980) << 9) | (mo << 5) | d); }

// The defaults make a valid live file, so a test that changes one field knows what caused a
// different verdict. The name is in its stored form, without a point.
struct ShortFields {
  std::string name = "README  TXT";  // 11 bytes
  uint8_t attributes = FatDirEntry::kArchive;
  uint16_t time = packTime(12, 30, 10);
  uint16_t date = packDate(2020, 6, 15);
  uint32_t cluster = 3;
  uint32_t size = 100;
  uint16_t creationDate = packDate(2020, 6, 15);
};

// The 8 name bytes padded with spaces, then the 3 extension bytes likewise.
std::string name83(const std::string& name, const std::string& extension = "") {
  // Padding before cutting gives exactly 8 and 3 bytes for short and long input alike.
  return (name + std::string(8, ' ')).substr(0, 8) + (extension + std::string(3, ' ')).substr(0, 3);
}

RawEntry shortEntry(const ShortFields& f) {
  if (f.name.size() != 11) ADD_FAILURE() << "name of " << f.name.size() << " bytes";
  RawEntry e{};
  std::memcpy(e.data(), f.name.data(), 11);
  e[11] = f.attributes;
  writeLittleEndian16(e.data(), 16, f.creationDate);
  // The start cluster is stored in two halves. 0x0ABC1234 puts 0x0ABC at offset 20 and 0x1234 at
  // offset 26.
  writeLittleEndian16(e.data(), 20, uint16_t(f.cluster >> 16));
  writeLittleEndian16(e.data(), 22, f.time);
  writeLittleEndian16(e.data(), 24, f.date);
  writeLittleEndian16(e.data(), 26, uint16_t(f.cluster));
  writeLittleEndian32(e.data(), 28, f.size);
  return e;
}

RawEntry shortEntry(const std::string& name, uint32_t cluster = 3) {
  ShortFields f;
  f.name = name;
  f.cluster = cluster;
  return shortEntry(f);
}

// A long-name part holding the 13 units (0 stops the name, 0xFFFF pads after it).
RawEntry longPart(uint8_t sequence, uint8_t checksum, const std::vector<uint16_t>& units) {
  // The 13 units lie in three groups of 5, 6 and 2, at offsets 1, 14 and 28, around the attribute,
  // checksum and cluster fields. Bytes 12, 26 and 27 stay zero, as a valid part requires. In the
  // sequence byte 0x40 marks the last part of a name, so 0x41 is a name of one part.
  RawEntry e{};
  e[0] = sequence;
  e[11] = FatDirEntry::kLongNamePart;
  e[13] = checksum;
  static const uint32_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (uint32_t i = 0; i < 13; ++i) {
    // "name.txt" fills units 0 to 7, unit 8 becomes the terminator and units 9 to 12 become
    // 0xFFFF. With 13 units given there is no room for a terminator and none is written.
    const uint16_t unit = i < units.size() ? units[i] : (i == units.size() ? 0 : 0xFFFF);
    writeLittleEndian16(e.data(), offsets[i], unit);
  }
  return e;
}

// Widens one char to one unit, which is right for 7-bit text. A byte above 0x7F could be
// sign-extended.
std::vector<uint16_t> ascii(const std::string& text) { return std::vector<uint16_t>(text.begin(), text.end()); }

// The code page decides which name bytes are valid and how they are shown. It outlives a test, so
// it is saved and put back to keep the tests independent of their order.
class ShortNames : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = shortNameCodePage();
    setShortNameCodePage("CP437");
  }
  void TearDown() override { setShortNameCodePage(saved_); }
  std::string saved_;
};

class ShortNames932 : public ShortNames {
 protected:
  void SetUp() override {
    // Has to come first, because the base saves the current page before it is changed. The
    // inherited TearDown then restores that page.
    ShortNames::SetUp();
    setShortNameCodePage("CP932");
  }
};

// A maxSize of 0 sets no limit on the file size.
bool valid(const RawEntry& e, uint32_t maxSize = 0) { return isValidFatDirEntry(FatDirEntry(e.data()), maxSize); }

TEST_F(ShortNames, EntryValidity) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this pointer. Each one alters a fresh default entry.
    void (*change)(ShortFields&);
    bool valid;
  };
  // Time and date are judged field by field. 30 in the two-second field means 60 seconds and
  // passes, while 31 does not; 31 February 2107 passes because the day is not compared with the
  // month. A directory may carry a size: 1024 passes, but 100 does not.
  const std::vector<Case> cases = {
      {"plain file", [](ShortFields&) {}, true},
      {"attribute 0x40", [](ShortFields& f) { f.attributes = 0x60; }, false},
      {"attribute 0x80", [](ShortFields& f) { f.attributes = 0x80; }, false},
      {"directory of 100 bytes", [](ShortFields& f) { f.attributes = 0x10; }, false},
      {"directory of 0 bytes", [](ShortFields& f) { f.attributes = 0x10, f.size = 0; }, true},
      {"directory of 1024 bytes", [](ShortFields& f) { f.attributes = 0x10, f.size = 1024; }, true},
      {"write time 24:00", [](ShortFields& f) { f.time = packTime(24, 0, 0); }, false},
      {"write time 23:59:60", [](ShortFields& f) { f.time = packTime(23, 59, 30); }, true},
      {"minute 60", [](ShortFields& f) { f.time = packTime(1, 60, 0); }, false},
      {"seconds/2 of 31", [](ShortFields& f) { f.time = packTime(1, 0, 31); }, false},
      {"month 13", [](ShortFields& f) { f.date = packDate(2000, 13, 1); }, false},
      {"month 0", [](ShortFields& f) { f.date = packDate(2000, 0, 1); }, false},
      {"day 0", [](ShortFields& f) { f.date = packDate(2000, 1, 0); }, false},
      {"day 31 of year 2107", [](ShortFields& f) { f.date = packDate(2107, 2, 31); }, true},
      {"creation date 0", [](ShortFields& f) { f.creationDate = 0; }, true},
      {"first byte a space", [](ShortFields& f) { f.name = " EADME  TXT"; }, false},
      {"letter after a space", [](ShortFields& f) { f.name = "READ ME TXT"; }, false},
      {"letter after a space in the extension", [](ShortFields& f) { f.name = "README  T X"; }, false},
      {"asterisk", [](ShortFields& f) { f.name = "READ*E  TXT"; }, false},
      {"point", [](ShortFields& f) { f.name = "READ.E  TXT"; }, false},
      {"control byte", [](ShortFields& f) { f.name = "READ\x01" "E  TXT"; }, false},
      {"byte 0xFD", [](ShortFields& f) { f.name = "READ\xFD" "E  TXT"; }, false},
      {"lower case, 0x7F and 0x80-0xFC", [](ShortFields& f) { f.name = "ab\x7F\x80\xFC!# ~$%"; }, true},
      {"no extension", [](ShortFields& f) { f.name = "MAKEFILE   "; }, true},
      {"live entry led by 0x05, which stands for 0xE5", [](ShortFields& f) { f.name = "\x05" "ABC    TXT"; }, true},
      {"0x05 after the first byte", [](ShortFields& f) { f.name = "A\x05" "BC    TXT"; }, false},
      {"0x05 in the extension", [](ShortFields& f) { f.name = "ABC     \x05" "XT"; }, false},
      {"slash", [](ShortFields& f) { f.name = "AB/C    TXT"; }, false},
      {"backslash", [](ShortFields& f) { f.name = "AB\\C    TXT"; }, false},
      {"deleted entry", [](ShortFields& f) { f.name = "\xE5" "EADME  TXT"; }, true},
      {"deleted entry of one character", [](ShortFields& f) { f.name = "\xE5" "          "; }, true},
      {"volume label", [](ShortFields& f) { f.attributes = 0x08, f.name = "NO NAME    "; }, true},
      {"volume label with zeros", [](ShortFields& f) { f.attributes = 0x08, f.name = std::string("DATA\0\0\0\0\0\0\0", 11); }, true},
      {"volume label led by 0", [](ShortFields& f) { f.attributes = 0x08, f.name = std::string("\0ATA       ", 11); }, false},
      {"deleted volume label", [](ShortFields& f) { f.attributes = 0x08, f.name = "\xE5" "ATA *     "; }, false},
      {"deleted volume label of name bytes", [](ShortFields& f) { f.attributes = 0x08, f.name = "\xE5" "ATA A     "; }, true},
  };
  for (const Case& c : cases) {
    // The first name byte has its own rules. 0xE5 there marks a deleted entry, so a live name that
    // begins with 0xE5 stores 0x05 instead; the same 0x05 further on is a control byte and fails.
    // A deleted entry has lost its first character, so its other bytes decide. Volume labels may
    // be padded with zeros, yet must not begin with one.
    ShortFields f;
    c.change(f);
    EXPECT_EQ(valid(shortEntry(f)), c.valid) << c.what;
  }
}

TEST_F(ShortNames, SizeLimitAndUsedEntries) {
  ShortFields f;
  // The limit is inclusive: a file of 5000 bytes passes with 5000 and fails with 4999.
  f.size = 5000;
  const RawEntry e = shortEntry(f);
  EXPECT_TRUE(valid(e, 0));
  EXPECT_TRUE(valid(e, 5000));
  EXPECT_FALSE(valid(e, 4999));
  EXPECT_TRUE(fatDirIsUsedValid(FatDirEntry(e.data())));
  // Changes the fields only. The array e was built earlier and still holds the live entry, which
  // the last check relies on.
  f.name = "\xE5" "EADME  TXT";
  EXPECT_TRUE(fatDirIsUsedValid(FatDirEntry(shortEntry(f).data())));  // deleted entries can pass
  const RawEntry end{};
  // An entry of zeros is the end marker. It counts as free, like a deleted entry, but not as used.
  EXPECT_FALSE(fatDirIsUsedValid(FatDirEntry(end.data())));
  EXPECT_TRUE(fatDirIsFree(FatDirEntry(end.data())));
  EXPECT_TRUE(fatDirIsFree(FatDirEntry(shortEntry(f).data())));
  EXPECT_FALSE(fatDirIsFree(FatDirEntry(e.data())));
}

TEST_F(ShortNames, LongNamePartValidity) {
  RawEntry part = longPart(0x41, 0x12, ascii("name.txt"));
  EXPECT_TRUE(valid(part));
  // Byte 12 and the cluster field at 26 must be zero in a long-name part. The part is rebuilt
  // between the two checks so that each fault is tested alone.
  part[12] = 1;
  EXPECT_FALSE(valid(part));
  part = longPart(0x41, 0x12, ascii("name.txt"));
  part[26] = 1;
  EXPECT_FALSE(valid(part));
}

TEST_F(ShortNames, StartCluster) {
  // The value needs both halves of the cluster field, so reading just the low one would give
  // 0x1234.
  EXPECT_EQ(fatDirStartCluster(FatDirEntry(shortEntry("A          ", 0x0ABC1234).data())), 0x0ABC1234u);
  EXPECT_EQ(fatDirStartCluster(FatDirEntry()), 0u);
}

// The text python's codec gives for the bytes in that code page.
std::string decoded(const std::string& bytes, const char* codec) {
  std::string list;
  // The bytes travel as decimal numbers, so none of them meets shell quoting or a terminal
  // encoding. Going through unsigned char keeps 0xE5 as 229, since Python's bytes() refuses
  // negative numbers. The trailing comma is valid in a Python list.
  for (unsigned char c : bytes) list += std::to_string(c) + ",";
  return commandOutput(std::string("python3 -c 'import sys; sys.stdout.write(bytes([") + list + "]).decode(\"" +
                       codec + "\"))'");
}

TEST_F(ShortNames, ShortNameText) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The padding is dropped, and the point appears when there is an extension. The mark of a
  // deleted entry gives way to the character the caller passes, while a leading 0x05 is shown as
  // the character for 0xE5.
  const std::vector<Case> cases = {
      {"README  TXT", "README.TXT"},
      {"MAKEFILE   ", "MAKEFILE"},
      {"A          ", "A"},
      {"FOO     A  ", "FOO.A"},
      {"\xE5" "EADME  TXT", "#EADME.TXT"},
      {"\x05" "ABC    TXT", decoded("\xE5", "cp437") + "ABC.TXT"},
      {"\x82" "ber    DOC", decoded("\x82", "cp437") + "ber.DOC"},
  };
  for (const Case& c : cases) {
    // The old content shows that the function replaces the text. fatDirLongNamePart, in contrast,
    // appends.
    std::string out = "old";
    fatDirShortName(FatDirEntry(shortEntry(c.name).data()), out, '#');
    EXPECT_EQ(out, c.expected) << c.name;
  }
  std::string out;
  fatDirShortName(FatDirEntry(shortEntry("\xE5" "EADME  TXT").data()), out, '_');
  EXPECT_EQ(out, "_EADME.TXT");
}

TEST_F(ShortNames932, DoubleByteNames) {
  struct Case {
    const char* what;
    std::string name;
    bool valid;
  };
  // The first deleted case shows why the lost byte matters. Read from byte 1, the name would be
  // the pair 0x9F 0x82 and a lone 0xA0, which is invalid. With 0x9F taken as the trail of the lost
  // lead byte, the pair 0x82 0xA0 remains and is valid. 0x7F cannot be a trail byte, so that way
  // out is closed in the "no trail byte" case.
  const std::vector<Case> cases = {
      {"ASCII name", "README  TXT", true},
      {"kanji name", name83("\x88\x9F\x89\x40", "TXT"), true},
      {"deleted: lost lead, its trail 0x9F, one more character", name83("\xE5\x9F\x82\xA0"), true},
      {"deleted: name from byte 1", "\xE5" "EADME  TXT", true},
      {"deleted: byte 1 no trail byte", name83("\xE5\x7F\x9F\x82\xA0"), false},
      {"live lead 0xE5 stored as 0x05", name83("\x05\xA0", "TXT"), true},
      {"live 0x05 and a kanji after it", name83("\x05\x40\x88\x9F", "TXT"), true},
      {"live 0x05 without a trail byte", name83("\x05", "TXT"), false},
      {"live 0x05 before 0x7F", name83("\x05\x7F", "TXT"), false},
      {"lead byte last in the name part", name83("ABCDEFG\x88", "TXT"), false},
      {"unassigned pair 0x82 0x40", name83("\x82\x40", "TXT"), false},
      {"unassigned pair 0x81 0xAD", name83("\x81\xAD", "TXT"), false},
      {"unassigned pair 0xFC 0x4C", name83("\xFC\x4C", "TXT"), false},
      {"assigned pair 0xFC 0x4B", name83("\xFC\x4B", "TXT"), true},
      {"pair 0x88 0x9E", name83("\x88\x9E", "TXT"), false},
      {"single 0xA0", name83("\xA0", "TXT"), false},
      {"single 0x85", name83("\x85", "TXT"), false},
      {"half-width katakana", name83("\xB1\xB2", "TXT"), true},
      {"double-byte extension", name83("README", "\x88\x9F"), true},
      {"extension ends in a lead byte", name83("README", "TX\x88"), false},
  };
  for (const Case& c : cases) {
    // Name and extension are judged apart. A lead byte in the eighth place finds no trail, even
    // though the extension follows it directly in the entry.
    EXPECT_EQ(valid(shortEntry(c.name)), c.valid) << c.what;
  }
}

TEST_F(ShortNames932, StoredLeadByteIsShownAsE5) {
  std::string out;
  fatDirShortName(FatDirEntry(shortEntry(name83("\x05\xA0", "TXT")).data()), out, '#');
  // 0x05 is turned back into 0xE5 before decoding, so 0xE5 0xA0 becomes one character instead of a
  // control byte and a stray one.
  EXPECT_EQ(out, decoded("\xE5\xA0.TXT", "cp932"));
}

// Long names -------------------------------------------------------------------

const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600
// U+FFFD, which the decoder puts where half of a surrogate pair stands alone.
const std::string kReplacement = "\xEF\xBF\xBD";

// Starts from a new string, because the function appends to what it is given.
std::string partText(const RawEntry& part) {
  std::string out;
  fatDirLongNamePart(FatDirEntry(part.data()), out);
  return out;
}

TEST(LongNames, PartsAreDecodedUpToTheFirstZero) {
  EXPECT_EQ(partText(longPart(0x41, 0, ascii("name.txt"))), "name.txt");
  // This name has 13 characters and so no terminator; decoding has to stop at the end of the part.
  EXPECT_EQ(partText(longPart(0x41, 0, ascii("exactly13.txt"))), "exactly13.txt");
  EXPECT_EQ(partText(longPart(0x41, 0, {})), "");
  EXPECT_EQ(partText(longPart(0x41, 0, {0x00E9, 0x263A, 'x'})), "\xC3\xA9\xE2\x98\xBAx");
  std::vector<uint16_t> units = ascii("ab");
  units.push_back(0);
  units.push_back('c');  // after the end: ignored
  EXPECT_EQ(partText(longPart(0x41, 0, units)), "ab");
}

TEST(LongNames, SurrogatePairsInsideOnePart) {
  EXPECT_EQ(partText(longPart(0x41, 0, {0xD83D, 0xDE00, ' ', 's'})), kGrinning + " s");
  // Units 5 and 6 sit in different fields of the entry.
  EXPECT_EQ(partText(longPart(0x41, 0, {'a', 'b', 'c', 'd', 0xD83D, 0xDE00})), "abcd" + kGrinning);
  // A low half alone, a high half before a letter and a high half at the end give one replacement
  // character each. The unit after a broken half must not be swallowed, so "b" survives.
  EXPECT_EQ(partText(longPart(0x41, 0, {'a', 0xDE00, 'b'})), "a" + kReplacement + "b");
  EXPECT_EQ(partText(longPart(0x41, 0, {'a', 0xD83D, 'b'})), "a" + kReplacement + "b");
  EXPECT_EQ(partText(longPart(0x41, 0, {'a', 0xD83D})), "a" + kReplacement);
}

TEST(LongNames, SurrogatePairSplitBetweenTwoParts) {
  // Twelve letters and the high half fill the 13 units of part 1, and the low half opens part 2.
  // The sequence byte 0x42 means part 2 and last part.
  const RawEntry first = longPart(0x01, 0, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 0xD83D});
  const RawEntry second = longPart(0x42, 0, {0xDE00, 'x', '.', 't', 'x', 't'});
  // Decoded part by part, each half stands alone.
  std::string byParts;
  fatDirLongNamePart(FatDirEntry(first.data()), byParts);
  EXPECT_EQ(byParts, "abcdefghijkl" + kReplacement);
  fatDirLongNamePart(FatDirEntry(second.data()), byParts);
  EXPECT_EQ(byParts, "abcdefghijkl" + kReplacement + kReplacement + "x.txt");
  // Assembled as units and decoded once, the character survives.
  std::u16string units;
  // Units are appended in the order of the calls, so part 1 has to come first, although a
  // directory stores the parts in the opposite order.
  fatDirLongNameUnits(FatDirEntry(first.data()), units);
  fatDirLongNameUnits(FatDirEntry(second.data()), units);
  EXPECT_EQ(utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), static_cast<uint32_t>(units.size())),
            "abcdefghijkl" + kGrinning + "x.txt");
}

// Directory sectors --------------------------------------------------------------

void put(Sector& sector, int slot, const RawEntry& entry) {
  // The slot must be 0 to 15, since 16 entries of 32 bytes fill the sector; nothing here checks
  // it.
  std::copy(entry.begin(), entry.end(), sector.begin() + 32 * slot);
}

// Gathers the results that analyzeDirectorySector writes through references. head tells that the
// sector opens with "." and "..", in which case own and parent are their clusters. lastSlotUsed
// tells that slot 15 is taken, so no end marker was met. maxCluster is the highest start cluster,
// without those two entries and without long-name parts.
struct Analysis {
  bool ok = false;
  bool head = false;
  bool lastSlotUsed = false;
  uint32_t own = 0, parent = 0, maxCluster = 0;
};

Analysis analyze(const Sector& sector, uint32_t maxSize = 0) {
  Analysis a;
  a.ok = analyzeDirectorySector(sector.data(), a.head, a.lastSlotUsed, a.own, a.parent, a.maxCluster, maxSize);
  return a;
}

Sector rootSector() {
  // Slots 0 to 4 are filled and slot 5 is the end marker, on which later tests rely when they add
  // or break something. The deleted entry has the highest cluster, 40, so a maximum that skipped
  // deleted entries would show as 12.
  Sector s{};
  put(s, 0, longPart(0x41, 0, ascii("a long name")));
  put(s, 1, shortEntry("ALONGN~1   ", 7));
  put(s, 2, shortEntry("README  TXT", 12));
  put(s, 3, shortEntry("\xE5" "OLD    TXT", 40));
  put(s, 4, shortEntry("ZED     TXT", 9));
  return s;
}

TEST_F(ShortNames, RootDirectorySector) {
  const Analysis a = analyze(rootSector());
  ASSERT_TRUE(a.ok);
  EXPECT_FALSE(a.head);
  EXPECT_FALSE(a.lastSlotUsed);
  EXPECT_EQ(a.maxCluster, 40u);  // deleted entries count

  FatDirEntry entries[16];
  const Sector s = rootSector();
  fatDirEntriesOfSector(s.data(), entries);
  int used = -1;
  // used counts from the starting slot up to the end marker: 5 from slot 0, 2 from slot 3 and 0
  // from slot 5. The initial -1 cannot pass for one of these.
  EXPECT_TRUE(isDirectorySectorFrom(entries, 0, used, 0));
  EXPECT_EQ(used, 5);
  EXPECT_TRUE(isDirectorySectorFrom(entries, 3, used, 0));
  EXPECT_EQ(used, 2);
  // From a nonzero start, an end marker right there is an empty subdirectory.
  EXPECT_TRUE(isDirectorySectorFrom(entries, 5, used, 0));
  EXPECT_EQ(used, 0);
}

TEST_F(ShortNames, DirectorySectorRules) {
  struct Case {
    const char* what;
    void (*change)(Sector&);
    bool ok;
  };
  // The end marker is slot 5, at byte 160, and from there to the end of the sector the bytes must
  // be zero, those of the marker included. Byte 200 is in slot 6 and byte 511 is the last of slot
  // 15. A sector without an end marker is also accepted.
  const std::vector<Case> cases = {
      {"as made", [](Sector&) {}, true},
      {"byte 200 after the end marker", [](Sector& s) { s[200] = 1; }, false},
      {"last byte after the end marker", [](Sector& s) { s[511] = 1; }, false},
      {"byte 2 of the end marker", [](Sector& s) { s[32 * 5 + 2] = 1; }, false},
      {"invalid live entry", [](Sector& s) { s[32 * 2 + 2] = '*'; }, false},
      {"invalid deleted entry", [](Sector& s) { s[32 * 3 + 2] = '*'; }, true},
      {"zero-led entry, then a used one",
       [](Sector& s) {
         // Sequence 0 gives an entry that begins like an end marker but has data behind it, and
         // the entry in slot 6 then comes after the end.
         put(s, 5, longPart(0x00, 0, ascii("x")));
         s[32 * 5 + 1] = 'x';
         put(s, 6, shortEntry("LATER   TXT"));
       },
       false},
      {"all sixteen in use",
       [](Sector& s) {
         for (int i = 5; i < 16; ++i) put(s, i, shortEntry("FILE    TXT", 100 + i));
       },
       true},
      {"nothing valid before the end marker", [](Sector& s) { s.fill(0); }, false},
      {"only deleted invalid entries",
       [](Sector& s) {
         s.fill(0);
         put(s, 0, shortEntry("\xE5" "*      TXT"));
       },
       false},
  };
  for (const Case& c : cases) {
    // A damaged live entry rejects the sector, while a damaged deleted one is tolerated. It does
    // not count as valid either, so a sector that holds nothing else is refused.
    Sector s = rootSector();
    c.change(s);
    EXPECT_EQ(analyze(s).ok, c.ok) << c.what;
  }
  Sector full = rootSector();
  // Slot 15 gets cluster 100 + 15 = 115, which takes over as the maximum from the deleted entry's
  // 40.
  for (int i = 5; i < 16; ++i) put(full, i, shortEntry("FILE    TXT", 100 + i));
  const Analysis a = analyze(full);
  EXPECT_TRUE(a.lastSlotUsed);
  EXPECT_EQ(a.maxCluster, 115u);
}

TEST_F(ShortNames, LongNamePartsDoNotNameClusters) {
  Sector s = rootSector();
  // Units at bytes 20-21 and 26-27 of a part would read as a large start cluster.
  put(s, 0, longPart(0x41, 0, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFFFE, 'j'}));
  const Analysis a = analyze(s);
  ASSERT_TRUE(a.ok);
  // Unit 8 lies at offset 20. Read as a short entry, the part would name cluster 0xFFFE0000 and
  // spoil the maximum.
  EXPECT_EQ(a.maxCluster, 40u);
}

TEST_F(ShortNames, SizeLimitRejectsTheSector) {
  // The entries keep the default size of 100 bytes, so a limit of 100 passes. With 99 their size
  // makes them invalid, and the whole sector fails with them.
  EXPECT_TRUE(analyze(rootSector(), 100).ok);
  EXPECT_FALSE(analyze(rootSector(), 99).ok);
}

Sector subdirectoryHead(uint32_t own, uint32_t parent) {
  Sector s{};
  // "." names the directory itself and ".." its parent, both as directories of size 0. One set of
  // fields serves both entries, so the first must be stored before the name and cluster change.
  ShortFields dot;
  dot.name = ".          ";
  dot.attributes = FatDirEntry::kDirectory;
  dot.size = 0;
  dot.cluster = own;
  put(s, 0, shortEntry(dot));
  dot.name = "..         ";
  dot.cluster = parent;
  put(s, 1, shortEntry(dot));
  return s;
}

TEST_F(ShortNames, SubdirectoryHeads) {
  // 0x12345 needs the high half of the cluster field as well. A parent of 0 stands for the root
  // directory.
  Analysis a = analyze(subdirectoryHead(0x12345, 0));
  ASSERT_TRUE(a.ok);  // "." and ".." then the end marker: an empty subdirectory
  EXPECT_TRUE(a.head);
  EXPECT_EQ(a.own, 0x12345u);
  EXPECT_EQ(a.parent, 0u);
  EXPECT_EQ(a.maxCluster, 0u);

  Sector s = subdirectoryHead(20, 9);
  put(s, 2, shortEntry("INNER   TXT", 33));
  a = analyze(s);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.parent, 9u);
  EXPECT_EQ(a.maxCluster, 33u);  // "." and ".." do not count

  // Data clusters begin with 2, so a directory cannot claim cluster 1 as its own.
  EXPECT_FALSE(analyze(subdirectoryHead(1, 0)).ok);
  s = subdirectoryHead(20, 9);
  // Byte 164 is in slot 5, three slots behind the end marker in slot 2. The rule about zeros after
  // the end applies to subdirectory heads too.
  s[32 * 2 + 100] = 1;  // garbage after the end marker
  EXPECT_FALSE(analyze(s).ok);

  // Not a head without ".." in the second slot: then the "." entry itself is tested.
  s = subdirectoryHead(20, 9);
  std::memcpy(s.data() + 32, "X          ", 11);
  a = analyze(s);
  EXPECT_FALSE(a.ok);  // "." is no valid short name
}

TEST_F(ShortNames932, StoredLeadByteKeepsTheDirectorySector) {
  Sector s = rootSector();
  // Takes the place of the end marker. Slot 6 is still zero and now ends the directory.
  put(s, 5, shortEntry(name83("\x05\xA0", "TXT"), 50));
  EXPECT_TRUE(analyze(s).ok);
  // 0x05 stands for 0xE5 in every code page: 0xE5 0xA0 are two name bytes in 437.
  setShortNameCodePage("CP437");
  EXPECT_TRUE(analyze(s).ok);
}

// Real volumes -------------------------------------------------------------------

bool fsstatRange(const std::string& report, const std::string& labelPattern, uint64_t& first, uint64_t& last) {
  // The label is itself a regular expression, so callers escape its asterisks. It must not contain
  // a capture group, since that would shift the numbers away from groups 2 and 3. When nothing
  // matches, first and last keep their values.
  const std::regex line("(^|\\n)" + labelPattern + ": (\\d+) - (\\d+)");
  std::smatch m;
  if (!std::regex_search(report, m, line)) return false;
  first = std::stoull(m[2]);
  last = std::stoull(m[3]);
  return true;
}

uint64_t fsstatNumber(const std::string& report, const std::string& label) {
  const std::regex line("(^|\\n)" + label + ": (\\d+)");
  std::smatch m;
  // A label that the report does not have gives 0, which is no valid size.
  if (!std::regex_search(report, m, line)) return 0;
  return std::stoull(m[2]);
}

std::vector<uint8_t> readSectors(const std::string& image, uint64_t lba, uint32_t count) {
  // The buffer starts as zeros, so sectors behind the end of the image read as zeros.
  std::vector<uint8_t> bytes(size_t(count) * 512);
  std::ifstream in(image, std::ios::binary);
  in.seekg(std::streamoff(lba * 512));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// The size is text because it is pasted into the mkfs.vfat command as it stands.
struct FatImage {
  const char* name;
  const char* options;  // for mkfs.vfat
  const char* kibibytes;
  FatKind kind;
};

// Long names with characters of the private-use area, which mcopy stores as they
// are; the test swaps each pair for the surrogates of U+1F600 afterwards (mcopy
// itself cuts characters beyond U+FFFF to 16 bits).
const std::string kMark = "\xEE\x80\x80\xEE\x80\x81";  // U+E000 U+E001

struct Listed {
  bool directory;
  bool deleted;
  uint64_t inode;
  std::string name;
};

// The entries fls lists in one directory (the volume's virtual files left out).
std::vector<Listed> flsEntries(const std::string& image, const std::string& inode = "") {
  std::vector<Listed> entries;
  std::istringstream lines(commandOutput("LC_ALL=C.UTF-8 fls " + shellQuote(image) + " " + inode));
  // The groups are the type, an optional "* " for deleted entries, the inode and the name after
  // the tab, as in "r/r * 12:" followed by a name. Virtual files have the type letter v, so their
  // lines do not match and are skipped.
  const std::regex line(R"(^([rd-])/[rd-] (\* )?(\d+):\t(.*)$)");
  std::string text;
  while (std::getline(lines, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    entries.push_back({m[1] == "d", m[2].matched, std::stoull(m[3]), m[4]});
  }
  return entries;
}

// Makes a new image for each test and volume kind. A test first changes the image with copyIn()
// and mtools(), then calls readLayout(). clusterOf() and the reads at rootLba_ need the numbers
// stored there.
class RealFatVolume : public ::testing::TestWithParam<FatImage> {
 protected:
  void SetUp() override {
    saved_ = shortNameCodePage();
    setShortNameCodePage("CP437");
    image_ = dir_.file("fat.img");
    // With -C, mkfs.vfat creates the image file itself in the given size, so nothing has to be
    // there before.
    ASSERT_EQ(commandStatus(std::string("mkfs.vfat ") + GetParam().options + " -C " + shellQuote(image_) + " " +
                            GetParam().kibibytes + " >/dev/null"),
              0);
  }
  void TearDown() override { setShortNameCodePage(saved_); }

  void copyIn(const std::string& name, size_t bytes, const std::string& target = "::/") {
    const std::string path = dir_.file(name);
    // The unnamed stream is destroyed at the end of the statement. That flushes and closes the
    // file before mcopy opens it.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'q');
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but continues
    // with its next line.
    ASSERT_EQ(commandStatus("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -i " + shellQuote(image_) + " " +
                            shellQuote(path) + " " + shellQuote(target)),
              0)
        << name;
  }
  void mtools(const std::string& command) {
    ASSERT_EQ(commandStatus("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + command), 0) << command;
  }

  // The first cluster of an inode, from the first sector istat lists.
  uint64_t clusterOf(uint64_t inode) {
    const std::string report = commandOutput("istat " + shellQuote(image_) + " " + std::to_string(inode));
    std::smatch m;
    // An entry without sectors has no first cluster and gives 0, which cannot raise a maximum.
    if (!std::regex_search(report, m, std::regex("Sectors:\\s+(\\d+)"))) return 0;
    // The cluster area begins with cluster 2. If it started at sector 100 with 4 sectors per
    // cluster, sector 108 would be in cluster (108 - 100) / 4 + 2 = 4.
    return (std::stoull(m[1]) - dataLba_) / sectorsPerCluster_ + 2;
  }

  void readLayout() {
    report_ = commandOutput("fsstat " + shellQuote(image_));
    uint64_t last;
    // The pattern accepts one or more asterisks, so the depth at which fsstat lists an area does
    // not matter.
    ASSERT_TRUE(fsstatRange(report_, "\\*+ Cluster Area", dataLba_, last)) << report_;
    ASSERT_TRUE(fsstatRange(report_, "\\*+ Root Directory", rootLba_, last)) << report_;
    // fsstat reports both sizes in bytes; 2048 / 512 gives the 4 sectors that the FAT16 image is
    // made with.
    sectorsPerCluster_ = fsstatNumber(report_, "Cluster Size") / fsstatNumber(report_, "Sector Size");
    ASSERT_NE(sectorsPerCluster_, 0u);
  }

  TempDir dir_;
  std::string saved_;
  std::string image_;
  std::string report_;
  uint64_t dataLba_ = 0, rootLba_ = 0, sectorsPerCluster_ = 0;
};

TEST_P(RealFatVolume, FatStartsAreDetected) {
  // The two files give the table real chains, so the sector holds more than its reserved entries.
  copyIn("first.bin", 5000);
  copyIn("second.bin", 3000);
  readLayout();
  // Both copies of the table must be recognised on their own, since either may be the one that is
  // found.
  for (const char* copy : {"\\* FAT 0", "\\* FAT 1"}) {
    uint64_t first, last;
    ASSERT_TRUE(fsstatRange(report_, copy, first, last));
    const std::vector<uint8_t> sector = readSectors(image_, first, 1);
    FatKind kind = kFatNone;
    ASSERT_TRUE(detectFatStart(sector.data(), kind)) << copy;
    EXPECT_EQ(kind, GetParam().kind) << copy;
    EXPECT_TRUE(isFatSector(fatEntryType(GetParam().kind), sector.data()));
  }
  // The counter-check uses sectors of the same volume: its boot sector and its root directory must
  // not pass for the start of a FAT.
  FatKind kind = kFatNone;
  EXPECT_FALSE(detectFatStart(readSectors(image_, 0, 1).data(), kind));
  EXPECT_FALSE(detectFatStart(readSectors(image_, rootLba_, 1).data(), kind));
}

TEST_P(RealFatVolume, DirectorySectorsAndLongNamesMatchFls) {
  const std::string grinning = "\xF0\x9F\x98\x80";
  copyIn("README.TXT", 700);
  copyIn("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x98\x83.txt", 1500);
  copyIn("abcdefghijkl" + kMark + "x.txt", 2500);  // the pair straddles the first two name parts
  copyIn(kMark + " smile.txt", 600);                // the pair inside part 1
  copyIn("exactly13.txt", 900);                     // a full part without a terminator
  copyIn("a name long enough to need four parts.dat", 1200);
  copyIn("delete me please.txt", 3000);
  mtools("mmd -i " + shellQuote(image_) + " '::/Sub Folder'");
  copyIn("inner file.txt", 2000, "::/Sub Folder/");
  // Deletion comes last. A later copy could otherwise take over the freed slots and clusters, and
  // the deleted entry would no longer lead to its old start cluster.
  mtools("mdel -i " + shellQuote(image_) + " '::/delete me please.txt'");
  // Has to run before the patch, which needs rootLba_, and before clusterOf().
  readLayout();

  // Put the supplementary character where the private-use marks are.
  const std::string patch =
      "import struct, sys\n"
      "path, first = sys.argv[1], int(sys.argv[2])\n"
      "data = bytearray(open(path, 'rb').read())\n"
      "swap = {0xE000: 0xD83D, 0xE001: 0xDE00}\n"
      "for entry in range(first * 512, (first + 4) * 512, 32):\n"
      "    if data[entry + 11] == 0x0F:\n"
      "        for at in (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30):\n"
      "            unit = struct.unpack_from('<H', data, entry + at)[0]\n"
      "            struct.pack_into('<H', data, entry + at, swap.get(unit, unit))\n"
      "open(path, 'wb').write(data)\n";
  // The script goes through four sectors, 4 * 16 = 64 entries, and changes those with attribute
  // 0x0F. One unit replaces one unit, so the names keep their length and slots. The checksums stay
  // right because they cover the short name, which is not touched.
  std::ofstream(dir_.file("patch.py")) << patch;
  ASSERT_EQ(commandStatus("python3 " + shellQuote(dir_.file("patch.py")) + " " + shellQuote(image_) + " " +
                          std::to_string(rootLba_)),
            0);

  // fls and istat: every name in the root and its first cluster.
  std::map<std::string, uint64_t> expected;
  uint64_t expectedMax = 0;
  uint64_t subInode = 0;
  for (const Listed& e : flsEntries(image_)) {
    const uint64_t cluster = clusterOf(e.inode);
    // Deleted entries count for the maximum, as they do in analyzeDirectorySector, but are left
    // out of the names.
    expectedMax = std::max(expectedMax, cluster);
    if (!e.deleted) expected[e.name] = cluster;
    if (e.name == "Sub Folder") subInode = e.inode;
  }
  ASSERT_EQ(expected.count("abcdefghijkl" + grinning + "x.txt"), 1u) << "fls sees the patched name";
  ASSERT_NE(subInode, 0u);

  // The root directory: names assembled the way a reader does, from the parts
  // before each short entry, last part first.
  const std::vector<uint8_t> root = readSectors(image_, rootLba_, 4);
  std::map<std::string, uint64_t> found;
  std::vector<FatDirEntry> parts;
  uint32_t maxCluster = 0;
  bool anyHead = false;
  // A sector that begins with zero lies behind the end of the directory. It must not be analysed,
  // since a sector without a valid entry is refused.
  for (uint32_t s = 0; s < 4 && root[512 * s] != 0; ++s) {
    Analysis a;
    a.ok = analyzeDirectorySector(root.data() + 512 * s, a.head, a.lastSlotUsed, a.own, a.parent, a.maxCluster, 0);
    ASSERT_TRUE(a.ok) << "root sector " << s;
    anyHead |= a.head;
    // Byte 480 = 15 * 32 is the first byte of the last slot; a nonzero value there means that the
    // slot is in use.
    EXPECT_EQ(a.lastSlotUsed, root[512 * s + 480] != 0);
    maxCluster = std::max(maxCluster, a.maxCluster);
  }
  // A root directory has no "." and ".." entries, so none of its sectors is a head.
  EXPECT_FALSE(anyHead);
  EXPECT_EQ(maxCluster, expectedMax);

  for (uint32_t i = 0; i < 64 && root[32 * i] != 0; ++i) {
    const FatDirEntry entry(root.data() + 32 * i);
    if (entry.isLongNamePart()) {
      parts.push_back(entry);
      continue;
    }
    // The name parts of the deleted file were collected too, because they still carry the
    // long-name attribute. They are dropped here, or they would be put in front of the next live
    // name.
    if (fatDirIsFree(entry)) {
      parts.clear();
      continue;
    }
    std::u16string units;
    // Parts are stored last first, so walking backwards gives the units in reading order. The
    // surrogate halves from parts 1 and 2 thus stand side by side before the conversion.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      // The checksum over the 11 short name bytes ties a part to its entry; a difference would
      // mean that the parts belong to another file.
      EXPECT_EQ(part->longNameChecksum(), fatDirLfnChecksum(entry));
      fatDirLongNameUnits(*part, units);
    }
    std::string name = utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), static_cast<uint32_t>(units.size()));
    // An entry without parts has just its short name. This must be decided before the parts are
    // cleared.
    if (parts.empty()) fatDirShortName(entry, name, '#');
    parts.clear();
    found[name] = fatDirStartCluster(entry);
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(found.count("abcdefghijkl" + grinning + "x.txt"), 1u);
  EXPECT_EQ(found.count(grinning + " smile.txt"), 1u);

  // The subdirectory's first sector is a head naming itself and the root.
  const uint64_t subCluster = clusterOf(subInode);
  // Reverses the calculation in clusterOf(): cluster 2 is the first of the data area, so 2 is
  // taken off before multiplying.
  const std::vector<uint8_t> sub = readSectors(image_, dataLba_ + (subCluster - 2) * sectorsPerCluster_, 1);
  Analysis a;
  a.ok = analyzeDirectorySector(sub.data(), a.head, a.lastSlotUsed, a.own, a.parent, a.maxCluster, 0);
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.head);
  EXPECT_EQ(a.own, subCluster);
  // ".." is written as 0 for a parent that is the root, even on FAT32, where the root directory
  // has a cluster of its own.
  EXPECT_EQ(a.parent, 0u);
  uint64_t innerMax = 0;
  for (const Listed& e : flsEntries(image_, std::to_string(subInode))) innerMax = std::max(innerMax, clusterOf(e.inode));
  // The subdirectory's own cluster does not count here, so the maximum has to come from the file
  // inside it.
  EXPECT_EQ(a.maxCluster, innerMax);
}

// The FAT16 and FAT32 options fix the width and the cluster size, while the floppy image leaves
// both to mkfs.vfat and is expected to be FAT12. The generated test names consist of letters and
// digits, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Images, RealFatVolume,
                         ::testing::Values(FatImage{"Floppy", "", "1440", kFat12},
                                           FatImage{"Fat16", "-F 16 -s 4", "65536", kFat16},
                                           FatImage{"Fat32", "-F 32 -s 8", "307200", kFat32}),
                         [](const ::testing::TestParamInfo<FatImage>& image) { return std::string(image.param.name); });

}  // namespace
