/*
 * Exercises ConstArray and Array, bounded views over memory that the caller keeps, with reads and
 * writes in both byte orders. Tested accesses and sub-views throw std::out_of_range, and the text
 * differs by view type and by kind of check, so the tests compare the text to see which check
 * refused. Correct values come from Python's struct module and from hand-written bytes; the
 * fixture at the end covers limits and sub-views.
 */
#include "foundation/byte_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs fn and returns the text of the std::out_of_range it throws ("" for none).
std::string outOfRangeText(const std::function<void()>& fn) {
  // An exception of another type is not caught here and fails the calling test.
  try {
    fn();
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  return "";
}

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The cast keeps the low 8 bits. As 37 is odd, the first 256 bytes are all different (11, 48, 85
  // and so on), so a read from a wrong offset or in a wrong order shows up as a wrong number.
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 37 + 11);
  return bytes;
}

TEST(ByteView, ReadsAgreeWithPythonStruct) {
  const std::vector<uint8_t> bytes = pattern(24);
  std::string hex;
  for (uint8_t b : bytes) {
    // Two hex digits and the terminating zero.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  // The script prints one line per width and offset: width, offset, little-endian value,
  // big-endian value. The line breaks inside the quotes are needed because a Python for statement
  // cannot follow a semicolon.
  const std::string command =
      "python3 -c \"import struct; b=bytes.fromhex('" + hex +
      "')\nfor w,f in ((2,'H'),(4,'I'),(8,'Q')):\n for o in range(len(b)-w+1):\n"
      "  print(w, o, struct.unpack_from('<'+f,b,o)[0], struct.unpack_from('>'+f,b,o)[0])\" 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  // A shell that finds no python3 exits with a nonzero status, so the test is skipped there and
  // does not fail. The pipe has been read to its end before it is closed.
  if (pclose(pipe) != 0 || output.empty()) GTEST_SKIP() << "python3 is not available";

  const ConstArray view(bytes.data(), uint32_t(bytes.size()));
  std::istringstream lines(output);
  unsigned width;
  uint32_t offset;
  uint64_t little;
  uint64_t big;
  int checked = 0;
  // Stops at the end of the output or at the first field that is not a number; the count after the
  // loop catches output that ended early.
  while (lines >> width >> offset >> little >> big) {
    SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset));
    switch (width) {
      case 2:
        EXPECT_EQ(view.getLE16(offset), little);
        EXPECT_EQ(view.getBE16(offset), big);
        // The unchecked form must return the same value as the tested one, and it is called here
        // only with offsets that fit.
        EXPECT_EQ(view.getBE16(offset, kUnchecked), big);
        break;
      case 4:
        EXPECT_EQ(view.getLE32(offset), little);
        EXPECT_EQ(view.getBE32(offset), big);
        EXPECT_EQ(view.getLE32(offset, kUnchecked), little);
        break;
      case 8:
        EXPECT_EQ(view.getLE64(offset), little);
        EXPECT_EQ(view.getBE64(offset), big);
        EXPECT_EQ(view.getLE64(offset, kUnchecked), little);
        break;
    }
    ++checked;
  }
  // A width of w has 24 - w + 1 offsets, which gives 23, 21 and 17.
  EXPECT_EQ(checked, 23 + 21 + 17);
}

TEST(ByteView, ByteOrderOfTwoBytes) {
  const uint8_t bytes[] = {0x01, 0x02};
  const ConstArray view(bytes, 2);
  // The bytes 01 02 read as 0x0102 = 258 with the high byte first and as 0x0201 = 513 with the low
  // byte first.
  EXPECT_EQ(view.getBE16(0), 258);
  EXPECT_EQ(view.getLE16(0), 513);
  EXPECT_EQ(view.getU8(1), 2);
  EXPECT_EQ(view.getLE8(0), 1);
}

TEST(ByteView, BigEndianWritesPutTheMostSignificantByteFirst) {
  uint8_t bytes[8] = {};
  Array view(bytes, 8);
  view.setBE64(0, 0x0102030405060708ULL);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Only the last four bytes change; their earlier values 5 to 8 must be overwritten with zeros as
  // well.
  view.setBE32(4, 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + 8), (std::vector<uint8_t>{0, 0, 0, 1}));
  view.setBE16(0, 0xABCD);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0xCD);
}

