/*
 * Tests the conversions between UTF-8, UTF-16 and named charsets, with expected bytes that are
 * written out or produced by GLib. Aliases are resolved to real names first, undecodable input
 * ends the result early, and characters the target lacks are replaced or escaped. The file name
 * charset, the short name code page and the content charsets are shared by the whole process, so a
 * test that changes one puts it back; otherwise the checks of the default values could fail.
 */
#include "foundation/charsets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/content_charsets.h"

namespace {

// Bytes of `utf8` in `charset`, as GLib itself encodes them.
std::string encodeWithGlib(const std::string& utf8, const char* charset) {
  gsize written = 0;
  // The result may contain zero bytes, for instance in UTF-16, so its length comes from written
  // and not from a terminator. The caller frees it, and g_free accepts null.
  gchar* bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8", nullptr, &written, nullptr);
  EXPECT_NE(bytes, nullptr) << charset;
  std::string result = bytes ? std::string(bytes, written) : std::string();
  g_free(bytes);
  return result;
}

std::string convert(const std::string& bytes, const char* charset) {
  return convertToUtf8(bytes.data(), static_cast<int32_t>(bytes.size()), charset);
}

// U+FFFD, which stands in for a surrogate without its partner.
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";
const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600

TEST(CanonicalCharsetName, MapsTheProgramsAliases) {
  // Aliases match in either letter case; a name that is not an alias, even an empty one, comes
  // back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EUC_JP", "EUC-JP"}, {"euc_jp", "EUC-JP"}, {"CP10000", "MACINTOSH"}, {"UTF16", "UTF-16LE"},
      {"utf16", "UTF-16LE"}, {"CP437", "CP437"},  {"UTF-8", "UTF-8"},      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalCharsetName(c.first), c.second) << c.first;
}

// Each alias names a charset iconv would refuse or read differently.
TEST(ConvertToUtf8, AliasesReachGlibUnderTheirRealNames) {
  EXPECT_EQ(convert(encodeWithGlib(kNihon, "EUC-JP"), "EUC_JP"), kNihon);
  EXPECT_EQ(convert("\x8E", "CP10000"), "\xC3\xA9");
  // Six bytes including zeros, hence the explicit length. 3D D8 00 DE are the units D83D DE00, the
  // surrogate pair for U+1F600.
  const std::string littleEndian("A\0\x3D\xD8\x00\xDE", 6);
  EXPECT_EQ(convert(littleEndian, "UTF16"), "A" + kGrinning);
  // The destination charset comes before the source charset, as in g_convert. The next call swaps
  // the roles to show that an alias works on either side.
  EXPECT_EQ(convertWithFallback(littleEndian.data(), 6, "UTF-8", "utf16", nullptr), "A" + kGrinning);
  EXPECT_EQ(convertWithFallback("\xC3\xA9", 2, "CP10000", "UTF-8", nullptr), "\x8E");
}

TEST(ConvertToUtf8, KeepsTheValidBeginning) {
  struct Case {
    std::string bytes;
    const char* charset;
    std::string expected;
  };
  // Undecodable bytes cut the text, but a lone surrogate in UTF-16 becomes U+FFFD and the
  // conversion goes on, while a zero unit ends it. Literals such as "AB\xFF" "C" are split because
  // the hex escape would otherwise take in the C.
  const std::vector<Case> cases = {
      {"Caf\xE9", "ISO8859-1", "Caf\xC3\xA9"},
      {"AB\xFF" "C", "UTF-8", "AB"},
      {"\xFF" "ABC", "UTF-8", ""},
      {"AB\xC3", "UTF-8", "AB"},  // incomplete last character
      {"", "ISO8859-1", ""},
      {"Caf\xE9", "NO-SUCH-CHARSET-42", ""},
      {std::string("A\0B\0\x00\xD8" "C\0", 8), "UTF-16LE", "A" "B" + kReplacement + "C"},
      {std::string("A\0\0\0B\0", 6), "UTF-16LE", "A"},
      {std::string("A\0B", 3), "UTF16", "A"},  // odd last byte dropped
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.bytes, c.charset), c.expected) << c.charset;
  // A negative length, null bytes or a null charset give an empty string, not an error.
  EXPECT_EQ(convertToUtf8("abc", -1, "UTF-8"), "");
  EXPECT_EQ(convertToUtf8(nullptr, 3, "UTF-8"), "");
  EXPECT_EQ(convertToUtf8("abc", 3, nullptr), "");
}

TEST(ConvertWithFallback, UsesFallbackOrEscapesForMissingCharacters) {
  // The euro sign takes three bytes, so with the digit the input is four bytes long. ISO8859-1 has
  // no euro sign.
  const std::string euro = "\xE2\x82\xAC" "5";
  EXPECT_EQ(convertWithFallback(euro.data(), 4, "ISO8859-1", "UTF-8", "?"), "?5");
  EXPECT_EQ(convertWithFallback(euro.data(), 4, "ISO8859-1", "UTF-8", nullptr), "\\u20ac5");
  // Input that is not valid UTF-8 is cut at the bad byte; escaping applies only to valid
  // characters that the target lacks.
  EXPECT_EQ(convertWithFallback("AB\xFF" "C", 4, "ISO8859-1", "UTF-8", nullptr), "AB");
  EXPECT_EQ(convertWithFallback("AB", -2, "ISO8859-1", "UTF-8", nullptr), "");
}

