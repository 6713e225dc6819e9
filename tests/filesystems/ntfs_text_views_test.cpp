// The information view of FILE records and the runlist texts: forged records with every
// attribute the view understands, damaged ones, and a record of a real mkntfs volume
// whose runlist must read as sleuthkit's istat lists it.
#include "filesystems/ntfs/ntfs_text_views.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fat_fixtures.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "foundation/byte_order.h"
#include "scan/boot_sector.h"
#include "scan/ntfs_record.h"
#include "support/language.h"
#include "support/scoped_zone.h"

namespace {

using Bytes = std::vector<uint8_t>;
using disk_fixtures::q;

// These writers get a bare pointer and cannot know the vector's size, so the offset plus the
// field's width must lie inside b.
void put16(Bytes& b, uint32_t at, uint16_t v) { writeLittleEndian16(b.data(), at, v); }
void put32(Bytes& b, uint32_t at, uint32_t v) { writeLittleEndian32(b.data(), at, v); }
void put64(Bytes& b, uint32_t at, uint64_t v) { writeLittleEndian64(b.data(), at, v); }

// The record number takes the low 48 bits and the sequence number the top 16: reference(5, 5) is
// 0x0005000000000005.
uint64_t reference(uint64_t record, uint16_t sequence) { return record | uint64_t(sequence) << 48; }

// Rounds up to a multiple of 8; 84 becomes 88, and 88 stays as it is.
uint32_t align8(uint32_t n) { return (n + 7) & ~7u; }

// A resident attribute: header, name, value at the next multiple of 8.
Bytes resident(uint32_t type, const std::vector<uint16_t>& name, const Bytes& value, uint16_t instance) {
  // The name starts right after the 24-byte header. Without a name the value is at 24; with the
  // four units of "$I30" it is at 32.
  const uint32_t valueOffset = align8(24 + 2 * uint32_t(name.size()));
  Bytes a(align8(valueOffset + uint32_t(value.size())), 0);
  put32(a, 0, type);
  put32(a, 4, uint32_t(a.size()));
  a[9] = uint8_t(name.size());
  put16(a, 10, 24);
  put16(a, 14, instance);
  // The value's true length, while the attribute's size at 4 includes the padding. A 6-byte value
  // gives 6 here and 32 there.
  put32(a, 16, uint32_t(value.size()));
  put16(a, 20, uint16_t(valueOffset));
  for (size_t i = 0; i < name.size(); ++i) put16(a, uint32_t(24 + 2 * i), name[i]);
  std::memcpy(a.data() + valueOffset, value.data(), value.size());
  return a;
}

// A non-resident attribute that starts at VCN 0: a 64-byte header, the name, then the mapping
// pairs at the next multiple of 8. A two-unit name puts them at 72. The sizes assume clusters of
// 4096 bytes, so a last VCN of 47 gives 48 * 4096 = 196608 allocated bytes.
Bytes nonResident(uint32_t type, const std::vector<uint16_t>& name, const Bytes& pairs, uint64_t lastVcn,
                  uint64_t realSize, uint16_t instance) {
  const uint32_t pairsOffset = align8(64 + 2 * uint32_t(name.size()));
  Bytes a(align8(pairsOffset + uint32_t(pairs.size())), 0);
  put32(a, 0, type);
  put32(a, 4, uint32_t(a.size()));
  a[8] = 1;
  a[9] = uint8_t(name.size());
  put16(a, 10, 64);
  put16(a, 14, instance);
  put64(a, 24, lastVcn);
  put16(a, 32, uint16_t(pairsOffset));
  put64(a, 40, (lastVcn + 1) * 4096);
  put64(a, 48, realSize);
  // The initialized size is the same as the real size, so the value has no unwritten part.
  put64(a, 56, realSize);
  for (size_t i = 0; i < name.size(); ++i) put16(a, uint32_t(64 + 2 * i), name[i]);
  std::memcpy(a.data() + pairsOffset, pairs.data(), pairs.size());
  return a;
}

// 2011-07-14 12:30:00 UTC.
constexpr uint64_t kJuly2011 = (uint64_t(1310646600) + 11644473600ull) * 10000000ull;

// The size must be at least 48, as the class ID at 44 is written without a check. Of the four
// times only the creation time is set; the others stay 0 and must be shown as a bare "0".
Bytes standardInformation(uint32_t size) {
  Bytes v(size, 0);
  put64(v, 0, kJuly2011);
  put32(v, 32, 0x22);  // hidden, archive
  put32(v, 44, 7);
  // These four fields exist only in the 72-byte form; in a 48-byte value they would be written
  // past its end.
  if (size >= 72) {
    put32(v, 48, 1);
    put32(v, 52, 256);
    put64(v, 56, 3);
    put64(v, 64, 4096);
  }
  return v;
}

// The value of a FILE_NAME attribute, also used as the key of an index entry. Here the
// modification time at 16 is the one that is set, unlike in standardInformation(), so a view that
// mixes up the times shows it.
Bytes fileName(uint64_t parent, const std::vector<uint16_t>& name, uint8_t nameSpace) {
  Bytes v(66 + 2 * name.size(), 0);
  put64(v, 0, parent);
  put64(v, 16, kJuly2011);
  put64(v, 40, 8192);
  put64(v, 48, 5000);
  put32(v, 56, 0x20);
  // Counts UTF-16 units, not characters, so a surrogate pair counts as two.
  v[64] = uint8_t(name.size());
  v[65] = nameSpace;
  for (size_t i = 0; i < name.size(); ++i) put16(v, uint32_t(66 + 2 * i), name[i]);
  return v;
}

// A FILE record of 1024 bytes (two sectors), the update sequence at 48.
class RecordBuilder {
 public:
  // The update sequence has 3 words at 48: the number itself and one saved word for each of the
  // two sectors. It ends at 54, and the attributes start at 56, the next multiple of 8.
  RecordBuilder() : bytes_(1024, 0) {
    std::memcpy(bytes_.data(), "FILE", 4);
    put16(bytes_, 4, 48);
    put16(bytes_, 6, 3);
    put64(bytes_, 8, 123456);
    put16(bytes_, 16, 2);
    put16(bytes_, 18, 1);
    put16(bytes_, 20, 56);
    put16(bytes_, 22, 0x5);  // in use, and a bit without a name
    put32(bytes_, 28, 1024);
    put64(bytes_, 32, reference(0, 0));
    put16(bytes_, 40, 9);
    put32(bytes_, 44, 70);
    put16(bytes_, 48, 0x0A0B);  // update sequence number
  }
  // Takes attributes as resident() and nonResident() make them, with sizes that are multiples of
  // 8, so the next one starts aligned. Nothing is checked here: together with the 8 bytes of the
  // end marker they must fit into the 1024 bytes.
  void add(const Bytes& attribute) {
    std::memcpy(bytes_.data() + end_, attribute.data(), attribute.size());
    end_ += uint32_t(attribute.size());
  }
  // End marker, used size and the update sequence put in.
  Bytes finish() {
    put32(bytes_, end_, kNtfsEndOfAttributes);
    // Counts the end marker and the 4 bytes after it. In fullRecord() the marker is at 688, which
    // gives the 696 used bytes of the expected text.
    put32(bytes_, 24, end_ + 8);
    Array view(bytes_.data(), uint32_t(bytes_.size()));
    // Has to be the last step: it moves the last word of each sector, at 510 and 1022, into the
    // update sequence and puts the number 0x0A0B in its place. Anything written to those words
    // later would be lost when the dump puts the saved words back.
    EXPECT_TRUE(NtfsRecordParser::fixup(view, false));
    return bytes_;
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  uint32_t end_ = 56;
};

// Takes the record by value because dumpFileRecord() changes the buffer it is given.
std::string dump(Bytes record) {
  std::ostringstream out;
  ntfs::dumpFileRecord(out, record.data(), uint32_t(record.size()));
  return out.str();
}

// Widens each byte to one UTF-16 unit, which is right for ASCII only.
std::vector<uint16_t> units(const char* ascii) {
  std::vector<uint16_t> out;
  for (const char* p = ascii; *p; ++p) out.push_back(uint16_t(*p));
  return out;
}

// English texts and UTC dates for the tests of a suite.
class NtfsTextViewsTest : public ::testing::Test {
 protected:
  // The expected texts are the English ones, with the month first in dates.
  void SetUp() override { useLanguage("en"); }

