/*
 * Checks the text that the sector views print for partition tables, boot sectors, FAT sectors and
 * directory sectors. Builders fill 512-byte sectors field by field, in-memory readers serve them
 * through a Driver, and textOf captures a view's output for comparison with literal text. Later
 * tests feed the same views random bytes, then volumes made by real formatting tools, with
 * sleuthkit reports as the reference. Layout is part of the contract: trailing blanks, column
 * positions and a missing final line break all count. Tests on the shared fixture must put or
 * break sectors before calling a view, since the views read the disk when called.
 */
#include "scan/sector_views.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "foundation/byte_order.h"
#include "scan/fat_structures.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "scan/scan_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Sector = std::vector<uint8_t>;

// ---- Sources ----

// A disk held in memory; chosen sectors fail to read.
class MemoryReader : public dt::Reader {
 public:
  // Sectors start zeroed, so one that no test fills reads as an empty sector. setSize announces
  // the length to the base class and must match bytes_, which read uses for its own range check.
  explicit MemoryReader(uint64_t sectors) : bytes_(sectors * 512, 0) { setSize(bytes_.size()); }
  // Fails as a whole when the range leaves the disk or touches a broken sector, and copies nothing
  // in that case. A read of sectors 4 to 6 therefore fails when only 5 is broken.
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, bytes_.size())) return false;
    // The length test comes first because offset + length - 1 would wrap for an empty read at
    // offset 0. The last sector is taken from the last byte, so a read ending exactly on a
    // boundary does not touch the next sector.
    for (uint64_t s = offset / 512; length && s <= (offset + length - 1) / 512; ++s) {
      if (bad_.count(s)) return false;
    }
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }
  // Writes straight into the backing bytes without a range check: lba must lie on the disk and the
  // sector must hold at least 512 bytes. Broken sectors can be filled too, as breaking affects
  // reads only.
  void put(uint64_t lba, const Sector& sector) { std::memcpy(bytes_.data() + lba * 512, sector.data(), 512); }
  void breakSector(uint64_t lba) { bad_.insert(lba); }

 private:
  std::vector<uint8_t> bytes_;
  // Sector numbers, not byte offsets; read divides its offsets by 512 before looking here.
  std::set<uint64_t> bad_;
};

// A huge source whose every sector holds the same bytes (nothing is stored).
class RepeatingReader : public dt::Reader {
 public:
  // Only the announced size is large. The single sector is copied, so the caller's may be a
  // temporary.
  RepeatingReader(uint64_t bytes, const Sector& sector) : sector_(sector) { setSize(bytes); }
  // Succeeds for every range, even past the announced size, so a failure seen through this reader
  // must come from the code above it. The offset modulo 512 picks the byte, so offset 1030 gives
  // byte 6.
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < length; ++i) out[i] = sector_[(offset + i) % 512];
    return true;
  }

 private:
  Sector sector_;
};

// Runs the printer on a string stream and returns exactly what it wrote, including trailing
// blanks. Expectations placed inside the lambda run as well, which lets a test check a return
// value and the printed text together.
std::string textOf(const std::function<void(std::ostream&)>& print) {
  std::ostringstream out;
  print(out);
  return out.str();
}

// Gives each test a fresh 64-sector disk behind a driver with 512-byte sectors. The raw reader
// pointer is kept so that a test can alter the disk after the driver has taken it over; it is
// valid only while driver_ lives.
class SectorViews : public ::testing::Test {
 protected:
  void SetUp() override {
    reader_ = new MemoryReader(64);
    driver_.reset(new Driver(CountedPointer<dt::Reader>(reader_), 512));
  }
  Driver* driver() { return driver_.get(); }
  MemoryReader& disk() { return *reader_; }

 private:
  MemoryReader* reader_ = nullptr;  // owned by the driver
  std::unique_ptr<Driver> driver_;
};

// ---- Sectors built byte by byte ----

Sector zeroSector() { return Sector(512, 0); }

// The length is given rather than measured because on-disk text fields are padded and carry no
// terminator. Text must hold at least length bytes.
void putBytes(Sector& s, uint32_t offset, const char* text, uint32_t length) { std::memcpy(&s[offset], text, length); }

// CHS bytes of a partition entry: head, sector with the cylinder's top bits, cylinder.
void putChs(uint8_t* p, uint32_t cylinder, uint32_t head, uint32_t sector) {
  // Cylinders have ten bits: the low eight fill the last byte and the top two share the sector
  // byte. Cylinder 300 with sector 63 gives 0x7F and 44, and 1023 with 63 gives 0xFF twice. Sector
  // must stay below 64 or it would spill into the cylinder bits.
  p[0] = uint8_t(head);
  p[1] = uint8_t(sector | ((cylinder >> 8) << 6));
  p[2] = uint8_t(cylinder);
}

// The CHS arrays are ordered cylinder, head, sector, unlike the bytes on disk. The CHS and LBA
// values are written independently, so a test can store pairs that do not agree.
void putPartition(Sector& s, int slot, uint8_t boot, uint8_t type, const uint32_t startChs[3], uint32_t start,
                  const uint32_t endChs[3], uint32_t count) {
  // Four 16-byte entries start at byte 446. Slot 3 covers 494 to 509, right up to the signature at
  // 510.
  uint8_t* e = &s[446 + 16 * slot];
  e[0] = boot;
  putChs(e + 1, startChs[0], startChs[1], startChs[2]);
  e[4] = type;
  putChs(e + 5, endChs[0], endChs[1], endChs[2]);
  writeLittleEndian32(e, 8, start);
  writeLittleEndian32(e, 12, count);
}

