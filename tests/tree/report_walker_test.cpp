/*
 * Checks the text of a folder listing at three levels: the functions that write single pieces of a
 * line, whole listings of trees held in memory, and listings of a FAT volume compared with what
 * sleuthkit's fls and istat print. A whole listing comes from a ParserReport, which gets a map, an
 * output stream, a switch for address columns and an optional source of progress windows, and
 * writes during run(). The tests that watch progress share a WindowLog: FakeUi hands out
 * FakeWindow objects that record titles, texts and polls there and can cancel at a chosen poll.
 * The log must know the report and the map before run(), because a window looks at both when it is
 * destroyed.
 */
#include "tree/report_walker.h"

#include "foundation/date_time.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/ofilebuf.h"
#include "support/language.h"
#include "support/log_capture.h"
#include "support/scoped_zone.h"
#include "fat_tree_fixtures.h"
#include "tree/fat_tree.h"
#include "tree/memory_tree.h"
#include "tree/report_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <map>
#include <memory>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string blanks(size_t count) { return std::string(count, ' '); }

// The count is in pieces, not bytes: ten times the two bytes of Ж gives 10 characters in 20 bytes,
// which is what the column tests need.
std::string repeat(const std::string& piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// ---- The pure line pieces ----

TEST(ReportLines, CountsUtf8CharactersNotBytes) {
  // The last row has two continuation bytes with no lead byte, which add nothing to the count. The
  // explicit lengths say how many bytes of the broken texts belong to the string.
  struct Case {
    std::string text;
    size_t characters;
  } cases[] = {
      {"", 0},
      {"notes.txt", 9},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 6},  // Привет
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2},                          // 日本
      {"\xF0\x9F\x98\x80x", 2},                                 // U+1F600 and x
      // Broken text: a lead byte at the end counts once and nothing is read beyond.
      {std::string("ab\xF0", 3), 3},
      {std::string("\x80\x80", 2), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tree::utf8CharacterCount(c.text), c.characters) << c.text;
}

// Every entry line starts with the name padded to 32 characters (counted in UTF-8
// characters), a blank, the size right-aligned in 10 bytes and a blank.
TEST(ReportLines, NameAndSizeColumns) {
  const std::string cyrillic10 = repeat("\xD0\x96", 10);    // Ж x10, 20 bytes
  const std::string wide5 = repeat("\xE5\xAD\x97", 5);      // 字 x5, 15 bytes
  const std::string emoji3 = repeat("\xF0\x9F\x93\x81", 3);  // 📁 x3, 12 bytes
  const std::string name32 = repeat("a", 32);
  const std::string name40 = repeat("b", 40);
  const std::string cyrillic33 = repeat("\xD0\x96", 33);
  // Each expected text is spelled out from its columns. For a folder the size field holds five
  // blanks and the five characters of <DIR>, again 10 wide, and for 10 Cyrillic letters the
  // padding is 32 - 10 = 22 blanks although the name takes 20 bytes.
  struct Case {
    std::string name;
    bool directory;
    uint64_t size;
    std::string expected;
  } cases[] = {
      {"Documents", true, 0, "Documents" + blanks(23) + " " + blanks(5) + "<DIR>" + " "},
      {"notes.txt", false, 512, "notes.txt" + blanks(23) + " " + blanks(7) + "512" + " "},
      {"", false, 0, blanks(32) + " " + blanks(9) + "0" + " "},
      {name32, false, 1, name32 + " " + blanks(9) + "1" + " "},
      // 40 characters push the size field 8 columns to the right.
      {name40, false, 1, name40 + " " + blanks(9) + "1" + " "},
      {cyrillic10, false, 7, cyrillic10 + blanks(22) + " " + blanks(9) + "7" + " "},
      {cyrillic33, true, 0, cyrillic33 + " " + blanks(5) + "<DIR>" + " "},
      {wide5, false, 99, wide5 + blanks(27) + " " + blanks(8) + "99" + " "},
      {emoji3, false, 1, emoji3 + blanks(29) + " " + blanks(9) + "1" + " "},
      // Wider than the field: written whole.
      {"big.bin", false, 12345678901ull, "big.bin" + blanks(25) + " 12345678901 "},
      {"max.bin", false, ~uint64_t{0}, "max.bin" + blanks(25) + " 18446744073709551615 "},
      {"ten.bin", false, 1234567890ull, "ten.bin" + blanks(25) + " 1234567890 "},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    tree::writeNameAndSize(out, c.name, c.directory, c.size);
    EXPECT_EQ(out.str(), c.expected) << c.name;
  }
}

// A caller's stream state (width, fill, adjustment, base) must not leak into a line.
TEST(ReportLines, IgnoresTheCallersStreamFlags) {
  // With these settings still in force, 255 would come out as ff, the fill would be stars and the
  // first text written would be stretched to 40 columns. The expected line has decimal numbers,
  // blanks and right alignment instead.
  std::ostringstream out;
  out << std::hex << std::left << std::setfill('*') << std::setw(40);
  tree::writeNameAndSize(out, "x", false, 255);
  tree::writeAddressColumns(out, 255, 16, "Valid");
  EXPECT_EQ(out.str(), "x" + blanks(31) + " " + blanks(7) + "255 " + blanks(7) + "255 / " + blanks(8) + "16 Valid");
}

