/*
 * Checks the functions that turn an arbitrary name into one that can be created in a destination
 * folder: replacing refused characters, cutting to a byte or character limit, and numbering until
 * a predicate of the caller reports a free path. In the numbering tests a std::set of full paths
 * plays the disk. makeUniqueName is given a predicate that only looks, while the one for
 * UniqueNames also takes the path it accepts, so the object's counts from earlier calls can be
 * checked against a folder that fills up.
 */
#include "foundation/file_names.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct SafeNameCase {
  std::string name;
  std::string expected;
};

TEST(MakeSafeFileName, ReplacesWhatTheDestinationRefuses) {
  // Device names lose their last character only when they are the whole name, with a single digit
  // behind COM or LPT: "nul" becomes "nu_", yet "CON.txt", "COMX" and "LPT10" stay. Of several
  // trailing dots just the final one is replaced, so "abc.." gives "abc._".
  const std::vector<SafeNameCase> cases = {
      {"", "_"},
      {"a:b?c", "a_b_c"},
      {"nul", "nu_"},
      {"lpt7", "lpt_"},
      {"COM1", "COM_"},
      {"abc.", "abc_"},
      {"abc..", "abc._"},
      {"trail ", "trail_"},
      {"CON.txt", "CON.txt"},
      {"com", "com"},
      {"COMX", "COMX"},
      {"LPT10", "LPT10"},
      {"<>|\"*\\", "______"},
      {"tab\there\r", "tab_here_"},
      {"caf\xC3\xA9 \xE6\x97\xA5.txt", "caf\xC3\xA9 \xE6\x97\xA5.txt"},
  };
  for (const SafeNameCase& c : cases) {
    std::string name = c.name;
    makeSafeFileName(name);
    EXPECT_EQ(name, c.expected) << "name: " << c.name;
  }
}