// A primary FAT32 partition, an extended one, an empty slot and a slot with an odd
// flag and an unnamed type.
Sector partitionTableSector() {
  Sector s = zeroSector();
  // The filler also makes the sector unlike a boot sector: bytes 11 and 12 become 77 and 84, which
  // read as a sector size of 21581 instead of 512.
  for (int i = 0; i < 446; ++i) s[i] = uint8_t(i * 7);  // boot code
  const uint32_t a[3] = {0, 32, 33}, b[3] = {300, 254, 63}, c[3] = {1023, 254, 63};
  const uint32_t d[3] = {0, 1, 1}, e[3] = {0, 1, 0};
  // The end CHS is deliberately not computed from the LBA fields: 2048 + 1000000 - 1 falls in
  // cylinder 62 with 255 heads and 63 sectors, while 300 is stored. The view has to print the
  // stored bytes.
  putPartition(s, 0, 0x80, 0x0C, a, 2048, b, 1000000);
  putPartition(s, 1, 0x00, 0x0F, c, 1002048, c, 2000);
  // Slot 2 is skipped and stays zero, so the table also covers an empty entry between used ones.
  putPartition(s, 3, 0x7F, 0x0D, d, 5, e, 1);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// Sizes are in decimal units of 512-byte sectors: 1000000 sectors are 512000000 bytes, shown as
// 512.0MB, and 2000 sectors are 1.024MB. A boot flag other than 0x80 or 0 appears as hex, and so
// does a type without a name.
const char kPartitionLines[] =
    "-Boot-System---Start CHS----Start LBA----Finish CHS-----Sectors---Size--\n"
    "0 Yes FAT32X (   0; 32;33)       2048 (  300;254;63)    1000000 512.0MB\n"
    "1  No Win95X (1023;254;63)    1002048 ( 1023;254;63)       2000 1.024MB\n"
    "2  No Unused (   0;  0; 0)          0 (    0;  0; 0)          0 0\n"
    "3 7Fh (0Dh)  (   0;  1; 1)          5 (    0;  1; 0)          1 512\n";

// The defaults describe a consistent FAT16 volume. The root directory takes 512 * 32 / 512 = 32
// sectors, leaving 200000 - 1 - 400 - 32 = 199567 data sectors, or 49891 clusters of 4. That lies
// in the FAT16 range and fits the 51200 entries of a 200-sector FAT.
struct BpbFields {
  const char* jump = "\xEB\x3C\x90";
  const char* oem = "MSDOS5.0";
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 4;
  uint16_t reserved = 1;
  uint8_t fats = 2;
  uint16_t rootEntries = 512;
  uint16_t total16 = 0;
  uint8_t media = 0xF8;
  uint16_t sectorsPerFat16 = 200;
  uint16_t sectorsPerTrack = 63;
  uint16_t heads = 255;
  uint32_t hidden = 63;
  uint32_t total32 = 200000;
};

// Writes the fields that FAT and NTFS boot sectors share, at their on-disk offsets, plus the
// signature. Bytes 36 to 509 stay zero, and the callers add the part that depends on the file
// system there.
Sector bpbSector(const BpbFields& f) {
  Sector s = zeroSector();
  putBytes(s, 0, f.jump, 3);
  putBytes(s, 3, f.oem, 8);
  writeLittleEndian16(s.data(), 11, f.bytesPerSector);
  s[13] = f.sectorsPerCluster;
  writeLittleEndian16(s.data(), 14, f.reserved);
  s[16] = f.fats;
  writeLittleEndian16(s.data(), 17, f.rootEntries);
  writeLittleEndian16(s.data(), 19, f.total16);
  s[21] = f.media;
  writeLittleEndian16(s.data(), 22, f.sectorsPerFat16);
  writeLittleEndian16(s.data(), 24, f.sectorsPerTrack);
  writeLittleEndian16(s.data(), 26, f.heads);
  writeLittleEndian32(s.data(), 28, f.hidden);
  writeLittleEndian32(s.data(), 32, f.total32);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The extended block starts at byte 36 here, while FAT32 has its own fields there and moves the
// block to 64. The serial 0x12345678 appears in the view as decimal 305419896.
Sector fat16BootSector() {
  Sector s = bpbSector(BpbFields());
  s[36] = 0x80;
  s[38] = 0x29;
  writeLittleEndian32(s.data(), 39, 0x12345678);
  putBytes(s, 43, "NO NAME    ", 11);
  putBytes(s, 54, "FAT16   ", 8);
  return s;
}

// The size of a FAT is a parameter so that a test can push it out of range. By default 1024
// sectors hold 131072 entries, enough for the (1048576 - 32 - 2048) / 8 = 130812 clusters.
Sector fat32BootSector(uint32_t sectorsPerFat = 1024) {
  BpbFields f;
  f.jump = "\xEB\x58\x90";
  f.oem = "mkfs.fat";
  f.sectorsPerCluster = 8;
  f.reserved = 32;
  // No root entries and a zero 16-bit FAT size are what set FAT32 apart from FAT12 and FAT16; the
  // real FAT size goes into the 32-bit field at byte 36.
  f.rootEntries = 0;
  f.sectorsPerFat16 = 0;
  f.hidden = 2048;
  f.total32 = 1048576;
  Sector s = bpbSector(f);
  writeLittleEndian32(s.data(), 36, sectorsPerFat);
  writeLittleEndian32(s.data(), 44, 2);
  writeLittleEndian16(s.data(), 48, 1);
  writeLittleEndian16(s.data(), 50, 6);
  s[64] = 0x80;
  s[66] = 0x29;
  writeLittleEndian32(s.data(), 67, 0xCAFE0001);
  putBytes(s, 71, "QUARVIK    ", 11);
  putBytes(s, 82, "FAT32   ", 8);
  return s;
}

// The FAT-only fields are zero, as NTFS leaves them, and the sector total is the 64-bit value at
// byte 40. That total needs more than 32 bits, so a view printing only the low half shows 16.
Sector ntfsBootSector() {
  BpbFields f;
  f.jump = "\xEB\x52\x90";
  f.oem = "NTFS    ";
  f.sectorsPerCluster = 8;
  f.reserved = 0;
  f.fats = 0;
  f.rootEntries = 0;
  f.sectorsPerFat16 = 0;
  f.hidden = 2048;
  f.total32 = 0;
  Sector s = bpbSector(f);
  writeLittleEndian32(s.data(), 36, 0x00800080);
  writeLittleEndian64(s.data(), 40, 0x100000010ull);  // above 2^32 sectors
  writeLittleEndian64(s.data(), 48, 786432);
  writeLittleEndian64(s.data(), 56, 2);
  // Read as a signed byte this is -10, which means 2 to the power 10 bytes instead of a number of
  // clusters.
  s[64] = 0xF6;  // 1024-byte FILE records
  s[68] = 0x01;
  writeLittleEndian32(s.data(), 72, 0xDEADBEEF);
  return s;
}

// Matches the default BpbFields. The hex byte of the media line is followed by a blank before the
// line break, and that blank belongs to the expected text.
const char kCommonBpbLinesFat16[] =
    "Jump Code: ebh 3ch 90h\n"
    "OEM Name: 'MSDOS5.0'\n"
    "Sector Size: 512\n"
    "Sectors Per Cluster: 4\n"
    "Reserved Sectors: 1\n"
    "Number of FATs: 2\n"
    "Root Entries Count: 512\n"
    "Total Sectors (16): 0\n"
    "Media Descriptor: f8h \n"
    "Sectors Per FAT: 200\n"
    "Sectors Per Track: 63\n"
    "Number of Heads: 255\n"
    "Hidden Sectors: 63\n"
    "Total Sectors (32): 200000\n";

// ---- Directory entries ----

void putShortEntry(Sector& s, int slot, const char* name11, uint8_t attribute, uint32_t cluster, uint32_t size) {
  uint8_t* e = &s[32 * slot];
  std::memcpy(e, name11, 11);
  e[11] = attribute;
  // The cluster number is split, its high half at byte 20 and its low half at 26. Cluster
  // 0x00010007 is stored as 1 and 7, and the view must join them to 65543.
  writeLittleEndian16(e, 20, uint16_t(cluster >> 16));
  writeLittleEndian16(e, 22, uint16_t((12 << 11) | (30 << 5)));     // 12:30:00
  // Years count from 1980, so 44 stands for 2024.
  writeLittleEndian16(e, 24, uint16_t((44 << 9) | (6 << 5) | 15));  // 2024-06-15
  writeLittleEndian16(e, 26, uint16_t(cluster));
  writeLittleEndian32(e, 28, size);
}

// A long-name part holding text (ASCII), ended by a unit 0 and padded with 0xFFFF.
void putLongNamePart(Sector& s, int slot, uint8_t sequence, const char* text) {
  uint8_t* e = &s[32 * slot];
  std::memset(e, 0, 32);
  e[0] = sequence;
  e[11] = 0x0F;
  // The 13 units of a part lie in three runs, broken by the attribute, type and checksum bytes at
  // 11 to 13 and by the cluster field at 26.
  static const uint32_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < 13; ++i) {
    // For "e.txt" units 0 to 4 hold text, unit 5 is the terminator and 6 to 12 are padding. A text
    // of exactly 13 characters, such as "Long file nam", fills the part and gets neither.
    const uint16_t unit = i < length ? uint16_t(text[i]) : i == length ? 0 : 0xFFFF;
    writeLittleEndian16(e, kUnitOffsets[i], unit);
  }
}

// A root directory: a volume label, a long name with its short entry, a deleted
// file, a deleted long-name part and a subdirectory, then the end marker.
Sector rootDirectorySector() {
  Sector s = zeroSector();
  putShortEntry(s, 0, "QUARVIK    ", 0x08, 0, 0);
  // Parts of a long name are stored last part first, directly before their short entry, so part 2
  // precedes part 1.
  putLongNamePart(s, 1, 0x42, "e.txt");
  putLongNamePart(s, 2, 0x01, "Long file nam");
  putShortEntry(s, 3, "LONGFI~1TXT", 0x20, 5, 1000);
  // 0xE5 in the first byte marks a deleted entry. The hex escape ends there because L is not a hex
  // digit; a name going on with A to F would be swallowed by it.
  putShortEntry(s, 4, "\xE5LDFILE TXT", 0x20, 9, 1000);
  putLongNamePart(s, 5, 0xE5, "gone");
  putShortEntry(s, 6, "SUBDIR     ", 0x10, 0x00010007, 0);
  return s;
}

// Deleted entries have a minus before the type, and a short name shows # for its lost first
// character. In a long-name part the low six bits of the sequence are the order and the top two
// follow Last: 0x42 gives 2 and 1, and the deleted 0xE5 gives 37 and 3.
const char kRootDirectoryLines[] =
    "--Name----Ext---Type-----Date-------Time------Size-------Cluster-----Attr-\n"
    "QUARVIK         File  06:15:2024  12:30:00  0           0           ---V--\n"
    "e.txt           LFN    Order:2     Last:1               0           RHSV--\n"
    "Long file nam   LFN    Order:1     Last:0               0           RHSV--\n"
    "LONGFI~1.TXT    File  06:15:2024  12:30:00  1000        5           -----A\n"
    "#LDFILE.TXT    -File  06:15:2024  12:30:00  1000        9           -----A\n"
    "gone           -LFN    Order:37    Last:3               0           RHSV--\n"
    "SUBDIR          Dir   06:15:2024  12:30:00  0           65543       ----D-\n";

// A directory sector whose 16 slots all hold files.
Sector fullDirectorySector(uint32_t firstCluster) {
  Sector s = zeroSector();
  for (int slot = 0; slot < 16; ++slot) {
    char name[16];
    // The modulo keeps the number at seven digits, so the name is always 11 characters and fits
    // the buffer with its terminator.
    std::snprintf(name, sizeof name, "F%07uTXT", (firstCluster + unsigned(slot)) % 10000000u);
    putShortEntry(s, slot, name, 0x20, firstCluster + uint32_t(slot), 10);
  }
  return s;
}

// The "." and ".." entries in the first two slots mark the start of a subdirectory. A parent of 0
// stands for the root directory, by FAT convention.
Sector subdirectoryHeadSector(uint32_t own, uint32_t parent) {
  Sector s = zeroSector();
  putShortEntry(s, 0, ".          ", 0x10, own, 0);
  putShortEntry(s, 1, "..         ", 0x10, parent, 0);
  putShortEntry(s, 2, "INNER   TXT", 0x20, own + 1, 10);
  return s;
}

// Counts line breaks, so a last row without one is not included; linesOf does return such a row.
size_t lineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- The pieces ----

TEST(SectorViewPieces, KindNames) {
  struct Case {
    int fsKind, fatKind;
    uint8_t type;
    const char* text;
  };
  // The first number selects the family: 1 takes the FAT name from the second number and ignores
  // the partition type, and 2 is NTFS. With 0 or 7 the partition type supplies the name, with
  // "Unused" for type 0 and hex for a type without a name.
  const Case cases[] = {{1, 1, 0, "FAT12"},    {1, 2, 0x07, "FAT16"}, {1, 3, 0, "FAT32"},
                        {1, 4, 0, "FAT16_32"}, {1, 0, 0, "FATXX"},    {1, 9, 0, "FATXX"},
                        {2, 0, 0x0C, "NTFS"},  {0, 1, 0, "Unused"},   {0, 0, 0x0D, "(0Dh)"},
                        {7, 3, 0x83, "Linux"}};
  for (const Case& c : cases) {
    EXPECT_EQ(textOf([&](std::ostream& o) { printFsTypeName(o, c.fsKind, c.fatKind, c.type); }), c.text)
        << c.fsKind << ' ' << c.fatKind;
  }
}

TEST_F(SectorViews, PositionsFollowTheDisplayGeometry) {
  // With 63 sectors per track, LBA 63 is the first sector of head 1. Sectors count from 1, while
  // heads and cylinders count from 0.
  EXPECT_EQ(textOf([&](std::ostream& o) { printLbaPosition(o, 63, driver()); }), "(0;1;1;LBA=63)");
  EXPECT_EQ(textOf([&](std::ostream& o) { printLbaPosition(o, 255 * 63, driver()); }), "(1;0;1;LBA=16065)");
  EXPECT_EQ(textOf([&](std::ostream& o) { printLbaPosition(o, 0, nullptr); }), "(0;0;1;LBA=0)");
  // Without a driver the view uses 255 heads and 63 sectors, or 16065 sectors per cylinder. 267349
  // whole cylinders leave 5610 sectors, which are 89 tracks and 3 more, hence sector 4.
  EXPECT_EQ(textOf([&](std::ostream& o) { printLbaPosition(o, UINT32_MAX, nullptr); }),
            "(267349;89;4;LBA=4294967295)");

  // The repair geometry does not change what is shown.
  driver()->attributes().setInt64(drive_key::kRepairHeads, 4);
  driver()->attributes().setInt64(drive_key::kHeads, 16);
  driver()->attributes().setInt64(drive_key::kSectors, 32);
  EXPECT_EQ(textOf([&](std::ostream& o) { printLbaPosition(o, 63, driver()); }), "(0;1;32;LBA=63)");
  // The display geometry now has 16 * 32 = 512 sectors per cylinder: 1000 leaves 488, and that is
  // 15 tracks and 8 sectors. Had the 4 repair heads been used, a cylinder would hold 128 sectors
  // and the result would be cylinder 7.
  EXPECT_EQ(textOf([&](std::ostream& o) { printLbaPosition(o, 1000, driver()); }), "(1;15;9;LBA=1000)");

  // A geometry of zeros must not lead to a division by zero; the CHS part is then printed as zeros
  // and the LBA is kept.
  DiskGeometry noTracks;  // no heads, no sectors per track
  EXPECT_EQ(textOf([&](std::ostream& o) { printLbaAsChs(o, 77, noTracks); }), "(0;0;0;LBA=77)");
}

TEST(SectorViewPieces, PrintableTextAndAttributeLetters) {
  // Covers both edges of printable ASCII: blank and ~ are kept, while 0x1F and 0x7F just outside
  // become dots. The zero in the middle must not end the output, because the length decides.
  const uint8_t bytes[] = {'A', ' ', '~', 0x1F, 0x7F, 0x80, 0xFF, 0, 'z'};
  EXPECT_EQ(textOf([&](std::ostream& o) { printPrintable(o, bytes, sizeof bytes); }), "A ~.....z");
  EXPECT_EQ(textOf([&](std::ostream& o) { printPrintable(o, bytes, 0); }), "");

  // Bits 0 to 5 stand for R, H, S, V, D and A in that order, with a dash for a clear bit. 0x14
  // sets bits 2 and 4 and gives S and D; the two top bits in 0xC0 have no letter.
  const std::pair<uint8_t, const char*> letters[] = {
      {0x00, "------"}, {0x3F, "RHSVDA"}, {0x21, "R----A"}, {0x0F, "RHSV--"}, {0xC0, "------"}, {0x14, "--S-D-"}};
  for (const auto& [attributes, text] : letters) {
    EXPECT_EQ(textOf([&](std::ostream& o) { printAttributeLetters(o, attributes); }), text) << int(attributes);
  }
}

TEST_F(SectorViews, UnreadableSectorsAreReportedAndEndTheView) {
  disk().breakSector(5);
  // The broken sector holds a valid boot sector, so the views would have something to print if
  // they ignored the failed read.
  disk().put(5, fat16BootSector());
  uint8_t buffer[3 * 512];
  EXPECT_EQ(textOf([&](std::ostream& o) { EXPECT_FALSE(readSectorsOrReport(o, 5, 1, buffer, driver())); }),
            "Cannot read LBA 5 (1 sector)\n");
  // The message names the start and length of the request, not the sector that failed: the range
  // begins at 4 although 5 is the broken one.
  EXPECT_EQ(textOf([&](std::ostream& o) { EXPECT_FALSE(readSectorsOrReport(o, 4, 3, buffer, driver())); }),
            "Cannot read LBA 4 (3 sectors)\n");
  EXPECT_EQ(textOf([&](std::ostream& o) { EXPECT_TRUE(readSectorsOrReport(o, 6, 3, buffer, driver())); }), "");
  // A missing driver is handled like a failed read instead of being dereferenced.
  EXPECT_EQ(textOf([&](std::ostream& o) { EXPECT_FALSE(readSectorsOrReport(o, 0, 1, buffer, nullptr)); }),
            "Cannot read LBA 0 (1 sector)\n");

  const std::string report = "Cannot read LBA 5 (1 sector)\n";
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintPartitionTable(o, 5, driver()); }), report);
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintBootSector(o, 5, driver(), true); }), report);
  EXPECT_EQ(textOf([&](std::ostream& o) { printFatSector(o, 5, driver(), kFatNone); }), report);
  EXPECT_EQ(textOf([&](std::ostream& o) { printDirectorySectors(o, 5, driver()); }), report);
  // Past the end of the disk.
  EXPECT_EQ(textOf([&](std::ostream& o) { printFatSector(o, 64, driver(), kFat16); }),
            "Cannot read LBA 64 (1 sector)\n");
}

