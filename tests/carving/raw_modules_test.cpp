// The CIFF (CRW), RAF and X3F modules against files built byte by byte from the
// formats' published layouts: exact ends among noise, decoys inside the image data,
// and sums that would wrap in 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "carving/module_crw.h"
#include "carving/module_raf.h"
#include "carving/module_x3f.h"
#include "foundation/byte_order.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;

void putBigEndian32(Bytes& b, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(value >> (24 - 8 * k));
}

void putText(Bytes& b, size_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

// A RAF file: header, JPEG preview at 200 of 100 bytes, raw data at 1,000 of `rawLength`
// bytes, once or (version "02") twice.
Bytes raf(const char* version, uint32_t rawLength, uint32_t rawOffset = 1000) {
  const uint32_t copies = std::strcmp(version, "02") == 0 ? 2 : 1;
  Bytes b = module_fixtures::seededNoise(std::max<uint32_t>(300, rawOffset + copies * rawLength), 3);
  std::fill(b.begin(), b.begin() + 108, 0);
  putText(b, 0, "FUJIFILMCCD-RAW 0201FF383501");
  putText(b, 60, version);
  putBigEndian32(b, 84, 200);
  putBigEndian32(b, 88, 100);
  putBigEndian32(b, 100, rawOffset);
  putBigEndian32(b, 104, rawLength);
  // The preview starts as a JPEG does, as readers of the format expect.
  if (b.size() >= 204) putText(b, 200, "\xFF\xD8\xFF\xD9");
  return b;
}

struct CrwEntry {
  uint16_t tag;
  uint32_t size;
  uint32_t offset;  // from the heap's start at 26
};

// A little-endian CIFF file of `length` bytes whose root table holds the entries and
// ends right before the last four bytes, which point at it.
Bytes crw(uint32_t length, const std::vector<CrwEntry>& entries) {
  Bytes b = module_fixtures::seededNoise(length, 11);
  putText(b, 0, "II");
  writeLittleEndian32(b.data(), 2, 26);
  putText(b, 6, "HEAPCCDR");
  const uint32_t table = length - 4 - 2 - 10 * uint32_t(entries.size());
  writeLittleEndian16(b.data(), table, uint16_t(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) {
    writeLittleEndian16(b.data(), uint32_t(table + 2 + 10 * k), entries[k].tag);
    writeLittleEndian32(b.data(), uint32_t(table + 4 + 10 * k), entries[k].size);
    writeLittleEndian32(b.data(), uint32_t(table + 8 + 10 * k), entries[k].offset);
  }
  writeLittleEndian32(b.data(), length - 4, table - 26);
  return b;
}

// An X3F file of `length` bytes whose directory section of 3 entries is at its end.
Bytes x3f(uint32_t length) {
  Bytes b = module_fixtures::seededNoise(length, 17);
  putText(b, 0, "FOVb");
  const uint32_t section = length - 16 - 36;
  putText(b, section, "SECd");
  writeLittleEndian32(b.data(), section + 8, 3);
  writeLittleEndian32(b.data(), length - 4, section);
  return b;
}

struct RawCase {
  const char* name;
  const char* type;
  std::function<cbr::FileModule*()> module;
  std::function<Bytes()> make;
  int64_t size;  // -1: rejected
};

void PrintTo(const RawCase& c, std::ostream* out) { *out << c.name; }

cbr::FileModule* crwModule() {
  static cbr::FileModuleCrw module;
  return &module;
}
cbr::FileModule* rafModule() {
  static cbr::FileModuleRaf module;
  return &module;
}
cbr::FileModule* x3fModule() {
  static cbr::FileModuleX3F module;
  return &module;
}

const std::vector<RawCase>& rawCases() {
  static const std::vector<RawCase> cases = {
      {"RafVersion01", "raf", rafModule, [] { return raf("01", 5000); }, 6000},
      {"RafVersion02CountsTheDataTwice", "raf", rafModule, [] { return raf("02", 5000); }, 11000},
      {"RafEndInsideTheHeader", "raf", rafModule, [] { return raf("01", 10, 50); }, -1},
      {"CrwTwoEntries", "crw", crwModule,
       [] { return crw(600000, {{0x2005, 500000, 1000}, {0x2008, 5000, 100}}); }, 600000},
      {"CrwShortestEnd", "crw", crwModule, [] { return crw(500001, {{0x2005, 400000, 0}, {0x300A, 4, 400000}}); },
       500001},
      {"CrwNineEntries", "crw", crwModule,
       [] { return crw(600000, std::vector<CrwEntry>(9, CrwEntry{0x2005, 10, 10})); }, -1},
      {"CrwWithoutRawData", "crw", crwModule, [] { return crw(600000, {{0x2007, 10, 10}, {0x2008, 10, 30}}); }, -1},
      // 0xFFFFFFF0 + 0x20 + 26 wraps to 0x2A in 32 bits, which lies before the table.
      {"CrwEntrySumThatWouldWrap", "crw", crwModule,
       [] { return crw(600000, {{0x2005, 0x20, 0xFFFFFFF0}, {0x2008, 10, 30}}); }, -1},
      {"X3fSectionAtTheEnd", "x3f", x3fModule, [] { return x3f(300000); }, 300000},
      // A "SECd" in the image data whose position the file's end does not repeat.
      {"X3fDecoyInTheData", "x3f", x3fModule,
       [] {
         Bytes b = x3f(300000);
         putText(b, 5000, "SECd");
         writeLittleEndian32(b.data(), 5008, 1);
         return b;
       },
       300000},
      // "SECd" across the first block's boundary (40 + 262,144 - 2).
      {"X3fSectionAcrossBlocks", "x3f", x3fModule,
       [] {
         Bytes b = module_fixtures::seededNoise(262182 + 16 + 4, 5);
         putText(b, 0, "FOVb");
         putText(b, 262182, "SECd");
         writeLittleEndian32(b.data(), 262182 + 8, 0);
         writeLittleEndian32(b.data(), 262182 + 12, 262182);
         std::fill(b.begin() + 4, b.begin() + 262182, 0);
         return b;
       },
       262182 + 16},
      {"X3fWithoutSection", "x3f", x3fModule,
       [] {
         Bytes b(100000, 0);
         putText(b, 0, "FOVb");
         return b;
       },
       -1},
  };
  return cases;
}

class RawModules : public testing::TestWithParam<RawCase> {};

TEST_P(RawModules, MeasuresAmongNoiseOrRefuses) {
  const RawCase& c = GetParam();
  const Bytes file = c.make();
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file}, 77);
  const module_fixtures::Outcome outcome = module_fixtures::runModule(*c.module(), source.bytes, source.offsets[0]);
  EXPECT_TRUE(outcome.scanned);
  ASSERT_EQ(outcome.accepted, c.size >= 0);
  if (!outcome.accepted) return;
  EXPECT_EQ(int64_t(outcome.file.size()), c.size);
  EXPECT_EQ(outcome.file.type(), c.type);
  EXPECT_EQ(outcome.file.attributes().getByte(cbr::found_key::kRaw, 0), 1);
}