TEST(ByteView, WritesReadBack) {
  std::vector<uint8_t> bytes(32);
  Array view(bytes.data(), 32);
  // The fields lie side by side and fill the 32 bytes exactly: 8 + 4 + 2 + 1 + 1 + 8 + 8.
  view.setLE64(0, 0x1122334455667788ULL);
  view.setLE32(8, 0xDEADBEEF);
  view.setLE16(12, 0xCAFE);
  view.setU8(14, 0x7F);
  view.setLE8(15, 0x80);
  view.setBE64(16, 0x8877665544332211ULL);
  view.copyIn(24, "quarvik!", 8);
  EXPECT_EQ(view.getLE64(0), 0x1122334455667788ULL);
  // Looks at the raw memory because a setter and a getter that shared the same wrong byte order
  // would still agree with each other.
  EXPECT_EQ(bytes[0], 0x88);
  EXPECT_EQ(view.getLE32(8), 0xDEADBEEFu);
  EXPECT_EQ(view.getLE16(12), 0xCAFE);
  EXPECT_EQ(view.getU8(14), 0x7F);
  EXPECT_EQ(view.getLE8(15), 0x80);
  EXPECT_EQ(view.getBE64(16), 0x8877665544332211ULL);
  EXPECT_EQ(std::string(bytes.begin() + 24, bytes.end()), "quarvik!");
  const ConstArray readOnly(view);
  // A read-only view made from a writable one sees the same memory, so this returns the upper half
  // of the big-endian value written at 16.
  EXPECT_EQ(readOnly.getBE32(16), 0x88776655u);
}

struct RangeCase {
  uint32_t size;
  uint32_t offset;
  uint32_t length;
  bool fits;
};

TEST(ByteView, RangeTestNeverWraps) {
  // A range fits when the offset is at most the size and the length is at most what remains after
  // it. So length 0 is accepted at offset 512 of 512 but not at 513, and 508 + 4 just fits.
  const std::vector<RangeCase> cases = {
      {512, 508, 4, true},
      {512, 509, 4, false},
      {512, 512, 0, true},
      {512, 513, 0, false},
      {512, 0, 512, true},
      {512, 0, 513, false},
      {512, 0xFFFFFFFE, 4, false},  // the sum wraps to 2
      {512, 4, 0xFFFFFFFE, false},  // likewise
      {512, 0xFFFFFFFF, 1, false},
      {0, 0, 0, true},
      {0, 0, 1, false},
      {0xFFFFFFFF, 0xFFFFFFFF, 0, true},
      {0xFFFFFFFF, 0xFFFFFFFF, 1, false},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.offset) + " " + std::to_string(c.length));
    // check() never touches the bytes, so a small buffer stands for any size.
    std::vector<uint8_t> bytes(512);
    const ConstArray readOnly(bytes.data(), c.size);
    Array writable(bytes.data(), c.size);
    EXPECT_EQ(outOfRangeText([&] { readOnly.check(c.offset, c.length); }), c.fits ? "" : "Array(392)");
    EXPECT_EQ(outOfRangeText([&] { writable.check(c.offset, c.length); }), c.fits ? "" : "Array(47)");
    // Of the cases that claim the huge size, only the one that fits is skipped. The other is
    // expected to throw, so no view comes of it.
    if (c.fits && c.size > bytes.size()) continue;  // a sub-view would point past the buffer
    EXPECT_EQ(outOfRangeText([&] { ConstArray(readOnly, c.offset, c.length); }), c.fits ? "" : "Array(283)");
    EXPECT_EQ(outOfRangeText([&] { Array(writable, c.offset, c.length); }), c.fits ? "" : "Array(23)");
  }
}

class ByteViewBounds : public ::testing::Test {
 protected:
  // Has to be declared before the two views, since members are initialized in declaration order
  // and both take the address of this storage. The uniform 0x5A lets a test spot a stray write
  // anywhere.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0x5A);
  ConstArray readOnly{bytes.data(), 512};
  Array writable{bytes.data(), 512};
};