// ---- Partition tables ----

TEST_F(SectorViews, PartitionTableLayout) {
  const Sector table = partitionTableSector();
  EXPECT_EQ(textOf([&](std::ostream& o) { printPartitionTable(o, table.data(), 63, driver(), nullptr); }),
            std::string("Partition Table (0;1;1;LBA=63)\n") + kPartitionLines + "Sector Signature: aa55h\n");

  // Read from the disk, the same text.
  disk().put(63, table);
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintPartitionTable(o, 63, driver()); }),
            std::string("Partition Table (0;1;1;LBA=63)\n") + kPartitionLines + "Sector Signature: aa55h\n");
}

TEST_F(SectorViews, PartitionTableShowsTheOldEntriesOnlyWhenTheyDiffer) {
  const Sector table = partitionTableSector();
  struct Case {
    const char* what;
    uint32_t offset;
    bool shown;
  };
  // Offsets 445 and 446 lie on either side of the border between boot code and entries, and 509 is
  // the last byte of the last entry. Changes in boot code are ignored, while a change in the
  // entries or the signature brings up the old table.
  const Case cases[] = {{"identical", 0, false},       {"boot code", 100, false}, {"last boot-code byte", 445, false},
                        {"first entry flag", 446, true}, {"entry 3 count", 509, true}, {"signature", 511, true}};
  for (const Case& c : cases) {
    Sector old = table;
    // Flipping one bit guarantees a different byte whatever the builder put there.
    if (std::string(c.what) != "identical") old[c.offset] ^= 0x01;
    const std::string text =
        textOf([&](std::ostream& o) { printPartitionTable(o, table.data(), 0, driver(), old.data()); });
    EXPECT_EQ(text.find("Changed from") != std::string::npos, c.shown) << c.what << '\n' << text;
  }

  // The whole block: the old entries and the old signature in the same forms.
  Sector old = zeroSector();
  const uint32_t a[3] = {0, 1, 1}, b[3] = {62, 254, 63};
  putPartition(old, 0, 0x80, 0x07, a, 63, b, 1000000);
  // Only the high signature byte is set, so the old signature reads aa00h and cannot be confused
  // with the current one.
  old[511] = 0xAA;
  EXPECT_EQ(textOf([&](std::ostream& o) { printPartitionTable(o, table.data(), 0, driver(), old.data()); }),
            std::string("Partition Table (0;0;1;LBA=0)\n") + kPartitionLines +
                "Sector Signature: aa55h\n"
                "\n"
                "Changed from:\n"
                "-Boot-System---Start CHS----Start LBA----Finish CHS-----Sectors---Size--\n"
                "0 Yes NTFS   (   0;  1; 1)         63 (   62;254;63)    1000000 512.0MB\n"
                "1  No Unused (   0;  0; 0)          0 (    0;  0; 0)          0 0\n"
                "2  No Unused (   0;  0; 0)          0 (    0;  0; 0)          0 0\n"
                "3  No Unused (   0;  0; 0)          0 (    0;  0; 0)          0 0\n"
                "Sector Signature: aa00h\n");
}

