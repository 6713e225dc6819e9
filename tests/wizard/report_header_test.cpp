/*
 * Checks the opening lines of a report: the ruler over the columns, the padding that brings a
 * label to its column, the filter block and the date. Three of the tests walk tables of cases and
 * compare whole strings, so a single dash or blank out of place fails. The date is not passed in,
 * so its test checks the shape of the line instead.
 */
#include "wizard/report_header.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tree/tree_map.h"

namespace {

struct Label {
  const char* text;
  size_t column;  // counted from 0
};

// The three switches go to reportRuler in this order. The length and the label columns repeat in
// numbers what the ruler string shows, so a miscounted dash is noticed.
struct RulerCase {
  bool dates, md5, addresses;
  size_t length;
  std::string ruler;
  std::vector<Label> labels;
};

// Dashes fill every gap; each label has one blank on each side.
const RulerCase kRulers[] = {
    {true, false, false, 54, "-- Name ------------------------ Size -------- Date --",
     {{"Name", 3}, {"Size", 33}, {"Date", 47}}},
    {false, false, true, 77, "-- Name ------------------------ Size -------- Address / LBA ------ Status --",
     {{"Name", 3}, {"Size", 33}, {"Address", 47}, {"LBA", 57}, {"Status", 68}}},
    {true, true, false, 73, "-- Name ------------------------ Size -------- Date -------------- MD5 --",
     {{"Name", 3}, {"Size", 33}, {"Date", 47}, {"MD5", 67}}},
};

TEST(ReportHeader, RulerLabelsStandOverTheColumnsOfTheLinesBelow) {
  for (const RulerCase& c : kRulers) {
    const std::string ruler = reportRuler(c.dates, c.md5, c.addresses);
    EXPECT_EQ(ruler, c.ruler);
    EXPECT_EQ(ruler.size(), c.length);
    // find returns npos for a missing label, which equals no column here.
    for (const Label& label : c.labels) EXPECT_EQ(ruler.find(label.text), label.column) << label.text;
  }
}

// The column is where the blank before the label goes, so the label starts one further: an empty
// line with column 2 gets two dashes, a blank and Name at 3. A line at or past its column gets no
// dashes and keeps its text.
TEST(ReportHeader, PaddingCountsCharactersAndNeverCutsALongLabel) {
  struct Case {
    std::string line;
    unsigned column;
    std::string expected;
  } cases[] = {
      {"", 2, "-- Name "},
      {"\xC3\x84\xC3\x96", 4, "\xC3\x84\xC3\x96-- Name "},  // two characters, four bytes
      {"0123456789", 5, "0123456789 Name "},                // already past its column
      {"01234", 5, "01234 Name "},
  };
  // Not const, because padReportLine extends the line in place.
  for (Case& c : cases) {
    padReportLine(c.line, "Name", c.column);
    EXPECT_EQ(c.line, c.expected);
  }
}

// The kind decides which classes are listed and the flags what stands in their brackets. The row
// for empty folders has a tick box instead, and an empty line ends the block.
TEST(ReportHeader, FilterBlockNamesTheClassesOfTheTreesKind) {
  const std::string head = "Filters applied to create the listing below:\n";
  struct Case {
    int flags;
    int kind;
    std::string rows;
  } cases[] = {
      {0x203, tree::Map::kFat,
       "[----] Files with Valid FAT\n[----] Deleted Files\n[----] System Files\n[Hide] Files With Invalid FAT\n"
       "[Hide] Files With Sector Errors\n[x] Hide Empty Folders\n\n"},
      // Hide wins over Only when both bits are set.
      {0x1800 | 0x400 | 0x4, tree::Map::kFoundFiles,
       "[Hide] Good Files\n[Only] Possible Files\n[----] Poor Files\n[Only] Files With Sector Errors\n"
       "[ ] Hide Empty Folders\n\n"},
      {0x83, tree::Map::kNtfs,
       "[----] Good Files\n[----] Found Files\n[----] Deleted Files\n[----] System Files\n[Hide] Invalid Files\n"
       "[Hide] Files With Sector Errors\n[x] Hide Empty Folders\n\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    writeFilters(out, c.flags, c.kind);
    EXPECT_EQ(out.str(), head + c.rows) << "kind " << c.kind;
  }
}

TEST(ReportHeader, DateLineIsFollowedByAnEmptyLine) {
  std::ostringstream out;
  writeReportDate(out);
  const std::string text = out.str();
  // "Date: " and ctime's 24 characters ("Fri Dec 18 02:48:11 2026"), its newline and one more.
  ASSERT_EQ(text.size(), 6u + 24u + 2u) << text;
  // The size is asserted first, so counting two back from the end cannot wrap below zero.
  EXPECT_EQ(text.substr(0, 6), "Date: ");
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  // The first newline is the last but one character, so the date itself stays on one line.
  EXPECT_EQ(text.find('\n'), text.size() - 2);
}

}  // namespace
