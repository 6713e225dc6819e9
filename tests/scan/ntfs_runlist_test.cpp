/*
 * Checks how NTFS mapping pairs become a runlist at three levels: the predicates on one extent,
 * one decoded pair, and whole arrays. Small encoders build the arrays from run lengths and deltas,
 * so the expected extents can be compared with readable input. The parser keeps state between
 * arrays: parse() takes them in order and finish() must follow, because a trailing sparse run
 * stays pending until then. Tables compare the captured log as well as the result, so the order
 * and number of messages count. A seeded random test ends with bounds that hold for malformed
 * input too.
 */
#include "scan/ntfs_runlist.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Stays outside the unnamed namespace because gtest finds PrintTo by argument-dependent lookup,
// which does not search there.
void PrintTo(const RunlistExtent& e, std::ostream* os) {
  *os << "{" << e.lcn << ", " << e.clusters << ", " << e.clustersOnDisk << "}";
}

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the little-endian `count` low bytes of value.
void appendLE(Bytes& out, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Smallest field that holds the unsigned value.
int unsignedBytes(uint64_t value) {
  int count = 1;
  while (count < 8 && (value >> (8 * count)) != 0) ++count;
  return count;
}

// Smallest field that holds the signed value.
int signedBytes(int64_t value) {
  // Stops at 7 because the bounds for 8 bytes would overflow the signed shift; whatever is left,
  // INT64_MIN included, takes 8.
  for (int count = 1; count < 8; ++count) {
    const int64_t low = -(int64_t(1) << (8 * count - 1));
    const int64_t high = (int64_t(1) << (8 * count - 1)) - 1;
    if (value >= low && value <= high) return count;
  }
  return 8;
}

// A data run of `length` clusters at `delta` from the previous data run.
Bytes data(uint64_t length, int64_t delta) {
  const int l = unsignedBytes(length);
  const int o = signedBytes(delta);
  // The high nibble is the offset width and the low nibble the length width: data(5, 100) gives 11
  // 05 64. A delta of 0 still gets one offset byte, so it cannot turn into a sparse run.
  Bytes out{uint8_t(o << 4 | l)};
  appendLE(out, length, l);
  appendLE(out, uint64_t(delta), o);
  return out;
}

// A run with no offset field, so the header's high nibble is 0: sparse(20) gives 01 14.
Bytes sparse(uint64_t length) {
  const int l = unsignedBytes(length);
  // The braces make a vector of one byte; parentheses would make l zero bytes.
  Bytes out{uint8_t(l)};
  appendLE(out, length, l);
  return out;
}

// Joins encoded runs into one array. Passing false leaves out the zero end byte, for testing input
// that stops without one.
Bytes pairs(std::initializer_list<Bytes> runs, bool terminated = true) {
  Bytes out;
  for (const Bytes& run : runs) out.insert(out.end(), run.begin(), run.end());
  if (terminated) out.push_back(0);
  return out;
}

// ---- RunlistExtent ----

TEST(RunlistExtent, EachCombinationHasTheKindTheReadersTestFor) {
  struct Case {
    RunlistExtent extent;
    // At most one is true; an extent that fits no kind has all three false.
    bool plain, sparse, compressedPiece;
  };
  const std::vector<Case> cases = {
      {{7, 5, 5}, true, false, false},
      {{0, 5, 0}, false, true, false},
      {{7, 0, 3}, false, false, true},     // an earlier piece of a unit
      {{7, 16, 5}, false, false, true},    // the last piece
      {{7, 16, 16}, true, false, false},   // a unit stored whole is plain
      {{7, 0, 0}, false, false, false},    // nothing at all
      {{7, 5, 9}, false, false, false},    // more stored than covered: invalid
      {{7, 17, 5}, false, false, false},   // not a unit's size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extent));
    EXPECT_EQ(c.extent.isPlain(), c.plain);
    EXPECT_EQ(c.extent.isSparse(), c.sparse);
    EXPECT_EQ(c.extent.isCompressedPiece(), c.compressedPiece);
  }
}

TEST(RunlistExtent, ClusterCountAddsTheLogicalClusters) {
  EXPECT_EQ(ntfs::runlistClusterCount({}), 0u);
  // 12 + 0 + 16 + 100 = 128: an earlier piece of a unit adds nothing, and the last piece adds the
  // unit's full 16.
  EXPECT_EQ(ntfs::runlistClusterCount({{1, 12, 12}, {0, 0, 3}, {9, 16, 2}, {0, 100, 0}}), 128u);
}

// ---- RunlistParser::decodeRun ----

TEST(RunlistDecodeRun, FieldsSignsAndRejections) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t available;  // 0: all of bytes
    bool ok;
    // Checked for rejected pairs too. The size is 1 plus both widths as the header claims them,
    // even when they are too wide or do not fit: 0x19 gives 1 + 9 + 1 = 11.
    uint8_t size, offsetBytes;
    int64_t offset;
    uint64_t length;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"one-byte fields", {0x11, 0x05, 0x20}, 0, true, 3, 1, 0x20, 5, ""},
      {"negative one", {0x21, 0x03, 0xFF, 0xFF}, 0, true, 4, 2, -1, 3, ""},
      {"positive with high bit clear", {0x21, 0x03, 0xFF, 0x7F}, 0, true, 4, 2, 0x7FFF, 3, ""},
      {"three-byte negative", {0x31, 0x01, 0x00, 0x00, 0x80}, 0, true, 5, 3, -0x800000, 1, ""},
      {"eight-byte offset needs no extension",
       {0x81, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, true, 10, 8, -2, 1, ""},
      {"sparse", {0x02, 0x00, 0x01}, 0, true, 3, 0, 0, 0x100, ""},
      {"bytes after the pair are not read", {0x11, 0x05, 0x20, 0xEE}, 3, true, 3, 1, 0x20, 5, ""},
      {"zero length", {0x11, 0x00, 0x20}, 0, false, 3, 1, 0, 0, "RunlistParser(99)\n"},
      {"no length field", {0x10, 0x20}, 0, false, 2, 1, 0, 0, "RunlistParser(99)\n"},
      {"end header alone", {0x00}, 0, false, 1, 0, 0, 0, "RunlistParser(99)\n"},
      {"offset field of 9 bytes", Bytes(11, 0x90), 0, false, 10, 9, 0, 0, "RunlistParser(90)\n"},
      {"length field of 9 bytes", Bytes(11, 0x19), 0, false, 11, 1, 0, 0, "RunlistParser(90)\n"},
      {"oversized header that does not fit", {0x90, 0x01}, 0, false, 10, 9, 0, 0, "RunlistParser(88)\n"},
      {"length field cut short", {0x19, 0x01}, 0, false, 11, 1, 0, 0, "RunlistParser(88)\n"},
      {"offset field cut short", {0x31, 0x01, 0x02, 0x03}, 0, false, 5, 3, 0, 0, "RunlistParser(88)\n"},
      {"nothing available", {0x11, 0x01, 0x01}, 0xFFFFFFFF, false, 0, 0, 0, 0, "RunlistParser(88)\n"},
      {"absurd length", {0x08, 0, 0, 0, 0, 0, 0, 0x01, 0}, 0, false, 9, 0, 0, 0, "RunlistParser(100)\n"},
      {"largest length allowed", {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, true, 7, 0, 0,
       0xFFFFFFFFFFFFull, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Since 0 already means all of bytes, 0xFFFFFFFF stands for an available count of 0.
    const uint32_t available =
        c.available == 0 ? uint32_t(c.bytes.size()) : c.available == 0xFFFFFFFF ? 0 : c.available;
    // An exact-sized copy, so a read past `available` is caught by the sanitizer.
    const Bytes exact(c.bytes.begin(), c.bytes.begin() + available);
    DecodedRun run;
    LogCapture log;
    EXPECT_EQ(RunlistParser::decodeRun(run, exact.data(), available), c.ok);
    EXPECT_EQ(log.text(), c.log);
    if (available != 0) {
      EXPECT_EQ(run.size, c.size);
      EXPECT_EQ(run.offsetBytes, c.offsetBytes);
    }
    if (c.ok) {
      EXPECT_EQ(run.length, c.length);
      // A sparse run has no offset field, so its offset is left unchecked.
      if (c.offsetBytes != 0) {
        EXPECT_EQ(run.offset, c.offset);
      }
    }
  }
}

// ---- RunlistParser::parse ----

struct ParseCase {
  const char* name;
  std::vector<Bytes> arrays;  // fed in turn, then finish()
  bool ok;
  // Clusters on disk are absolute here, while the arrays hold deltas. A sparse extent keeps the
  // cluster of the last data run in its array, or 0 if there was none, so its lcn is no location.
  Runlist extents;  // when ok
  std::string log;
};

// Lets gtest show the case name instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class RunlistParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RunlistParse, DecodesMergesAndMarksCompressionUnits) {
  const ParseCase& c = GetParam();
  RunlistParser parser;
  LogCapture log;
  bool ok = true;
  for (const Bytes& array : c.arrays) {
    ok = parser.parse(array.data(), uint32_t(array.size()));
    if (!ok) break;
  }
  // finish() runs only after every array parsed, so a failed parse() leaves just its own messages
  // in the log.
  if (ok) ok = parser.finish();
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(log.text(), c.log);
  if (c.ok) {
    EXPECT_EQ(parser.extents(), c.extents);
    // The parser's running count must agree with the sum over the extents it produced.
    EXPECT_EQ(parser.endVcn(), ntfs::runlistClusterCount(c.extents));
  }
}