// A window of exactly the file is enough; one byte less never yields more.
TEST_P(RawModules, WindowOfTheFilesSizeAndOneLess) {
  const RawCase& c = GetParam();
  if (c.size < 0) return;  // a refused file: the test above covers it
  const Bytes file = c.make();
  const Bytes source = module_fixtures::join({file, module_fixtures::seededNoise(4096, 8)});
  const module_fixtures::Outcome exact = module_fixtures::runModule(*c.module(), source, 0, uint64_t(c.size));
  ASSERT_TRUE(exact.accepted);
  EXPECT_EQ(int64_t(exact.file.size()), c.size);
  const module_fixtures::Outcome cut = module_fixtures::runModule(*c.module(), source, 0, uint64_t(c.size) - 1);
  if (cut.accepted) {
    EXPECT_LT(int64_t(cut.file.size()), c.size);
  }
}

// exiftool, which reads these formats by their published layouts, takes each built
// file for what the module says it is.
TEST_P(RawModules, ExiftoolReadsTheSameType) {
  const RawCase& c = GetParam();
  if (c.size < 0) return;  // a refused file
  if (!haveTool("exiftool")) GTEST_SKIP() << "exiftool is missing";
  TempDir dir;
  fixtures::writeFile(dir.file("f"), c.make());
  std::string type = runChecked("exiftool -s3 -FileTypeExtension " + shellQuote(dir.file("f")));
  EXPECT_EQ(type, std::string(c.type) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Scripted, RawModules, testing::ValuesIn(rawCases()),
                         [](const testing::TestParamInfo<RawCase>& p) { return p.param.name; });

TEST(RawModules, CrwPreviewPrefersTheThumbnailEntry) {
  const Bytes file = crw(600000, {{0x2008, 5000, 100}, {0x2007, 9000, 6000}, {0x2005, 500000, 20000}});
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(*crwModule(), file);
  ASSERT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.file.attributes().getInt32(cbr::found_key::kThumbnailOffset, -1), 126);
  EXPECT_EQ(outcome.file.attributes().getInt32(cbr::found_key::kThumbnailSize, -1), 5000);
  EXPECT_EQ(outcome.file.attributes().getInt32(cbr::found_key::kThumbnailCompression, -1), 6);
}

}  // namespace