 private:
  ScopedZone zone_{"UTC"};
};

TEST_F(NtfsTextViewsTest, ExtentsAndRunlists) {
  const struct {
    RunlistExtent extent;
    const char* text;
  } cases[] = {
      {{100, 16, 16}, "{100, 16}"},
      {{0, 32, 0}, "{0, 32  (sparse)}"},
      {{2000, 0, 3}, "{2000, 0 (compressed chain 3)}"},
      {{2003, 16, 4}, "{2003, 16 (compressed to 4)}"},
      {{5, 2, 7}, "{5, 2, 7 (invalid)}"},
  };
  Runlist runlist;
  for (const auto& c : cases) {
    std::ostringstream out;
    ntfs::writeExtent(out, c.extent);
    EXPECT_EQ(out.str(), c.text);
    // The first four cases also make up the runlist below; the invalid fifth one is left out. The
    // total counts clusters, not stored clusters: 16 + 32 + 0 + 16 = 64.
    if (runlist.size() < 4) runlist.push_back(c.extent);
  }
  std::ostringstream out;
  ntfs::writeRunlist(out, runlist);
  EXPECT_EQ(out.str(),
            "{100, 16} {0, 32  (sparse)} {2000, 0 (compressed chain 3)} {2003, 16 (compressed to 4)} 64 clusters");
  // One cluster takes the singular, and an empty runlist is just its total.
  for (const auto& one :
       {std::make_pair(Runlist{{7, 1, 1}}, "{7, 1} 1 cluster"), std::make_pair(Runlist{}, "0 clusters")}) {
    std::ostringstream text;
    ntfs::writeRunlist(text, one.first);
    EXPECT_EQ(text.str(), one.second);
  }
}

TEST_F(NtfsTextViewsTest, SmallFieldTexts) {
  const struct {
    uint32_t flags;
    const char* text;
  } flagCases[] = {
      {0x20000022, "Attributes:\t Hidden, Archive, View indexed"},
      {0x10020, "Attributes:\t Archive, Left:\t65536"},
      {0, "Attributes:\t"},
      {0x10000001, "Attributes:\t Read-only, Directory"},
  };
  // 0x20000022 is made of 0x20000000, 0x20 and 0x2, each of which has a name. In 0x10020 the bit
  // 0x10000 has none, so it is kept as a remainder in decimal, 65536.
  for (const auto& c : flagCases) {
    std::ostringstream out;
    ntfs::writeFileAttributeFlags(out, c.flags);
    EXPECT_EQ(out.str(), c.text);
  }
  std::ostringstream time;
  ntfs::writeFileTime(time, 0);
  EXPECT_EQ(time.str(), "0");
  std::ostringstream types;
  // Unknown types are written as decimal numbers, so 0x110 appears as 272. The bars show where one
  // text ends.
  for (uint32_t type : {0x10u, 0x100u, 0x0u, 0x110u}) {
    ntfs::writeAttributeType(types, type);
    types << '|';
  }
  EXPECT_EQ(types.str(), "STANDARD_INFORMATION|LOGGED_UTILITY_STREAM|0|272|");
}

TEST_F(NtfsTextViewsTest, IndexEntryTooSmallEndsTheIndex) {
  Bytes header(16 + 16, 0);
  put32(header, 0, 16);
  put32(header, 4, 16);
  // The entry claims 8 bytes, less than the 16 an entry's own header takes, so its fields cannot
  // be read and its length is no sound step to a next entry. The view must report this and stop.
  put16(header, 16 + 8, 8);
  std::ostringstream out;
  ntfs::writeIndexEntries(out, ConstArray(header.data(), uint32_t(header.size())), 0);
  EXPECT_EQ(out.str(),
            "Index Entries Offset:\t16\nIndex Entries Size:\t16\nAllocated Index Entries Size:\t0\nFlags:\t0\n"
            "--- Entry Offset: 16, Size: 8 ---\nError: Entry Size\n\n");
}

// Every attribute the view understands, one record.
Bytes fullRecord() {
  // The attributes lie at 56, 128, 224, 320, 400, 576 and 656, with the end marker at 688, so a
  // changed size shifts the offsets in the expected text. The DATA pairs start with 0x21, one
  // length byte and two offset bytes: 16 clusters at 100. Then 0x01 has a length but no offset,
  // which makes 32 clusters a hole, and 0x00 ends the list. That is 48 clusters, so the last VCN
  // is 47.
  RecordBuilder record;
  record.add(resident(0x10, {}, standardInformation(48), 0));
  record.add(resident(0x10, {}, standardInformation(72), 1));
  // "a" and U+1D11E, a surrogate pair: the character is kept whole.
  Bytes name = resident(0x30, {}, fileName(reference(5, 5), {'a', 0xD834, 0xDD1E}, 1), 2);
  name[22] = 1;  // indexed
  record.add(name);
  // 16 clusters at 100, then a hole of 32 (shown with the LCN the decoder leaves in it).
  record.add(nonResident(0x80, units("ab"), {0x21, 0x10, 0x64, 0x00, 0x01, 0x20, 0x00}, 47, 190000, 3));

  // $I30 root: one file-name entry, then the last entry, which points to a subnode.
  const Bytes key = fileName(reference(5, 5), units("b"), 3);
  // The 16-byte entry header and the 68-byte key make 84, rounded up to 88.
  const uint32_t firstSize = align8(16 + uint32_t(key.size()));
  // The root's own header of 16 bytes, the index header of 16, the first entry of 88 and the last
  // of 24 make 144 bytes.
  Bytes root(16 + 16 + firstSize + 24, 0);
  put32(root, 0, 0x30);
  put32(root, 4, 1);
  put32(root, 8, 4096);
  root[12] = 1;
  // Offsets and sizes in the index header count from that header, at 16 of the value, not from the
  // value's start. The entries therefore begin at 16 and end at 16 + 88 + 24 = 128.
  put32(root, 16, 16);
  put32(root, 20, 16 + firstSize + 24);
  put32(root, 24, 16 + firstSize + 24);
  root[28] = 1;
  const uint32_t first = 32;
  put64(root, first, reference(64, 1));
  put16(root, first + 8, uint16_t(firstSize));
  put16(root, first + 10, uint16_t(key.size()));
  std::memcpy(root.data() + first + 16, key.data(), key.size());
  const uint32_t last = first + firstSize;
  put16(root, last + 8, 24);
  // Bit 1 says that the entry has a subnode and bit 2 that it is the last. The subnode's VCN takes
  // the final 8 of the entry's 24 bytes, and there is no key.
  root[last + 12] = 3;
  put64(root, last + 16, 7);
  record.add(resident(0x90, units("$I30"), root, 4));

  // One good entry, then one of 20 bytes.
  Bytes list(32 + 24, 0);
  put32(list, 0, 0x80);
  put16(list, 4, 32);
  list[6] = 1;
  // The name follows the fixed fields, which end at 26.
  list[7] = 26;
  put64(list, 8, 16);
  put64(list, 16, reference(12, 3));
  put16(list, 24, 5);
  put16(list, 26, 'x');
  put32(list, 32, 0x30);
  // 20 bytes do not even hold the 26 bytes of fixed fields, so the list must end here with an
  // error while the attributes after it are still shown.
  put16(list, 36, 20);
  record.add(resident(0x20, {}, list, 5));
  record.add(resident(0x60, {}, {'V', 0, 'o', 0, 'l', 0}, 6));
  return record.finish();
}

TEST_F(NtfsTextViewsTest, WholeRecord) {
  const Bytes record = fullRecord();
  // The dump works on a copy, so that the record with its update sequence in place remains for
  // comparison.
  Bytes changed = record;
  std::ostringstream out;
  ntfs::dumpFileRecord(out, changed.data(), uint32_t(changed.size()));
  // The update sequence is removed in place: the sector tails hold the data again.
  EXPECT_NE(changed, record);
  EXPECT_EQ(readLittleEndian16(record.data(), 510), 0x0A0B);
  EXPECT_NE(readLittleEndian16(changed.data(), 510), 0x0A0B);

  const std::string date = "\t07/14/2011";
  // Two sets of times are needed because standardInformation() sets the creation time and
  // fileName() the modification time. A time of 0 has no date after it.
  const std::string times = "Creation Time:\t" + std::to_string(kJuly2011) + date +
                            "\n\t\tModification Time:\t0\n\t\tMFT Modification Time:\t0\n\t\tAccess Time:\t0\n";
  const std::string nameTimes = "Creation Time:\t0\n\t\tModification Time:\t" + std::to_string(kJuly2011) + date +
                                "\n\t\tMFT Modification Time:\t0\n\t\tAccess Time:\t0\n";
  // Offset 510 falls into the first index entry's key, on the top bytes of its MFT modification
  // time. If the update sequence were not undone, 0x0A0B would stand there and that time would not
  // read 0. The flags 0x5 leave "Left: 4" once the in-use bit is named. The name of three units is
  // shown as two characters, the second in four UTF-8 bytes.
  const std::string expected =
      "Magic:\t'FILE'\n"
      "Update Sequence Offset:\t48, Size:\t3\n"
      "Log Sequence Number:\t123456\n"
      "Sequence Number:\t2\n"
      "Reference Count:\t1\n"
      "Attributes Offset:\t56\n"
      "Flags:\t In use, Left:\t4\n"
      "Used Bytes:\t696\n"
      "Allocated Bytes:\t1024\n"
      "Base File Reference:\t0, Sequence Number:\t0\n"
      "Next Attribute Instance:\t9\n"
      "Unknown 0x2A-0x2B:\t0\n"
      "XP MFT Index:\t70\n"
      "Attributes {\n"
      "\tAttribute Offset: 56\n"
      "\tType:\tSTANDARD_INFORMATION\n"
      "\tSize:\t72\n"
      "\tNon-resident:\t0\n"
      "\tName Length:\t0, Offset:\t24\t''\n"
      "\tFlags:\t0\n"
      "\tInstance:\t0\n"
      "\tStream Length:\t48, Offset:\t24\n"
      "\tIndexed:\t0\n"
      "\tStream {\n"
      "\t\t" + times +
      "\t\tAttributes:\t Hidden, Archive\n"
      "\t\tVersions Number:\t0\n"
      "\t\tVersion:\t0\n"
      "\t\tClass ID:\t7\n"
      "\t}\n"
      "\n"
      "\tAttribute Offset: 128\n"
      "\tType:\tSTANDARD_INFORMATION\n"
      "\tSize:\t96\n"
      "\tNon-resident:\t0\n"
      "\tName Length:\t0, Offset:\t24\t''\n"
      "\tFlags:\t0\n"
      "\tInstance:\t1\n"
      "\tStream Length:\t72, Offset:\t24\n"
      "\tIndexed:\t0\n"
      "\tStream {\n"
      "\t\t" + times +
      "\t\tAttributes:\t Hidden, Archive\n"
      "\t\tVersions Number:\t0\n"
      "\t\tVersion:\t0\n"
      "\t\tClass ID:\t7\n"
      "\t\tOwner ID:\t1\n"
      "\t\tSecurity ID:\t256\n"
      "\t\tQuota Charged:\t3\n"
      "\t\tUpdate Sequence Number:\t4096\n"
      "\t}\n"
      "\n"
      "\tAttribute Offset: 224\n"
      "\tType:\tFILE_NAME\n"
      "\tSize:\t96\n"
      "\tNon-resident:\t0\n"
      "\tName Length:\t0, Offset:\t24\t''\n"
      "\tFlags:\t0\n"
      "\tInstance:\t2\n"
      "\tStream Length:\t72, Offset:\t24\n"
      "\tIndexed:\t1\n"
      "\tStream {\n"
      "\t\tParent File Reference:\t5, Sequence Number:\t5\n"
      "\t\t" + nameTimes +
      "\t\tAllocated Size:\t8192\n"
      "\t\tReal Size:\t5000\n"
      "\t\tAttributes:\t Archive\n"
      "\t\tFile Name Length:\t3\n"
      "\t\tFile Namespace:\tWIN32\n"
      "\t\tFile Name:\t'a\xF0\x9D\x84\x9E'\n"
      "\t}\n"
      "\n"
      "\tAttribute Offset: 320\n"
      "\tType:\tDATA\n"
      "\tSize:\t80\n"
      "\tNon-resident:\t1\n"
      "\tName Length:\t2, Offset:\t64\t'ab'\n"
      "\tFlags:\t0\n"
      "\tInstance:\t3\n"
      "\tStart VCN:\t0\n"
      "\tLast VCN:\t47\n"
      "\tRunlist Offset:\t72\t{100, 16} {100, 32  (sparse)} 48 clusters\n"
      "\tCompression Unit Size:\t0\n"
      "\tAllocated Size:\t196608\n"
      "\tReal Size:\t190000\n"
      "\tInitialized Size:\t190000\n"
      "\n"
      "\tAttribute Offset: 400\n"
      "\tType:\tINDEX_ROOT\n"
      "\tSize:\t176\n"
      "\tNon-resident:\t0\n"
      "\tName Length:\t4, Offset:\t24\t'$I30'\n"
      "\tFlags:\t0\n"
      "\tInstance:\t4\n"
      "\tStream Length:\t144, Offset:\t32\n"
      "\tIndexed:\t0\n"
      "\tStream {\n"
      "\t\tType:\tFILE_NAME\n"
      "\t\tCollation Rule:\t1\n"
      "\t\tIndex Allocation Entry Size:\t4096\n"
      "\t\tClusters Per Index Record:\t1\n"
      "\t\tIndex Entries Offset:\t16\n"
      "\t\tIndex Entries Size:\t128\n"
      "\t\tAllocated Index Entries Size:\t128\n"
      "\t\tFlags:\t1 large index\n"
      "\t\t--- Entry Offset: 16, Size: 88 ---\n"
      "\t\tFile Reference:\t64, Sequence Number:\t1\n"
      "\t\tSize:\t88\n"
      "\t\tStream Size:\t68\n"
      "\t\tFlags:\t0\n"
      "\t\tParent File Reference:\t5, Sequence Number:\t5\n"
      "\t\t" + nameTimes +
      "\t\tAllocated Size:\t8192\n"
      "\t\tReal Size:\t5000\n"
      "\t\tAttributes:\t Archive\n"
      "\t\tFile Name Length:\t1\n"
      "\t\tFile Namespace:\tWIN32 and DOS\n"
      "\t\tFile Name:\t'b'\n"
      "\t\t--- Entry Offset: 104, Size: 24 ---\n"
      "\t\tFile Reference:\t0, Sequence Number:\t0\n"
      "\t\tSize:\t24\n"
      "\t\tStream Size:\t0\n"
      "\t\tFlags:\t3 node\n"
      "\t\tNode VCN:\t7 last\n"
      "\t}\n"
      "\n"
      "\tAttribute Offset: 576\n"
      "\tType:\tATTRIBUTE_LIST\n"
      "\tSize:\t80\n"
      "\tNon-resident:\t0\n"
      "\tName Length:\t0, Offset:\t24\t''\n"
      "\tFlags:\t0\n"
      "\tInstance:\t5\n"
      "\tStream Length:\t56, Offset:\t24\n"
      "\tIndexed:\t0\n"
      "\tStream {\n"
      "\t\t--- Entry Offset: 0, Size: 32 ---\n"
      "\t\tType:\tDATA\n"
      "\t\tSize:\t32\n"
      "\t\tName Length:\t1, Offset:\t26\t'x'\n"
      "\t\tVCN:\t16\n"
      "\t\tFile Reference:\t12, Sequence Number:\t3\n"
      "\t\tInstance:\t5\n"
      "\n"
      "\t\t--- Entry Offset: 32, Size: 20 ---\n"
      "\t\tError: Entry Size\n"
      "\t}\n"
      "\n"
      "\tAttribute Offset: 656\n"
      "\tType:\tVOLUME_NAME\n"
      "\tSize:\t32\n"
      "\tNon-resident:\t0\n"
      "\tName Length:\t0, Offset:\t24\t''\n"
      "\tFlags:\t0\n"
      "\tInstance:\t6\n"
      "\tStream Length:\t6, Offset:\t24\n"
      "\tIndexed:\t0\n"
      "\tStream {\n"
      "\t\tVolume Name:\t'Vol'\n"
      "\t}\n"
      "\n"
      "\tAttribute Offset: 688\n"
      "\t$END\n"
      "}\n";
  EXPECT_EQ(out.str(), expected);
}

TEST_F(NtfsTextViewsTest, DamagedRecordsAreStillShown) {
  // A volume name of 32 bytes at 56, then standard information at 88. The cases below damage the
  // first attribute or the header and look at whether the second is still reached.
  const auto firstAttribute = [] {
    RecordBuilder record;
    record.add(resident(0x60, {}, {'V', 0}, 0));
    record.add(resident(0x10, {}, standardInformation(48), 1));
    return record;
  };
  {
    SCOPED_TRACE("attribute past the buffer");
    RecordBuilder record = firstAttribute();
    Bytes bytes = record.finish();
    // The attribute's size field. With 2000 in a 1024-byte record the next attribute cannot be
    // found, so the walk ends, but the closing brace is still written.
    put32(bytes, 56 + 4, 2000);
    const std::string text = dump(bytes);
    EXPECT_NE(text.find("Attributes {\n\tAttribute Offset: 56\n\n\tInvalid Attribute\n}\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Out Of Range"), std::string::npos) << text;
  }
  {
    SCOPED_TRACE("resident value past its attribute");
    RecordBuilder record = firstAttribute();
    Bytes bytes = record.finish();
    // The value's length field. 100 bytes do not fit into the 32-byte attribute, but the
    // attribute's own size is still good, so the walk goes on at 56 + 32 = 88.
    put32(bytes, 56 + 16, 100);
    const std::string text = dump(bytes);
    EXPECT_NE(text.find("\tIndexed:\t0\n\n\tOut Of Range\n\n\tAttribute Offset: 88\n\tType:\tSTANDARD_INFORMATION\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Volume Name"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\tClass ID:\t7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t$END\n}\n"), std::string::npos) << text;
  }
  {
    SCOPED_TRACE("update sequence outside the record");
    RecordBuilder record = firstAttribute();
    Bytes bytes = record.finish();
    // Three words at 1020 would end at 1026, past the record. The sector tails then stay as they
    // are, which does no harm to the text because both attributes end at 160, well before 510.
    put16(bytes, 4, 1020);
    const std::string text = dump(bytes);
    // rfind with position 0 matches only at the start of the text, so the warning has to come
    // before the first field.
    EXPECT_EQ(text.rfind("Invalid Update Sequence\nMagic:\t'FILE'\nUpdate Sequence Offset:\t1020, Size:\t3\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\t$END\n}\n"), std::string::npos) << text;
  }
  {
    SCOPED_TRACE("no FILE record");
    RecordBuilder record = firstAttribute();
    Bytes bytes = record.finish();
    std::memcpy(bytes.data(), "BAAD", 4);
    const std::string text = dump(bytes);
    EXPECT_EQ(text.rfind("Invalid NTFS File Record\nMagic:\t'BAAD'\n", 0), 0u) << text;
    EXPECT_NE(text.find("\t$END\n}\n"), std::string::npos) << text;
  }
  {
    SCOPED_TRACE("first attribute at the record's end");
    RecordBuilder record;
    Bytes bytes = record.finish();
    // Only 2 bytes remain at 1022, too few even for the type of an attribute.
    put16(bytes, 20, 1022);
    const std::string text = dump(bytes);
    EXPECT_NE(text.find("Attributes {\n\tAttribute Offset: 1022\n\n\tInvalid Attribute\n}\n"), std::string::npos)
        << text;
  }
  // One byte less than a sector. The call must throw before it writes anything, as the empty
  // output shows.
  Bytes small(511, 0);
  std::ostringstream out;
  EXPECT_THROW(ntfs::dumpFileRecord(out, small.data(), uint32_t(small.size())), std::runtime_error);
  EXPECT_EQ(out.str(), "");
}

// A real volume: the record of a file as the information view shows it.
TEST_F(NtfsTextViewsTest, RecordOfARealVolume) {
  if (!haveTool("mkntfs") || !haveTool("ntfscp") || !haveTool("istat") || !haveTool("ifind")) {
    GTEST_SKIP() << "needs mkntfs, ntfscp and sleuthkit";
  }
  TempDir dir("quarvik-ntfs-views");
  const std::string image = dir.path() + "/ntfs.img";
  const std::string i = q(image);
  // 20000 random bytes cannot fit into a file record, so $DATA becomes non-resident and has a
  // runlist to compare. At 4096 bytes per cluster it takes 5 clusters.
  ASSERT_TRUE(disk_fixtures::runTools(
      "cd " + q(dir.path()) + "\ntruncate -s 16M " + i + "\nmkntfs -F -Q -s 512 -c 4096 " + i +
      " >/dev/null 2>&1\n"
      "python3 -c 'import random, sys; random.seed(5); sys.stdout.buffer.write(random.randbytes(20000))' > data.bin\n"
      "ntfscp " + i + " data.bin data.bin >/dev/null 2>&1\n"));
  const uint64_t inode = std::stoull(commandOutput("ifind -n /data.bin " + i));

  // The runs istat lists for the unnamed $DATA, adjacent ones joined, as the text reads.
  std::istringstream lines(commandOutput("istat -r " + i + " " + std::to_string(inode)));
  // Type 128 is $DATA, and the name N/A marks the unnamed stream.
  const std::regex start(R"(^Type: \$DATA \(128-\d+\)\s+Name: N/A.*$)");
  const std::regex run(R"(^\s*Starting address: (\d+), length: (\d+)\s*$)");
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  bool inData = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.rfind("Type:", 0) == 0) {
      // Set anew at each attribute's heading, so runs that belong to other attributes are passed
      // over.
      inData = std::regex_match(line, start);
    } else if (inData && std::regex_match(line, m, run)) {
      const uint64_t lcn = std::stoull(m[1].str()), length = std::stoull(m[2].str());
      // Runs that touch become one: 3 clusters at 100 and then 2 at 103 are kept as 5 at 100.
      if (!runs.empty() && runs.back().first + runs.back().second == lcn)
        runs.back().second += length;
      else
        runs.emplace_back(lcn, length);
    }
  }
  // Without this check a change in istat's output would leave nothing to compare with.
  ASSERT_FALSE(runs.empty());
  std::string runlistText;
  uint64_t total = 0;
  for (const auto& r : runs) {
    runlistText += "{" + std::to_string(r.first) + ", " + std::to_string(r.second) + "} ";
    total += r.second;
  }
  runlistText += std::to_string(total) + " clusters";