// Every field at its maximum shows how far the columns stretch: ten bits of cylinder give 1023,
// six bits of sector give 63, and 4294967295 sectors of 512 bytes are 2.199TB. A single entry is
// printed without a line break.
TEST(SectorViewPieces, PartitionEntryExtremes) {
  uint8_t entry[16];
  std::memset(entry, 0xFF, sizeof entry);
  EXPECT_EQ(textOf([&](std::ostream& o) { printPartitionEntry(o, 3, entry); }),
            "3 FFh XnxBBT (1023;255;63) 4294967295 ( 1023;255;63) 4294967295 2.199TB");
}

// ---- Boot sectors ----

TEST_F(SectorViews, Fat16BootSector) {
  const Sector boot = fat16BootSector();
  EXPECT_EQ(textOf([&](std::ostream& o) { printBootSector(o, boot.data(), 63, driver(), false, nullptr); }),
            std::string("FAT16 Boot Sector (0;1;1;LBA=63)\n") + kCommonBpbLinesFat16 +
                "Drive Number (FAT16): 80h \n"
                "Extended Signature (FAT16): 29h \n"
                "Serial Number (FAT16): 305419896\n"
                "Volume Label (FAT16): 'NO NAME    '\n"
                "File System (FAT16): 'FAT16   '\n"
                "Sector Signature: aa55h\n");
  disk().put(9, boot);
  // Comparing a sector with itself must add no "Changed from" text, so reading from the disk and
  // printing with the same bytes as the old version agree.
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintBootSector(o, 9, driver(), true); }),
            textOf([&](std::ostream& o) { printBootSector(o, boot.data(), 9, driver(), true, boot.data()); }));
  // The 41 characters end with the first letter of "Jump Code", which shows that the title is
  // followed by exactly one line break.
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintBootSector(o, 9, driver(), true); }).substr(0, 41),
            "FAT16 Boot Sector Backup (0;0;10;LBA=9)\nJ");
}

TEST_F(SectorViews, Fat32BootSectorAgainstAnOldVersion) {
  const Sector boot = fat32BootSector();
  Sector old = boot;
  putBytes(old, 3, "MSWIN4.1", 8);
  old[21] = 0x0;                                 // media
  writeLittleEndian32(old.data(), 36, 1000);     // sectors per FAT
  // This one flag word affects two lines: the current value 0 prints as 0 and 1, the old 0x0081 as
  // 1 and 0.
  writeLittleEndian16(old.data(), 40, 0x0081);   // one active FAT: mirroring off
  writeLittleEndian32(old.data(), 44, 3);        // root cluster
  // The label starts at byte 71, so byte 76 is its sixth character and "QUARVIK" becomes
  // "QUARVXK". The whole old label is printed, not just the differing character.
  old[76] = 'X';                                 // label
  old[510] = old[511] = 0;
  EXPECT_EQ(textOf([&](std::ostream& o) { printBootSector(o, boot.data(), 2048, driver(), false, old.data()); }),
            "FAT32 Boot Sector (0;32;33;LBA=2048)\n"
            "Jump Code: ebh 58h 90h\n"
            "OEM Name: 'mkfs.fat' (Changed from 'MSWIN4.1')\n"
            "Sector Size: 512\n"
            "Sectors Per Cluster: 8\n"
            "Reserved Sectors: 32\n"
            "Number of FATs: 2\n"
            "Root Entries Count: 0\n"
            "Total Sectors (16): 0\n"
            "Media Descriptor: f8h  (Changed from  0h )\n"
            "Sectors Per FAT: 0\n"
            "Sectors Per Track: 63\n"
            "Number of Heads: 255\n"
            "Hidden Sectors: 2048\n"
            "Total Sectors (32): 1048576\n"
            "Sectors Per FAT (FAT32): 1024 (Changed from 1000)\n"
            "Mirrored FATs (FAT32): 0 (Changed from 1)\n"
            "Active Mirror (FAT32): 1 (Changed from 0)\n"
            "FS Ver. (major) (FAT32): 0\n"
            "FS Ver. (minor) (FAT32): 0\n"
            "Root Cluster (FAT32): 2 (Changed from 3)\n"
            "Info Sector (FAT32): 1\n"
            "Backup Sector (FAT32): 6\n"
            "Drive Number (FAT32): 80h \n"
            "Extended Signature (FAT32): 29h \n"
            "Serial Number (FAT32): 3405643777\n"
            "Volume Label (FAT32): 'QUARVIK    ' (Changed from 'QUARVXK    ')\n"
            "File System Type (FAT32): 'FAT32   '\n"
            "Sector Signature: aa55h (Changed from 0h)\n");
}

TEST_F(SectorViews, NtfsBootSectorShowsLowHalvesOfWideFields) {
  const Sector boot = ntfsBootSector();
  Sector old = boot;
  // Byte 44 is the fifth byte of the 64-bit total at 40, so the old value is 0x200000010. The
  // comparison covers all eight bytes while only the low 32 bits are printed, hence the expected
  // "16 (Changed from 16)".
  old[44] = 0x02;  // total sectors differ only above bit 31
  old[64] = 0x01;
  const std::string text =
      textOf([&](std::ostream& o) { printBootSector(o, boot.data(), 0, driver(), true, old.data()); });
  EXPECT_EQ(text,
            "NTFS Boot Sector Backup (0;0;1;LBA=0)\n"
            "Jump Code: ebh 52h 90h\n"
            "OEM Name: 'NTFS    '\n"
            "Sector Size: 512\n"
            "Sectors Per Cluster: 8\n"
            "Reserved Sectors: 0\n"
            "Number of FATs: 0\n"
            "Root Entries Count: 0\n"
            "Total Sectors (16): 0\n"
            "Media Descriptor: f8h \n"
            "Sectors Per FAT: 0\n"
            "Sectors Per Track: 63\n"
            "Number of Heads: 255\n"
            "Hidden Sectors: 2048\n"
            "Total Sectors (32): 0\n"
            "Flags (NTFS): 800080h\n"
            "Total Sectors (NTFS): 16 (Changed from 16)\n"
            "$MFT Start Cluster (NTFS): 786432\n"
            "$MFT Mirror Start Cluster (NTFS): 2\n"
            "File Record Size (NTFS): 246 (Changed from 1)\n"
            "Index Buffer Size (NTFS): 1\n"
            "Serial Number (NTFS): 3735928559\n"
            "Sector Signature: aa55h\n");
}

TEST_F(SectorViews, BootSectorKindDecidesTheExtensionLines) {
  struct Case {
    const char* what;
    Sector sector;
    const char* title;
    const char* lineAfterTotal;  // the line that follows "Total Sectors (32)", null when no fields
  };
  // The figures of a 1440 KiB floppy: 2880 sectors less 1 reserved, 18 for the FATs and 14 for the
  // root leave 2847 clusters, which is FAT12. The total fits the 16-bit field, so the 32-bit one
  // is zero.
  BpbFields floppy;
  floppy.sectorsPerCluster = 1;
  floppy.rootEntries = 224;
  floppy.total16 = 2880;
  floppy.media = 0xF0;
  floppy.sectorsPerFat16 = 9;
  floppy.total32 = 0;
  Sector fat12 = bpbSector(floppy);
  fat12[38] = 0x29;  // an extended block is there but not shown
  Sector between = fat16BootSector();
  // With 512-byte sectors the largest FAT12 table needs 12 sectors and the smallest FAT16 table
  // 16, so a size of 14 belongs to neither.
  writeLittleEndian16(between.data(), 22, 14);  // 13-15 sectors per FAT name no kind
  const Case cases[] = {
      {"FAT12", fat12, "FAT12 Boot Sector (0;0;1;LBA=0)", "Sector Signature: aa55h"},
      {"FAT16", fat16BootSector(), "FAT16 Boot Sector (0;0;1;LBA=0)", "Drive Number (FAT16): 80h "},
      {"FAT32", fat32BootSector(), "FAT32 Boot Sector (0;0;1;LBA=0)", "Sectors Per FAT (FAT32): 1024"},
      {"FAT32 beyond the FAT32 range", fat32BootSector(0x200001), "FATXX Boot Sector (0;0;1;LBA=0)",
       "Sector Signature: aa55h"},
      {"no kind by size", between, "FATXX Boot Sector (0;0;1;LBA=0)", "Sector Signature: aa55h"},
      {"zeros", zeroSector(), "Unused Boot Sector (0;0;1;LBA=0)", nullptr},
      {"partition table", partitionTableSector(), "Unused Boot Sector (0;0;1;LBA=0)", nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines =
        linesOf(textOf([&](std::ostream& o) { printBootSector(o, c.sector.data(), 0, driver(), false, nullptr); }));
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines[0], c.title) << c.what;
    // A sector of unknown kind gets its title and nothing else, not even the signature line. The
    // partition table shows that a valid 55 AA signature alone does not make a boot sector.
    if (!c.lineAfterTotal) {
      EXPECT_EQ(lines.size(), 1u) << c.what;
      continue;
    }
    ASSERT_GE(lines.size(), 16u) << c.what;
    EXPECT_EQ(lines[14].substr(0, 19), "Total Sectors (32):") << c.what;
    EXPECT_EQ(lines[15], c.lineAfterTotal) << c.what;
    EXPECT_EQ(lines.back().substr(0, 17), "Sector Signature:") << c.what;
  }
}

