/*
 * Tests reading "key: value" text into a Config, splitting such text into several Configs at a
 * record key, loading both forms from files, and storing and converting values. Parsing stops at
 * the first line without a colon or with a key already present, and what was stored before it
 * remains. Most failure tests compare the captured log in full, so its wording and numbers are
 * part of what is checked. The small helpers fix the arguments the cases share and turn a Config
 * into a plain list that can be compared.
 */
#include "foundation/config.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The list follows the order of entries(), which the expectations take to be sorted by key, not
// the order of the text: a file with "Program Name" before "Limit" gives Limit first.
Entries entriesOf(const Config& config) {
  return Entries(config.entries().begin(), config.entries().end());
}

bool parseText(Config& target, const std::string& text, char commentChar) {
  return parseConfig(target, text.data(), text.size(), commentChar);
}

// Fixes the record key to "Type" and the comment sign to '#', so the record cases depend on both.
bool parseRecords(std::vector<Config>& output, const std::string& text) {
  return parseConfigRecords(output, "Type", text.data(), text.size(), '#');
}

// Writes a file of that name and content in `folder`; returns its path.
std::string writeIn(const TempDir& folder, const char* name, const std::string& content) {
  const std::string file = folder.file(name);
  // Binary mode keeps CRLF line ends exactly as given, and the temporary stream closes here, so
  // the file is complete before its path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

}  // namespace