  fat_fixtures::MemorySource source(fat_fixtures::readWholeFile(image));
  NTFS_FS_PARAMS params;
  // The boot sector is parsed through a bare pointer, so its 512 bytes must be there.
  ASSERT_GE(source.bytes.size(), 512u);
  ASSERT_TRUE(ntfsFsParamsFromBootSector(0, source.bytes.data(), params));
  NTFSDrive drive(source.driver, params, nullptr);
  NtfsFileParser parser(&drive);
  ASSERT_TRUE(parser.loadMftRunlist(false));

  // The record's sector from the clusters istat lists for $MFT.
  const disk_fixtures::NtfsData mft = disk_fixtures::readNtfsData(image, 0, 0);
  // The record's first sector within the MFT is turned into a cluster index and a remainder. With
  // 8 sectors per cluster and 2 per record, record 65 starts at sector 130: entry 16 of the MFT's
  // clusters, plus 2 sectors.
  const uint64_t spc = params.sectorsPerCluster, spr = params.sectorsPerFileRecord;
  const uint64_t sector = inode * spr;
  ASSERT_LT(sector / spc, mft.clusters.size());
  const uint64_t lba = mft.clusters[sector / spc] * spc + sector % spc;

  std::ostringstream out;
  parser.dumpRecord(out, inode);
  const std::string text = out.str();
  EXPECT_EQ(
      text.rfind("MFT Index: " + std::to_string(inode) + ", LBA: " + std::to_string(lba) + "\nMagic:\t'FILE'\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("\tType:\tDATA\n"), std::string::npos) << text;
  // The stream has no name, so its pairs follow the 64-byte header directly.
  EXPECT_NE(text.find("\tRunlist Offset:\t64\t" + runlistText + "\n"), std::string::npos) << text << runlistText;
  EXPECT_NE(text.find("\t\tFile Name:\t'data.bin'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t$END\n}\n"), std::string::npos) << text;

  std::ostringstream beyond;
  // A volume of 16 MiB has no room for a million records of 1024 bytes. The LBA shown is 2^64 - 1,
  // which stands for no sector, and the failure is written into the text instead of being thrown.
  parser.dumpRecord(beyond, 1000000);
  EXPECT_EQ(beyond.str(), "MFT Index: 1000000, LBA: 18446744073709551615\nCannot read file record 1000000");
}

}  // namespace