// ---- FAT sectors ----

Sector fat12Start() {
  Sector s = zeroSector();
  // Two 12-bit entries share three bytes. F0 FF FF gives 0xFF0 and 0xFFF, 03 40 00 gives 3 and 4,
  // and FF 0F with the zero after it gives 0xFFF and 0.
  const uint8_t bytes[] = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F};  // RSRV EOF 3 4 EOF FREE
  std::memcpy(s.data(), bytes, sizeof bytes);
  return s;
}

Sector fat16Start() {
  Sector s = zeroSector();
  const uint16_t entries[] = {0xFFF8, 0xFFFF, 3, 0xFFFF, 0xFFF7, 0, 0xFFF0, 8};
  for (uint32_t i = 0; i < 8; ++i) writeLittleEndian16(s.data(), 2 * i, entries[i]);
  // Entry 255 lies on bytes 510 and 511, where other sectors carry their signature, so it shows
  // that the view prints the FAT to its very end.
  writeLittleEndian16(s.data(), 510, 0xFFFF);  // the last entry
  return s;
}

Sector fat32Start() {
  Sector s = zeroSector();
  // Only the low 28 bits of a FAT32 entry count. 0xFFFFFFF8 is therefore an end of chain like
  // 0x0FFFFFF8, and 0x10000009 links to cluster 9.
  const uint32_t entries[] = {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 4, 0xFFFFFFF8, 0x0FFFFFF7, 0, 0x10000009};
  for (uint32_t i = 0; i < 8; ++i) writeLittleEndian32(s.data(), 4 * i, entries[i]);
  return s;
}

TEST_F(SectorViews, FatSectorsOfEachKind) {
  disk().put(1, fat12Start());
  disk().put(2, fat16Start());
  disk().put(3, fat32Start());
  Sector both = zeroSector();
  // Eight bytes that are a valid start in both widths: FFF8 FFFF FFFF FFFF as FAT16 and FFFFFFF8
  // FFFFFFFF as FAT32. Detection reports the double kind, and the entries are printed as FAT16.
  std::memset(both.data(), 0xFF, 8);
  both[0] = 0xF8;
  disk().put(4, both);

  struct Case {
    uint32_t lba;
    FatKind kind;
    const char* firstLines;
    size_t lines;
    const char* lastLine;  // without a line break unless it completes a row
  };
  const std::string free6 = "FREE  ";
  // The counts follow from the row widths. FAT12 shows 28 rows of 12 plus 4, or 340 entries; FAT16
  // shows 21 rows of 12 plus 4, or 256; FAT32 shows 18 rows of 7 plus 2, or 128. A line break
  // comes only after a full row, so the last row stays open.
  const Case cases[] = {
      {1, kFatNone,
       "FAT12 (0;0;2;LBA=1)\n"
       "RSRV  EOF   3     4     EOF   FREE  FREE  FREE  FREE  FREE  FREE  FREE  \n",
       1 + 28, "FREE  FREE  FREE  FREE  "},
      {2, kFatNone,
       "FAT16 (0;0;3;LBA=2)\n"
       "EOF   EOF   3     EOF   BAD   FREE  RSRV  8     FREE  FREE  FREE  FREE  \n",
       1 + 21, "FREE  FREE  FREE  EOF   "},
      {3, kFatNone,
       "FAT32 (0;0;4;LBA=3)\n"
       "EOF       EOF       EOF       4         EOF       BAD       FREE      \n"
       "9         FREE      FREE      FREE      FREE      FREE      FREE      \n",
       1 + 18, "FREE      FREE      "},
      {4, kFatNone,
       "FAT16_32(will be shown as FAT16) (0;0;5;LBA=4)\n"
       "EOF   EOF   EOF   EOF   FREE  FREE  FREE  FREE  FREE  FREE  FREE  FREE  \n",
       1 + 21, "FREE  FREE  FREE  FREE  "},
      // A kind given is used as it is.
      {2, kFat32,
       "FAT32 (0;0;3;LBA=2)\n"
       "EOF       268369923 65527     589808    FREE      FREE      FREE      \n",
       1 + 18, "FREE      268369920 "},
      {3, kFat16Or32,
       "FAT16_32(will be shown as FAT16) (0;0;4;LBA=3)\n"
       "EOF   4095  EOF   4095  EOF   4095  4     FREE  EOF   EOF   BAD   4095  \n"
       "FREE  FREE  9     4096  FREE  FREE  FREE  FREE  FREE  FREE  FREE  FREE  \n",
       1 + 21, "FREE  FREE  FREE  FREE  "},
  };
  for (const Case& c : cases) {
    const std::string text = textOf([&](std::ostream& o) { printFatSector(o, c.lba, driver(), c.kind); });
    EXPECT_EQ(text.substr(0, std::strlen(c.firstLines)), c.firstLines) << c.lba << ' ' << int(c.kind);
    EXPECT_EQ(lineCount(text), c.lines) << c.lba << ' ' << int(c.kind);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.lastLine) << c.lba << ' ' << int(c.kind);
  }
}

TEST_F(SectorViews, FatSectorWithoutAKind) {
  // The middle of a FAT: chain links, but no signature.
  Sector middle = zeroSector();
  // Links from 300 to 555 are plausible FAT16 entries, but the first ones lack the media and end
  // marks that detection looks for.
  for (uint32_t i = 0; i < 256; ++i) writeLittleEndian16(middle.data(), 2 * i, uint16_t(i + 300));
  disk().put(7, middle);
  EXPECT_EQ(textOf([&](std::ostream& o) { printFatSector(o, 7, driver(), kFatNone); }), "Not FAT\n");
  // A kind outside 1-4 stops after its name.
  EXPECT_EQ(textOf([&](std::ostream& o) { printFatSector(o, 7, driver(), FatKind(9)); }), "FATXX");
}

// ---- Directory sectors ----

TEST_F(SectorViews, RootDirectoryWithLongNamesDeletedEntriesAndALabel) {
  disk().put(2, rootDirectorySector());
  EXPECT_EQ(textOf([&](std::ostream& o) { printDirectorySectors(o, 2, driver()); }),
            std::string("Root Directory (0;0;3;LBA=2)\n") + kRootDirectoryLines);
}

TEST_F(SectorViews, SubdirectoryHeadIsTitledDirectory) {
  // Cluster 65543 does not fit 16 bits, so the "." line also checks that both halves of the
  // cluster number are joined.
  disk().put(10, subdirectoryHeadSector(65543, 0));
  EXPECT_EQ(textOf([&](std::ostream& o) { printDirectorySectors(o, 10, driver()); }),
            "Directory (0;0;11;LBA=10)\n"
            "--Name----Ext---Type-----Date-------Time------Size-------Cluster-----Attr-\n"
            ".               Dir   06:15:2024  12:30:00  0           65543       ----D-\n"
            "..              Dir   06:15:2024  12:30:00  0           0           ----D-\n"
            "INNER.TXT       File  06:15:2024  12:30:00  10          65544       -----A\n");
}

TEST_F(SectorViews, DirectoryRunsEndWhereTheDirectoryEnds) {
  const uint32_t start = 20;
  // Clusters run on from sector to sector, 100 to 115 and then 116 to 131, so the number in a name
  // tells how far the view got. Twenty sectors are prepared, four more than the view shows.
  for (uint32_t i = 0; i < 20; ++i) disk().put(start + i, fullDirectorySector(100 + 16 * i));

  // Sixteen full sectors and no more.
  std::vector<std::string> lines = linesOf(textOf([&](std::ostream& o) { printDirectorySectors(o, start, driver()); }));
  // The two extra lines are the title and the column header; the rest is 16 sectors of 16 entries,
  // from 100 to 355.
  ASSERT_EQ(lines.size(), 2u + 256u);
  EXPECT_EQ(lines[2].substr(0, 12), "F0000100.TXT");
  EXPECT_EQ(lines.back().substr(0, 12), "F0000355.TXT");

  // An end marker in the third sector stops at that entry.
  Sector ending = fullDirectorySector(132);
  std::memset(ending.data() + 5 * 32, 0, 512 - 5 * 32);
  disk().put(start + 2, ending);
  lines = linesOf(textOf([&](std::ostream& o) { printDirectorySectors(o, start, driver()); }));
  // Two full sectors give 32 entries, and slots 0 to 4 of the third give 5 more before the first
  // zeroed slot.
  EXPECT_EQ(lines.size(), 2u + 32u + 5u);

  // The head of another directory.
  disk().put(start + 2, subdirectoryHeadSector(40, 2));
  lines = linesOf(textOf([&](std::ostream& o) { printDirectorySectors(o, start, driver()); }));
  // The "." entry shows that another directory begins, so none of that sector's entries are
  // printed.
  EXPECT_EQ(lines.size(), 2u + 32u);

  // A sector that is no directory sector.
  Sector garbage = fullDirectorySector(132);
  // The high byte of the write time holds the hour in its top five bits, and 0xC0 makes that 24.
  // One impossible field rejects the whole sector, so the five valid entries before it are not
  // shown either.
  garbage[5 * 32 + 22 + 1] = 0xC0;  // write time 24:..
  disk().put(start + 2, garbage);
  lines = linesOf(textOf([&](std::ostream& o) { printDirectorySectors(o, start, driver()); }));
  EXPECT_EQ(lines.size(), 2u + 32u);

  // An unreadable sector is reported after the entries shown so far.
  disk().put(start + 2, fullDirectorySector(132));
  disk().breakSector(start + 3);
  const std::string text = textOf([&](std::ostream& o) { printDirectorySectors(o, start, driver()); });
  EXPECT_EQ(lineCount(text), 2u + 48u + 1u);
  EXPECT_EQ(text.substr(text.size() - 30), "Cannot read LBA 23 (1 sector)\n");

  // Nothing at all when the first sector is no directory sector.
  EXPECT_EQ(textOf([&](std::ostream& o) { printDirectorySectors(o, 0, driver()); }), "");
  disk().put(start, partitionTableSector());
  EXPECT_EQ(textOf([&](std::ostream& o) { printDirectorySectors(o, start, driver()); }), "");
}