TEST_F(ByteViewBounds, EveryTestedAccessorRefusesItsLastByteBeyondTheEnd) {
  // The last offset at which four bytes still fit.
  EXPECT_EQ(readOnly.getLE32(508), 0x5A5A5A5Au);
  // Each offset is one past the last that fits, as in 505 + 8 = 513. The final two wrap in 32
  // bits, to 2 and 4, and would pass a check that simply added offset and length.
  const std::vector<std::function<void()>> reads = {
      [&] { readOnly.getU8(512); },          [&] { readOnly.getLE8(512); },
      [&] { readOnly.getLE16(511); },        [&] { readOnly.getLE32(509); },
      [&] { readOnly.getLE64(505); },        [&] { readOnly.getBE16(511); },
      [&] { readOnly.getBE32(509); },        [&] { readOnly.getBE64(505); },
      [&] { readOnly.getLE32(0xFFFFFFFE); }, [&] { readOnly.getBE64(0xFFFFFFFC); },
  };
  for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(outOfRangeText(reads[i]), "Array(392)") << "read " << i;

  // The range has to be tested before any byte moves, or the comparison at the end would find
  // changed data. In the last copyIn the source is far shorter than the stated length, so it must
  // not be read either.
  const std::vector<std::function<void()>> accesses = {
      [&] { writable.getU8(512); },
      [&] { writable.getLE64(505); },
      [&] { writable.getBE32(509); },
      [&] { writable.setU8(512, 1); },
      [&] { writable.setLE8(512, 1); },
      [&] { writable.setLE16(511, 1); },
      [&] { writable.setLE32(509, 1); },
      [&] { writable.setLE64(505, 1); },
      [&] { writable.setBE16(511, 1); },
      [&] { writable.setBE32(509, 1); },
      [&] { writable.setBE64(505, 1); },
      [&] { writable.copyIn(500, "0123456789abcdef", 13); },
      [&] { writable.setLE32(0xFFFFFFFE, 1); },
      [&] { writable.copyIn(8, "x", 0xFFFFFFFC); },
  };
  for (size_t i = 0; i < accesses.size(); ++i)
    EXPECT_EQ(outOfRangeText(accesses[i]), "Array(47)") << "access " << i;
  // Nothing was written by the refused writes.
  EXPECT_EQ(bytes, std::vector<uint8_t>(512, 0x5A));
}

TEST_F(ByteViewBounds, SubViewsFromAnOffset) {
  const ConstArray tail(readOnly, 500);
  // Without a length the view takes the rest, 512 - 500 = 12 bytes.
  EXPECT_EQ(tail.size(), 12u);
  EXPECT_EQ(tail.data(), bytes.data() + 500);
  const Array writableTail(writable, 511);
  EXPECT_EQ(writableTail.size(), 1u);

  // A remainder that would be empty is refused.
  EXPECT_EQ(outOfRangeText([&] { ConstArray(readOnly, 512); }), "Array(275)");
  EXPECT_EQ(outOfRangeText([&] { Array(writable, 512); }), "Array(15)");
  EXPECT_EQ(outOfRangeText([&] { ConstArray(readOnly, 0xFFFFFFFF); }), "Array(275)");
  // With a length of 0 the same offset gives an empty view.
  const ConstArray empty(readOnly, 512, 0);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(outOfRangeText([&] { empty.getU8(0); }), "Array(392)");
}

TEST_F(ByteViewBounds, SubViewAccessIsRelativeAndBoundedByTheSubView) {
  writable.setLE32(100, 0x01020304);
  Array part(writable, 100, 4);
  // The little-endian write left the bytes 04 03 02 01 at offset 100, which is offset 0 of the
  // part.
  EXPECT_EQ(part.getBE32(0), 0x04030201u);
  EXPECT_EQ(outOfRangeText([&] { part.getU8(4); }), "Array(47)");
  // 2 + 3 = 5 exceeds the part's 4 bytes, although the memory behind it goes on.
  EXPECT_EQ(outOfRangeText([&] { Array(part, 2, 3); }), "Array(23)");
}

}  // namespace