// Address and sector are each right-aligned in 10 columns around " / ". A sector with all bits set
// stands for no sector and is written as the word Invalid, 3 blanks and 7 letters, while an
// 11-digit number is written whole and shifts what follows.
TEST(ReportLines, AddressColumns) {
  struct Case {
    uint64_t address;
    uint64_t lba;
    std::string status;
    std::string expected;
  } cases[] = {
      {5, 1234, "Valid FAT", blanks(9) + "5 / " + blanks(6) + "1234 Valid FAT"},
      {77, ~uint64_t{0}, "Invalid", blanks(8) + "77 / " + blanks(3) + "Invalid Invalid"},
      {12345678901ull, 98765432109ull, "Found", "12345678901 / 98765432109 Found"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    tree::writeAddressColumns(out, c.address, c.lba, c.status);
    EXPECT_EQ(out.str(), c.expected);
  }
}

// The two flags act independently: the first puts "Deleted: " in front of the status, the second
// puts " SE" behind it, and with both set the status word stays in the middle.
TEST(ReportLines, StatusColumn) {
  EXPECT_EQ(tree::statusColumnText(false, "Valid", false), "Valid");
  EXPECT_EQ(tree::statusColumnText(true, "Possible FAT", false), "Deleted: Possible FAT");
  EXPECT_EQ(tree::statusColumnText(false, "Found", true), "Found SE");
  EXPECT_EQ(tree::statusColumnText(true, "Poor FAT", true), "Deleted: Poor FAT SE");
}

TEST(ReportLines, TimeColumnIsTheTimeCell) {
  // The loop ties the column to formatTimeCell for ordinary and extreme values. Comparing the two
  // alone would still pass if both changed together, so the text for the no-time value is also
  // checked literally below.
  for (uint32_t time : {0u, 1310603400u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::ostringstream out;
    tree::writeTimeColumn(out, time);
    EXPECT_EQ(out.str(), formatTimeCell(time));
  }
  std::ostringstream none;
  tree::writeTimeColumn(none, 0xFFFFFFFFu);
  EXPECT_EQ(none.str(), "Invalid Time");
}

TEST(ReportLines, DirectoryHeaders) {
  // The name with Ü is split into two literals because a hex escape takes every hex digit that
  // follows: written in one piece, the b and e of "berweisung" would be read as part of \x9C.
  struct Case {
    std::vector<std::string> path;
    std::string expected;
  } cases[] = {
      {{}, "\nDirectory of \\\n\n"},
      {{"Documents"}, "\nDirectory of \\Documents\n\n"},
      {{"a b", "\xC3\x9C" "berweisung", "c"}, "\nDirectory of \\a b\\\xC3\x9C" "berweisung\\c\n\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    tree::writeDirectoryHeaderText(out, c.path);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(ReportLines, CountsTotalsAndInterruption) {
  std::ostringstream level;
  tree::writeLevelTotalsText(level, 512, 1, 1);
  EXPECT_EQ(level.str(), "\t512 - 1 file(s) 1 folder(s)\n");

  // File and folder counts are grouped by thousands, and the size goes through formatSize. This
  // text has no leading tab and no line end; the level totals above add both.
  std::ostringstream big;
  tree::writeCountsText(big, 1500000, 1234567, 0);
  EXPECT_EQ(big.str(), formatSize(1500000) + " - 1,234,567 file(s) 0 folder(s)");

  std::ostringstream totals;
  tree::writeTotalsText(totals, 0, 0, 0);
  EXPECT_EQ(totals.str(), "\n================ Total ================\n\t0 - 0 file(s) 0 folder(s)\n");

  std::ostringstream interrupted;
  tree::writeInterruptedText(interrupted);
  EXPECT_EQ(interrupted.str(), "\n\n*** Interrupted ***\n");
}

// ---- Whole listings of in-memory trees ----

using memory_tree::Directory;
using memory_tree::Disk;
using memory_tree::MemoryTree;

constexpr uint64_t kRoot = 1;

tree::Element fileOf(const std::string& name, uint64_t address, uint64_t size, uint32_t time) {
  return tree::Element(name, address, tree::kNoIndex, size, time);
}

tree::Element folderOf(const std::string& name, uint64_t address) { return memory_tree::directory(name, address); }

// What a progress window saw, kept after the window is gone.
struct WindowLog {
  std::vector<std::string> titles;
  std::vector<std::string> texts;
  int checks = 0;
  // Compared with the number of polls so far, the current one included, so 1 cancels at the first
  // poll.
  int cancelAtCheck = 0;  // 0: never
  int windowsAlive = 0;
  bool attachedAtDestruction = false;
  // These two are set only while a report runs and may be null. The window's destructor reads
  // them, so they must not outlive the objects they point to.
  const UsesInterfaceCallback* walker = nullptr;
  const UsesInterfaceCallback* map = nullptr;
};

// Counts itself into the log on creation and out on destruction, so windowsAlive is 0 once each
// window has been released. It holds the log by reference, and the log must therefore outlive it.
class FakeWindow : public InterfaceCallback {
 public:
  explicit FakeWindow(WindowLog& log) : log_(log) { ++log_.windowsAlive; }
  ~FakeWindow() override {
    --log_.windowsAlive;
    // A report or map that still has a callback at this moment would be left with a pointer to a
    // dead window. The result is stored in the log because the window itself is gone when the test
    // looks at it.
    if ((log_.walker && log_.walker->hasCallback()) || (log_.map && log_.map->hasCallback())) {
      log_.attachedAtDestruction = true;
    }
  }
  void check() override {
    // The poll is counted before the comparison, so checks includes the poll that cancels. The
    // exception leaves through the caller, as a Cancel by the user would.
    ++log_.checks;
    if (log_.checks == log_.cancelAtCheck) throw InterruptedException();
  }
  void setText(uint64_t kind, const std::string& text) override {
    // Texts of other kinds are dropped, so the list compares directly with the one text expected
    // per walked level.
    if (kind == kMainText) log_.texts.push_back(text);
  }

 private:
  WindowLog& log_;
};

// Records the title of each progress window asked for and passes ownership of the window to the
// caller. An empty list of titles therefore proves that no window was requested.
class FakeUi : public FrTreeInterface {
 public:
  explicit FakeUi(WindowLog& log) : log_(log) {}
  unsigned message(bool, const std::string&, bool, const char*) override { return 0; }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string& title) override {
    log_.titles.push_back(title);
    return std::make_unique<FakeWindow>(log_);
  }

 private:
  WindowLog& log_;
};

struct Listing {
  std::string text;
  WindowLog log;
};

// Runs a report over the map and returns its text with what the window saw. The checks after run()
// hold for finished and cancelled runs alike: the window is destroyed, and neither report nor map
// keeps a callback.
Listing listTree(MemoryTree& map, bool details, int cancelAtCheck = 0) {
  Listing listing;
  listing.log.cancelAtCheck = cancelAtCheck;
  FakeUi ui(listing.log);
  std::ostringstream out;
  tree::ParserReport report(&map, &out, details, &ui);
  // Must come before run(), because the window is created and destroyed inside it and its
  // destructor reads both pointers.
  listing.log.walker = &report;
  listing.log.map = &map;
  report.run();
  EXPECT_EQ(listing.log.windowsAlive, 0);
  EXPECT_FALSE(listing.log.attachedAtDestruction);
  EXPECT_FALSE(report.hasCallback());
  EXPECT_FALSE(map.hasCallback());
  // The report is a local object, so the log that is handed back must not keep its address.
  listing.log.walker = nullptr;
  listing.log.map = nullptr;
  listing.text = out.str();
  return listing;
}

// The character count is passed in because size() counts bytes: Отчёт.txt has 9 characters in 14
// bytes and needs 32 - 9 = 23 blanks. A name of 32 or more characters gets no padding, and the
// test also guards the unsigned subtraction.
std::string nameCell(const std::string& name, size_t characters) {
  return name + (characters < 32 ? blanks(32 - characters) : "");
}

const uint32_t kTime1 = 1310603400;  // 2011-07-14
const uint32_t kTime2 = 946684800;   // 2000-01-01

const std::string kCyrillic = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt";  // Отчёт.txt, 9 characters
const std::string kWide = "\xE5\xA0\xB1\xE5\x91\x8A.doc";                      // 報告.doc, 6 characters
const std::string kLong = "A very long file name that goes on and on.txt";      // 45 characters

// root: Documents (10), notes.txt 512, Отчёт.txt, 報告.doc, a long name.
// Documents: Empty (11, nothing shown), a.txt, big.bin (12,345,678,901 bytes).
Disk exampleDisk() {
  Disk disk;
  // The entries are not in listing order, so the expected texts also check the sorting. Positions
  // matter: ListingBodyWithAddresses changes 報告.doc through index 3.
  disk.directories[kRoot].entries = {fileOf("notes.txt", 104, 512, kTime1), folderOf("Documents", 10),
                                     fileOf(kCyrillic, 105, 2048, kTime2), fileOf(kWide, 5000, 7, tree::kNoTime),
                                     fileOf(kLong, 106, 0, kTime1)};
  disk.directories[10] = {kRoot,
                          {fileOf("a.txt", 107, 100, kTime2), folderOf("Empty", 11),
                           fileOf("big.bin", 108, 12345678901ull, kTime1)},
                          false};
  // Empty has no entries, so it appears as a line and in the folder count of Documents but gets no
  // block of its own.
  disk.directories[11] = {10, {}, false};
  return disk;
}

TEST(ReportWalker, ListingBodyWithDates) {
  MemoryTree map(kRoot, false, true, exampleDisk());
  const Listing listing = listTree(map, false);
  const std::string dir = "<DIR>";
  const std::string noTime = formatTimeCell(tree::kNoTime);
  // Folders come before files, and each block closes with the sums of its own level only. The root
  // has 512 + 2048 + 7 + 0 = 2567 bytes, Documents has 100 + 12345678901 = 12345679001, and the
  // last line adds both to 12345681568.
  const std::string expected =
      "\nDirectory of \\\n\n" +
      nameCell("Documents", 9) + " " + blanks(5) + dir + " " + noTime + "\n" +
      nameCell(kLong, 45) + " " + blanks(9) + "0" + " " + formatTimeCell(kTime1) + "\n" +
      nameCell("notes.txt", 9) + " " + blanks(7) + "512" + " " + formatTimeCell(kTime1) + "\n" +
      nameCell(kCyrillic, 9) + " " + blanks(6) + "2048" + " " + formatTimeCell(kTime2) + "\n" +
      nameCell(kWide, 6) + " " + blanks(9) + "7" + " " + noTime + "\n" +
      "\t" + formatSize(2567) + " - 4 file(s) 1 folder(s)\n" +
      "\nDirectory of \\Documents\n\n" +
      nameCell("Empty", 5) + " " + blanks(5) + dir + " " + noTime + "\n" +
      nameCell("a.txt", 5) + " " + blanks(7) + "100" + " " + formatTimeCell(kTime2) + "\n" +
      nameCell("big.bin", 7) + " " + "12345678901" + " " + formatTimeCell(kTime1) + "\n" +
      "\t" + formatSize(12345679001ull) + " - 2 file(s) 1 folder(s)\n" +
      "\n================ Total ================\n" +
      "\t" + formatSize(12345681568ull) + " - 6 file(s) 2 folder(s)\n";
  EXPECT_EQ(listing.text, expected);
  EXPECT_EQ(listing.log.titles, std::vector<std::string>{"Creating Report"});
  // One progress text and one poll per level walked.
  EXPECT_EQ(listing.log.texts, (std::vector<std::string>{"", "Documents"}));
  // Root and Documents are the two levels walked. Empty has nothing to show and causes no third
  // poll.
  EXPECT_EQ(listing.log.checks, 2);
}

TEST(ReportWalker, ListingBodyWithAddresses) {
  Disk disk = exampleDisk();
  // notes.txt is confirmed from its own side; 報告.doc is deleted and unreadable.
  disk.fileRecords[104] = fileOf("notes.txt", kRoot, 512, kTime1);
  disk.directories[kRoot].entries[3].setFlag(tree::DELETED, true).setFlag(tree::HAS_UNREADABLE, true);
  MemoryTree map(kRoot, false, true, disk);
  const Listing listing = listTree(map, true);
  const std::string dir = "<DIR>";
  // Builds the address and sector fields with their blanks. Both texts must have at most 10
  // characters, since 10 - size() is unsigned and would wrap to a huge count.
  auto columns = [](uint64_t address, const std::string& lba, const std::string& status) {
    const std::string a = std::to_string(address);
    return blanks(10 - a.size()) + a + " / " + blanks(10 - lba.size()) + lba + " " + status;
  };
  // The sectors are eight times the address, as in 104 * 8 = 832, and address 5000 has none. Of
  // the files only notes.txt has a record of its own and reads Valid; it stands before the long
  // name here, the reverse of the listing with dates.
  const std::string expected =
      "\nDirectory of \\\n\n" +
      nameCell("Documents", 9) + " " + blanks(5) + dir + " " + columns(10, "80", "Valid") + "\n" +
      nameCell("notes.txt", 9) + " " + blanks(7) + "512" + " " + columns(104, "832", "Valid") + "\n" +
      nameCell(kLong, 45) + " " + blanks(9) + "0" + " " + columns(106, "848", "Invalid") + "\n" +
      nameCell(kCyrillic, 9) + " " + blanks(6) + "2048" + " " + columns(105, "840", "Invalid") + "\n" +
      nameCell(kWide, 6) + " " + blanks(9) + "7" + " " + columns(5000, "Invalid", "Deleted: Invalid SE") + "\n" +
      "\t" + formatSize(2567) + " - 4 file(s) 1 folder(s)\n" +
      "\nDirectory of \\Documents\n\n" +
      nameCell("Empty", 5) + " " + blanks(5) + dir + " " + columns(11, "88", "Valid") + "\n" +
      nameCell("a.txt", 5) + " " + blanks(7) + "100" + " " + columns(107, "856", "Invalid") + "\n" +
      nameCell("big.bin", 7) + " " + "12345678901" + " " + columns(108, "864", "Invalid") + "\n" +
      "\t" + formatSize(12345679001ull) + " - 2 file(s) 1 folder(s)\n" +
      "\n================ Total ================\n" +
      "\t" + formatSize(12345681568ull) + " - 6 file(s) 2 folder(s)\n";
  EXPECT_EQ(listing.text, expected);
}

// The listing of a root holding one folder (with one file) and one file, byte for
// byte as the user reads it (English, UTC), against a file kept beside the tests.
TEST(ReportWalker, ListingBodyEqualsTheGoldenExample) {
  // Language and time zone must be fixed before the listing is made, because the expected file
  // holds finished text. The tests that build their time cells with formatTimeCell follow whatever
  // zone is set.
  useLanguage("en");
  const ScopedZone zone("UTC");
  Disk disk;
  disk.directories[kRoot].entries = {fileOf("notes.txt", 104, 512, kTime1), folderOf("Documents", 10)};
  // Folders made by folderOf carry no time, so without this line the row of Documents would show
  // the text for an invalid time instead of a date.
  disk.directories[kRoot].entries[1].setTime(kTime2);
  disk.directories[10] = {kRoot, {fileOf("a.txt", 107, 100, kTime2)}, false};
  MemoryTree map(kRoot, false, true, disk);
  // From the source folder, not __FILE__: ccache's base folder makes that relative.
  const std::string golden = std::string(QUARVIK_SOURCE_DIR) + "/tests/tree/golden/listing_example.txt";
  std::string expected;
  // A file that cannot be read stops the test here and names its path, instead of comparing the
  // listing with an empty text.
  ASSERT_TRUE(readWholeFile(golden.c_str(), expected)) << golden;
  EXPECT_EQ(listTree(map, false).text, expected);
}

TEST(ReportWalker, FatStatusWords) {
  // Four files cover the combinations of deleted and BAD_IN_FAT: both give Poor, deleted alone
  // Possible, bad alone Invalid and neither Valid. Only the first is also unreadable, which adds
  // SE.
  Disk disk;
  tree::Element poor = fileOf("POOR.TXT", 20, 10, kTime1);
  poor.setFlag(tree::DELETED, true).setFlag(tree::HAS_UNREADABLE, true);
  poor.setFatStatus(tree::BAD_IN_FAT);
  tree::Element possible = fileOf("POSSIBLE.TXT", 21, 10, kTime1);
  possible.setFlag(tree::DELETED, true);
  tree::Element invalid = fileOf("INVALID.TXT", 22, 10, kTime1);
  invalid.setFatStatus(tree::BAD_IN_FAT);
  disk.directories[kRoot].entries = {poor, possible, invalid, fileOf("VALID.TXT", 23, 10, kTime1)};
  MemoryTree map(kRoot, false, true, disk, tree::Map::kFat);
  const std::string text = listTree(map, true).text;
  // One row is checked in full. The other three are found by their sector, which is address times
  // eight and differs in each row: 21 gives 168, 22 gives 176 and 23 gives 184.
  EXPECT_NE(text.find("POOR.TXT" + blanks(24) + " " + blanks(8) + "10 " + blanks(8) + "20 / " + blanks(7) +
                      "160 Deleted: Poor FAT SE\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" 168 Deleted: Possible FAT\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 176 Invalid FAT\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 184 Valid FAT\n"), std::string::npos) << text;
}

// ---- Polls, Cancel, errors ----

// root: D1 to D5 (addresses 11 to 15), each holding `files` files named F000...
Disk fiveFolders(const std::vector<int>& files) {
  // The vector must hold at least five counts, one per folder. Every file is 10 bytes long, so
  // sizes in the expected totals are ten times the file counts.
  Disk disk;
  for (int d = 0; d < 5; ++d) {
    const uint64_t address = 11 + d;
    disk.directories[kRoot].entries.push_back(folderOf("D" + std::to_string(d + 1), address));
    Directory& folder = disk.directories[address];
    folder.parent = kRoot;
    for (int f = 0; f < files[d]; ++f) {
      char name[16];
      // Three digits keep the order by name equal to the order by number, so the hundredth file of
      // a folder is F099.
      std::snprintf(name, sizeof name, "F%03d", f);
      // Each folder has its own thousand addresses, from 1000 for D1 to 5000 for D5, so file
      // addresses stay distinct as long as a folder has at most 1000 files.
      folder.entries.push_back(fileOf(name, 1000 + 1000 * d + f, 10, kTime1));
    }
  }
  return disk;
}

size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

TEST(ReportWalker, PollsOncePerLevelAndAfterEvery100thLine) {
  MemoryTree map(kRoot, false, true, fiveFolders({250, 100, 99, 0, 1}));
  const Listing listing = listTree(map, false);
  // Levels: root, D1, D2, D3, D5 (D4 shows nothing and is not entered): 5 polls;
  // lines: two in D1 (after 100 and 200), one in D2 (after its last line).
  EXPECT_EQ(listing.log.checks, 8);
  EXPECT_EQ(countOf(listing.text, "Directory of"), 5u);
  EXPECT_EQ(countOf(listing.text, "\nDirectory of \\D4\n"), 0u);
  // The level total is 250 * 10 = 2500 bytes. The grand total below counts 250 + 100 + 99 + 0 + 1
  // = 450 files and all five folders, because D4 has a line in the root even though it has no
  // block.
  EXPECT_NE(listing.text.find("\t2.500KB - 250 file(s) 0 folder(s)\n"), std::string::npos);
  EXPECT_NE(listing.text.find("\t" + formatSize(4500) + " - 450 file(s) 5 folder(s)\n"), std::string::npos);
}

// Cancel while the third of five folders is listed (at its poll after line 100):
// the first blocks and the part of the third stay, then the interruption block and
// the totals of what was walked.
TEST(ReportWalker, CancelInTheThirdFolderKeepsWhatWasWritten) {
  MemoryTree map(kRoot, false, true, fiveFolders({2, 3, 150, 4, 5}));
  // Polls: root, D1, D2, D3, D3 after line 100.
  const Listing listing = listTree(map, false, 5);
  const std::string& text = listing.text;
  // The totals cover only lines already written: 2 + 3 + 100 files make 105, at 10 bytes each
  // 1050. All five folders count, since the root's block was complete before the walk went down.
  const std::string tail = "\n\n*** Interrupted ***\n\n================ Total ================\n\t" +
                           formatSize(1050) + " - 105 file(s) 5 folder(s)\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  // Headers exist for the root, D1, D2 and D3; the walk never reaches D4 or D5.
  EXPECT_EQ(countOf(text, "Directory of"), 4u);
  EXPECT_NE(text.find("\t20 - 2 file(s) 0 folder(s)\n"), std::string::npos);
  EXPECT_NE(text.find("\t30 - 3 file(s) 0 folder(s)\n"), std::string::npos);
  const size_t third = text.find("\nDirectory of \\D3\n\n");
  ASSERT_NE(third, std::string::npos);
  const std::string block = text.substr(third, text.size() - tail.size() - third);
  // The header has three line ends and each file line has one. With no tab in the block, the cut
  // level has no totals line of its own, and F099 without F100 shows that the poll comes after the
  // hundredth line is written.
  EXPECT_EQ(countOf(block, "\n"), 3u + 100u);
  EXPECT_EQ(block.find('\t'), std::string::npos);
  EXPECT_NE(block.find("\nF099 "), std::string::npos);
  EXPECT_EQ(block.find("\nF100 "), std::string::npos);
}

TEST(ReportWalker, NothingShownWritesNothingAndShowsNoWindow) {
  Disk disk;
  tree::Element hidden = fileOf("hidden.txt", 20, 1, kTime1);
  hidden.setFlag(tree::VISIBLE, false);
  disk.directories[kRoot].entries = {hidden};
  MemoryTree map(kRoot, false, true, disk);
  // With the only entry hidden there is no header, no interruption text and not even the total
  // block, and no window is asked for.
  const Listing listing = listTree(map, false);
  EXPECT_EQ(listing.text, "");
  EXPECT_TRUE(listing.log.titles.empty());
}

TEST(ReportWalker, HiddenEntriesAreLeftOut) {
  Disk disk = fiveFolders({1, 1, 0, 0, 0});
  // The hidden file would add 77 bytes to D1. D2 is hidden as a whole below, so its visible file
  // must not be counted either, which leaves one file of 10 bytes and four folders.
  disk.directories[11].entries.push_back(fileOf("secret", 3000, 77, kTime1).setFlag(tree::VISIBLE, false));
  disk.directories[kRoot].entries[1].setFlag(tree::VISIBLE, false);  // D2
  MemoryTree map(kRoot, false, true, disk);
  const std::string text = listTree(map, false).text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("D2"), std::string::npos);
  EXPECT_NE(text.find("\t10 - 1 file(s) 4 folder(s)\n"), std::string::npos) << text;
}

// A folder the tree cannot supply ends the run without totals; the window is gone
// and the callback detached first.
TEST(ReportWalker, OtherErrorsLeaveWithoutTotals) {
  MemoryTree map(kRoot, false, true, fiveFolders({1, 1, 1, 1, 1}));
  map.processPending();
  // Address 13 is D3, so the root, D1 and D2 are written before the walk meets the folder it
  // cannot get.
  map.nullNodes.insert(13);
  WindowLog log;
  FakeUi ui(log);
  std::ostringstream out;
  tree::ParserReport report(&map, &out, false, &ui);
  log.walker = &report;
  log.map = &map;
  // Unlike a Cancel, which run() handles itself, this error reaches the caller. That is why the
  // test cannot use listTree and repeats its checks on window and callbacks here.
  EXPECT_THROW(report.run(), std::runtime_error);
  EXPECT_EQ(log.windowsAlive, 0);
  EXPECT_FALSE(log.attachedAtDestruction);
  EXPECT_FALSE(report.hasCallback());
  EXPECT_EQ(out.str().find("Total"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\nDirectory of \\D2\n"), std::string::npos) << out.str();
}

// ---- Depth and output errors ----

// A chain of folders L1\L2\...\Ln, each with one file: every level gets a block, and
// the walk does not use the program's stack per level (it runs on a small one here).
TEST(ReportWalker, DeepTreeOnASmallStack) {
  constexpr int kDepth = 2000;
  Disk disk;
  for (int level = 0; level <= kDepth; ++level) {
    // Folders below the root use addresses 101 to 2100 and files start at 100000, so the two
    // ranges do not meet. Each folder names the level above as its parent, and the root has none.
    const uint64_t address = level == 0 ? kRoot : 100 + level;
    auto& folder = disk.directories[address];
    folder.parent = level == 0 ? tree::kNoAddress : level == 1 ? kRoot : 100 + level - 1;
    folder.entries.push_back(fileOf("f", 100000 + level, 1, kTime1));
    if (level < kDepth) folder.entries.push_back(folderOf("L" + std::to_string(level + 1), 100 + level + 1));
  }
  MemoryTree map(kRoot, false, true, disk);
  // Pending work of the map is done here, on the test's own thread, ahead of the walk on the small
  // stack.
  map.processPending();

  struct Work {
    MemoryTree* map;
    std::ostringstream out;
  } work{&map, {}};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 128 KB shared by 2001 levels is about 65 bytes per level, too little for a nested call per
  // folder. A walk that recursed would overflow this stack, while on a normal one it might pass
  // unnoticed.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  Work& w = *static_cast<Work*>(argument);
                  tree::ParserReport report(w.map, &w.out, false, nullptr);
                  report.run();
                  return nullptr;
                },
                &work),
            0);
  // The stream and the map are shared with the thread without a lock, so the text may be read only
  // after the join.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);

  const std::string text = work.out.str();
  EXPECT_EQ(countOf(text, "Directory of"), size_t(kDepth) + 1);
  std::string deepest = "\nDirectory of \\L1";
  for (int level = 2; level <= kDepth; ++level) deepest += "\\L" + std::to_string(level);
  EXPECT_NE(text.find(deepest + "\n\n"), std::string::npos);
  // Every level including the root has one file of 1 byte, giving 2001 bytes and 2,001 files,
  // while the root itself is not counted among the 2,000 folders.
  const std::string tail = "\n================ Total ================\n\t" + formatSize(kDepth + 1) + " - " +
                           formatThousands(kDepth + 1) + " file(s) " + formatThousands(kDepth) + " folder(s)\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A listing written into a full disk: the stream goes bad and the file's close
// fails, so the caller can tell the user; nothing looks written.
TEST(ReportWalker, WriteFailureOnAFullDiskIsReported) {
  MemoryTree big(kRoot, false, true, fiveFolders({400, 400, 400, 400, 400}));
  MemoryTree small(kRoot, false, true, fiveFolders({1, 0, 0, 0, 0}));
  for (MemoryTree* map : {&big, &small}) {
    LogCapture log;
    ofilebuf file;
    // On Linux this device opens normally and fails each write with "no space left", so the error
    // appears only when the buffer is emptied.
    ASSERT_TRUE(file.open("/dev/full"));
    std::ostream out(&file);
    out << "Structural Listing\n";
    tree::ParserReport report(map, &out, false, nullptr);
    // The run is expected to return normally even when the stream has gone bad. For the small tree
    // everything still fits in the buffer, so only the close below can reveal the failure.
    report.run();
    // More than the buffer holds: the failure shows in the stream during the run.
    if (map == &big) {
      EXPECT_TRUE(out.bad());
    }
    EXPECT_FALSE(file.close());
    EXPECT_NE(log.text().find("filebuf(69): "), std::string::npos) << log.text();
  }
}

// ---- A real FAT volume ----

using namespace fat_tree_fixtures;

// One entry line of a listing, split by its columns.
struct ListedEntry {
  bool directory = false;
  uint64_t size = 0;
  std::string last;  // the time cell, or address, sector and status
};

// The first n UTF-8 characters of a text (fewer when it is shorter).
size_t utf8PrefixBytes(const std::string& text, size_t characters) {
  // Continuation bytes never end the prefix, so a character is not cut in half. For "Жx" and one
  // character, byte 0 raises seen to 1, byte 1 is stepped over, and x finds seen equal to 1 and
  // stops at 2 bytes.
  size_t bytes = 0;
  for (size_t seen = 0; bytes < text.size(); ++bytes) {
    if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80 && seen++ == characters) break;
  }
  return bytes;
}

// Path ('/' between names, '#' shown as sleuthkit's '_') -> entry, read back from a
// listing's body by its fixed columns. Every name of the sample is shorter than 32
// characters.
std::map<std::string, ListedEntry> parseListing(const std::string& text) {
  std::map<std::string, ListedEntry> entries;
  std::istringstream lines(text);
  std::string folder;
  bool inBlock = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 14, "Directory of \\") == 0) {
      folder = line.substr(14);
      std::replace(folder.begin(), folder.end(), '\\', '/');
      // The empty line after the header is consumed here. Left in place, it would count as the end
      // of the block and the entries would be skipped.
      std::getline(lines, line);
      EXPECT_EQ(line, "");
      inBlock = true;
      continue;
    }
    // Skips text outside a block, such as the total heading and its sums. A block ends at its
    // totals line, which starts with a tab, or at an empty line.
    if (!inBlock) continue;
    if (line.empty() || line[0] == '\t') {
      inBlock = false;
      continue;
    }
    const size_t cell = utf8PrefixBytes(line, 32);
    EXPECT_GE(line.size(), cell + 12) << line;
    // EXPECT_GE only records the failure and goes on, so a short line has to be left here before
    // its columns are cut out. The 12 bytes are a blank, the 10 of the size and another blank.
    if (line.size() < cell + 12) continue;
    EXPECT_EQ(line.substr(cell, 1), " ") << line;
    EXPECT_EQ(line.substr(cell + 11, 1), " ") << line;
    std::string name = line.substr(0, cell);
    // Removes the padding. For a cell of blanks only, find_last_not_of returns npos, and adding 1
    // wraps to 0, which empties the name.
    name.erase(name.find_last_not_of(' ') + 1);
    const std::string size = line.substr(cell + 1, 10);
    ListedEntry entry;
    entry.directory = size == "     <DIR>";
    if (!entry.directory) entry.size = std::stoull(size);
    entry.last = line.substr(cell + 12);
    // Entries of the root get no leading slash, matching the paths of fls. Two lines with the same
    // path would leave only the later one in the map.
    entries[asSleuthkitName(folder.empty() ? name : folder + "/" + name)] = entry;
  }
  return entries;
}