TEST(SectorViewsEdge, DirectoryAtTheLastSectorNumberDoesNotWrap) {
  // Every sector of this source is a full directory sector.
  const uint64_t sectors = uint64_t(UINT32_MAX) + 100;
  Driver driver(CountedPointer<dt::Reader>(new RepeatingReader(sectors * 512, fullDirectorySector(100))), 512);
  // Only two sectors are left before the 32-bit sector number runs out, so 32 entries are
  // expected. The source itself continues for about a hundred sectors, so the end of the disk
  // cannot be what stops the view; a wrapped number would go on at sector 0.
  const std::string text = textOf([&](std::ostream& o) { printDirectorySectors(o, UINT32_MAX - 1, &driver); });
  EXPECT_EQ(lineCount(text), 2u + 32u);
}

TEST(SectorViewsEdge, UnusualSectorSizes) {
  // 4096-byte sectors: the view reads one whole sector and looks at its first 512 bytes.
  Sector big(4096, 0);
  const Sector boot = fat16BootSector();
  std::copy(boot.begin(), boot.end(), big.begin());
  struct BigReader : dt::Reader {
    explicit BigReader(const Sector& s) : bytes(s) { setSize(bytes.size() * 4); }
    bool read(uint64_t offset, void* buffer, uint64_t length) override {
      if (!dt::rangeFits(offset, length, size())) return false;
      // Each 4096-byte block has the same content, so sector 1 is a boot sector just like sector
      // 0.
      for (uint64_t i = 0; i < length; ++i) static_cast<uint8_t*>(buffer)[i] = bytes[(offset + i) % bytes.size()];
      return true;
    }
    Sector bytes;
  };
  Driver large(CountedPointer<dt::Reader>(new BigReader(big)), 4096);
  // Reading LBA 1 proves that the driver's sector size is used: byte 4096 is the start of a boot
  // sector, whereas byte 512 holds zeros.
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintBootSector(o, 1, &large, false); }).substr(0, 33),
            "FAT16 Boot Sector (0;0;2;LBA=1)\nJ");

  // A sector size no view buffer takes is reported as unreadable.
  Driver huge(CountedPointer<dt::Reader>(new BigReader(big)), uint64_t(1) << 40);
  // This reader never fails, so the report has to come from the check of the sector size and not
  // from a failed read.
  Driver absurd(CountedPointer<dt::Reader>(new RepeatingReader(uint64_t(1) << 50, boot)), uint64_t(1) << 20);
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintBootSector(o, 0, &absurd, false); }),
            "Cannot read LBA 0 (1 sector)\n");
  EXPECT_EQ(textOf([&](std::ostream& o) { readAndPrintBootSector(o, 0, &huge, false); }),
            "Cannot read LBA 0 (1 sector)\n");
}

// ---- Hostile sectors ----

// Random and extreme sectors print without a crash; the sanitizer build checks that
// no view reads past the 512 bytes it was given.
TEST(SectorViewsHostile, RandomAndExtremeSectors) {
  // A constant seed gives the same sectors on every run, so a failure can be repeated.
  std::mt19937 random(145);
  std::vector<Sector> sectors;
  for (int i = 0; i < 300; ++i) {
    Sector s(512);
    for (uint8_t& b : s) b = uint8_t(random());
    if (i % 3 == 0) {  // often a boot sector shape, so the field printers run
      writeLittleEndian16(s.data(), 11, 512);
      // Odd rounds get two FATs and take the FAT path; even ones get none and an NTFS name.
      s[16] = i % 2 ? 2 : 0;
      s[510] = 0x55;
      s[511] = 0xAA;
      if (i % 2 == 0) putBytes(s, 3, "NTFS    ", 8);
    }
    sectors.push_back(s);
  }
  sectors.push_back(Sector(512, 0xFF));
  sectors.push_back(Sector(512, 0x00));
  // Two plausible fields in a sector of 0xFF keep every other field at its maximum, among them the
  // sectors per cluster and the FAT size.
  Sector allOnes(512, 0xFF);
  writeLittleEndian16(allOnes.data(), 11, 512);
  allOnes[16] = 2;
  sectors.push_back(allOnes);

  // One zeroed sector follows the last one, so a directory view starting near the end still has a
  // sector to read after it.
  MemoryReader* reader = new MemoryReader(sectors.size() + 1);
  Driver driver(CountedPointer<dt::Reader>(reader), 512);
  for (size_t i = 0; i < sectors.size(); ++i) reader->put(i, sectors[i]);

  for (size_t i = 0; i < sectors.size(); ++i) {
    const Sector& s = sectors[i];
    // The next sector serves as the old version, wrapping to the first at the end, so the printers
    // for changed values run on unrelated data.
    const Sector& old = sectors[(i + 1) % sectors.size()];
    const uint32_t lba = uint32_t(i);
    std::ostringstream out;
    printPartitionTable(out, s.data(), lba, &driver, old.data());
    printBootSector(out, s.data(), lba, &driver, i % 2 == 0, old.data());
    // The field printers and the entry printer below are called directly, without the checks on
    // the sector's kind that the whole views apply first.
    printFatBootSectorFields(out, s.data(), old.data(), FatKind(i % 5));
    printNtfsBootSectorFields(out, s.data(), old.data());
    // Kind 0 asks for detection, 1 to 4 force a kind, and 5 lies outside the known ones.
    for (int kind = 0; kind <= 5; ++kind) printFatSector(out, lba, &driver, FatKind(kind));
    printDirectorySectors(out, lba, &driver);
    for (uint32_t e = 0; e < 16; ++e) printDirectoryEntry(out, FatDirEntry(s.data() + 32 * e));
    EXPECT_FALSE(out.str().empty());
  }
}

// ---- Real volumes, against what the sleuthkit tools report ----

bool toolsPresent(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (!haveTool(tool)) return false;
  }
  return true;
}

using disk_fixtures::fsstatNumber;
using disk_fixtures::fsstatRange;

// The label goes into a regular expression unescaped, so callers must escape parentheses and stars
// themselves. It has to start a line, and the first match wins; without one the result is empty.
std::string fsstatText(const std::string& report, const std::string& label) {
  const std::regex line("(^|\\n)" + label + ": ([^\\n]*)");
  std::smatch m;
  return std::regex_search(report, m, line) ? std::string(m[2]) : std::string();
}

// The value text of "label: value" in a view, without a changed-from part.
std::string viewValue(const std::string& view, const std::string& label) {
  // The colon must follow the label directly, so "Sectors Per FAT" does not pick up the line
  // "Sectors Per FAT (FAT32)".
  for (const std::string& line : linesOf(view)) {
    if (line.compare(0, label.size() + 2, label + ": ") == 0) return line.substr(label.size() + 2);
  }
  // The text names the missing label, so a failed comparison explains itself. Turning it into a
  // number throws instead.
  return "(missing " + label + ")";
}

class ImageDrive {
 public:
  explicit ImageDrive(const std::string& path) {
    // The plain pointer is kept beside the counted one because open belongs to ReaderFile; the
    // counted pointer then shares the reader with the driver. The driver is created even if
    // opening failed, so tests must ask opened() first.
    dt::ReaderFile* file = new dt::ReaderFile;
    CountedPointer<dt::Reader> reader(file);
    opened_ = file->open(path);
    driver_.reset(new Driver(reader, 512));
  }
  bool opened() const { return opened_; }
  Driver* get() { return driver_.get(); }

 private:
  bool opened_ = false;
  std::unique_ptr<Driver> driver_;
};

struct MmlsRow {
  uint64_t start, length;
  std::string description;
};

std::vector<MmlsRow> mmlsRows(const std::string& report) {
  std::vector<MmlsRow> rows;
  // Matches a row of mmls: index, slot, start, end, length and description. The end is matched but
  // not used, and header lines fail the pattern and are skipped.
  const std::regex row("^\\d+:\\s+\\S+\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(.*)$");
  for (const std::string& line : linesOf(report)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.push_back({std::stoull(m[1]), std::stoull(m[3]), m[4]});
  }
  return rows;
}

