/*
 * Tests the readers that present several components, or a part of one, as a single run of bytes:
 * striped, striped with parity, concatenated, ranged and windowed. The first part builds sets of
 * computed components that log their reads, so a test can compare which component was asked for
 * which bytes and in what order, besides the data, log lines and exceptions. The second part lets
 * outside tools split a real FAT volume into members and checks that the readers join them into
 * the same volume again. The expected log texts are exact, so a changed message in a reader has to
 * be changed here too.
 */
#include "devices/composite_readers.h"

#include "devices/reader_file.h"
#include "fixtures.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fixtures::md5OfBuffer;
using fixtures::MemoryReader;

// Used for offsets and lengths whose sum wraps past 64 bits: kMax - 1 plus 4 comes to 2, which a
// plain check of offset + length against the size would let through.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// One read a component was asked for.
struct Piece {
  int component;
  uint64_t offset;
  uint64_t length;
  bool operator==(const Piece& other) const {
    return component == other.component && offset == other.offset && length == other.length;
  }
};

// gtest finds this operator through the namespace of Piece, so a mismatch in the log prints as {c1
// @0 x4} rather than as raw memory.
std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{c" << piece.component << " @" << piece.offset << " x" << piece.length << '}';
}

// A component of any size whose bytes are computed from its number and the
// offset, and which writes every read it gets into a log shared by all components.
class TracingReader : public dt::Reader {
 public:
  TracingReader(int id, uint64_t size, std::vector<Piece>* log) : id_(id), log_(log) { setSize(size); }

  // The first term alone repeats every 256 bytes, so equal positions in two blocks of 512 would
  // look the same; the shifted term and the id tell them apart. Component 0 at offset 512 gives
  // (3584 + 13) mod 256 = 13, component 1 at offset 0 gives 101, and component 0 at offset 0 gives
  // 0.
  static uint8_t byteAt(int id, uint64_t offset) {
    return static_cast<uint8_t>((offset * 7 + (offset >> 9) * 13 + static_cast<uint64_t>(id) * 101) & 0xFF);
  }

  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    // Logged before the checks, so a read that then fails is still seen; an empty log therefore
    // proves that the composite never asked a component.
    log_->push_back({id_, offset, length});
    if (failing || !dt::rangeFits(offset, length, size())) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < length; ++i) out[i] = byteAt(id_, offset + i);
    return true;
  }

  // Lets a test change the size behind the back of a composite that is already set up.
  void resize(uint64_t size) { setSize(size); }

  bool failing = false;

 private:
  int id_;
  // Borrowed from the creator, which must keep the vector in place as long as this reader is read.
  std::vector<Piece>* log_;
};

// A group of components with one common log. The plain pointers in readers give access to failing
// and resize and stay valid while components holds its shares. The readers point at the log member
// of this very object, so a copy of a Set would go on logging into the original.
struct Set {
  std::vector<Piece> log;
  std::vector<TracingReader*> readers;
  dt::Components components;

  explicit Set(const std::vector<uint64_t>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      readers.push_back(new TracingReader(static_cast<int>(i), sizes[i], &log));
      components.push_back(CountedPointer<dt::Reader>(readers.back()));
    }
  }
};

// The bytes the pieces stand for, one after the other.
std::vector<uint8_t> expectedBytes(const std::vector<Piece>& pieces) {
  std::vector<uint8_t> bytes;
  for (const Piece& piece : pieces)
    for (uint64_t i = 0; i < piece.length; ++i) bytes.push_back(TracingReader::byteAt(piece.component, piece.offset + i));
  return bytes;
}

struct ReadCase {
  uint64_t offset;
  uint64_t length;
  std::vector<Piece> pieces;  // empty with ok false: refused before any component
  bool ok = true;
};

