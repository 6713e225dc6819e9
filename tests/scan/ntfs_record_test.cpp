/*
 * Tests the reading and repair of NTFS FILE records from the bottom up: the update sequence
 * fix-up, the record header, the walk over attributes, then the two functions that recognise
 * special records and clear the volume's dirty flags. Helpers build attributes byte by byte,
 * FileRecord joins them and protects the sector ends, and a test then damages the result or hands
 * it over as it is. Many checks compare log text, so they show which rule refused the input. The
 * last tests repeat the work on a volume made by the NTFS tools and shared by their suite.
 */
#include "scan/ntfs_record.h"

#include "scan/ntfs_runlist.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Values are stored low byte first, so 0x0A0B becomes 0B 0A. Going through at() turns an offset
// outside the buffer into an exception instead of a stray write, which the two wider versions
// below share.
void put16(Bytes& b, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
void put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

Bytes utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// Attributes as stored in a FILE record.
Bytes residentAttribute(uint32_t type, const Bytes& value, const std::string& name = "") {
  // Layout: a 24-byte header, the name, then the value on the next 8-byte boundary. With the name
  // "x" the name ends at 26 and the value starts at 32; without one the value starts at 24.
  const size_t nameAt = 24;
  const size_t valueAt = align8(nameAt + 2 * name.size());
  Bytes a(align8(valueAt + value.size()), 0);
  put32(a, 0, type);
  // The length covers the padding as well, since a walk finds the next attribute by adding it to
  // the offset.
  put32(a, 4, uint32_t(a.size()));
  a[9] = uint8_t(name.size());
  put16(a, 10, uint16_t(nameAt));
  put32(a, 16, uint32_t(value.size()));
  put16(a, 20, uint16_t(valueAt));
  const Bytes n = utf16(name);
  std::copy(n.begin(), n.end(), a.begin() + nameAt);
  std::copy(value.begin(), value.end(), a.begin() + valueAt);
  return a;
}

// The fixed header takes 64 bytes here, so unnamed mapping pairs start at 64, and the four bytes
// of kMftPairs make an attribute of 72. A startVcn other than 0 marks a later piece of a file
// whose runs are spread over several attributes.
Bytes nonResidentAttribute(uint32_t type, const Bytes& pairs, uint64_t realSize, uint64_t startVcn = 0,
                           const std::string& name = "") {
  const size_t nameAt = 64;
  const size_t pairsAt = align8(nameAt + 2 * name.size());
  Bytes a(align8(pairsAt + pairs.size()), 0);
  put32(a, 0, type);
  put32(a, 4, uint32_t(a.size()));
  a[8] = 1;
  a[9] = uint8_t(name.size());
  put16(a, 10, uint16_t(nameAt));
  put64(a, 16, startVcn);
  put16(a, 32, uint16_t(pairsAt));
  put64(a, 40, (realSize + 4095) & ~uint64_t(4095));
  put64(a, 48, realSize);
  put64(a, 56, realSize);
  const Bytes n = utf16(name);
  std::copy(n.begin(), n.end(), a.begin() + nameAt);
  std::copy(pairs.begin(), pairs.end(), a.begin() + pairsAt);
  return a;
}

// A $FILE_NAME value naming `name`.
Bytes fileNameValue(const std::string& name) {
  Bytes v(66, 0);
  put64(v, 0, 5);  // parent: the root
  v[64] = uint8_t(name.size());
  v[65] = 3;
  const Bytes n = utf16(name);
  v.insert(v.end(), n.begin(), n.end());
  return v;
}

// The flags sit in the last two of the twelve bytes, at offset 10, which is the place
// clearVolumeDirtyFlags is tested against below.
Bytes volumeInformationValue(uint16_t flags) {
  Bytes v(12, 0);
  v[8] = 3;
  v[9] = 1;
  put16(v, 10, flags);
  return v;
}

constexpr uint16_t kUsn = 0x0A0B;

// A FILE record built byte by byte: header, attributes, end marker, update sequence.
class FileRecord {
 public:
  // The array needs one entry for the sequence number and one per sector. For two sectors at
  // offset 48 it ends at 54, so attributes start at 56; for eight sectors it ends at 66 and they
  // start at 72.
  explicit FileRecord(uint32_t sectors = 2, uint16_t usaOffset = 48)
      : sectors_(sectors), bytes_(512 * sectors, 0) {
    std::memcpy(bytes_.data(), "FILE", 4);
    put16(bytes_, 4, usaOffset);
    put16(bytes_, 6, uint16_t(sectors + 1));
    put16(bytes_, 16, 1);  // sequence number
    put16(bytes_, 18, 1);  // links
    next_ = align8(usaOffset + 2 * (sectors + 1));
    put16(bytes_, 20, uint16_t(next_));
    put16(bytes_, 22, 1);  // in use
    put32(bytes_, 28, 512 * sectors);
    // With the array at 42 this field lies under the array's entries and protect() overwrites it,
    // as in the older layout that has no own number.
    put32(bytes_, 44, 42);  // own number
  }

  // Advances by the vector's real size, not by the length stored in it, so a test can chain
  // attributes that lie about their length. The attributes and the 8 bytes of the end marker must
  // fit in the record's sectors, which is up to the caller.
  FileRecord& add(const Bytes& attribute) {
    std::copy(attribute.begin(), attribute.end(), bytes_.begin() + next_);
    next_ += attribute.size();
    return *this;
  }

  // The record as it lies on disk, update sequence applied.
  Bytes stored() const { return protect(unprotected()); }

  // The record with its sectors' true last bytes in place.
  Bytes unprotected() const {
    Bytes b = bytes_;
    // Works on a copy, so more attributes can still be added afterwards. The used size counts 8
    // bytes for the marker: with attributes ending at 304 it is 312.
    put32(b, next_, 0xFFFFFFFF);
    put32(b, 24, uint32_t(next_ + 8));
    return b;
  }

  // Each true tail has to be saved before the sequence number overwrites it. In a two-sector
  // record with the array at 48, the bytes at 510 go to 50 and those at 1022 to 52.
  static Bytes protect(Bytes b) {
    const size_t usa = get16(b, 4);
    const size_t sectors = get16(b, 6) - 1;
    put16(b, usa, kUsn);
    for (size_t i = 0; i < sectors; ++i) {
      const size_t tail = 510 + 512 * i;
      put16(b, usa + 2 + 2 * i, get16(b, tail));
      put16(b, tail, kUsn);
    }
    return b;
  }

  // Edits made here come before the protection, so stored() still yields a consistent record.
  // Tests that want damage edit the stored bytes instead.
  Bytes& raw() { return bytes_; }
  size_t nextOffset() const { return next_; }

 private:
  uint32_t sectors_;
  Bytes bytes_;
  size_t next_;
};

// A special record as the volume holds it: $STANDARD_INFORMATION, $FILE_NAME, $DATA.
FileRecord specialRecord(const std::string& name, const Bytes& pairs, uint64_t size, uint32_t sectors = 2) {
  // $FILE_NAME goes in before $DATA because the run is only taken from data that follows the name,
  // as a row of the table in NamesKindsAndTheFirstRun shows.
  FileRecord record(sectors);
  record.add(residentAttribute(0x10, Bytes(48, 0)));
  record.add(residentAttribute(0x30, fileNameValue(name)));
  record.add(nonResidentAttribute(0x80, pairs, size));
  return record;
}

// 0x11 announces one length byte and one position byte, and the final 0 ends the list. 19 clusters
// of 4096 bytes are 77824, the size used with these pairs in several tests.
const Bytes kMftPairs = {0x11, 0x13, 0x04, 0x00};  // 19 clusters at 4

struct Identified {
  bool ok = false;
  SpecialFileRecord special;
  uint16_t sectorsPerRecord = 0;
};

Identified identify(const Bytes& bytes) {
  Identified result;
  result.special.kind = 0xEE;  // must be overwritten on success
  result.ok = identifySpecialRecord(bytes.data(), uint32_t(bytes.size()), result.special,
                                    result.sectorsPerRecord);
  return result;
}

// ---- switches ----

TEST(ScopedOverride, SetsTheSwitchAndPutsTheOldValueBack) {
  bool setting = true;
  {
    // The override lasts as long as the named object. The inner one must bring back false, the
    // value it found, and not the original true.
    ScopedOverride off(&setting, false);
    EXPECT_FALSE(setting);
    {
      ScopedOverride on(&setting, true);
      EXPECT_TRUE(setting);
    }
    EXPECT_FALSE(setting);
  }
  EXPECT_TRUE(setting);
}

TEST(NtfsLogSwitches, EachSilencesOnlyItsOwnChecks) {
  ASSERT_TRUE(ntfsRecordLogEnabled);
  ASSERT_TRUE(ntfsFileRecordLogEnabled);
  Bytes record = FileRecord().stored();
  // A wrong magic is reported twice, by the record layer as 47 and by the file record layer above
  // it as 49, so one input exercises both switches.
  record[0] = 'X';
  NtfsFileRecordHeader header;
  {
    LogCapture log;
    NtfsFileRecordParser(ConstArray(record.data(), uint32_t(record.size()))).parseHeader(header);
    EXPECT_EQ(log.text(), "NtfsRecordParser(47)\nNtfsFileRecordParser(49)\n");
  }
  {
    ScopedOverride off(&ntfsRecordLogEnabled, false);
    LogCapture log;
    NtfsFileRecordParser(ConstArray(record.data(), uint32_t(record.size()))).parseHeader(header);
    EXPECT_EQ(log.text(), "NtfsFileRecordParser(49)\n");
  }
  {
    ScopedOverride off(&ntfsFileRecordLogEnabled, false);
    LogCapture log;
    NtfsFileRecordParser(ConstArray(record.data(), uint32_t(record.size()))).parseHeader(header);
    EXPECT_EQ(log.text(), "NtfsRecordParser(47)\n");
  }
  EXPECT_TRUE(ntfsRecordLogEnabled);
  EXPECT_TRUE(ntfsFileRecordLogEnabled);
}

// ---- NtfsRecordParser ----

TEST(NtfsRecordParser, RefusesABufferShorterThanASector) {
  Bytes small(511);
  try {
    NtfsRecordParser parser{ConstArray(small.data(), 511)};
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NtfsRecordParser(41)");
  }
}

TEST(NtfsRecordParser, CheckMagicAcceptsOnlyRecordsOfOneTwoFourOrEightSectors) {
  struct Case {
    const char* magic;
    uint16_t count;
    bool ok;
    // Count minus one. A count of 0 wraps to the largest 64-bit value, which the check must
    // refuse. Rows with another magic leave this at 0 and it is not compared.
    uint64_t sectors;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"FILE", 2, true, 1, ""},
      {"FILE", 3, true, 2, ""},
      {"FILE", 5, true, 4, ""},
      {"FILE", 9, true, 8, ""},
      {"FILE", 4, false, 3, "NtfsRecordParser(53)\n"},
      {"FILE", 1, false, 0, "NtfsRecordParser(53)\n"},
      {"FILE", 17, false, 16, "NtfsRecordParser(53)\n"},
      {"FILE", 0, false, ~uint64_t(0), "NtfsRecordParser(53)\n"},
      {"INDX", 3, false, 0, "NtfsRecordParser(47)\n"},
      {"file", 3, false, 0, "NtfsRecordParser(47)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.magic) + " " + std::to_string(c.count));
    Bytes record(512, 0);
    std::memcpy(record.data(), c.magic, 4);
    put16(record, 6, c.count);
    NtfsRecordParser parser{ConstArray(record.data(), 512)};
    LogCapture log;
    EXPECT_EQ(parser.checkMagic(kNtfsFileMagic), c.ok);
    EXPECT_EQ(log.text(), c.log);
    if (std::string(c.magic) == "FILE") {
      EXPECT_EQ(parser.sectorsInRecord(), c.sectors);
    }
  }
}

// A record whose sector tails hold the update sequence number and whose array holds
// the true tails 0x1111 * (i + 1).
Bytes protectedRecord(size_t size, uint16_t usa, uint16_t count) {
  Bytes b(size, 0x5A);
  put16(b, 4, usa);
  put16(b, 6, count);
  put16(b, usa, kUsn);
  // A count of 0 or 1 gives no sectors; count - 1 as the limit would turn 0 into a huge number.
  for (size_t i = 0; i + 1 < count; ++i) {
    put16(b, usa + 2 + 2 * i, uint16_t(0x1111 * (i + 1)));
    put16(b, 510 + 512 * i, kUsn);
  }
  return b;
}

TEST(NtfsRecordParser, FixupRestoresTheTailsAndReappliesThemByteForByte) {
  const Bytes read = protectedRecord(1024, 48, 3);
  Bytes record = read;
  Array view(record.data(), uint32_t(record.size()));
  ASSERT_TRUE(NtfsRecordParser::fixup(view, true));
  EXPECT_EQ(get16(record, 510), 0x1111);
  EXPECT_EQ(get16(record, 1022), 0x2222);
  Bytes expected = read;
  put16(expected, 510, 0x1111);
  put16(expected, 1022, 0x2222);
  EXPECT_EQ(record, expected);  // nothing else moved

  // Returning to exactly the bytes read also means that the sequence number is not advanced.
  ASSERT_TRUE(NtfsRecordParser::fixup(view, false));
  EXPECT_EQ(record, read);
}

TEST(NtfsRecordParser, FixupTouchesNothingUnlessArrayAndSectorsFitTheView) {
  struct Case {
    const char* name;
    size_t viewSize;
    uint16_t usa, count;
  };
  // Both the array and the sectors it describes must fit. Three entries over 512 bytes describe
  // 1024 bytes of sectors; three entries at 1020 would end at 1026; two entries at 1023 would end
  // at 1027.
  const std::vector<Case> cases = {
      {"three-entry array over one sector", 512, 48, 3},
      {"array running past the end", 1024, 1020, 3},
      {"array at the very end", 1024, 1023, 2},
      {"count 0", 1024, 48, 0},
      {"largest count", 1024, 48, 0xFFFF},
      {"largest offset", 1024, 0xFFFF, 3},
      {"view too short for the header", 6, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact size, so any access outside the view is a sanitizer report.
    Bytes record(c.viewSize, 0x5A);
    if (c.viewSize >= 8) {
      put16(record, 4, c.usa);
      put16(record, 6, c.count);
    }
    const Bytes before = record;
    Array view(record.data(), uint32_t(record.size()));
    for (bool remove : {true, false}) {
      LogCapture log;
      EXPECT_FALSE(NtfsRecordParser::fixup(view, remove));
      EXPECT_EQ(log.text(), "NtfsRecordParser(72)\n");
      EXPECT_EQ(record, before);
    }
  }
}

// ---- NtfsFileRecordParser ----

TEST(NtfsFileRecordParser, HeaderChecksInOrder) {
  struct Case {
    const char* name;
    void (*damage)(Bytes&);
    const char* log;
  };
  // The rows follow the order of the checks, and each leaves the earlier ones satisfied, so the
  // logged number names the rule that stopped it. An untouched record here has 1024 bytes
  // allocated, 64 used and its first attribute at 56.
  const std::vector<Case> cases = {
      {"magic", [](Bytes& b) { b[3] = 'X'; }, "NtfsRecordParser(47)\nNtfsFileRecordParser(49)\n"},
      {"three sectors", [](Bytes& b) { put16(b, 6, 4); }, "NtfsRecordParser(53)\nNtfsFileRecordParser(49)\n"},
      {"allocated size", [](Bytes& b) { put32(b, 28, 4096); }, "NtfsFileRecordParser(52)\n"},
      {"used above allocated", [](Bytes& b) { put32(b, 24, 1025); }, "NtfsFileRecordParser(55)\n"},
      {"first attribute at the used size",
       [](Bytes& b) { put16(b, 20, uint16_t(get16(b, 24))); }, "NtfsFileRecordParser(58)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is read from the protected bytes: none of its fields lies in a sector tail, so no
    // fix-up is needed first.
    Bytes record = FileRecord().stored();
    c.damage(record);
    NtfsFileRecordParser parser{ConstArray(record.data(), uint32_t(record.size()))};
    NtfsFileRecordHeader header;
    LogCapture log;
    EXPECT_FALSE(parser.parseHeader(header));
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST(NtfsFileRecordParser, HeaderFieldsAndOwnNumber) {
  FileRecord made(2);
  put16(made.raw(), 22, 2);                         // a directory, not in use
  put64(made.raw(), 32, 0x0007000000001234ull);     // base record 0x1234, sequence 7
  const Bytes record = made.stored();
  NtfsFileRecordParser parser{ConstArray(record.data(), uint32_t(record.size()))};
  NtfsFileRecordHeader header;
  ASSERT_TRUE(parser.parseHeader(header));
  EXPECT_FALSE(header.inUse);
  // A file reference keeps the record number in its low 48 bits and the sequence in the top 16, so
  // only 0x1234 may come back.
  EXPECT_EQ(header.baseRecord, 0x1234u);
  EXPECT_EQ(header.usedSize, get16(record, 24));
  EXPECT_EQ(header.firstAttributeOffset, 56u);
  EXPECT_EQ(parser.sectorsInRecord(), 2u);
  EXPECT_EQ(parser.xpMftIndex(), 42u);

  // With the array at 42 it covers offsets 42 to 47, where the own number would be, so the parser
  // must report that there is none instead of reading array entries.
  const Bytes older = FileRecord(2, 42).stored();
  EXPECT_EQ(NtfsFileRecordParser(ConstArray(older.data(), 1024)).xpMftIndex(), ~uint64_t(0));
  EXPECT_EQ(fileReferenceToIndex(0xFFFF123456789ABCull), 0x123456789ABCull);
}

// ---- NtfsAttributesParser ----

struct AttributeCase {
  const char* name;
  uint32_t length;
  uint8_t nonResident;
  uint8_t nameLength;
  uint16_t nameOffset;
  uint8_t compressionUnit;
  uint32_t viewSize;  // the attribute starts at 16
  bool ok;
  uint32_t headerSize;
  const char* log;
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class NtfsAttributeWalk : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(NtfsAttributeWalk, HeaderRules) {
  const AttributeCase& c = GetParam();
  Bytes record(c.viewSize, 0);  // exact size: reading past the view is a sanitizer report
  const size_t at = 16;
  // Skips a field that would cross the end of the view, which the short rows need. The width comes
  // from the value's type, so a value must have exactly the type its put function writes.
  auto set = [&](size_t offset, auto put, auto value) {
    if (at + offset + sizeof(value) <= record.size()) put(record, at + offset, value);
  };
  set(0, put32, uint32_t(0x80));
  set(4, put32, c.length);
  if (at + 10 <= record.size()) {
    record[at + 8] = c.nonResident;
    record[at + 9] = c.nameLength;
  }
  set(10, put16, c.nameOffset);
  set(16, put64, uint64_t(77));
  if (at + 35 <= record.size()) record[at + 34] = c.compressionUnit;

  NtfsAttributesParser attributes{ConstArray(record.data(), uint32_t(record.size()))};
  NtfsAttributeHeader attr;
  attr.offset = at;
  LogCapture log;
  // A resident row carries 77 where its value length belongs, far more than the attribute holds,
  // and still passes: the walk judges the header, the name and the attribute's length, and the
  // value is left to residentValue.
  EXPECT_EQ(attributes.nextAttribute(attr), c.ok);
  EXPECT_EQ(log.text(), c.log);
  if (c.ok) {
    EXPECT_EQ(attr.type, 0x80u);
    EXPECT_EQ(attr.length, c.length);
    EXPECT_EQ(attr.headerSize, c.headerSize);
    EXPECT_EQ(attr.resident, c.nonResident == 0);
    if (!attr.resident) {
      EXPECT_EQ(attr.startVcn, 77u);
    }
    // These two bounds let a caller add the length to the offset: each step moves forward and
    // stays within the view.
    EXPECT_GE(attr.length, 24u);
    EXPECT_LE(uint64_t(attr.offset) + attr.length, record.size());
  }
}

// headerSize includes the name and, for compressed data, 8 extra bytes: 24 + 4 * 2 = 32 and 64 + 8
// = 72. In the wrapping row 16 + 0xFFFFFFF0 is 2^32, which is 0 in 32 bits and would pass a plain
// comparison with the view's end. A header needs 24 bytes after offset 16, so a view of 39 is one
// short.
const AttributeCase kAttributeCases[] = {
    {"resident", 24, 0, 0, 0, 0, 40, true, 24, ""},
    {"resident with a name", 40, 0, 4, 24, 0, 56, true, 32, ""},
    {"non-resident", 64, 1, 0, 0, 0, 80, true, 64, ""},
    {"compressed", 72, 1, 0, 0, 4, 88, true, 72, ""},
    {"non-resident with a name", 80, 1, 4, 64, 0, 96, true, 72, ""},
    {"under four bytes left", 24, 0, 0, 0, 0, 19, false, 0, "NtfsFileRecordParser(75)\n"},
    {"under a header left", 24, 0, 0, 0, 0, 39, false, 0, "NtfsFileRecordParser(80)\n"},
    {"length past the end", 32, 0, 0, 0, 0, 40, false, 0, "NtfsFileRecordParser(82)\n"},
    {"length that would wrap the offset", 0xFFFFFFF0, 0, 0, 0, 0, 64, false, 0,
     "NtfsFileRecordParser(82)\n"},
    {"non-resident flag 2", 64, 2, 0, 0, 0, 80, false, 0, "NtfsFileRecordParser(96)\n"},
    {"non-resident of length 56", 56, 1, 0, 0, 0, 80, false, 0, "NtfsFileRecordParser(91)\n"},
    {"name inside the header", 48, 0, 4, 16, 0, 80, false, 0, "NtfsFileRecordParser(103)\n"},
    {"name inside the non-resident header", 96, 1, 4, 56, 0, 112, false, 0, "NtfsFileRecordParser(103)\n"},
    {"zero length", 0, 0, 0, 0, 0, 40, false, 0, "NtfsFileRecordParser(106)\n"},
    {"length shorter than a header", 16, 0, 0, 0, 0, 40, false, 0, "NtfsFileRecordParser(106)\n"},
    {"name past the length", 30, 0, 4, 24, 0, 56, false, 0, "NtfsFileRecordParser(106)\n"},
    {"compressed header past the length", 64, 1, 0, 0, 4, 88, false, 0, "NtfsFileRecordParser(106)\n"},
};

std::string caseName(const char* text) {
  std::string name;
  // Test names may hold only letters, digits and underscores and must be unique, so two
  // descriptions that differ only in punctuation would clash. The cast matters because isalnum is
  // undefined for negative char values.
  for (const char* p = text; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsAttributeWalk, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& param) { return caseName(param.param.name); });

// At offset 16 of 20 only the type is left. The marker must be recognised before the 24-byte
// header is asked for, and it is returned as a success, so a walk has to test the type as well as
// the result.
TEST(NtfsAttributesParser, EndMarkerNeedsOnlyFourBytes) {
  Bytes record(20, 0);
  put32(record, 16, 0xFFFFFFFF);
  NtfsAttributesParser attributes{ConstArray(record.data(), 20)};
  NtfsAttributeHeader attr;
  attr.offset = 16;
  ASSERT_TRUE(attributes.nextAttribute(attr));
  EXPECT_EQ(attr.type, kNtfsEndOfAttributes);
}

TEST(NtfsAttributesParser, ResidentValueMustLieInsideTheAttribute) {
  struct Case {
    const char* name;
    uint32_t valueLength;
    uint16_t valueOffset;
    bool ok;
    const char* log;
  };
  // The attribute is 40 bytes long, so a value at 24 has room for 16. The two-unit name covers 24
  // to 27, which puts offset 26 inside it. In the last row 32 + 0xFFFFFFFF would wrap to 31 in 32
  // bits and seem to fit.
  const std::vector<Case> cases = {
      {"fits exactly", 16, 24, true, ""},
      {"empty with offset 0", 0, 0, true, ""},
      {"offset inside the header", 8, 16, false, "NtfsFileRecordParser(116)\n"},
      {"offset inside the name", 8, 26, false, "NtfsFileRecordParser(116)\n"},
      {"runs past the attribute", 17, 24, false, "NtfsFileRecordParser(117)\n"},
      {"huge length", 0xFFFFFFFF, 32, false, "NtfsFileRecordParser(117)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This row is picked out by its description, so the text here and in the table must change
    // together.
    const bool named = std::string(c.name) == "offset inside the name";
    Bytes record(40, 0);
    put32(record, 0, 0x30);
    put32(record, 4, 40);
    record[9] = named ? 2 : 0;
    put16(record, 10, 24);
    put32(record, 16, c.valueLength);
    put16(record, 20, c.valueOffset);
    NtfsAttributesParser attributes{ConstArray(record.data(), 40)};
    NtfsAttributeHeader attr;
    ASSERT_TRUE(attributes.nextAttribute(attr));
    NtfsResidentValue value;
    LogCapture log;
    EXPECT_EQ(attributes.residentValue(value, attr), c.ok);
    EXPECT_EQ(log.text(), c.log);
    if (c.ok) {
      EXPECT_EQ(value.length, c.valueLength);
    }
  }
}

TEST(NtfsAttributesParser, RunlistLiesBetweenTheHeaderAndTheAttributeEnd) {
  struct Case {
    const char* name;
    uint8_t compressionUnit;
    uint16_t runlistOffset;
    bool ok;
    const char* log;
  };
  // The attribute is 80 bytes with a 64-byte header. A compression unit of 4 lengthens the header
  // to 72, so the same offset 64 that is good in the first row is refused.
  const std::vector<Case> cases = {
      {"after the header", 0, 64, true, ""},
      {"last byte", 0, 79, true, ""},
      {"inside the header", 0, 56, false, "NtfsFileRecordParser(126)\n"},
      {"inside the compressed header", 4, 64, false, "NtfsFileRecordParser(126)\n"},
      {"at the attribute end", 0, 80, false, "NtfsFileRecordParser(127)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record = nonResidentAttribute(0x80, Bytes(16, 0x11), 123456);
    ASSERT_EQ(record.size(), 80u);
    record[34] = c.compressionUnit;
    put16(record, 32, c.runlistOffset);
    NtfsAttributesParser attributes{ConstArray(record.data(), 80)};
    NtfsAttributeHeader attr;
    ASSERT_TRUE(attributes.nextAttribute(attr));
    NtfsNonResidentInfo info;
    LogCapture log;
    EXPECT_EQ(attributes.nonResidentRunlist(info, attr), c.ok);
    EXPECT_EQ(log.text(), c.log);
    if (c.ok) {
      EXPECT_EQ(info.runlistOffset, c.runlistOffset);
      EXPECT_EQ(info.runlistLength, 80u - c.runlistOffset);
      EXPECT_EQ(info.realSize, 123456u);
    }
  }
}

// ---- identifySpecialRecord ----

TEST(IdentifySpecialRecord, NamesKindsAndTheFirstRun) {
  struct Case {
    const char* name;
    FileRecord record;
    bool ok;
    uint8_t kind;
    uint64_t lcn, size;
  };
  const uint64_t none = ~uint64_t(0);
  // When $DATA comes first the kind is still found but the run is not, so the expected position
  // and size stay unset.
  auto withDataFirst = [] {
    FileRecord r;
    r.add(nonResidentAttribute(0x80, kMftPairs, 9000));
    r.add(residentAttribute(0x30, fileNameValue("$MFT")));
    return r;
  };
  // Three $DATA attributes, of which the first has a name and the second starts at cluster 5 of
  // the file. Only the unnamed one starting at 0 describes the first run, hence 0x70 and 30.
  auto withNamedDataFirst = [] {
    FileRecord r;
    r.add(residentAttribute(0x30, fileNameValue("$Bitmap")));
    r.add(nonResidentAttribute(0x80, {0x11, 0x01, 0x50, 0x00}, 10, 0, "$Bad"));
    r.add(nonResidentAttribute(0x80, {0x11, 0x01, 0x60, 0x00}, 20, 5));
    r.add(nonResidentAttribute(0x80, {0x11, 0x01, 0x70, 0x00}, 30));
    return r;
  };
  auto withTwoNames = [] {
    FileRecord r;
    r.add(residentAttribute(0x30, fileNameValue("MFTMIR~1")));
    r.add(residentAttribute(0x30, fileNameValue("$MFTMirr")));
    r.add(nonResidentAttribute(0x80, {0x11, 0x01, 0x70, 0x00}, 30));
    return r;
  };
  auto withNamedFileName = [] {
    FileRecord r;
    r.add(residentAttribute(0x30, fileNameValue("$MFT"), "x"));
    r.add(nonResidentAttribute(0x80, kMftPairs, 30));
    return r;
  };
  auto withShortValue = [] {
    Bytes value = fileNameValue("$MFT");
    value.resize(70);  // the name claims 4 units, the value holds 2
    FileRecord r;
    r.add(residentAttribute(0x30, value));
    r.add(nonResidentAttribute(0x80, kMftPairs, 30));
    return r;
  };
  // Positions are signed, low byte first: FF 07 is 0x7FF, while a lone FF is -1 and gives no
  // position. A head of 0x01 has no position byte, which means a sparse run, and 0x19 asks for
  // nine length bytes. In these last three the size is still reported.
  const std::vector<Case> cases = {
      {"$MFT", specialRecord("$MFT", kMftPairs, 77824), true, 1, 4, 77824},
      {"$MFTMirr", specialRecord("$MFTMirr", {0x21, 0x01, 0xFF, 0x07, 0x00}, 4096), true, 2, 0x7FF, 4096},
      {"$Bitmap", specialRecord("$Bitmap", {0x21, 0x01, 0x07, 0x02, 0x00}, 512), true, 3, 0x207, 512},
      {"$Bitmap on eight sectors", specialRecord("$Bitmap", kMftPairs, 512, 8), true, 3, 4, 512},
      {"ordinary file", specialRecord("notes.txt", kMftPairs, 100), true, 0, none, none},
      {"case differs", specialRecord("$mft", kMftPairs, 100), true, 0, none, none},
      {"longer name", specialRecord("$MFTs", kMftPairs, 100), true, 0, none, none},
      {"shorter name", specialRecord("$MF", kMftPairs, 100), true, 0, none, none},
      {"sparse first run", specialRecord("$MFT", {0x01, 0x10, 0x11, 0x01, 0x09, 0x00}, 100), true, 1, none, 100},
      {"negative first run", specialRecord("$MFT", {0x11, 0x01, 0xFF, 0x00}, 100), true, 1, none, 100},
      {"undecodable first run", specialRecord("$MFT", {0x19, 0x01, 0x00}, 100), true, 1, none, 100},
      {"name found after the $DATA", withDataFirst(), true, 1, none, none},
      {"named and later pieces skipped", withNamedDataFirst(), true, 3, 0x70, 30},
      {"every $FILE_NAME counts", withTwoNames(), true, 2, 0x70, 30},
      {"a named $FILE_NAME is not a name", withNamedFileName(), true, 0, none, none},
      {"name longer than its value", withShortValue(), true, 0, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stored = c.record.stored();
    const Identified result = identify(stored);
    ASSERT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.sectorsPerRecord, stored.size() / 512);
    EXPECT_EQ(result.special.kind, c.kind);
    EXPECT_EQ(result.special.dataLcn, c.lcn);
    EXPECT_EQ(result.special.dataSize, c.size);
  }
}

TEST(IdentifySpecialRecord, RefusesDamagedRecordsAndNeverChangesTheCallersBytes) {
  struct Case {
    const char* name;
    void (*damage)(Bytes&);
    size_t bytes;  // given to the recogniser; 0: the whole record
  };
  // Fields are found through the record's own header: 20 holds the first attribute's offset, 4
  // bytes into an attribute is its length, and the used size at 24 less 8 is the end marker.
  // Replacing the marker by 0x100 leaves 8 bytes, too few for a header.
  const std::vector<Case> cases = {
      {"not a record", [](Bytes& b) { b[0] = 'B'; }, 0},
      {"record longer than the bytes", [](Bytes&) {}, 1023},
      {"under a sector", [](Bytes&) {}, 511},
      {"update sequence array outside", [](Bytes& b) { put16(b, 4, 1020); }, 0},
      {"first attribute too long",
       [](Bytes& b) { put32(b, get16(b, 20) + 4, 2000); }, 0},
      {"first attribute of length 0", [](Bytes& b) { put32(b, get16(b, 20) + 4, 0); }, 0},
      {"end marker missing", [](Bytes& b) { put32(b, get16(b, 24) - 8, 0x100); }, 0},
      {"first attribute past the used size", [](Bytes& b) { put16(b, 20, 504); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ordinary record, so that the walk goes on to the end marker.
    Bytes record = specialRecord("notes.txt", kMftPairs, 77824).stored();
    c.damage(record);
    // The bytes given, exactly sized, so reading past them is a sanitizer report.
    const Bytes given(record.begin(), record.begin() + (c.bytes ? c.bytes : record.size()));
    const Bytes before = given;
    EXPECT_FALSE(identify(given).ok);
    EXPECT_EQ(given, before);
  }

  const Bytes good = specialRecord("$MFT", kMftPairs, 77824).stored();
  const Bytes before = good;
  EXPECT_TRUE(identify(good).ok);
  EXPECT_EQ(good, before);
}

// Hostile attribute chains: each walk must end, and end false.
TEST(IdentifySpecialRecord, CyclicZeroAndHugeLengthsEndTheWalk) {
  struct Case {
    const char* name;
    std::vector<uint32_t> lengths;  // of consecutive attributes from the first offset
  };
  // The first attribute is at 56 and the second at 80. If the sum were allowed to wrap, 80 - 24
  // would lead back to 56 and loop for ever, and 56 - 56 would lead to the record's start.
  const std::vector<Case> cases = {
      {"zero", {0}},
      {"second zero", {24, 0}},
      {"back to the first", {24, uint32_t(0) - 24}},
      {"wrapping to the start", {uint32_t(0) - 56}},
      {"largest", {0xFFFFFFFF}},
      {"past the used size", {24, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRecord made;
    for (uint32_t length : c.lengths) {
      Bytes attribute(24, 0);
      put32(attribute, 0, 0x30);
      put32(attribute, 4, length);
      made.add(attribute);
    }
    EXPECT_FALSE(identify(made.stored()).ok);
  }
}

// Random and mutated records: every call returns, no sanitizer report, sane results.
TEST(IdentifySpecialRecord, RandomRecordsEndCleanly) {
  std::mt19937 random(7);
  const Bytes special = specialRecord("$MFT", kMftPairs, 77824).stored();
  ScopedOverride quietRecords(&ntfsRecordLogEnabled, false);
  ScopedOverride quietAttributes(&ntfsFileRecordLogEnabled, false);
  LogCapture log;
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes record;
    switch (round % 3) {
      case 0:  // noise
        record.resize(512 * (1 + random() % 8));
        for (uint8_t& byte : record) byte = uint8_t(random());
        break;
      case 1: {  // a valid header over noise, so the walk runs on garbage
        record.resize(1024);
        for (uint8_t& byte : record) byte = uint8_t(random());
        std::memcpy(record.data(), "FILE", 4);
        put16(record, 4, 48);
        put16(record, 6, 3);
        // The first attribute lands between 56 and 119 and the used size between 200 and 1024, so
        // the header checks pass and the walk begins at arbitrary, often unaligned, places.
        put16(record, 20, uint16_t(56 + random() % 64));
        put32(record, 24, 200 + random() % 825);
        put32(record, 28, 1024);
        break;
      }
      default:  // a real special record with a few bytes changed
        record = special;
        for (int i = 0; i < 4; ++i) record[random() % record.size()] = uint8_t(random());
        break;
    }
    const Bytes before = record;
    const Identified result = identify(record);
    EXPECT_EQ(record, before);
    if (result.ok) {
      ++accepted;
      EXPECT_LE(result.sectorsPerRecord * 512u, record.size());
      EXPECT_LE(result.special.kind, 3);
    }
    Bytes volume = record;
    clearVolumeDirtyFlags(volume.data(), uint32_t(volume.size()));
  }
  // Without at least one accepted record the checks inside the branch would never have run.
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(log.text().find("Ntfs"), std::string::npos);  // both switches were off
}

// ---- clearVolumeDirtyFlags ----

FileRecord volumeRecord(uint16_t flags) {
  FileRecord record;
  record.add(residentAttribute(0x10, Bytes(48, 0)));
  record.add(residentAttribute(0x60, utf16("vol")));
  record.add(residentAttribute(0x70, volumeInformationValue(flags)));
  return record;
}

TEST(ClearVolumeDirtyFlags, ClearsTheLowByteAndProtectsTheRecordAgain) {
  struct Case {
    uint16_t flags;
    bool ok;
    uint16_t after;
  };
  // Only the low byte is cleared, so 0x8001 becomes 0x8000. With the low byte already 0 the answer
  // is false, meaning there was nothing to clear.
  for (const Case& c : std::vector<Case>{{0x0000, false, 0x0000},
                                         {0x0001, true, 0x0000},
                                         {0x0021, true, 0x0000},
                                         {0x8001, true, 0x8000},
                                         {0x8000, false, 0x8000}}) {
    SCOPED_TRACE(c.flags);
    Bytes record = volumeRecord(c.flags).stored();
    EXPECT_EQ(clearVolumeDirtyFlags(record.data(), uint32_t(record.size())), c.ok);
    // Refused: the true tails are back in place, the array still holds its copies.
    Bytes expected = volumeRecord(c.after).stored();
    // After such a refusal the record is not in its on-disk form, so a caller must not write it
    // back without protecting it first.
    if (!c.ok) {
      const Bytes unprotected = volumeRecord(c.after).unprotected();
      for (size_t tail : {510, 511, 1022, 1023}) expected[tail] = unprotected[tail];
    }
    EXPECT_EQ(record, expected);
  }
}

TEST(ClearVolumeDirtyFlags, NeedsAUsableVolumeInformationValue) {
  struct Case {
    const char* name;
    FileRecord record;
  };
  FileRecord noInformation;
  noInformation.add(residentAttribute(0x60, utf16("vol")));
  FileRecord shortValue;
  shortValue.add(residentAttribute(0x70, Bytes(10, 0xFF)));
  FileRecord nonResidentFirst;
  // A non-resident one is passed over and the search goes on, so the resident one after it is
  // cleared and the call succeeds.
  nonResidentFirst.add(nonResidentAttribute(0x70, kMftPairs, 12));
  nonResidentFirst.add(residentAttribute(0x70, volumeInformationValue(1)));
  FileRecord badValueFirst;
  // A resident one with an unusable value ends the search instead, even though a good one follows.
  Bytes bad = residentAttribute(0x70, volumeInformationValue(1));
  put16(bad, 20, 8);  // value offset inside the header
  badValueFirst.add(bad);
  badValueFirst.add(residentAttribute(0x70, volumeInformationValue(1)));

  EXPECT_FALSE(clearVolumeDirtyFlags(nullptr, 0));
  for (const Case& c : std::vector<Case>{{"no $VOLUME_INFORMATION", noInformation},
                                         {"ten-byte value", shortValue},
                                         {"only the first resident one counts", badValueFirst}}) {
    SCOPED_TRACE(c.name);
    Bytes record = c.record.stored();
    EXPECT_FALSE(clearVolumeDirtyFlags(record.data(), uint32_t(record.size())));
  }
  Bytes record = nonResidentFirst.stored();
  EXPECT_TRUE(clearVolumeDirtyFlags(record.data(), uint32_t(record.size())));
}

// ---- real volumes ----

// A small NTFS volume made by the NTFS tools, with a few files copied in; the expected
// values come from sleuthkit.
class NtfsImage : public ::testing::Test {
 protected:
  // The volume is made once and shared by the tests, so a test that writes to it has to put it
  // back. mft_ is a copy of the $MFT taken at this point and does not follow later changes to the
  // image.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("quarvik-ntfs-record");
    image_ = dir_->file("ntfs.img");
    const std::string img = shellQuote(image_);
    const std::string in = shellQuote(dir_->path());
    // set -e stops at the first tool that fails. The copy order decides the layout: between.bin
    // has to be in place before small.bin grows. The 4096-byte clusters are assumed by the
    // position sums in the flag test, and tiny's 100 bytes are few enough to stay inside its
    // record.
    const std::string script =
        "set -e; cd " + in + "; truncate -s 16M " + img + "; mkntfs -F -Q -s 512 -c 4096 " + img +
        " >/dev/null 2>&1;"
        " head -c 100 /dev/urandom > tiny; head -c 12288 /dev/urandom > small;"
        " head -c 12288 /dev/urandom > between; head -c 200000 /dev/urandom > large;"
        " head -c 100000 /dev/urandom > grown;"
        " for f in tiny small between large; do ntfscp " + img + " $f $f.bin >/dev/null 2>&1; done;"
        // Writing a larger file over small.bin extends it past between.bin: two fragments.
        " ntfscp " + img + " grown small.bin >/dev/null 2>&1;"
        " icat -f ntfs " + img + " 0 > mft.bin";
    ASSERT_EQ(commandStatus(script), 0) << script;
    std::ifstream file(dir_->file("mft.bin"), std::ios::binary);
    mft_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    ASSERT_GE(mft_.size(), 16u * 1024);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  // A failed ASSERT in SetUpTestSuite ends only that function, so the tests would otherwise run
  // with an empty mft_.
  void SetUp() override { ASSERT_GE(mft_.size(), 16u * 1024) << "the volume could not be made"; }

  static std::string istat(uint64_t record) {
    return commandOutput("istat -f ntfs " + shellQuote(image_) + " " + std::to_string(record));
  }

  // From istat: the real size of the unnamed $DATA and the clusters it lists (0 for
  // clusters it does not show).
  static void istatData(uint64_t record, uint64_t& size, std::vector<uint64_t>& clusters) {
    std::istringstream lines(istat(record));
    std::string line;
    bool inData = false;
    while (std::getline(lines, line)) {
      // A line starting with "Type: " opens a new attribute, which also ends the cluster list
      // before it.
      if (line.rfind("Type: ", 0) == 0) {
        inData = line.find("$DATA (128-") != std::string::npos && line.find("Name: N/A") != std::string::npos;
        if (inData) size = std::stoull(line.substr(line.find("size: ") + 6));
        continue;
      }
      if (!inData) continue;
      std::istringstream numbers(line);
      uint64_t cluster;
      while (numbers >> cluster) clusters.push_back(cluster);
    }
  }

  static uint64_t recordOf(const std::string& name) {
    return std::stoull(commandOutput("ifind -f ntfs -n " + shellQuote(name) + " " + shellQuote(image_)));
  }

  static Bytes record(uint64_t n) {
    return Bytes(mft_.begin() + 1024 * n, mft_.begin() + 1024 * (n + 1));
  }

  // The clusters of the record's unnamed $DATA, decoded with our parsers.
  static std::vector<uint64_t> decodedClusters(uint64_t n, uint64_t& size) {
    Bytes bytes = record(n);
    NtfsFileRecordParser parser{ConstArray(bytes.data(), 1024)};
    NtfsFileRecordHeader header;
    EXPECT_TRUE(parser.parseHeader(header));
    // The tails must be restored before the walk: a runlist that covers offset 510 would otherwise
    // be decoded with the sequence number in it.
    Array view(bytes.data(), 1024);
    EXPECT_TRUE(NtfsRecordParser::fixup(view, true));
    NtfsAttributesParser attributes{ConstArray(bytes.data(), uint32_t(header.usedSize))};
    NtfsAttributeHeader attr;
    attr.offset = uint32_t(header.firstAttributeOffset);
    std::vector<uint64_t> clusters;
    while (attributes.nextAttribute(attr) && attr.type != kNtfsEndOfAttributes) {
      // The first unnamed, non-resident $DATA ends the search. A sparse cluster is given as 0 so
      // that the list keeps one entry per cluster.
      if (attr.type == 0x80 && !attr.resident && attr.nameLength == 0) {
        NtfsNonResidentInfo info;
        EXPECT_TRUE(attributes.nonResidentRunlist(info, attr));
        size = info.realSize;
        RunlistParser runs;
        EXPECT_TRUE(runs.parse(bytes.data() + attr.offset + info.runlistOffset, info.runlistLength));
        EXPECT_TRUE(runs.finish());
        for (const RunlistExtent& extent : runs.extents())
          for (uint64_t i = 0; i < extent.clusters; ++i) clusters.push_back(extent.isSparse() ? 0 : extent.lcn + i);
        return clusters;
      }
      attr.offset += attr.length;
    }
    ADD_FAILURE() << "no non-resident $DATA in record " << n;
    return clusters;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::string image_;
  static Bytes mft_;
};

std::unique_ptr<TempDir> NtfsImage::dir_;
std::string NtfsImage::image_;
Bytes NtfsImage::mft_;

TEST_F(NtfsImage, SpecialRecordsGiveTheFirstClusterAndSizeIstatShows) {
  struct Case {
    uint64_t record;
    uint8_t kind;
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {1, 2}, {6, 3}}) {
    SCOPED_TRACE(c.record);
    uint64_t size = 0;
    std::vector<uint64_t> clusters;
    istatData(c.record, size, clusters);
    ASSERT_FALSE(clusters.empty());
    // The scanner hands over the rest of its window, more than one record.
    const Bytes rest(mft_.begin() + 1024 * c.record, mft_.end());
    const Identified result = identify(rest);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.sectorsPerRecord, 2);
    EXPECT_EQ(result.special.kind, c.kind);
    EXPECT_EQ(result.special.dataLcn, clusters.front());
    EXPECT_EQ(result.special.dataSize, size);
  }
}

TEST_F(NtfsImage, EveryRecordOfTheMftIsRecognisedAndOnlyThreeAreSpecial) {
  const uint64_t records = mft_.size() / 1024;
  for (uint64_t n = 0; n < records; ++n) {
    SCOPED_TRACE(n);
    const Bytes bytes = record(n);
    if (std::memcmp(bytes.data(), "FILE", 4) != 0) continue;
    const Identified result = identify(bytes);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.sectorsPerRecord, 2);
    EXPECT_EQ(result.special.kind, n == 0 ? 1 : n == 1 ? 2 : n == 6 ? 3 : 0);
  }
}

TEST_F(NtfsImage, RunlistsMatchTheClustersIstatLists) {
  const uint64_t grown = recordOf("small.bin");
  for (uint64_t n : {uint64_t(0), uint64_t(6), grown, recordOf("between.bin"), recordOf("large.bin")}) {
    SCOPED_TRACE(n);
    uint64_t expectedSize = 0;
    std::vector<uint64_t> expected;
    istatData(n, expectedSize, expected);
    uint64_t size = 0;
    const std::vector<uint64_t> decoded = decodedClusters(n, size);
    EXPECT_EQ(size, expectedSize);
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // istat shows 0 for clusters past the initialized size.
      if (expected[i] != 0) {
        EXPECT_EQ(decoded[i], expected[i]) << "cluster " << i;
      }
    }
  }
  // The grown file really is in two pieces.
  uint64_t size = 0;
  const std::vector<uint64_t> clusters = decodedClusters(grown, size);
  size_t breaks = 0;
  // Adds one wherever a cluster does not directly follow the one before. Without such a jump the
  // comparison above would not have covered a second run.
  for (size_t i = 1; i < clusters.size(); ++i) breaks += clusters[i] != clusters[i - 1] + 1;
  EXPECT_GE(breaks, 1u);
}

TEST_F(NtfsImage, ResidentFileIsAPlainRecord) {
  const Identified result = identify(record(recordOf("tiny.bin")));
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.special.kind, 0);
}

// The flags are set and cleared through our fix-up and read back by ntfsinfo, so a
// record we write must be one the NTFS tools accept.
TEST_F(NtfsImage, VolumeFlagsRoundTripThroughTheNtfsTools) {
  const std::string img = shellQuote(image_);
  auto clusterOf = [&](const std::string& label) {
    return std::stoull(commandOutput("fsstat -f ntfs " + img + " | sed -n 's/^" + label + ": //p'"));
  };
  // $Volume is record 3 in both the $MFT and its mirror, which must stay equal.
  const uint64_t volumeAt[] = {clusterOf("First Cluster of MFT") * 4096 + 3 * 1024,
                               clusterOf("First Cluster of MFT Mirror") * 4096 + 3 * 1024};
  auto volumeFlags = [&] {
    return commandOutput("ntfsinfo -f -m " + img + " 2>/dev/null | sed -n 's/^\\s*Volume Flags: //p'");
  };
  auto writeBack = [&](const Bytes& bytes) {
    // Opening for both reading and writing keeps the rest of the image; out alone would empty the
    // file.
    std::fstream file(image_, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t at : volumeAt) {
      file.seekp(std::streamoff(at));
      file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ASSERT_TRUE(file.good());
  };
  ASSERT_EQ(volumeFlags(), "0x0000\n");

  // Clean: nothing to clear, and the record is left without its update sequence.
  Bytes volume = record(3);
  ASSERT_FALSE(clearVolumeDirtyFlags(volume.data(), 1024));

  // Mark it dirty, protect it again and put it on the volume.
  NtfsAttributesParser attributes{ConstArray(volume.data(), 1024)};
  NtfsAttributeHeader attr;
  attr.offset = get16(volume, 20);
  while (attributes.nextAttribute(attr) && attr.type != 0x70) attr.offset += attr.length;
  ASSERT_EQ(attr.type, 0x70u);
  NtfsResidentValue value;
  ASSERT_TRUE(attributes.residentValue(value, attr));
  // The attribute's offset, the value's offset within it and 10 for the flags lead to their low
  // byte, where 1 is the dirty flag ntfsinfo reports.
  volume[attr.offset + value.offset + 10] = 0x01;
  Array view(volume.data(), 1024);
  // Comes after the edit: the refused call above left the true tails in place, and the NTFS tools
  // expect a protected record.
  ASSERT_TRUE(NtfsRecordParser::fixup(view, false));
  writeBack(volume);
  ASSERT_EQ(volumeFlags(), "0x0001 DIRTY\n");

  Bytes dirty = volume;
  ASSERT_TRUE(clearVolumeDirtyFlags(dirty.data(), 1024));
  // record(3) comes from the copy of the $MFT made before the volume was marked dirty, so equality
  // also shows that the sequence number came back unchanged.
  EXPECT_EQ(dirty, record(3));  // what mkntfs wrote, byte for byte
  // Leaves the shared image clean for whatever test runs next.
  writeBack(dirty);
  EXPECT_EQ(volumeFlags(), "0x0000\n");
}

}  // namespace