// Finds the nth row, counted from 0, whose description contains the text, or null. The pointer
// refers into rows and is valid only while that vector is unchanged.
const MmlsRow* rowWith(const std::vector<MmlsRow>& rows, const std::string& text, size_t nth = 0) {
  for (const MmlsRow& r : rows) {
    // The counter goes down only on a matching row, because the second condition is not evaluated
    // otherwise.
    if (r.description.find(text) != std::string::npos && nth-- == 0) return &r;
  }
  return nullptr;
}

struct ViewEntry {
  std::string boot, type;
  uint64_t start = 0, count = 0;
};

// The entry lines of a partition-table view.
std::vector<ViewEntry> viewEntries(const std::string& view) {
  std::vector<ViewEntry> entries;
  // The type is taken as exactly six characters with its padding, so callers compare with "NTFS
  // ". An unexpected layout makes the row disappear, which the tests notice through the number of
  // entries.
  const std::regex row("^\\d (Yes| No|[0-9A-F]{2}h) (.{6}) \\([ \\d;]+\\) +(\\d+) \\([ \\d;]+\\) +(\\d+) \\S+$");
  for (const std::string& line : linesOf(view)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) entries.push_back({m[1], m[2], std::stoull(m[3]), std::stoull(m[4])});
  }
  return entries;
}

TEST(SectorViewsRealImages, PartitionTablesMatchMmls) {
  if (!toolsPresent({"sfdisk", "mmls"})) GTEST_SKIP() << "sfdisk or mmls missing";
  TempDir dir;
  const std::string image = dir.file("disk.img");
  // One FAT32 primary partition and an extended one from 43008 with two logical partitions inside,
  // so that the first table of the chain needs a link to a second.
  ASSERT_EQ(commandStatus("truncate -s 64M " + shellQuote(image) +
                          " && printf 'label: dos\\nstart=2048, size=40960, type=c, bootable\\n"
                          "start=43008, size=40000, type=f\\nstart=45056, size=20000, type=7\\n"
                          "start=67584, size=10000, type=83\\n' | sfdisk " +
                          shellQuote(image) + " >/dev/null 2>&1"),
            0);
  const std::vector<MmlsRow> rows = mmlsRows(commandOutput("mmls " + shellQuote(image)));
  const MmlsRow* fat32 = rowWith(rows, "(0x0c)");
  const MmlsRow* extended = rowWith(rows, "(0x0f)");
  const MmlsRow* ntfs = rowWith(rows, "(0x07)");
  // Type 5 is the link from the first table of the chain to the next, which mmls lists as a row of
  // its own.
  const MmlsRow* inner = rowWith(rows, "(0x05)");
  ASSERT_TRUE(fat32 && extended && ntfs && inner);

  ImageDrive drive(image);
  ASSERT_TRUE(drive.opened());
  const std::string mbr = textOf([&](std::ostream& o) { readAndPrintPartitionTable(o, 0, drive.get()); });
  EXPECT_EQ(mbr.substr(0, 31), "Partition Table (0;0;1;LBA=0)\n-");
  EXPECT_NE(mbr.find("Sector Signature: aa55h\n"), std::string::npos) << mbr;
  std::vector<ViewEntry> entries = viewEntries(mbr);
  ASSERT_EQ(entries.size(), 4u) << mbr;
  EXPECT_EQ(entries[0].boot, "Yes");
  EXPECT_EQ(entries[0].type, "FAT32X");
  EXPECT_EQ(entries[0].start, fat32->start);
  EXPECT_EQ(entries[0].count, fat32->length);
  EXPECT_EQ(entries[1].boot, " No");
  EXPECT_EQ(entries[1].type, "Win95X");
  EXPECT_EQ(entries[1].start, extended->start);
  EXPECT_EQ(entries[1].count, extended->length);
  EXPECT_EQ(entries[2].type, "Unused");
  EXPECT_EQ(entries[3].type, "Unused");

  // The first table of the chain: its starts are relative to the table (the
  // partition) and to the extended partition (the next link).
  const uint32_t ebr = uint32_t(extended->start);
  const std::string chain = textOf([&](std::ostream& o) { readAndPrintPartitionTable(o, ebr, drive.get()); });
  entries = viewEntries(chain);
  ASSERT_EQ(entries.size(), 4u) << chain;
  EXPECT_EQ(entries[0].type, "NTFS  ");
  // Here 45056 - 43008 = 2048 is the stored start, so the table's own sector has to be added to
  // reach the absolute one mmls reports.
  EXPECT_EQ(ebr + entries[0].start, ntfs->start);
  EXPECT_EQ(entries[0].count, ntfs->length);
  EXPECT_EQ(entries[1].type, "Extend");
  EXPECT_EQ(extended->start + entries[1].start, inner->start);
  EXPECT_EQ(entries[1].count, inner->length);
}

// One row per FAT kind. The kindName must equal the name the views print, as the test builds
// titles and label suffixes from it.
struct FatImage {
  const char* name;
  const char* options;  // for mkfs.vfat
  const char* kibibytes;
  const char* kindName;
};

class SectorViewsRealFat : public ::testing::TestWithParam<FatImage> {};

