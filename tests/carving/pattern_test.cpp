/*
 * Checks the path from a signature's text to a match on a sector: escape decoding, the bounds on a
 * signature's place, the match itself, and the patterns file that combines them. Failures arrive
 * as std::runtime_error, whose text errorOf turns into a plain string, so a table row can name the
 * exact error expected. The file tests share a fixture that writes a text to a temporary folder,
 * loads it and keeps the resulting records for inspection.
 */
#include "carving/pattern.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_modules.h"

namespace {

// Gives the error's text, or an empty string when the action went through. An exception of another
// kind is not caught here and fails the test.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(DecodeCString, EscapesAndTheirErrors) {
  struct Case {
    const char* text;
    std::string bytes;  // when no error
    const char* error;
  };
  // An octal escape takes at most three digits, so \0001 is a zero byte followed by the character
  // 1, and \400 fails because 256 does not fit a byte. A third hex digit is refused rather than
  // left as text, even where the value would fit, as in \x001.
  const std::vector<Case> cases = {
      {"\\x41", "A", ""},
      {"\\xff\\xFe", "\xFF\xFE", ""},
      {"\\101", "A", ""},
      {"\\0", std::string(1, '\0'), ""},
      {"\\0001",
       std::string("\0"
                   "1",
                   2),
       ""},
      {"\\01", "\x01", ""},
      {"\\377", "\xFF", ""},
      {"\\n\\t\\v\\b\\r\\f\\a\\\\", "\n\t\v\b\r\f\a\\", ""},
      {"GIF8", "GIF8", ""},
      {"a:b#", "a:b#", ""},
      {"\\400", "", "CString(28)"},
      {"\\x", "", "CString(42)"},
      {"\\xg", "", "CString(42)"},
      {"\\x414", "", "CString(60)"},
      {"\\x001", "", "CString(60)"},
      {"\\\"", "", "CString(86)"},
      {"\\?", "", "CString(86)"},
      {"abc\\", "", "CString(86)"},
  };
  for (const Case& c : cases) {
    std::string decoded;
    EXPECT_EQ(errorOf([&] { decoded = cbr::decodeCString(c.text); }), c.error) << c.text;
    // A refused text leaves nothing decoded, so the bytes are compared only for rows that expect
    // success.
    if (!*c.error) {
      EXPECT_EQ(decoded, c.bytes) << c.text;
    }
  }
}

TEST(Pattern, BytesMustLieInsideOneSector) {
  // As long as the longest length in the table, so even the refused calls pass a buffer that holds
  // what they claim.
  const std::string bytes(65, 'x');
  struct Case {
    int64_t offset;
    uint32_t length;
    bool ok;
  };
  // Two limits apply. The end may not pass 512: 448 + 64 just fits, 449 + 64 = 513 does not. The
  // length may not pass 64 either, which is why 65 bytes at offset 0 fail although they lie inside
  // the sector. An empty signature may sit at 512 itself.
  const std::vector<Case> cases = {
      {448, 64, true},
      {0, 0, true},
      {511, 1, true},
      {512, 0, true},
      {449, 64, false},
      {0, 65, false},
      {-1, 1, false},
      {512, 1, false},
      {int64_t(1) << 32, 1, false},
      // 2^32 - 448 wraps to a small offset in 32 bits and would pass there.
      {(int64_t(1) << 32) - 448, 64, false},
      {INT64_MAX, 1, false},
  };
  for (const Case& c : cases) {
    cbr::Pattern pattern;
    // A known earlier state, so that a refused call can be told from one that changed the offset
    // or length before it failed.
    pattern.setBytes(5, "ab", 2);
    const std::string error = errorOf([&] { pattern.setBytes(c.offset, bytes.data(), c.length); });
    EXPECT_EQ(error, c.ok ? "" : "Patterns(58)") << c.offset << ' ' << c.length;
    // A refused signature leaves the old one.
    EXPECT_EQ(pattern.offset(), c.ok ? c.offset : 5);
    EXPECT_EQ(pattern.length(), c.ok ? c.length : 2);
  }
}

TEST(Pattern, BytesFirstThenTheScanModule) {
  test_modules::ScriptedModule module;
  int scans = 0;
  bool answer = false;
  // Captures by reference: setting answer later changes what the same module replies, and scans
  // counts its calls across the whole test.
  module.onScan = [&](const uint8_t* data, uint32_t available) {
    ++scans;
    EXPECT_EQ(available, 600u);
    EXPECT_EQ(data[0], 'S');  // the sector's first byte, not the pattern's
    return answer;
  };
  std::vector<uint8_t> sector(600, 0);
  sector[0] = 'S';
  sector[100] = 'P';
  sector[101] = 'Q';

  cbr::Pattern pattern;
  EXPECT_TRUE(pattern.matches(sector.data(), 600));  // no bytes, no module: every sector
  pattern.setBytes(100, "PQ", 2);
  EXPECT_TRUE(pattern.matches(sector.data(), 600));
  pattern.setScanModule(&module);
  EXPECT_FALSE(pattern.matches(sector.data(), 600));
  answer = true;
  EXPECT_TRUE(pattern.matches(sector.data(), 600));
  sector[101] = 'X';
  EXPECT_FALSE(pattern.matches(sector.data(), 600));
  // One call for each answer given while PQ matched; the sector with PX added none.
  EXPECT_EQ(scans, 2);  // never asked when the bytes differ
}

class PatternsFileTest : public testing::Test {
 protected:
  PatternsFileTest() : tmod_(new test_modules::TmodModule) {
    modules_.add("jpeg", tmod_);
    modules_.add("tiff", tmod_);
  }