TEST(ConfigParse, LineSyntax) {
  // On failure, entries lists what must remain from the lines before the bad one, and log is the
  // exact text expected.
  struct Case {
    const char* name;
    std::string text;
    char comment;
    bool ok;
    Entries entries;
    std::string log;
  };
  // A line without a colon is logged with its leading blanks removed and with the rest of the text
  // after it: "broken line" is followed by "B: 2". The comment sign is looked for before the colon
  // counts, so "A ` b: c" has no separator. For "A: 1", "A: 2", "B: 3" the second A is refused, 1
  // stays and B is not reached.
  const Case cases[] = {
      {"only the first colon separates", "Name:  a: b  \n", '`', true, {{"Name", "a: b"}}, ""},
      {"indented key, inner blank kept, comment dropped", "   Key 1 : value ` note\n", '`', true,
       {{"Key 1", "value"}}, ""},
      {"CRLF line ends", "A: 1\r\nB: two words\r\n\r\nC:3\r\n", '`', true,
       {{"A", "1"}, {"B", "two words"}, {"C", "3"}}, ""},
      {"bare CR line ends", "A: 1\rB: 2\r", '`', true, {{"A", "1"}, {"B", "2"}}, ""},
      {"tabs are blanks", "\tA\t:\tx y\t\n", '`', true, {{"A", "x y"}}, ""},
      {"empty values", "Key:\nOther:   ` note\nLast:", '`', true,
       {{"Key", ""}, {"Last", ""}, {"Other", ""}}, ""},
      {"empty key", ": v\n", '`', true, {{"", "v"}}, ""},
      {"no line end at the end", "A: 1", '`', true, {{"A", "1"}}, ""},
      {"empty text", "", '`', true, {}, ""},
      {"comments and blank lines only", "` one\n\n   ` two: not a value\r\n \t \n", '`', true, {}, ""},
      {"hash is text under the back-quote comment", "Pattern: a#b\n", '`', true,
       {{"Pattern", "a#b"}}, ""},
      {"hash comment ends the value", "Color: red # note: x\nSize: 2\n", '#', true,
       {{"Color", "red"}, {"Size", "2"}}, ""},
      {"line without colon stops, earlier lines kept", "A: 1\n  broken line\nB: 2\n", '`', false,
       {{"A", "1"}}, "Config(149): broken line\nB: 2\n\nConfig(172)\n"},
      {"colon only inside a comment", "A ` b: c\n", '`', false, {},
       "Config(149): A ` b: c\n\nConfig(172)\n"},
      {"repeated key stops the parse", "A: 1\nA: 2\nB: 3\n", '`', false, {{"A", "1"}},
       "Config(90): A 2\nConfig(158): A 2\nConfig(172)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps one case's messages out of the next comparison.
    LogCapture log;
    Config config;
    EXPECT_EQ(parseText(config, c.text, c.comment), c.ok);
    EXPECT_EQ(entriesOf(config), c.entries);
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST(ConfigParse, KeyStoredBeforeTheParseIsNotReplaced) {
  LogCapture log;
  Config config;
  // The parser treats a key that was there beforehand like one repeated in the text. Loading a
  // second text into the same Config therefore stops at the first key they share, here after Other
  // has been stored.
  config.set("Mode", "old", false);
  EXPECT_FALSE(parseText(config, "Other: 1\nMode: new\n", '`'));
  EXPECT_EQ(config.value("Mode", ""), "old");
  EXPECT_EQ(config.value("Other", ""), "1");
  EXPECT_EQ(log.text(), "Config(90): Mode new\nConfig(158): Mode new\nConfig(172)\n");
}

TEST(ConfigParse, ZeroBytesStayInsideValues) {
  Config config;
  // The explicit length 12 is needed: built from the literal alone, the string would end at the
  // zero byte after four characters.
  const std::string text("A: x\0y\nB: 2\n", 12);
  ASSERT_TRUE(parseText(config, text, '`'));
  EXPECT_EQ(config.value("A", ""), std::string("x\0y", 3));
  EXPECT_EQ(config.value("B", ""), "2");
}

TEST(ConfigRecords, SplitAtTheRecordKey) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::vector<Entries> records;
    std::string log;
  };
  // The first record key does not close the lines before it: X, Type and Y form one record, and
  // only the second Type starts another. Without a record key the lines are dropped, yet the parse
  // succeeds. In the repeated-key case X: 3 is refused, the open record is still delivered with X
  // = 2, and Type: c is not reached.
  const Case cases[] = {
      {"two records", "Type: a\nX: 1\n# comment\nType: b\nX: 2\n", true,
       {{{"Type", "a"}, {"X", "1"}}, {{"Type", "b"}, {"X", "2"}}}, ""},
      {"lines before the first record key join the first record", "X: 0\nType: a\nY: 1\nType: b\n",
       true, {{{"Type", "a"}, {"X", "0"}, {"Y", "1"}}, {{"Type", "b"}}}, ""},
      {"no record key gives no record", "X: 0\nY: 1\n", true, {}, ""},
      {"record key must match exactly", "type: a\nTypes: b\n", true, {}, ""},
      {"key repeated within a record; the open record is kept",
       "Type: a\nX: 1\nType: b\nX: 2\nX: 3\nType: c\n", false,
       {{{"Type", "a"}, {"X", "1"}}, {{"Type", "b"}, {"X", "2"}}},
       "Config(127): X 3\nConfig(158): X 3\nConfig(183)\n"},
      {"line without colon", "Type: a\nX 1\n", false, {{{"Type", "a"}}},
       "Config(149): X 1\n\nConfig(183)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::vector<Config> records;
    EXPECT_EQ(parseRecords(records, c.text), c.ok);
    std::vector<Entries> got;
    for (const Config& record : records) got.push_back(entriesOf(record));
    EXPECT_EQ(got, c.records);
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST(ConfigRecords, OutputIsAppendedToNeverCleared) {
  // Starts with one record already present; the new one must land at index 1. Callers that reuse a
  // vector have to clear it themselves.
  std::vector<Config> records(1);
  records[0].set("Old", "1", false);
  ASSERT_TRUE(parseRecords(records, "Type: a\n"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].value("Old", ""), "1");
  EXPECT_EQ(records[1].value("Type", ""), "a");
}

TEST(ConfigLoad, ReadsTheFile) {
  TempDir folder;
  const std::string path = writeIn(folder, "quarvik.cfg", "` settings\r\nProgram Name: Quarvik\r\nLimit: 12\r\n");
  Config config;
  ASSERT_TRUE(loadConfig(config, path.c_str(), '`'));
  EXPECT_EQ(entriesOf(config), (Entries{{"Limit", "12"}, {"Program Name", "Quarvik"}}));
}

TEST(ConfigLoad, MissingFileIsLoggedAndLeavesTheTargetAlone) {
  TempDir folder;
  const std::string path = folder.file("absent.cfg");
  LogCapture log;
  Config config;
  config.set("Kept", "1", false);
  EXPECT_FALSE(loadConfig(config, path.c_str(), '`'));
  EXPECT_EQ(entriesOf(config), (Entries{{"Kept", "1"}}));
  EXPECT_EQ(log.text(), "Config(193): " + path + "\n");

  std::vector<Config> records;
  EXPECT_FALSE(loadConfigRecords(records, path.c_str(), "Type", '#'));
  EXPECT_TRUE(records.empty());
  // The capture still holds the first message, so this text covers both failed loads. Each logs
  // the path it could not read.
  EXPECT_EQ(log.text(), "Config(193): " + path + "\nConfig(208): " + path + "\n");
}

TEST(ConfigLoad, RepeatedKeyStopsTheLoad) {
  TempDir folder;
  const std::string path = writeIn(folder, "dup.cfg", "A: first\nB: 1\nA: second\nC: 2\n");
  LogCapture log;
  Config config;
  // Unlike a missing file, a bad line leaves the target partly filled: A and B are in, C is not. A
  // caller cannot take false to mean that nothing changed.
  EXPECT_FALSE(loadConfig(config, path.c_str(), '`'));
  EXPECT_EQ(entriesOf(config), (Entries{{"A", "first"}, {"B", "1"}}));
  // The first three lines are those the parser logs for the same fault in memory; loading from a
  // file adds the last one.
  EXPECT_EQ(log.text(), "Config(90): A second\nConfig(158): A second\nConfig(172)\nConfig(197)\n");
}

TEST(ConfigLoad, RecordsFromAFile) {
  TempDir folder;
  const std::string good = writeIn(folder, "patterns", "Type: jpg\nExt: jpg\n\nType: png\nExt: png\n");
  std::vector<Config> records;
  ASSERT_TRUE(loadConfigRecords(records, good.c_str(), "Type", '#'));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].value("Ext", ""), "png");

  const std::string bad = writeIn(folder, "bad", "Type: a\nExt: 1\nExt: 2\n");
  LogCapture log;
  // Needed because loading appends: the two records from the good file would otherwise be counted
  // below.
  records.clear();
  EXPECT_FALSE(loadConfigRecords(records, bad.c_str(), "Type", '#'));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(log.text(), "Config(127): Ext 2\nConfig(158): Ext 2\nConfig(183)\nConfig(212)\n");
}

TEST(ConfigValues, SetKeepsOrReplaces) {
  Config config;
  // With true as the last argument an existing value wins and set returns false; with false the
  // new value replaces it.
  EXPECT_TRUE(config.set("k", "1", true));
  EXPECT_FALSE(config.set("k", "2", true));
  EXPECT_EQ(config.value("k", ""), "1");
  EXPECT_TRUE(config.set("k", "3", false));
  EXPECT_EQ(config.value("k", ""), "3");

  EXPECT_TRUE(config.setInt("i", -42, false));
  // The smallest value is the hard case for conversion, because its positive counterpart does not
  // fit in 64 bits.
  EXPECT_TRUE(config.setInt64("big", INT64_MIN, false));
  EXPECT_TRUE(config.setLiteral("lit", "text", false));
  EXPECT_TRUE(config.setCString("c", "chars", false));
  EXPECT_EQ(config.value("i", ""), "-42");
  EXPECT_EQ(config.value("big", ""), "-9223372036854775808");
  EXPECT_EQ(config.value("lit", ""), "text");
  EXPECT_EQ(config.value("c", ""), "chars");
  EXPECT_EQ(config.value("absent", "dflt"), "dflt");

  std::string out = "untouched";
  EXPECT_FALSE(config.get("absent", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(config.get("k", out));
  EXPECT_EQ(out, "3");

  // The copy must own its entries, since the original is cleared right after.
  Config copy(config);
  config.clear();
  EXPECT_FALSE(config.contains("k"));
  EXPECT_TRUE(copy.contains("k"));
}

TEST(ConfigValues, NumbersAreReadLikeAStreamReadsThem) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // Leading blanks and one sign are accepted, then decimal digits up to the first other character,
  // so "0x10" gives 0. Values outside the int range are failures and are not clamped. The value
  // column is ignored where ok is false.
  const Case cases[] = {
      {"12", true, 12},
      {"12abc", true, 12},
      {"  \t-7", true, -7},
      {"+5 px", true, 5},
      {"0x10", true, 0},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"- 5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config config;
    config.set("n", c.text, false);
    // No case expects 99, so this start value reveals a write on failure. A bare stream extraction
    // would store 0 for "abc" and INT_MAX for 2147483648.
    int value = 99;
    EXPECT_EQ(config.getInt("n", value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 99);  // untouched on failure
    EXPECT_EQ(config.intValue("n", 99), c.ok ? c.value : 99);
  }
  Config config;
  int value = 1;
  EXPECT_FALSE(config.getInt("absent", value));
  EXPECT_EQ(config.intValue("absent", -3), -3);
}

TEST(ConfigValues, SixtyFourBitNumbers) {
  Config config;
  config.set("max", "9223372036854775807", false);
  config.set("over", "9223372036854775808", false);
  // This is -2^32, whose low 32 bits are zero. Simply narrowing it to int would give 0, which
  // looks like a valid number, so getInt has to check the range.
  config.set("neg", " -4294967296 bytes", false);
  int64_t value = 0;
  EXPECT_TRUE(config.getInt64("max", value));
  EXPECT_EQ(value, INT64_MAX);
  EXPECT_FALSE(config.getInt64("over", value));
  EXPECT_EQ(config.int64Value("over", 7), 7);
  EXPECT_EQ(config.int64Value("neg", 0), -4294967296LL);
  int small = 0;
  EXPECT_FALSE(config.getInt("neg", small));  // does not fit an int
}