TEST_P(SectorViewsRealFat, ViewsMatchFsstatAndIstat) {
  if (!toolsPresent({"mkfs.vfat", "mcopy", "mmd", "fsstat", "istat"})) GTEST_SKIP() << "tools missing";
  TempDir dir;
  const std::string image = dir.file("fat.img");
  const std::string content = dir.file("content.txt");
  const std::string imageArg = shellQuote(image);
  // The long file name forces two long-name parts and a short alias. The content is 12 bytes long,
  // which the size column must show later.
  ASSERT_EQ(commandStatus(std::string("mkfs.vfat -n QUARVIK ") + GetParam().options + " -C " + imageArg + " " +
                          GetParam().kibibytes + " >/dev/null && printf 'twelve bytes' > " + shellQuote(content) +
                          " && mcopy -i " + imageArg + " " + shellQuote(content) +
                          " '::Long file name.txt' && mmd -i " + imageArg + " ::SUBDIR"),
            0);
  const std::string report = commandOutput("fsstat " + imageArg);
  uint64_t fatFirst, fatLast, rootFirst, rootLast, clustersFirst, clustersLast, first, last;
  ASSERT_TRUE(fsstatRange(report, "Total Range", first, last)) << report;
  ASSERT_TRUE(fsstatRange(report, "\\* FAT 0", fatFirst, fatLast)) << report;
  ASSERT_TRUE(fsstatRange(report, "\\*+ Root Directory", rootFirst, rootLast)) << report;
  ASSERT_TRUE(fsstatRange(report, "\\*+ Cluster Area", clustersFirst, clustersLast)) << report;
  const uint64_t sectorsPerCluster = fsstatNumber(report, "Cluster Size") / fsstatNumber(report, "Sector Size");
  const std::string kind = GetParam().kindName;
  const bool fat32 = kind == "FAT32";

  ImageDrive drive(image);
  ASSERT_TRUE(drive.opened());

  // The boot sector.
  const std::string boot = textOf([&](std::ostream& o) { readAndPrintBootSector(o, 0, drive.get(), false); });
  EXPECT_EQ(linesOf(boot)[0], kind + " Boot Sector (0;0;1;LBA=0)") << boot;
  EXPECT_EQ(viewValue(boot, "OEM Name"), "'" + fsstatText(report, "OEM Name") + "'");
  EXPECT_EQ(viewValue(boot, "Sectors Per Cluster"), std::to_string(sectorsPerCluster));
  // The volume starts at sector 0 of the image, so the first sector of the first FAT equals the
  // number of reserved sectors.
  EXPECT_EQ(viewValue(boot, "Reserved Sectors"), std::to_string(fatFirst));
  EXPECT_EQ(viewValue(boot, fat32 ? "Sectors Per FAT (FAT32)" : "Sectors Per FAT"),
            std::to_string(fatLast - fatFirst + 1));
  // The total is stored in one of the two fields and the other is zero, so their sum is right for
  // every kind.
  const uint64_t total = std::stoull(viewValue(boot, "Total Sectors (16)")) +
                         std::stoull(viewValue(boot, "Total Sectors (32)"));
  EXPECT_EQ(total, last + 1);
  EXPECT_EQ(viewValue(boot, "Sector Signature"), "aa55h");
  if (kind != "FAT12") {
    const std::string suffix = " (" + kind + ")";
    EXPECT_EQ(viewValue(boot, "Volume Label" + suffix), "'" + fsstatText(report, "Volume Label \\(Boot Sector\\)") + "'");
    EXPECT_EQ(std::stoull(viewValue(boot, "Serial Number" + suffix)),
              std::stoull(fsstatText(report, "Volume ID"), nullptr, 16));
  } else {
    EXPECT_EQ(boot.find("Volume Label"), std::string::npos);
  }
  if (fat32) {
    // Cluster numbers start at 2, so the first sector of the cluster area belongs to cluster 2.
    // The same conversion is used for the chains and the file below.
    EXPECT_EQ(viewValue(boot, "Root Cluster (FAT32)"),
              std::to_string((rootFirst - clustersFirst) / sectorsPerCluster + 2));
  } else {
    // A 512-byte sector holds 16 directory entries of 32 bytes.
    EXPECT_EQ(viewValue(boot, "Root Entries Count"), std::to_string((rootLast - rootFirst + 1) * 16));
  }

  // The first sector of the first FAT. Found without a kind, it is some FAT start
  // (a FAT12 start whose first chains end at once also fits FAT16).
  const std::string found =
      textOf([&](std::ostream& o) { printFatSector(o, uint32_t(fatFirst), drive.get(), kFatNone); });
  EXPECT_EQ(found.substr(0, 3), "FAT") << found;
  // With its kind: the chains fsstat lists end where it says.
  const FatKind fatKind = kind == "FAT12" ? kFat12 : fat32 ? kFat32 : kFat16;
  const std::string fat =
      textOf([&](std::ostream& o) { printFatSector(o, uint32_t(fatFirst), drive.get(), fatKind); });
  // On the first track both cylinder and head are 0 and the sector is the LBA plus 1, which is how
  // the title below is put together.
  ASSERT_LT(fatFirst, 63u);  // on the first track
  EXPECT_EQ(linesOf(fat)[0],
            kind + " (0;0;" + std::to_string(fatFirst + 1) + ";LBA=" + std::to_string(fatFirst) + ")");
  std::vector<std::string> entries;
  // Row 0 is the title. Entries are gathered in order from entry 0, so an index into the list is a
  // cluster number.
  for (size_t i = 1; i < linesOf(fat).size(); ++i) {
    std::istringstream row(linesOf(fat)[i]);
    for (std::string text; row >> text;) entries.push_back(text);
  }
  const std::regex chain("(^|\\n)(\\d+)-(\\d+) \\((\\d+)\\) -> EOF");
  size_t chains = 0;
  for (std::sregex_iterator it(report.begin(), report.end(), chain), end; it != end; ++it) {
    // fsstat gives chains in sectors, and the last sector of a chain belongs to its last cluster.
    // The view must show the end mark at that entry.
    const uint64_t lastCluster = (std::stoull((*it)[3]) - clustersFirst) / sectorsPerCluster + 2;
    ASSERT_LT(lastCluster, entries.size());
    EXPECT_EQ(entries[lastCluster], "EOF") << fat;
    ++chains;
  }
  // At least the file and the subdirectory have a chain each; this also guards against a pattern
  // that matches nothing.
  EXPECT_GE(chains, 2u) << report;

  // The root directory: label, the long name in two parts, its short entry, the subdirectory.
  const std::string root =
      textOf([&](std::ostream& o) { printDirectorySectors(o, uint32_t(rootFirst), drive.get()); });
  const std::vector<std::string> lines = linesOf(root);
  ASSERT_GE(lines.size(), 7u) << root;
  EXPECT_EQ(lines[0].substr(0, 15), "Root Directory ");
  EXPECT_EQ(lines[2].substr(0, 22), "QUARVIK         File  ");
  // Columns have set widths: the size starts at character 44, the cluster at 56 and the attributes
  // at 68.
  EXPECT_EQ(lines[2].substr(68), "---V--");
  EXPECT_EQ(lines[3].substr(0, 41), "e.txt           LFN    Order:2     Last:1");
  EXPECT_EQ(lines[4].substr(0, 41), "Long file nam   LFN    Order:1     Last:0");

  // The file's size and first cluster as istat gives them.
  const std::string fileInfo = commandOutput("istat " + imageArg + " 6");
  ASSERT_NE(fileInfo.find("Name: LONGFI~1.TXT"), std::string::npos) << fileInfo;
  const std::regex sectorsLine("Sectors:\\n(\\d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(fileInfo, m, sectorsLine)) << fileInfo;
  const uint64_t fileCluster = (std::stoull(m[1]) - clustersFirst) / sectorsPerCluster + 2;
  EXPECT_EQ(lines[5].substr(0, 22), "LONGFI~1.TXT    File  ");
  EXPECT_EQ(lines[5].substr(44, 10), "12        ");
  EXPECT_EQ(std::stoull(lines[5].substr(56, 10)), fileCluster);
  EXPECT_EQ(lines[6].substr(0, 22), "SUBDIR          Dir   ");

  // The subdirectory's own first sector begins with "." and "..".
  const uint64_t subdirCluster = std::stoull(lines[6].substr(56, 10));
  // The inverse of the conversion above, from cluster to sector. It relies on the cluster the view
  // printed, so a wrong number there would lead to the wrong sector here.
  const uint32_t subdirLba = uint32_t(clustersFirst + (subdirCluster - 2) * sectorsPerCluster);
  const std::vector<std::string> sub =
      linesOf(textOf([&](std::ostream& o) { printDirectorySectors(o, subdirLba, drive.get()); }));
  // A new subdirectory holds only its two dot entries, which with the title and the header makes
  // four lines.
  ASSERT_EQ(sub.size(), 4u);
  EXPECT_EQ(sub[0].substr(0, 10), "Directory ");
  EXPECT_EQ(sub[2].substr(0, 20), ".               Dir ");
  EXPECT_EQ(std::stoull(sub[2].substr(56, 10)), subdirCluster);
  EXPECT_EQ(sub[3].substr(0, 20), "..              Dir ");
}

// The sizes are chosen to fit the kinds: 32768 KiB in clusters of 4 sectors gives just under 16384
// clusters, and 307200 KiB in clusters of 8 just under 76800, above the FAT16 limit.
INSTANTIATE_TEST_SUITE_P(Images, SectorViewsRealFat,
                         ::testing::Values(FatImage{"Fat12", "-F 12", "1440", "FAT12"},
                                           FatImage{"Fat16", "-F 16 -s 4", "32768", "FAT16"},
                                           FatImage{"Fat32", "-F 32 -s 8", "307200", "FAT32"}),
                         [](const ::testing::TestParamInfo<FatImage>& image) { return std::string(image.param.name); });

TEST(SectorViewsRealImages, NtfsBootSectorMatchesFsstat) {
  if (!toolsPresent({"mkntfs", "fsstat"})) GTEST_SKIP() << "mkntfs or fsstat missing";
  TempDir dir;
  const std::string image = dir.file("ntfs.img");
  ASSERT_EQ(commandStatus("truncate -s 32M " + shellQuote(image) + " && mkntfs -F -Q -s 512 " + shellQuote(image) +
                          " >/dev/null 2>&1"),
            0);
  const std::string report = commandOutput("fsstat " + shellQuote(image));
  uint64_t first, last;
  ASSERT_TRUE(fsstatRange(report, "Total Sector Range", first, last)) << report;
  const uint64_t sectorsPerCluster = fsstatNumber(report, "Cluster Size") / fsstatNumber(report, "Sector Size");

  ImageDrive drive(image);
  ASSERT_TRUE(drive.opened());
  // NTFS keeps a copy of its boot sector in the last sector of the volume, and here the volume
  // fills the image.
  const uint32_t backupLba = uint32_t(drive.get()->sectorCount() - 1);
  for (const auto& [lba, backup] : {std::make_pair(0u, false), std::make_pair(backupLba, true)}) {
    const std::string boot = textOf([&](std::ostream& o) { readAndPrintBootSector(o, lba, drive.get(), backup); });
    const std::string title = std::string(backup ? "NTFS Boot Sector Backup " : "NTFS Boot Sector ");
    EXPECT_EQ(boot.substr(0, title.size()), title) << boot;
    EXPECT_EQ(viewValue(boot, "OEM Name"), "'NTFS    '");
    EXPECT_EQ(viewValue(boot, "Sectors Per Cluster"), std::to_string(sectorsPerCluster));
    EXPECT_EQ(viewValue(boot, "Total Sectors (NTFS)"), std::to_string(last + 1));
    EXPECT_EQ(viewValue(boot, "$MFT Start Cluster (NTFS)"), std::to_string(fsstatNumber(report, "First Cluster of MFT")));
    EXPECT_EQ(viewValue(boot, "$MFT Mirror Start Cluster (NTFS)"),
              std::to_string(fsstatNumber(report, "First Cluster of MFT Mirror")));
    // A record size below a cluster is stored as a negative power of two.
    const int stored = std::stoi(viewValue(boot, "File Record Size (NTFS)"));
    // The view prints the raw byte, so the sign has to be undone: 246 means 2 to the power 256 -
    // 246 = 10, or 1024 bytes. Values below 128 are a number of clusters.
    const uint64_t recordBytes = stored >= 128 ? uint64_t(1) << (256 - stored) : stored * sectorsPerCluster * 512;
    EXPECT_EQ(recordBytes, fsstatNumber(report, "Size of MFT Entries"));
    const uint64_t serial = std::stoull(fsstatText(report, "Volume Serial Number"), nullptr, 16);
    // The volume serial has 64 bits and the view shows the low half, so the reference is masked to
    // 32 bits.
    EXPECT_EQ(std::stoull(viewValue(boot, "Serial Number (NTFS)")), serial & 0xFFFFFFFFu);
    EXPECT_EQ(viewValue(boot, "Sector Signature"), "aa55h");
  }
}

}  // namespace