// The sectors count from the start of the volume, not of the disk, so the volume's first sector
// must be added before comparing them with a listing.
struct IstatFacts {
  uint64_t size = 0;
  std::vector<uint64_t> sectors;
};

IstatFacts istatFacts(const std::string& image, uint32_t startLba, uint64_t inode) {
  const std::string text = runChecked("istat -o " + number(startLba) + " " + q(image) + " " + number(inode));
  IstatFacts facts;
  const size_t size = text.find("\nSize: ");
  // The line end in the search text keeps it from matching inside another line, and 7 is its
  // length. A label that is not found leaves the size 0 or the sector list empty.
  if (size != std::string::npos) facts.size = std::stoull(text.substr(size + 7));
  const size_t sectors = text.find("Sectors:");
  if (sectors != std::string::npos) {
    std::istringstream numbers(text.substr(sectors + 8));
    // Reads across line ends, since they count as white space, and stops at the first word that is
    // not a number or at the end of the text.
    for (uint64_t sector; numbers >> sector;) facts.sectors.push_back(sector);
  }
  return facts;
}

// A listing of a FAT volume made by mkfs.vfat and mtools: its names, types and sizes
// are those of fls and istat, and with details the sector column is the file's
// first sector.
TEST(ReportWalkerFat, ListingMatchesSleuthkit) {
  TempDir dir("quarvik-report");
  const VolumeShape shape{"SIXTEEN", 16, 63, 40000, 4};
  std::string image;
  ASSERT_TRUE(makeVolume(dir, shape, image));
  CountedPointer<Driver> driver = openDriver(image);
  FS_PARAMS params;
  ASSERT_TRUE(readFatParams(*driver, shape.startLba, params));
  ScanResults results;
  // A fatal assertion inside the helper only leaves the helper. This wrapper ends the test too, so
  // that no tree is built from half-filled results.
  ASSERT_NO_FATAL_FAILURE(scanWhole(*driver, results));
  const Bitmap selection(params.fat.sectorsPerFat);
  tree::FATMapImpl map(driver, params.fat, selection, &results.unreadable, results.directoryRuns);
  map.processPending();
  map.analyzeFoundFiles();
  map.processPending();

  std::ostringstream plain, detailed;
  tree::ParserReport(&map, &plain, false, nullptr).run();
  tree::ParserReport(&map, &detailed, true, nullptr).run();
  std::map<std::string, ListedEntry> listed = parseListing(plain.str());
  const std::map<std::string, ListedEntry> listedDetails = parseListing(detailed.str());
  listed.erase(shape.label);  // the volume label's entry, which sleuthkit shows apart
  // Guards against an empty comparison: if the listing could not be parsed, few or no entries
  // would be left to check.
  ASSERT_GT(listed.size(), 50u);

  std::map<std::string, FlsRow> rows;
  for (const FlsRow& row : readFls(image, shape.startLba, false)) rows[row.path] = row;
  // Differences are collected in both directions, so a failure shows all the paths concerned in
  // one message instead of stopping at the first.
  std::string missing, extra;
  for (const auto& row : rows) {
    if (!listed.count(row.first)) missing += row.first + "\n";
  }
  for (const auto& entry : listed) {
    if (!rows.count(entry.first)) extra += entry.first + "\n";
  }
  EXPECT_EQ(missing, "");
  EXPECT_EQ(extra, "");

  int checkedSectors = 0;
  for (const auto& entry : listed) {
    const auto row = rows.find(entry.first);
    // Such an entry has already been reported as extra, and there is no row to compare it with.
    if (row == rows.end()) continue;
    EXPECT_EQ(entry.second.directory, row->second.directory) << entry.first;
    if (entry.second.directory) continue;
    const IstatFacts facts = istatFacts(image, shape.startLba, row->second.inode);
    EXPECT_EQ(entry.second.size, facts.size) << entry.first;
    const ListedEntry& detail = listedDetails.at(entry.first);
    // Deleted files are compared by size only, and an empty file has no first sector to look at.
    // Both are left out of the sector check.
    if (!row->second.deleted && facts.size != 0 && !facts.sectors.empty()) {
      // address (10) " / " sector (10) " " status
      ASSERT_GE(detail.last.size(), 24u) << detail.last;
      // The sector field starts at 10 + 3 = 13 and is 10 wide, and the status follows one blank
      // later at 24. The listing counts sectors from the start of the disk, hence the added
      // startLba.
      EXPECT_EQ(std::stoull(detail.last.substr(13, 10)), shape.startLba + facts.sectors.front()) << entry.first;
      EXPECT_EQ(detail.last.substr(24), "Valid FAT") << entry.first;
      ++checkedSectors;
    }
  }
  // Shows that the conditions above did not skip nearly all files, which would let the sector
  // check pass without checking much.
  EXPECT_GT(checkedSectors, 40);
  // Two paths are named outright: one with characters outside ASCII in folder and file, and one
  // below a folder whose first character is lost, as happens to a short name when FAT deletes it.
  EXPECT_TRUE(listed.count("Überweisung/Grüße 1.txt"));
  EXPECT_TRUE(listed.count("_ONEDIR/gone long name.txt"));
}

}  // namespace