TEST(FitToFileNameCharset, EscapesWhatTheDestinationCannotHold) {
  const std::string saved = getFileNameCharset();
  EXPECT_EQ(saved, "ISO8859-1");
  EXPECT_EQ(fitToFileNameCharset("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(fitToFileNameCharset("\xE2\x82\xAC" "uro"), "\\u20acuro");
  setFileNameCharset("CP437");
  // The result stays UTF-8 whatever the charset. CP437 has the first character, which therefore
  // keeps its two bytes, and lacks the other two, which are escaped.
  EXPECT_EQ(fitToFileNameCharset("\xC3\xB1" + kNihon), "\xC3\xB1\\u65e5\\u672c");
  setFileNameCharset("CP10000");
  EXPECT_EQ(fitToFileNameCharset("\xC3\xA9"), "\xC3\xA9");
  setFileNameCharset(saved);
}

TEST(Utf16ToUtf8, DecodesPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::vector<uint16_t> units;
    uint32_t count;
    std::string expected;
  };
  // A high surrogate is joined only with a low one directly after it and within the count. In
  // {0xD83D, 'A'} the 'A' is not swallowed: the surrogate is replaced and the letter follows. A
  // zero unit ends the text before the count does.
  const std::vector<Case> cases = {
      {{'A', 'B', 0, 'C'}, 4, "AB"},
      {{'A', 'B', 'C'}, 2, "AB"},
      {{0xD83D, 0xDE00}, 2, kGrinning},
      {{'A', 0xD83D}, 2, "A" + kReplacement},
      {{0xDE00, 'A'}, 2, kReplacement + "A"},
      {{0xD83D, 'A'}, 2, kReplacement + "A"},
      {{0xD83D, 0}, 2, kReplacement},
      {{0xD83D, 0xDE00}, 1, kReplacement},  // pair cut by the count
      {{0xDE00, 0xD83D}, 2, kReplacement + kReplacement},
      {{'A'}, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16ToUtf8(c.units.data(), c.count), c.expected);
  EXPECT_EQ(utf16ToUtf8(nullptr, 5), "");
}

TEST(Utf16ToUtf8, AgreesWithGlibOnValidText) {
  // Includes the edges of the encoding: 0x7FF is the last code point with two bytes, 0x800 the
  // first with three, and the pair needs four.
  const std::vector<uint16_t> units = {'N', 0xE4, 'm', 0x65E5, 0xD83D, 0xDE00, 0xFFFD, 0x7FF, 0x800};
  gchar* expected = g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size())), expected);
  g_free(expected);
}

TEST(Utf16CharToUtf8, ConvertsOneUnit) {
  EXPECT_EQ(utf16CharToUtf8(0x00E9), "\xC3\xA9");
  EXPECT_EQ(utf16CharToUtf8(0x65E5), "\xE6\x97\xA5");
  // A single unit can never complete a pair, so both ends of the surrogate range are replaced.
  EXPECT_EQ(utf16CharToUtf8(0xD800), kReplacement);
  EXPECT_EQ(utf16CharToUtf8(0xDFFF), kReplacement);
  EXPECT_EQ(utf16CharToUtf8(0), "");
}

TEST(ShortNameCodePage, NumberIsReadAfterCP) {
  const std::string saved = shortNameCodePage();
  EXPECT_EQ(saved, "CP437");
  // The prefix matches in either case, then blanks and a sign are accepted and reading stops at
  // the first other character, so "CP866abc" gives 866. A missing prefix or missing digits give 0,
  // and a number too large for 32 bits is held at INT32_MAX.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"cp932", 932}, {"UTF-8", 0},          {"CP437", 437},     {"cP 850", 850},
      {"CP", 0},      {"CPx", 0},            {"C", 0},           {"CP-1", -1},
      {"CP866abc", 866}, {"CP99999999999", INT32_MAX}, {"XP850", 0},
  };
  for (const auto& c : cases) {
    setShortNameCodePage(c.first);
    // The name is kept exactly as given, even when no number can be read from it.
    EXPECT_EQ(shortNameCodePage(), c.first);
    EXPECT_EQ(shortNameCodePageNumber(), c.second) << c.first;
  }
  setShortNameCodePage(saved);
}

TEST(ConvertShortName, UsesTheShortNameCodePage) {
  const std::string saved = shortNameCodePage();
  setShortNameCodePage("CP437");
  // Byte 0x82 is an accented e in CP437.
  EXPECT_EQ(convertShortName("CAF\x82", 4), "CAF\xC3\xA9");
  setShortNameCodePage("cp932");
  const std::string katakana = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
  const std::string shiftJis = encodeWithGlib(katakana, "CP932");
  EXPECT_EQ(convertShortName(shiftJis.data(), static_cast<uint32_t>(shiftJis.size())), katakana);
  // This length is -1 when taken as a signed 32-bit number, and the result is empty.
  EXPECT_EQ(convertShortName("X", 0xFFFFFFFFu), "");
  setShortNameCodePage(saved);
}

TEST(ContentCharsets, DefaultsAndSetters) {
  cbr::Charsets& charsets = cbr::Charsets::instance();
  // Both calls return the same object, so values set through one reference are seen through the
  // other.
  EXPECT_EQ(&charsets, &cbr::Charsets::instance());
  EXPECT_EQ(charsets.arjName(), "CP850");
  EXPECT_EQ(charsets.id3v1(), "CP850");
  EXPECT_EQ(charsets.id3v2(), "ISO8859-1");
  charsets.setArjName("CP866");
  charsets.setId3v1("CP1251");
  charsets.setId3v2("CP1252");
  EXPECT_EQ(cbr::Charsets::instance().arjName(), "CP866");
  EXPECT_EQ(cbr::Charsets::instance().id3v1(), "CP1251");
  EXPECT_EQ(cbr::Charsets::instance().id3v2(), "CP1252");
  // Restores the defaults checked at the top of the test.
  charsets.setArjName("CP850");
  charsets.setId3v1("CP850");
  charsets.setId3v2("ISO8859-1");
}

}  // namespace