// Start cluster for most cases. It is not a multiple of 16, yet data(5, C) with sparse(11) forms a
// unit: units align to the file's clusters, not to the disk's.
constexpr uint64_t C = 100;

// Units are 16 clusters. Data 20 with sparse 12 splits into 16 plain clusters and a piece storing
// 4, as 4 + 12 = 16. With data 5, a sparse run of 27 gives 11 to the unit and leaves a hole of 16.
// Data 5 and sparse 3 reach only 8 before more data follows, so that array fails.
const ParseCase kParseCases[] = {
    {"empty array", {{}}, false, {}, "RunlistParser(30)\n"},
    {"only the end", {{0}}, true, {}, ""},
    {"no end byte", {pairs({data(5, C)}, false)}, false, {}, "RunlistParser(30)\n"},
    {"bad pair", {{0x11, 0x00, 0x00, 0x00}}, false, {}, "RunlistParser(99)\nRunlistParser(35)\n"},
    {"one data run", {pairs({data(5, C)})}, true, {{C, 5, 5}}, ""},
    {"adjacent data runs merge; the next counts from the second",
     {pairs({data(8, C), data(4, 8), data(2, -50)})}, true, {{C, 12, 12}, {C + 8 - 50, 2, 2}}, ""},
    {"a gap keeps runs apart", {pairs({data(8, C), data(4, 9)})}, true, {{C, 8, 8}, {C + 9, 4, 4}}, ""},
    {"two sparse runs merge", {pairs({sparse(20), sparse(30)})}, true, {{0, 50, 0}}, ""},
    {"data 5, sparse 11: one unit", {pairs({data(5, C), sparse(11)})}, true, {{C, 16, 5}}, ""},
    {"data 5, sparse 27: a unit and a hole", {pairs({data(5, C), sparse(27)})}, true,
     {{C, 16, 5}, {C, 16, 0}}, ""},
    {"data 20, sparse 12: a plain head and a piece", {pairs({data(20, C), sparse(12)})}, true,
     {{C, 16, 16}, {C + 16, 16, 4}}, ""},
    {"a unit in two pieces", {pairs({data(3, C), data(2, 900), sparse(11)})}, true,
     {{C, 0, 3}, {C + 900, 16, 2}}, ""},
    {"hole too short for the unit", {pairs({data(5, C), sparse(3), data(2, 7)})}, false, {},
     "RunlistParser(126)\nRunlistParser(230)\nRunlistParser(216)\nRunlistParser(41)\n"},
    {"unit stored across a hole", {pairs({data(16, C), sparse(5), data(3, 50), sparse(8)})}, false, {},
     "RunlistParser(170)\nRunlistParser(128)\nRunlistParser(230)\n"},
    {"a sparse run waits for the next array",
     {pairs({data(4, C), sparse(6)}), pairs({sparse(22), data(16, 20)})}, true,
     {{C, 16, 4}, {0, 16, 0}, {20, 16, 16}}, ""},
    {"each array counts from cluster 0", {pairs({data(16, 500)}), pairs({data(16, 40)})}, true,
     {{500, 16, 16}, {40, 16, 16}}, ""},
    {"data runs of two arrays do not merge", {pairs({data(16, 40)}), pairs({data(16, 56)})}, true,
     {{40, 16, 16}, {56, 16, 16}}, ""},
    {"cluster below zero", {pairs({data(4, C), data(4, -int64_t(C) - 1)})}, false, {},
     "RunlistParser(205)\nRunlistParser(41)\n"},
    {"cluster zero is fine", {pairs({data(4, C), data(4, -int64_t(C))})}, true, {{C, 4, 4}, {0, 4, 4}}, ""},
    {"cluster past the limit", {pairs({data(1, INT64_MAX)})}, false, {},
     "RunlistParser(205)\nRunlistParser(41)\n"},
    {"most negative delta", {pairs({data(1, C), data(1, INT64_MIN)})}, false, {},
     "RunlistParser(205)\nRunlistParser(41)\n"},
    {"run ending past the limit", {pairs({data(0xFFFFFFFFFFFF, 2)})}, false, {},
     "RunlistParser(205)\nRunlistParser(41)\n"},
    {"VCNs past the limit", {pairs({sparse(0xFFFFFFFFFFFF), sparse(0xFFFFFFFFFFFF)})}, false, {},
     "RunlistParser(207)\nRunlistParser(41)\n"},
};