// Reads every case from the reader and checks the component reads and the bytes.
void checkReads(dt::Reader& reader, Set& set, const std::vector<ReadCase>& cases, const std::string& boundsLog) {
  for (const ReadCase& c : cases) {
    set.log.clear();
    // Lengths of 1 MiB or more occur only in cases that must be refused, so they get an empty
    // buffer instead of an allocation near 2^64 bytes.
    std::vector<uint8_t> buffer(c.length < 1 << 20 ? c.length : 0);
    LogCapture log;
    EXPECT_EQ(reader.read(c.offset, buffer.data(), c.length), c.ok) << c.offset << '+' << c.length;
    // Compares order and split points too: a reader that returned the right bytes through extra or
    // differently cut component reads would fail here. For a refused case the pieces are empty, so
    // no component may have been touched.
    EXPECT_EQ(set.log, c.pieces) << c.offset << '+' << c.length;
    if (c.ok) {
      EXPECT_EQ(buffer, expectedBytes(c.pieces)) << c.offset << '+' << c.length;
    } else {
      // Only the start of the log is compared, because some readers add the numbers of the refused
      // read after the name.
      EXPECT_EQ(log.text().rfind(boundsLog, 0), 0u) << log.text();
    }
  }
}

// Returns the message of the runtime_error the read throws, or an empty text when it returns
// normally, whether with true or false.
std::string thrownBy(dt::Reader& reader, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> buffer(length);
  try {
    reader.read(offset, buffer.data(), length);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// ---------------------------------------------------------------------------

TEST(ReaderRAID0, PlacesBlocksRoundRobinOverTheComponents) {
  Set set({1000000, 1048576});
  dt::ReaderRAID0 raid;
  ASSERT_TRUE(raid.init(set.components, 65536));
  // Each member counts only the 15 whole blocks of the smaller component.
  EXPECT_EQ(raid.size(), 1966080u);
  // The five-piece idea in small: 65535+131074 takes the last byte of block 0, the whole of blocks
  // 1 and 2 and the first byte of block 3, which is row 1 of component 1 and so starts at 65536
  // there. The last two cases have sums that wrap to 2 and 1.
  checkReads(raid, set,
             {
                 {65536, 1, {{1, 0, 1}}},
                 {131072, 1, {{0, 65536, 1}}},
                 {65530, 10, {{0, 65530, 6}, {1, 0, 4}}},
                 {0, 0, {}},
                 {65535, 131074, {{0, 65535, 1}, {1, 0, 65536}, {0, 65536, 65536}, {1, 65536, 1}}},
                 // The last byte lies inside the smaller component's whole blocks.
                 {1966079, 1, {{1, 983039, 1}}},
                 {1966080, 1, {}, false},
                 {1966000, 81, {}, false},
                 {kMax - 1, 4, {}, false},
                 {4, kMax - 2, {}, false},
             },
             "ReaderRAID0(38)");
}

TEST(ReaderRAID5, PlacesDataAroundTheRotatingParity) {
  // The smallest component, 8192 bytes, gives 16 rows of 512. Each row holds two data blocks and
  // one parity block, hence 16 * 2 * 512 = 16384 bytes.
  Set three({10240, 8192, 9000});
  dt::ReaderRAID5 raid;
  ASSERT_TRUE(raid.init(three.components, 512));
  EXPECT_EQ(raid.size(), 16384u);
  // Within a row the data blocks go to the components in rising order, leaving out the one with
  // the parity. Byte 1536 is block 3, so row 1 and second data block; parity is on 1, which leaves
  // components 0 and 2, and the block lands on 2 at offset 512.
  checkReads(raid, three,
             {
                 {0, 1, {{0, 0, 1}}},        // row 0, parity on 2
                 {512, 1, {{1, 0, 1}}},
                 {1024, 1, {{0, 512, 1}}},   // row 1, parity on 1
                 {1536, 1, {{2, 512, 1}}},
                 {2048, 1, {{1, 1024, 1}}},  // row 2, parity on 0
                 {2560, 1, {{2, 1024, 1}}},
                 {3072, 1, {{0, 1536, 1}}},  // row 3, parity on 2 again
                 {256, 1024, {{0, 256, 256}, {1, 0, 512}, {0, 512, 256}}},
                 {16383, 1, {{1, 8191, 1}}},  // block 31: row 15, parity on 2 - 15 mod 3 = 2
                 {16384, 1, {}, false},
                 {kMax, 1, {}, false},
             },
             "ReaderRAID5(38)");

  // With four components a row has three data blocks and the parity steps back by one per row.
  Set four({4096, 4096, 4096, 4096});
  dt::ReaderRAID5 wide;
  ASSERT_TRUE(wide.init(four.components, 512));
  // 4096 / 512 = 8 rows of three data blocks each, so 8 * 3 * 512 = 12288. Eight rows also let the
  // parity go once round the four components and start over.
  EXPECT_EQ(wide.size(), 12288u);
  checkReads(wide, four,
             {
                 {0, 1536, {{0, 0, 512}, {1, 0, 512}, {2, 0, 512}}},            // parity on 3
                 {1536, 1536, {{0, 512, 512}, {1, 512, 512}, {3, 512, 512}}},    // parity on 2
                 {3072, 1536, {{0, 1024, 512}, {2, 1024, 512}, {3, 1024, 512}}}, // parity on 1
                 {4608, 1536, {{1, 1536, 512}, {2, 1536, 512}, {3, 1536, 512}}}, // parity on 0
                 {6144, 1536, {{0, 2048, 512}, {1, 2048, 512}, {2, 2048, 512}}}, // parity on 3 again
             },
             "ReaderRAID5(38)");
}

TEST(StripeSets, SizeCountsWholeBlocksOfTheSmallestComponent) {
  struct Case {
    std::vector<uint64_t> sizes;
    uint64_t blockSize;
    uint64_t raid0;
    uint64_t raid5;
  };
  const std::vector<Case> cases = {
      {{1000000, 1048576}, 65536, 1966080, 983040},
      {{10240, 8192, 9000}, 512, 24576, 16384},
      {{10240, 8192, 9000}, 1024, 24576, 16384},
      {{9000, 9000, 9000}, 512, 26112, 17408},  // 9000 holds 17 blocks of 512
      {{100, 5000}, 512, 0, 0},                 // smaller than one block
      {{0, 4096}, 512, 0, 0},
      {{4096}, 512, 4096, 0},
  };
  for (const Case& c : cases) {
    Set set(c.sizes);
    dt::ReaderRAID0 raid0;
    ASSERT_TRUE(raid0.init(set.components, c.blockSize));
    EXPECT_EQ(raid0.size(), c.raid0) << c.sizes.size() << " components, bs " << c.blockSize;
    dt::ReaderRAID5 raid5;
    // RAID5 needs at least two components, as one of them goes to parity; after the refusal its
    // size stays 0. A single component is still a valid RAID0 set.
    EXPECT_EQ(raid5.init(set.components, c.blockSize), c.sizes.size() >= 2);
    EXPECT_EQ(raid5.size(), c.raid5) << c.sizes.size() << " components, bs " << c.blockSize;
  }
}

TEST(StripeSets, RefuseUnusableConfigurations) {
  {
    LogCapture log;
    dt::ReaderRAID0 raid;
    EXPECT_FALSE(raid.init({}, 512));
    EXPECT_EQ(log.text(), "ReaderRAID0(19)\n");
  }
  {
    Set one({4096});
    LogCapture log;
    dt::ReaderRAID5 raid;
    EXPECT_FALSE(raid.init({}, 512));
    EXPECT_FALSE(raid.init(one.components, 512));
    EXPECT_EQ(log.text(), "ReaderRAID5(19)\nReaderRAID5(19)\n");
  }
  {
    // Sizes whose product passes 64 bits are refused rather than wrapped.
    const uint64_t huge = uint64_t(1) << 63;
    // RAID0 would need 3 * 2^63 bytes. RAID5 counts only two data components, but 2 * 2^63 is
    // exactly 2^64, one more than the largest 64-bit value.
    Set set({huge, huge, huge});
    LogCapture log;
    dt::ReaderRAID0 raid0;
    EXPECT_FALSE(raid0.init(set.components, 512));
    dt::ReaderRAID5 raid5;
    EXPECT_FALSE(raid5.init(set.components, 512));
    EXPECT_EQ(log.text(), "ReaderRAID0(25)\nReaderRAID5(25)\n");
    Set two({huge, huge});
    // With two components only one share counts as data, so 2^63 fits. The same object is used
    // again here: a refused init does not keep a later one from succeeding.
    EXPECT_TRUE(raid5.init(two.components, 512));
    EXPECT_EQ(raid5.size(), huge);
  }
  {
    // A block size of 0 is refused at set-up; only a set never set up has none,
    // and its reads throw.
    Set set({4096, 4096, 4096});
    LogCapture log;
    dt::ReaderRAID0 raid0;
    EXPECT_FALSE(raid0.init(set.components, 0));
    // Even a read of 0 bytes at offset 0 has to throw. It is not turned away as out of bounds
    // either, since the log checked below holds only the two lines from init.
    EXPECT_EQ(thrownBy(raid0, 0, 0), "ReaderRAID0(41)");
    dt::ReaderRAID5 raid5;
    EXPECT_FALSE(raid5.init(set.components, 0));
    EXPECT_EQ(thrownBy(raid5, 0, 0), "ReaderRAID5(41)");
    EXPECT_EQ(log.text(), "ReaderRAID0(22)\nReaderRAID5(22)\n");
    EXPECT_TRUE(set.log.empty());
  }
}

TEST(CompositeReaders, AFailedComponentReadFailsTheCompositeWithItsOwnLine) {
  Set set({4096, 4096, 4096});
  // Each offset in the table below is picked so that the read reaches component 1. For the stripe
  // sets 512 is the start of block 1; for the JBOD, 20 bytes at 4090 take 6 from component 0 and
  // the other 14 from component 1.
  set.readers[1]->failing = true;
  dt::ReaderRAID0 raid0;
  ASSERT_TRUE(raid0.init(set.components, 512));
  dt::ReaderRAID5 raid5;
  ASSERT_TRUE(raid5.init(set.components, 512));
  dt::ReaderJBOD jbod;
  ASSERT_TRUE(jbod.setComponents(set.components));
  dt::ReaderRange range;
  ASSERT_TRUE(range.init(set.components[1], 100, 200));
  // The window takes a plain pointer and the range a counted one, so here it is the Set that keeps
  // the component alive for the window.
  dt::ReaderReader window(set.readers[1]);
  ASSERT_TRUE(window.setWindow(10, 20));

  struct Case {
    dt::Reader* reader;
    uint64_t offset;
    std::string log;
  };
  const std::vector<Case> cases = {
      {&raid0, 512, "ReaderRAID0(51)\n"}, {&raid5, 512, "ReaderRAID5(57)\n"}, {&jbod, 4090, "ReaderJBOD(35)\n"},
      {&range, 0, "ReaderRange(33)\n"}, {&window, 0, "ReaderReader(34): 0 10 20\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(1024);
    LogCapture log;
    EXPECT_FALSE(c.reader->read(c.offset, buffer.data(), 20));
    // Each composite adds one line of its own, with another number than its bounds line, so the
    // log tells a failed component from a read outside the set.
    EXPECT_EQ(log.text(), c.log);
  }
}

// ---------------------------------------------------------------------------

TEST(ReaderJBOD, SplitsReadsAtComponentEnds) {
  // The components start at 0, 100, 100 and 300 of the joined range. The empty one shares its
  // start with the next, so a search by start offset must not stop at it.
  Set set({100, 0, 200, 50});
  dt::ReaderJBOD jbod;
  ASSERT_TRUE(jbod.setComponents(set.components));
  EXPECT_EQ(jbod.size(), 350u);
  // A read of 0 bytes at the very end succeeds without asking a component, while 300+60 passes the
  // end at 350 and is refused whole rather than shortened. The last two sums wrap to 9 and 19.
  checkReads(jbod, set,
             {
                 {80, 50, {{0, 80, 20}, {2, 0, 30}}},
                 {100, 1, {{2, 0, 1}}},  // an empty component is passed over
                 {0, 350, {{0, 0, 100}, {2, 0, 200}, {3, 0, 50}}},
                 {299, 2, {{2, 199, 1}, {3, 0, 1}}},
                 {350, 0, {}},
                 {250, 60, {{2, 150, 50}, {3, 0, 10}}},
                 {300, 60, {}, false},
                 {kMax - 10, 20, {}, false},
                 {20, kMax, {}, false},
             },
             "ReaderJBOD(23)");
}

TEST(ReaderJBOD, TwoComponentsEdgeCaseAndOverflowingSizes) {
  Set set({100, 200});
  dt::ReaderJBOD jbod;
  ASSERT_TRUE(jbod.setComponents(set.components));
  checkReads(jbod, set, {{80, 50, {{0, 80, 20}, {1, 0, 30}}}, {250, 60, {}, false}}, "ReaderJBOD(23)");

  // A component that shrank after set-up leaves bytes nobody holds.
  set.readers[1]->resize(50);
  // The JBOD keeps its total of 300 from set-up, so 200+50 passes the bounds check, but the
  // components now hold only 150 bytes. Running out of components is an exception, not a false
  // result.
  EXPECT_EQ(thrownBy(jbod, 200, 50), "ReaderJBOD(45)");

  const uint64_t huge = uint64_t(1) << 63;
  // The first two sizes add up to 2^64 - 1, which still fits; the last single byte is what
  // overflows. The sum therefore has to be checked at each addition.
  Set big({huge, huge - 1, 1});
  dt::ReaderJBOD tooBig;
  LogCapture log;
  EXPECT_FALSE(tooBig.setComponents(big.components));
  EXPECT_EQ(log.text(), "ReaderJBOD(17)\n");
  EXPECT_EQ(tooBig.size(), 0u);
}

// ---------------------------------------------------------------------------

TEST(ReaderReader, WindowsStayInsideTheSource) {
  struct Case {
    uint64_t start;
    uint64_t maxLength;
    bool ok;
    uint64_t start2;  // the window's start afterwards
    uint64_t size;
  };
  // Each case starts from a window [100, 300) on a source of 1000 bytes.
  const std::vector<Case> cases = {
      {0, kMax, true, 0, 1000},   {999, 5, true, 999, 1},  {999, kMax, true, 999, 1},
      {10, 20, true, 10, 20},     {500, 0, true, 500, 0},  {1000, 1, false, 100, 200},
      {kMax, 1, false, 100, 200},
  };
  for (const Case& c : cases) {
    std::vector<Piece> log;
    TracingReader source(0, 1000, &log);
    dt::ReaderReader window(&source);
    // Before any setWindow call the window covers the whole source.
    EXPECT_EQ(window.size(), 1000u);
    ASSERT_TRUE(window.setWindow(100, 200));
    LogCapture text;
    // The start counts from the source, not from the current window, and a length that is too long
    // is cut to what remains: 999 with 5 leaves 1 byte. A start at or past the end is refused and
    // the former window [100, 300) stays in force.
    EXPECT_EQ(window.setWindow(c.start, c.maxLength), c.ok) << c.start;
    EXPECT_EQ(window.size(), c.size) << c.start;
    if (!c.ok) {
      EXPECT_EQ(text.text(), "ReaderReader(19): " + std::to_string(c.start) + " 1 1000\n");
    }
    // The window's first and last bytes are the source's bytes there; one more is refused.
    if (c.size > 0) {
      uint8_t bytes[2];
      ASSERT_TRUE(window.read(0, bytes, 1));
      ASSERT_TRUE(window.read(c.size - 1, bytes + 1, 1));
      EXPECT_EQ(bytes[0], TracingReader::byteAt(0, c.start2));
      EXPECT_EQ(bytes[1], TracingReader::byteAt(0, c.start2 + c.size - 1));
    }
    log.clear();
    uint8_t byte;
    LogCapture refused;
    // A read past the window must fail even where the source has more bytes, and it must do so
    // without asking the source. The second read's end wraps to 1, so it would pass a check on the
    // plain sum.
    EXPECT_FALSE(window.read(c.size, &byte, 1));
    EXPECT_FALSE(window.read(kMax, &byte, 2));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(refused.text().rfind("ReaderReader(30): " + std::to_string(c.size) + " 1 " + std::to_string(c.size), 0),
              0u);
  }
}

TEST(ReaderReader, AnEmptySourceHasNoWindow) {
  MemoryReader empty({});
  dt::ReaderReader window(&empty);
  EXPECT_EQ(window.size(), 0u);
  // A start has to lie before the source's end, and with a size of 0 not even 0 does.
  EXPECT_FALSE(window.setWindow(0, 1));
  dt::ReaderReader none(nullptr);
  uint8_t byte;
  // Without a source even a read of 0 bytes fails instead of counting as trivially done.
  EXPECT_FALSE(none.read(0, &byte, 0));
}

// ---------------------------------------------------------------------------

TEST(ReaderRange, AcceptsOnlyRangesInsideTheComponent) {
  struct Case {
    uint64_t start;
    uint64_t length;
    bool ok;
  };
  // Unlike a window, a range may start exactly at the end if it is empty, so 1000+0 is accepted
  // and 1001+0 is not. A range that is too long is refused, not cut. The last two sums wrap to 1.
  const std::vector<Case> cases = {
      {1000, 0, true}, {0, 1000, true}, {999, 1, true}, {999, 2, false},
      {1001, 0, false}, {kMax, 2, false}, {2, kMax, false},
  };
  Set set({1000});
  for (const Case& c : cases) {
    dt::ReaderRange range;
    LogCapture log;
    EXPECT_EQ(range.init(set.components[0], c.start, c.length), c.ok) << c.start << '+' << c.length;
    EXPECT_EQ(range.size(), c.ok ? c.length : 0u);
    EXPECT_EQ(log.text(), c.ok ? "" : "ReaderRange(17)\n");
  }
  dt::ReaderRange range;
  EXPECT_FALSE(range.init(CountedPointer<dt::Reader>(), 0, 0));
  ASSERT_TRUE(range.init(set.components[0], 300, 400));
  // One share belongs to the set and one to this range. The ranges made in the loop have given
  // theirs back on destruction, so any other count would mean a lost or missing share.
  EXPECT_EQ(set.components[0].useCount(), 2);
  // A read of 0 bytes is passed on to the component here, at 300 + 400 = 700, while the JBOD
  // answers it without a component read.
  checkReads(range, set,
             {{0, 400, {{0, 300, 400}}}, {399, 1, {{0, 699, 1}}}, {400, 0, {{0, 700, 0}}}, {399, 2, {}, false},
              {kMax, 2, {}, false}},
             "ReaderRange(29)");
}

TEST(ReaderRange, ReadsWhatDdReads) {
  TempDir dir;
  const std::string path = dir.file("image");
  runChecked("head -c 300000 /dev/urandom > " + shellQuote(path));
  // The plain pointer is needed for open; the counted pointer takes the object over before that
  // call, so a failed assertion does not leak it.
  dt::ReaderFile* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> component(file);
  ASSERT_TRUE(file->open(path));
  struct Case {
    uint64_t blockSize;
    uint64_t skip;
    uint64_t count;
  };
  // Block size times skip and count are dd's arguments turned into bytes. The second case, 299 *
  // 1000 + 1000 = 300000, ends exactly at the end of the file.
  for (const Case& c : std::vector<Case>{{512, 7, 100}, {1000, 299, 1}, {4096, 0, 73}, {1, 12345, 6789}}) {
    dt::ReaderRange range;
    ASSERT_TRUE(range.init(component, c.skip * c.blockSize, c.count * c.blockSize));
    std::vector<uint8_t> bytes(range.size());
    ASSERT_TRUE(range.read(0, bytes.data(), bytes.size()));
    const std::string dd = runChecked("dd if=" + shellQuote(path) + " bs=" + std::to_string(c.blockSize) +
                                      " skip=" + std::to_string(c.skip) + " count=" + std::to_string(c.count) +
                                      " status=none | md5sum");
    // md5sum prints the 32 hex digits first and a file name after them, so only the digits are
    // compared.
    EXPECT_EQ(md5OfBuffer(bytes.data(), bytes.size()), dd.substr(0, 32)) << c.blockSize << ' ' << c.skip;
  }
}

// ---------------------------------------------------------------------------
// A FAT volume taken apart by dd and python3 into the layouts of software drives,
// and put together again by the readers.

class FatVolumeSets : public ::testing::Test {
 protected:
  // 96 divides evenly by two and by three, so every stripe layout below consists of full rows and
  // no member needs padding.
  static constexpr uint64_t kVolumeSize = 6 * 1024 * 1024;  // 96 blocks of 64 KiB
  static constexpr uint64_t kBlock = 65536;

  void SetUp() override {
    // A missing tool skips the test before any command runs, so the absence of a program does not
    // show up as a broken reader.
    for (const char* tool : {"mkfs.vfat", "mcopy", "mmd", "fls", "python3", "dd", "md5sum"})
      if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    volume_ = dir_.file("volume.img");
    const std::string v = shellQuote(volume_);
    const std::string d = shellQuote(dir_.path());
    runChecked("mkfs.vfat -C -n QUARVIK " + v + " 6144 >/dev/null");
    runChecked("cd " + d + " && head -c 700000 /dev/urandom > big.bin && head -c 70001 /dev/urandom > odd.bin"
               " && seq 1 20000 > numbers.txt && mmd -i " + v + " ::/folder"
               " && mcopy -i " + v + " big.bin numbers.txt ::/ && mcopy -i " + v + " odd.bin ::/folder/"
               " && rm big.bin odd.bin numbers.txt");
    ASSERT_EQ(runCommand("stat -c %s " + v).output, std::to_string(kVolumeSize) + "\n");
  }

  // Copies `length` bytes at `offset` of the volume into `member` at `memberOffset`.
  std::string ddCommand(const std::string& member, uint64_t offset, uint64_t length, uint64_t memberOffset) {
    // dd counts skip and seek in blocks of bs, so both offsets must be multiples of length. Block
    // 5 of a two-member set becomes skip=5 and seek=2. conv=notrunc keeps what earlier commands
    // wrote to the member.
    return "dd if=" + shellQuote(volume_) + " of=" + shellQuote(member) + " bs=" + std::to_string(length) +
           " skip=" + std::to_string(offset / length) + " seek=" + std::to_string(memberOffset / length) +
           " count=1 conv=notrunc status=none";
  }

  std::string member(const std::string& name) { return dir_.file(name); }

  CountedPointer<dt::Reader> openComponent(const std::string& path) {
    dt::ReaderFile* file = new dt::ReaderFile;
    CountedPointer<dt::Reader> component(file);
    EXPECT_TRUE(file->open(path)) << path;
    return component;
  }

  // Junk after the whole blocks of each member, as a disk a little larger than its stripes has.
  void appendJunk(const std::vector<std::string>& members) {
    // 1000 bytes are less than one block of 65536, so the whole-block count, and with it the size
    // of the set, must stay the same.
    for (const std::string& m : members) runChecked("head -c 1000 /dev/urandom >> " + shellQuote(m));
  }

  // Reads the whole composite into a file in pieces that straddle block edges, then
  // checks that it is the volume byte for byte and that fls lists the same tree.
  void expectSameVolume(dt::Reader& reader, const std::string& name) {
    // A failed assertion in this helper only leaves the helper; the calling test goes on with its
    // next statement.
    ASSERT_EQ(reader.size(), kVolumeSize) << name;
    const std::string copy = dir_.file(name + ".img");
    dt::WriterFile writer;
    ASSERT_TRUE(writer.open(copy));
    // 100000 is no multiple of 65536, so the edges of reads and blocks fall in different places.
    // The 6291456 bytes take 63 reads, the last of them 91456 long.
    std::vector<uint8_t> chunk(100000);
    for (uint64_t offset = 0; offset < reader.size(); offset += chunk.size()) {
      const uint64_t length = std::min<uint64_t>(chunk.size(), reader.size() - offset);
      ASSERT_TRUE(reader.read(offset, chunk.data(), length)) << name << " at " << offset;
      ASSERT_TRUE(writer.write(offset, chunk.data(), length));
    }
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(md5sumOf(copy), md5sumOf(volume_)) << name;
    const std::string listing = runChecked("fls -r " + shellQuote(volume_));
    // These two checks keep the comparison below from passing on two equally empty listings.
    // odd.bin lies in a folder, so it is found only because fls descends with -r.
    EXPECT_NE(listing.find("numbers.txt"), std::string::npos);
    EXPECT_NE(listing.find("odd.bin"), std::string::npos);
    EXPECT_EQ(runChecked("fls -r " + shellQuote(copy)), listing) << name;
  }

  TempDir dir_;
  std::string volume_;
};

TEST_F(FatVolumeSets, JBODOfUnequalPieces) {
  const std::vector<std::string> parts = {member("jbod0"), member("jbod1"), member("jbod2")};
  // Pieces of 1234000, 3000000 and the remaining 2057456 bytes. Neither join falls on a multiple
  // of 512, so sectors of the volume are split between components.
  runChecked("dd if=" + shellQuote(volume_) + " of=" + shellQuote(parts[0]) + " bs=1000 count=1234 status=none");
  runChecked("dd if=" + shellQuote(volume_) + " of=" + shellQuote(parts[1]) +
             " bs=1000 skip=1234 count=3000 status=none");
  runChecked("dd if=" + shellQuote(volume_) + " of=" + shellQuote(parts[2]) + " bs=1000 skip=4234 status=none");
  dt::ReaderJBOD jbod;
  ASSERT_TRUE(jbod.setComponents({openComponent(parts[0]), openComponent(parts[1]), openComponent(parts[2])}));
  expectSameVolume(jbod, "jbod");
}

TEST_F(FatVolumeSets, RAID0OfTwoAndOfThreeMembers) {
  for (size_t n : {size_t(2), size_t(3)}) {
    std::vector<std::string> members;
    for (size_t i = 0; i < n; ++i) members.push_back(member("raid0-" + std::to_string(n) + "-" + std::to_string(i)));
    // Without it the shell would return the status of the last dd alone, and a failed copy of an
    // earlier block would go unnoticed by runChecked.
    std::string script = "set -e";
    for (uint64_t block = 0; block < kVolumeSize / kBlock; ++block)
      script += "\n" + ddCommand(members[block % n], block * kBlock, kBlock, (block / n) * kBlock);
    const std::string scriptPath = dir_.file("stripe.sh");
    fixtures::writeFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    runChecked("sh " + shellQuote(scriptPath));
    appendJunk(members);

    dt::Components components;
    for (const std::string& m : members) components.push_back(openComponent(m));
    dt::ReaderRAID0 raid;
    ASSERT_TRUE(raid.init(components, kBlock));
    expectSameVolume(raid, "raid0-" + std::to_string(n));
  }
}

TEST_F(FatVolumeSets, RAID5OfThreeMembersLeftAsymmetric) {
  // Builds the members without the reader's own arithmetic. In row 1 the parity goes to member (3
  // - 1) - 1 = 1, so blocks 2 and 3 of the volume go to members 0 and 2. Members grow by one block
  // per row, which keeps a row at the same offset in each of them.
  const std::string script = R"(
import sys
volume, block, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
n = 3
d = n - 1
data = open(volume, 'rb').read()
blocks = [data[i:i + block] for i in range(0, len(data), block)]
members = [bytearray() for _ in range(n)]
for row in range(len(blocks) // d):
    row_blocks = blocks[row * d:(row + 1) * d]
    parity = 0
    for b in row_blocks:
        parity ^= int.from_bytes(b, 'little')
    parity = parity.to_bytes(block, 'little')
    p = (n - 1) - (row % n)
    data_members = [c for c in range(n) if c != p]
    for c, b in zip(data_members, row_blocks):
        members[c] += b
    members[p] += parity
for c in range(n):
    open('%s%d' % (prefix, c), 'wb').write(members[c])
)";
  const std::string scriptPath = dir_.file("raid5.py");
  fixtures::writeFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
  runChecked("python3 " + shellQuote(scriptPath) + " " + shellQuote(volume_) + " " + std::to_string(kBlock) + " " +
             shellQuote(dir_.file("raid5-")));
  const std::vector<std::string> members = {member("raid5-0"), member("raid5-1"), member("raid5-2")};
  // 96 data blocks at two per row make 48 rows, and each member gets one block per row, data or
  // parity: 48 * 65536 is half the volume.
  for (const std::string& m : members)
    EXPECT_EQ(runCommand("stat -c %s " + shellQuote(m)).output, std::to_string(kVolumeSize / 2) + "\n");
  appendJunk(members);

  dt::ReaderRAID5 raid;
  ASSERT_TRUE(raid.init({openComponent(members[0]), openComponent(members[1]), openComponent(members[2])}, kBlock));
  expectSameVolume(raid, "raid5");
}

TEST_F(FatVolumeSets, SoftwareDrivesNest) {
  // A range of a JBOD whose second component is itself a range: the volume again.
  const std::string padded = member("padded");
  runChecked("head -c 4096 /dev/urandom > " + shellQuote(padded) + " && cat " + shellQuote(volume_) + " >> " +
             shellQuote(padded) + " && head -c 777 /dev/urandom >> " + shellQuote(padded));
  dt::ReaderRange* inner = new dt::ReaderRange;
  CountedPointer<dt::Reader> innerShare(inner);
  // The inner range must be set up before it joins the JBOD, which takes its total from the
  // component sizes at that moment.
  ASSERT_TRUE(inner->init(openComponent(padded), 4096, kVolumeSize));
  dt::ReaderJBOD* jbod = new dt::ReaderJBOD;
  CountedPointer<dt::Reader> jbodShare(jbod);
  ASSERT_TRUE(jbod->setComponents({openComponent(volume_), innerShare}));
  dt::ReaderRange outer;
  // The JBOD is twice the volume long. Offset 0 of the outer range is its byte kVolumeSize, so
  // byte 0 of the inner range and byte 4096 of the padded file; a start missed at any level would
  // bring in bytes of the junk or of the first copy.
  ASSERT_TRUE(outer.init(jbodShare, kVolumeSize, kVolumeSize));
  expectSameVolume(outer, "nested");
}

}  // namespace