  // The stream is a temporary, so it is flushed and closed before the path is returned and the
  // loader can open the file at once. Truncating lets one test load several texts through the same
  // path.
  std::string write(const std::string& text) {
    const std::string path = dir_.file("cbr.files");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  // Clears the records first, so what a test finds in patterns_ comes from this text alone,
  // including what was read before an error.
  std::string load(const std::string& text) {
    patterns_.clear();
    return errorOf([&] { cbr::loadPatternsFile(write(text), &modules_, patterns_); });
  }

  TempDir dir_;
  cbr::FileModules modules_;
  CountedPointer<cbr::FileModule> tmod_;
  std::vector<cbr::Pattern> patterns_;
};

TEST_F(PatternsFileTest, RecordsInFileOrderWithTheirDefaults) {
  ASSERT_EQ(load("# comment\n"
                 "Type: jpeg\n"
                 "Pattern: \\xFF\\xD8\\xFF  # start of image\n"
                 "Scan File Module: jpeg\n"
                 "Analyze File Module: jpeg\n"
                 "Max Size: 5000000\n"
                 "Unknown Key: ignored\n"
                 "Type: txt\n"
                 "Pattern Offset: 7\n"
                 "Max Size: abc\n"
                 "Type: tif\n"
                 "Pattern: II*\\0\n"
                 "Pattern Offset: 448\n"),
            "");
  ASSERT_EQ(patterns_.size(), 3u);
  const cbr::Pattern& jpeg = patterns_[0];
  EXPECT_EQ(jpeg.type(), "jpeg");
  // Three bytes: the blanks and the comment behind the signature are not part of it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(jpeg.bytes()), jpeg.length()), "\xFF\xD8\xFF");
  EXPECT_EQ(jpeg.offset(), 0);
  EXPECT_EQ(jpeg.scanModule(), tmod_.get());
  EXPECT_EQ(jpeg.analyzeModule(), tmod_.get());
  EXPECT_EQ(jpeg.maxSize(), 5000000u);
  // An offset without bytes is ignored; a size that is no number takes the default.
  const cbr::Pattern& txt = patterns_[1];
  EXPECT_EQ(txt.length(), 0u);
  EXPECT_EQ(txt.offset(), 0);
  EXPECT_EQ(txt.scanModule(), nullptr);
  EXPECT_EQ(txt.analyzeModule(), nullptr);
  // Text that is no number falls back to this default, while a readable 0 or -5 is an error, as
  // the next test shows.
  EXPECT_EQ(txt.maxSize(), 100000000u);
  EXPECT_EQ(patterns_[2].offset(), 448);
  // I, I, * and the decoded zero byte, which counts towards the length like the others.
  EXPECT_EQ(patterns_[2].length(), 4u);
}

TEST_F(PatternsFileTest, BrokenFilesFailWithTheirReason) {
  struct Case {
    const char* text;
    const char* error;
    const char* log;
  };
  // Module names are matched with their case, so JPEG does not find jpeg. The offset 4294967296 is
  // 2^32, which would become a valid 0 if cut to 32 bits. In the last row \x4 ends at the next
  // backslash; it is \x414 that has a digit too many.
  const std::vector<Case> cases = {
      {"Type: a\nPattern: x\nPattern: y\n", "PatternsFile(17)", "PatternsFile(16): "},
      {"Type: a\nno colon here\n", "PatternsFile(17)", "PatternsFile(16): "},
      {"Type: a\nScan File Module: nothing\n", "PatternsFile(38)", "PatternsFile(37): nothing\n"},
      {"Type: a\nAnalyze File Module: JPEG\n", "PatternsFile(47)", "PatternsFile(46): JPEG\n"},
      {"Type: a\nMax Size: 0\n", "PatternsFile(53)", "PatternsFile(52): a 0\n"},
      {"Type: a\nMax Size: -5\n", "PatternsFile(53)", "PatternsFile(52): a -5\n"},
      {"Type: a\nPattern: x\nPattern Offset: 512\n", "Patterns(58)", ""},
      {"Type: a\nPattern: x\nPattern Offset: 4294967296\n", "Patterns(58)", ""},
      {"Type: a\nPattern: x\nPattern Offset: -1\n", "Patterns(58)", ""},
      {"Type: a\nPattern: \\x4\\x414\n", "CString(60)", ""},
  };
  for (const Case& c : cases) {
    // Created anew for each row, so a message logged for one cannot satisfy the next.
    LogCapture log;
    EXPECT_EQ(load(c.text), c.error) << c.text;
    EXPECT_NE(log.text().find(c.log), std::string::npos) << c.text << log.text();
  }
  // A file that cannot be opened gives the same error as one with a malformed line.
  EXPECT_EQ(errorOf([&] { cbr::loadPatternsFile(dir_.file("missing"), &modules_, patterns_); }), "PatternsFile(17)");
}

TEST_F(PatternsFileTest, SignatureLengthLimits) {
  const std::string sixtyFour(64, 'z');
  EXPECT_EQ(load("Type: a\nPattern: " + sixtyFour + "\nPattern Offset: 448\n"), "");
  EXPECT_EQ(load("Type: a\nPattern: " + sixtyFour + "\nPattern Offset: 449\n"), "Patterns(58)");
  EXPECT_EQ(load("Type: a\nPattern: " + sixtyFour + "z\n"), "Patterns(58)");
}

// The failing line belongs to b, so b is not kept, while a, finished when b's Type line began, is.
TEST_F(PatternsFileTest, RecordsBeforeAnErrorStay) {
  EXPECT_EQ(load("Type: a\nType: b\nMax Size: 0\n"), "PatternsFile(53)");
  ASSERT_EQ(patterns_.size(), 1u);
  EXPECT_EQ(patterns_[0].type(), "a");
}

}  // namespace