// Names read from disks or from file contents must never leave the destination.
TEST(MakeSafeFileName, NamesNeverEscapeTheDestination) {
  // Invalid UTF-8 is replaced byte by byte: the surrogate ED A0 80 gives three underscores, a lone
  // C3 at the end gives one. The explicit length 3 keeps the zero byte inside the string; without
  // it the name would end after "a".
  const std::vector<SafeNameCase> cases = {
      {".", "_"},
      {"..", "._"},
      {"../etc/passwd", ".._etc_passwd"},
      {"/abs", "_abs"},
      {std::string("a\0b", 3), "a_b"},
      {"\xFF\xFE", "__"},
      {"a\xC3", "a_"},                   // cut multi-byte character
      {"x\xED\xA0\x80y", "x___y"},       // encoded surrogate
      {"ok\xC3\xA9\x80", "ok\xC3\xA9_"},  // stray continuation byte
  };
  for (const SafeNameCase& c : cases) {
    std::string name = c.name;
    makeSafeFileName(name);
    EXPECT_EQ(name, c.expected);
    // With an explicit length g_utf8_validate also rejects zero bytes, so this covers the "a\0b"
    // case too.
    EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

struct TruncateCase {
  std::string name;
  int maximum;
  std::string expected;
};

TEST(TruncateNameBytes, KeepsTheTailAfterATilde) {
  // 5 characters, 15 bytes.
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99";
  // The tilde uses up one byte of the maximum: 5 leaves room for the last four letters of
  // "abcdefghij", giving "~ghij". With 3 for the japanese name two bytes remain, too few for a
  // 3-byte character, so the tilde stands alone.
  const std::vector<TruncateCase> cases = {
      {"abcdefghij", 5, "~ghij"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghij", 1, "~"},
      {"abcdefghij", 0, ""},
      {"abcdefghij", -7, ""},
      {"", 0, ""},
      {japanese, 8, "~\xE3\x81\xA7\xE3\x81\x99"},  // 7 bytes: an 8th would split a character
      {japanese, 3, "~"},
  };
  for (const TruncateCase& c : cases) {
    std::string name = c.name;
    truncateNameBytes(name, c.maximum);
    EXPECT_EQ(name, c.expected) << c.name << " / " << c.maximum;
  }
}

TEST(TruncateNameChars, KeepsTheLastCharacters) {
  // Ten characters of two bytes each, so counting bytes would show at once: a maximum of 4 gives
  // the tilde and three letters, which is 7 bytes.
  const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xA7\xC3\xB1\xC3\xB8";
  const std::vector<TruncateCase> cases = {
      {"0123456789", 4, "~789"},
      {umlauts, 4, "~\xC3\xA7\xC3\xB1\xC3\xB8"},
      {"0123456789", 10, "0123456789"},
      {"0123456789", 1, "~"},
      {"0123456789", 0, ""},
      {"0123456789", -1, ""},
      {"", -1, ""},
  };
  for (const TruncateCase& c : cases) {
    std::string name = c.name;
    truncateNameChars(name, c.maximum);
    EXPECT_EQ(name, c.expected) << c.name << " / " << c.maximum;
  }
}

// Every maximum, including those below 1, gives valid UTF-8 that fits.
TEST(TruncateName, NeverExceedsTheMaximumNorSplitsACharacter) {
  // The names mix characters of one to four bytes, so the limits tried below fall inside
  // characters of every length.
  const std::vector<std::string> names = {"plain-name.txt", "\xE6\x97\xA5\xE6\x9C\xAC-\xC3\xA9\xF0\x9F\x98\x80.doc",
                                          "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82"};
  for (const std::string& original : names) {
    const int characters = static_cast<int>(g_utf8_strlen(original.c_str(), -1));
    // Runs from below zero to one past the byte length, which covers the empty result, each
    // possible cut and the untouched name.
    for (int maximum = -3; maximum <= static_cast<int>(original.size()) + 1; ++maximum) {
      std::string bytes = original;
      truncateNameBytes(bytes, maximum);
      EXPECT_LE(static_cast<int>(bytes.size()), std::max(maximum, 0));
      EXPECT_TRUE(g_utf8_validate(bytes.c_str(), static_cast<gssize>(bytes.size()), nullptr)) << bytes;

      std::string chars = original;
      truncateNameChars(chars, maximum);
      EXPECT_LE(g_utf8_strlen(chars.c_str(), -1), std::max(maximum, 0));
      EXPECT_TRUE(g_utf8_validate(chars.c_str(), static_cast<gssize>(chars.size()), nullptr)) << chars;
      // Between these bounds something must be cut and something must remain behind the tilde, so
      // the result uses the maximum in full.
      if (maximum > 1 && maximum < characters) {
        EXPECT_EQ(g_utf8_strlen(chars.c_str(), -1), maximum);
        EXPECT_EQ(chars[0], '~');
        // The bytes after the tilde, chars.size() - 1 of them, must equal the same number of bytes
        // at the end of the original.
        EXPECT_EQ(original.compare(original.size() - (chars.size() - 1), std::string::npos, chars.substr(1)), 0);
      }
    }
  }
}

class MakeUniqueNameTest : public ::testing::Test {
 protected:
  // The predicate reads taken_ without adding to it, so repeated calls within a test see the same
  // folder.
  bool make(std::string& name, int maxTries) {
    return makeUniqueName("/dest/", name, [this](const std::string& path) { return taken_.count(path) == 0; },
                          maxTries);
  }
  std::set<std::string> taken_;
};

TEST_F(MakeUniqueNameTest, NumbersTheStemBeforeTheExtension) {
  struct Case {
    std::vector<std::string> taken;
    std::string name;
    std::string expected;
  };
  // The number goes before the last dot, and ".x" counts as an empty stem with an extension. The
  // dot in "dir.d\\file" lies before the backslash and therefore starts no extension, so the
  // number goes to the end.
  const std::vector<Case> cases = {
      {{}, "report.txt", "report.txt"},
      {{"report.txt"}, "report.txt", "report-1.txt"},
      {{"report.txt", "report-1.txt"}, "report.txt", "report-2.txt"},
      {{"name"}, "name", "name-1"},
      {{".x"}, ".x", "-1.x"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-1.gz"},
      {{"dir.d\\file"}, "dir.d\\file", "dir.d\\file-1"},
  };
  for (const Case& c : cases) {
    taken_.clear();
    for (const std::string& t : c.taken) taken_.insert("/dest/" + t);
    std::string name = c.name;
    EXPECT_TRUE(make(name, 5));
    EXPECT_EQ(name, c.expected);
  }
}

TEST_F(MakeUniqueNameTest, AllCandidatesTakenLeavesTheNameUnchanged) {
  // maxTries counts the numbered candidates and not the plain name: 3 tries stop at a-3.txt and
  // fail, 4 reach a-4.txt.
  taken_ = {"/dest/a.txt", "/dest/a-1.txt", "/dest/a-2.txt", "/dest/a-3.txt"};
  std::string name = "a.txt";
  EXPECT_FALSE(make(name, 3));
  EXPECT_EQ(name, "a.txt");
  EXPECT_FALSE(make(name, 0));
  EXPECT_FALSE(make(name, -4));
  EXPECT_EQ(name, "a.txt");
  EXPECT_TRUE(make(name, 4));
  EXPECT_EQ(name, "a-4.txt");
}

// Thousands of equal names all get a name of their own, each after a few tries,
// numbered as makeUniqueName numbers them.
TEST(UniqueNames, EqualNamesNeverRunOutAndCostFewTries) {
  struct Case {
    const char* what;
    std::vector<std::string> takenBefore;  // in the folder before the first name
    std::string name;
    std::vector<std::string> expected;  // of the first, second, ... and last names made
  };
  // In the second case numbering fills the gap from 2 onwards and has to step over 999 when it
  // gets there.
  const std::vector<Case> cases = {
      {"empty folder", {}, "a.txt", {"a.txt", "a-1.txt", "a-2.txt"}},
      {"held up to the old limit", {"a.txt", "a-1.txt", "a-999.txt"}, "a.txt", {"a-2.txt", "a-3.txt"}},
      {"no extension", {"dir"}, "dir", {"dir-1", "dir-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> taken;
    for (const std::string& name : c.takenBefore) taken.insert("/dest/" + name);
    uint64_t tries = 0;
    const auto isFree = [&](const std::string& path) {
      ++tries;
      return taken.insert(path).second;  // taken from now on, as a created file is
    };
    UniqueNames names;
    constexpr int kCount = 2100;
    std::vector<std::string> made;
    for (int i = 0; i < kCount; ++i) {
      std::string name = c.name;
      ASSERT_TRUE(names.make("/dest/", name, isFree));
      made.push_back(name);
    }
    EXPECT_EQ(taken.size(), c.takenBefore.size() + kCount);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(made[i], c.expected[i]);
    // Linear, not one try more for every name before: the wanted name, then the number.
    EXPECT_LE(tries, 2u * kCount + c.takenBefore.size());
    // Numbers go past 999 and the name never grows beyond stem-N.
    const std::string& last = made.back();
    // The final numbers are 2099, 2102 and 2100 in the three cases, all as wide as kCount itself;
    // the 1 is for the dash.
    EXPECT_EQ(last.size(), c.name.size() + std::to_string(kCount).size() + 1) << last;
  }

  // Each wanted name keeps its own count; makeUniqueName is not limited by it.
  std::set<std::string> taken = {"/dest/b.txt"};
  const auto isFree = [&](const std::string& path) { return taken.insert(path).second; };
  UniqueNames names;
  std::string b = "b.txt";
  ASSERT_TRUE(names.make("/dest/", b, isFree));
  EXPECT_EQ(b, "b-1.txt");
  std::string other = "c.txt";
  ASSERT_TRUE(names.make("/dest/", other, isFree));
  EXPECT_EQ(other, "c.txt");
}

TEST(JoinPathComponents, JoinsWithBackslash) {
  // Empty components keep their separators: {"", "x", ""} gives a backslash on both sides of x.
  EXPECT_EQ(joinPathComponents({}), "");
  EXPECT_EQ(joinPathComponents({"only"}), "only");
  EXPECT_EQ(joinPathComponents({"C:", "dir", "file.txt"}), "C:\\dir\\file.txt");
  EXPECT_EQ(joinPathComponents({"", "x", ""}), "\\x\\");
}

}  // namespace