// gtest allows only letters, digits and underscores in test names, and they must be unique, so two
// case names must not differ in punctuation alone.
std::string caseName(const char* text) {
  std::string name;
  // The cast matters because isalnum is undefined for negative char values.
  for (const char* p = text; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunlistParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& param) { return caseName(param.param.name); });

TEST(RunlistParser, EndVcnCountsThePendingSparseRunThatFinishAppends) {
  RunlistParser parser;
  const Bytes array = pairs({data(32, C), sparse(48)});
  ASSERT_TRUE(parser.parse(array.data(), uint32_t(array.size())));
  // The sparse 48 is held back, as a following array could extend it, yet endVcn() already counts
  // it: 32 + 48 = 80.
  EXPECT_EQ(parser.extents(), (Runlist{{C, 32, 32}}));
  EXPECT_EQ(parser.endVcn(), 80u);
  ASSERT_TRUE(parser.finish());
  EXPECT_EQ(parser.extents(), (Runlist{{C, 32, 32}, {C, 48, 0}}));
  EXPECT_EQ(parser.endVcn(), 80u);
  EXPECT_TRUE(parser.finish());  // nothing left to flush
  EXPECT_EQ(parser.extents().size(), 2u);
}

// Random arrays must end quickly and give runlists no longer than their bytes.
TEST(RunlistParser, RandomArraysEndAndStayBounded) {
  // The fixed seed makes each run use the same arrays, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 4000; ++round) {
    Bytes array(1 + random() % 64);
    for (uint8_t& byte : array) byte = uint8_t(random());
    if (round % 2) {
      // Half with plausible headers, so decoding gets past the first pair.
      for (size_t i = 0; i < array.size(); i += 1 + random() % 5) array[i] = uint8_t(0x11 + 0x10 * (random() % 3));
    }
    RunlistParser parser;
    LogCapture log;
    const uint32_t length = uint32_t(array.size());
    // The same bytes are parsed twice to carry state across arrays, which is why the bound below
    // is 2 * length.
    const bool ok = parser.parse(array.data(), length) && parser.parse(array.data(), length) && parser.finish();
    // These two bounds must hold even when parsing stopped with an error.
    EXPECT_LE(parser.extents().size(), 2u * length);
    EXPECT_LE(parser.endVcn(), ntfs::kClusterLimit);
    if (ok) {
      EXPECT_EQ(parser.endVcn(), ntfs::runlistClusterCount(parser.extents()));
      for (const RunlistExtent& extent : parser.extents()) {
        // Sparse extents store nothing on disk, so only the others must end within the limit.
        if (!extent.isSparse()) {
          EXPECT_LE(extent.lcn + extent.clustersOnDisk, ntfs::kClusterLimit);
        }
      }
    }
  }
}

}  // namespace
