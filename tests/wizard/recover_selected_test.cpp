/*
 * Drives the recovery command of a browser over a prepared volume image and checks its dialogs,
 * the recovered files, the report beside them and the tags left afterwards. Each test builds a
 * BrowsedVolume, tags entries in a CommandBrowser and queues the user's answers as driver steps;
 * only then does driver.run start recoverSelected, whose boxes those steps answer in order. Small
 * or read-only tmpfs mounts supply real disk errors. A step returns false as long as the box it
 * needs is not there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "foundation/format.h"
#include "foundation/preferences.h"
#include "support/scratch_mount.h"
#include "tree/report_walker.h"
#include "wizard/command_browser.h"
#include "wizard/report_header.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// Closing paragraph of the summary box, which the tests below expect both after a whole recovery
// and after one that was cut short.
const char kValidityNote[] =
    "To confirm the validity of a file refer to the \"Status\" column and the F1 Help notes. The recovered files are "
    "ready in the destination folder.";

// Builds the expected wording with the tree's own printer. Two tests further down spell the result
// out instead, as in "10 - 2 file(s) 1 folder(s)", so the format itself is pinned as well.
std::string countsText(const tree::ParserCounts& counts) {
  std::ostringstream text;
  tree::printCounts(text, counts);
  return text.str();
}

// Compares whole texts, not parts of them, so an extra word or a markup escape left in a label
// makes it fail.
bool hasText(GtkWindow* window, const std::string& text) {
  for (const std::string& shown : guitest::textsBelow(GTK_WIDGET(window))) {
    if (shown == text) return true;
  }
  return false;
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

TEST(RecoverSelected, NothingTaggedShowsTheHintAndAsksNoFolder) {
  BrowsedVolume volume(std::vector<BrowsedVolume::File>{{"A.TXT", "alpha\n"}});
  ASSERT_TRUE(volume.ok());
  CommandBrowser browser(volume);
  GuiDriver driver;
  driver.step("the hint", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    // rfind with start 0 can match only at the very beginning, so this tests a prefix. The same
    // idiom is used on box texts and reports below.
    EXPECT_EQ(text.rfind("To recover individual files, right mouse click on the file.", 0), 0u) << text;
    EXPECT_NE(text.find("process.\n\nTo recover all files and folders"), std::string::npos) << text;
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.run([&] { browser.recoverSelected(); });
  // An empty name in the chooser shows that no destination was entered or proposed before the
  // hint.
  EXPECT_EQ(browser.chooser.fileName(), "");
  EXPECT_EQ(browser.marksRefreshed, 0);
}

TEST(RecoverSelected, CopiesTaggedFilesAndWritesTheReportBesideUnderANewName) {
  const std::string binary(3000, '\x5a');
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"DIR/B.TXT", "bee\n"}, {"DIR/C.BIN", binary}});
  ASSERT_TRUE(volume.ok());
  CommandBrowser browser(volume);
  browser.tag("A.TXT");
  // Tagging the folder tags the files in it: B.TXT and C.BIN, which with A.TXT make the 3 files
  // asserted below.
  browser.tag("DIR");
  // Taken before the run, because a successful recovery removes the tags and these counts are
  // needed for the confirmation and the summary.
  const tree::ParserCounts tagged = browser.taggedCounts();
  ASSERT_EQ(tagged.files, 3u);
  // A name the confirmation's markup must escape, and a report of that name
  // from before that must be kept.
  const std::string folder = volume.folder().file("R&D <1>");
  ASSERT_TRUE(g_file_set_contents((folder + ".txt").c_str(), "older report", -1, nullptr));

  GuiDriver driver;
  // Has to come before chooseName, which replaces the proposed name. It leaves the dialog open for
  // that next step.
  driver.step("Recover- and twelve digits proposed", [&] {
    GtkWindow* dialog = findWindow("Select Destination Folder");
    GtkWidget* entry = dialog ? guitest::findField(GTK_WIDGET(dialog), "_Name:") : nullptr;
    if (!entry) return false;
    EXPECT_TRUE(g_regex_match_simple("^Recover-[0-9]{12}$", gtk_entry_get_text(GTK_ENTRY(entry)),
                                     GRegexCompileFlags(0), GRegexMatchFlags(0)))
        << gtk_entry_get_text(GTK_ENTRY(entry));
    return true;
  });
  // The typed name climbs out of the chooser's folder, while the confirmation, the files and the
  // report are all expected under the path with the ".." resolved.
  chooseName(driver, "Select Destination Folder", "../R&D <1>");
  driver.step("confirm", [&] {
    GtkWindow* box = findWindow("Recover");
    if (!box) return false;
    // The label must show "R&D <1>" as typed. Unescaped, the ampersand and the angle brackets
    // would be read as markup; escaped twice, they would show up as entities.
    EXPECT_TRUE(hasText(box, "Selected: " + countsText(tagged) + "\nDestination: " + folder))
        << guitest::textsBelow(GTK_WIDGET(box)).size();
    return driver.clickIn("Recover", "Recover");
  });
  driver.step("summary, report wanted", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box), "You have recovered " + countsText(tagged) + ".\n\n" + kValidityNote);
    // The box to view the report is ticked before OK, since OK closes the summary and the choice
    // is read from it. If the tick fails, && keeps OK from being pressed.
    return driver.click(guitest::findByLabel(GTK_WIDGET(box), "_View Recovered Files Report Now")) &&
           driver.clickIn("Information", GTK_STOCK_OK);
  });
  std::string shown;
  readReportWindow(driver, shown);
  driver.run([&] { browser.recoverSelected(); });

  EXPECT_EQ(fileText(folder + "/A.TXT"), "alpha\n");
  EXPECT_EQ(fileText(folder + "/DIR/B.TXT"), "bee\n");
  EXPECT_EQ(fileText(folder + "/DIR/C.BIN"), binary);
  EXPECT_EQ(fileText(folder + ".txt"), "older report");
  // The report is named after the folder and lies beside it, not inside. "R&D <1>.txt" is taken by
  // the older report, so the new one gets "-1" before the extension.
  const std::string report = fileText(folder + "-1.txt");
  // What the report window displayed must be the file on disk, character for character.
  EXPECT_EQ(shown, report);
  EXPECT_EQ(report.rfind("Recovered Selected Files Report\n\nDate: ", 0), 0u) << report;
  EXPECT_NE(report.find("\n" + reportRuler(true, false, false) + "\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Filters applied"), std::string::npos) << report;
  // Folder headings in the report use backslashes, although the files were written under paths
  // with forward slashes.
  EXPECT_NE(report.find("Directory of \\DIR\n\nB.TXT "), std::string::npos) << report;
  EXPECT_EQ(browser.taggedCounts().files, 0u) << "recovered whole, so untagged";
  // One refresh of the marks for the whole command, not one for each file; the test with nothing
  // tagged expects none.
  EXPECT_EQ(browser.marksRefreshed, 1);
}

// The destination has already been chosen when Cancel is pressed, so this also shows that choosing
// it creates neither the folder nor the report, and that the tag survives for another try.
TEST(RecoverSelected, CancellingTheConfirmationWritesNothing) {
  BrowsedVolume volume(std::vector<BrowsedVolume::File>{{"A.TXT", "alpha\n"}});
  ASSERT_TRUE(volume.ok());
  CommandBrowser browser(volume);
  browser.tag("A.TXT");
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("Cancel", [&] { return findWindow("Recover") && driver.clickIn("Recover", GTK_STOCK_CANCEL); });
  driver.run([&] { browser.recoverSelected(); });
  EXPECT_FALSE(exists(browser.outputFolder + "/P"));
  EXPECT_FALSE(exists(browser.outputFolder + "/P.txt"));
  EXPECT_EQ(browser.taggedCounts().files, 1u);
}

// The report at reportPath failed for cause: an error box names both, and the
// summary says so and offers no report to view.
void expectReportNotWritten(GuiDriver& driver, const std::string& reportPath, const std::string& cause) {
  // The step runs later, inside driver.run, when this function has long returned. The path and the
  // cause are therefore captured by value; the driver belongs to the caller and can be held by
  // reference.
  driver.step("the report's error", [&driver, reportPath, cause] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box), "Cannot write to file:\n" + reportPath + "\n" + cause);
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("summary without the report, saying so", [&driver, cause] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    // The check button is the offer to view the report, so its absence means there is no offer.
    EXPECT_EQ(guitest::findByType(GTK_WIDGET(box), GTK_TYPE_CHECK_BUTTON), nullptr);
    const std::string text = guitest::messageText(box);
    // The line breaks on both sides make sure the notice stands on a line of its own.
    EXPECT_NE(text.find("\nThe report could not be written. (" + cause + ")\n"), std::string::npos) << text;
    return driver.clickIn("Information", GTK_STOCK_OK);
  });
}

TEST(RecoverSelected, ReportThatCannotBeWrittenWholeIsReportedAndNotOffered) {
  BrowsedVolume volume(std::vector<BrowsedVolume::File>{{"A.TXT", "alpha\n"}});
  ASSERT_TRUE(volume.ok());
  // Room for the recovered file and not for the report beside it.
  const std::string small = volume.folder().file("small");
  // tmpfs hands out whole pages. With pages of 4 KiB the 6 bytes of A.TXT use up the only one, and
  // the report's text finds no space left.
  ScratchMount disk(small, small, {{"true", "mount -t tmpfs -o size=4k tmpfs \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  CommandBrowser browser(volume);
  browser.chooser.setFolder(small);
  browser.tag("A.TXT");
  const std::string folder = small + "/P";
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("confirm", [&] { return findWindow("Recover") && driver.clickIn("Recover", "Recover"); });
  // The system's wording for an error depends on the locale, so the expected text is taken from
  // the error number instead of being written out.
  const std::string cause = g_strerror(ENOSPC);
  expectReportNotWritten(driver, folder + ".txt", cause);
  driver.run([&] { browser.recoverSelected(); });
  EXPECT_EQ(fileText(folder + "/A.TXT"), "alpha\n");
}

// Every name the report could take is taken: the files are recovered, the error
// names the cause, and the summary offers no report to view.
TEST(RecoverSelected, ReportThatCannotBeCreatedIsReportedAndNotOffered) {
  BrowsedVolume volume(std::vector<BrowsedVolume::File>{{"A.TXT", "alpha\n"}});
  ASSERT_TRUE(volume.ok());
  CommandBrowser browser(volume);
  browser.tag("A.TXT");
  const std::string folder = browser.outputFolder + "/P";
  // Takes P.txt and P-1.txt to P-1000.txt, 1001 names in all, so that the numbering which saved
  // the older report in an earlier test runs out.
  ASSERT_EQ(commandStatus("cd " + shellQuote(browser.outputFolder) + " && touch P.txt && seq 1 1000 | "
                          "while read n; do touch P-$n.txt; done"),
            0);
  const std::string cause = g_strerror(EEXIST);
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("confirm", [&] { return findWindow("Recover") && driver.clickIn("Recover", "Recover"); });
  // Though many names were tried, the error is expected to give the first one, P.txt, without a
  // number.
  expectReportNotWritten(driver, folder + ".txt", cause);
  driver.run([&] { browser.recoverSelected(); });
  EXPECT_EQ(fileText(folder + "/A.TXT"), "alpha\n");
  // Still empty, as touch left it: the report was not written over a file that already existed.
  EXPECT_EQ(fileText(folder + ".txt"), "");
}

// Nothing can be made on a read-only destination: every question names the cause,
// and the end is an error box with the first failure, not a recovery "with errors".
TEST(RecoverSelected, ReadOnlyDestinationEndsInAnErrorBoxWithTheCause) {
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"DIR/B.TXT", "bee\n"}});
  ASSERT_TRUE(volume.ok());
  const std::string readOnly = volume.folder().file("ro");
  ScratchMount disk(readOnly, readOnly, {{"true", "mount -t tmpfs -o ro,size=1m tmpfs \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "a read-only tmpfs cannot be mounted here";
  CommandBrowser browser(volume);
  browser.chooser.setFolder(readOnly);
  browser.tag("A.TXT");
  browser.tag("DIR");
  const std::string folder = readOnly + "/P";
  // The first thing to fail is making the destination folder itself, shown with a slash at its
  // end. The same text is expected in the question and again in the final error.
  const std::string failure = "Cannot make directory\n(" + folder + "/)\n" + g_strerror(EROFS);
  // Set once the command has returned, which lets the last step tell "no more boxes" from "no box
  // yet".
  bool finished = false;
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("confirm", [&] { return findWindow("Recover") && driver.clickIn("Recover", "Recover"); });
  driver.step("the question names the cause; Yes, don't ask again", [&] {
    GtkWindow* box = findWindow("Question");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box), failure + "\nDo you want to continue?");
    // Ticked before Yes, because Yes closes the box. From here on the remaining failures, such as
    // the one for DIR, must not ask again, and the next step expects no further question.
    return driver.click(guitest::findByLabel(GTK_WIDGET(box), "_Don't ask me again")) &&
           driver.clickIn("Question", GTK_STOCK_YES);
  });
  driver.step("the report's error", [&] {
    GtkWindow* box = findWindow("Error");
    // Two boxes titled "Error" follow each other. The start of the text tells them apart, so
    // neither step takes the other's box for its own.
    if (!box || guitest::messageText(box).rfind("Cannot write to file:", 0) != 0) return false;
    EXPECT_EQ(guitest::messageText(box), "Cannot write to file:\n" + folder + ".txt\n" + g_strerror(EROFS));
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("nothing recovered, with the cause", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box || guitest::messageText(box).rfind("No file was recovered.", 0) != 0) return false;
    EXPECT_EQ(guitest::messageText(box), "No file was recovered.\n\n" + failure);
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  // Keeps returning false until the command has ended. A box that turns up meanwhile is recorded
  // as a failure and closed with whichever button it has, so that the command can go on to its end
  // instead of waiting for an answer.
  driver.step("no summary, no notes", [&] {
    for (const char* title : {"Information", "Error"}) {
      if (findWindow(title)) {
        ADD_FAILURE() << "a box \"" << title << "\" after the error: " << guitest::messageText(findWindow(title));
        driver.clickIn(title, GTK_STOCK_OK);
        driver.clickIn(title, GTK_STOCK_CLOSE);
        return false;
      }
    }
    return finished;
  });
  driver.run([&] {
    browser.recoverSelected();
    finished = true;
  });
  // Nothing was recovered, so A.TXT and DIR/B.TXT both keep their tags.
  EXPECT_EQ(browser.taggedCounts().files, 2u);
}

// The selection does not fit: the user is asked with both sizes, and No ends the
// command before anything is written.
TEST(RecoverSelected, SelectionLargerThanTheFreeSpaceIsAskedAboutFirst) {
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"BIG.BIN", std::string(200000, 'b')}});
  ASSERT_TRUE(volume.ok());
  const std::string small = volume.folder().file("small");
  ScratchMount disk(small, small, {{"true", "mount -t tmpfs -o size=64k tmpfs \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  CommandBrowser browser(volume);
  browser.chooser.setFolder(small);
  browser.tag("A.TXT");
  browser.tag("BIG.BIN");
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("confirm", [&] { return findWindow("Recover") && driver.clickIn("Recover", "Recover"); });
  driver.step("both sizes, No", [&] {
    GtkWindow* box = findWindow("Question");
    if (!box) return false;
    // 6 bytes of A.TXT and 200000 of BIG.BIN make 200006. The empty mount of 64k has 64 * 1024 =
    // 65536 bytes free.
    EXPECT_EQ(guitest::messageText(box), "The selected files take " + formatSize(200006) +
                                             ", but the destination has only " + formatSize(65536) +
                                             " free.\nDo you want to continue?");
    return driver.clickIn("Question", GTK_STOCK_NO);
  });
  driver.run([&] { browser.recoverSelected(); });
  EXPECT_FALSE(exists(small + "/P"));
  EXPECT_FALSE(exists(small + "/P.txt"));
  EXPECT_EQ(browser.taggedCounts().files, 2u);
}

// The destination fills up in the middle of a file: the question names the cause and
// the report on the disk already lists the file before; the file is removed and
// marked, the file after it is written, and the summary counts what was made.
TEST(RecoverSelected, FileTheDestinationHasNoRoomForIsRemovedAndTold) {
  // The order matters: A.TXT fits, BIG.BIN with its 200000 bytes overruns the 64 KiB, and C.TXT
  // shows that the space taken by the failed file was given back and that the recovery went on.
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"DIR/BIG.BIN", std::string(200000, 'b')}, {"DIR/C.TXT", "see\n"}});
  ASSERT_TRUE(volume.ok());
  const std::string small = volume.folder().file("small");
  ScratchMount disk(small, small, {{"true", "mount -t tmpfs -o size=64k tmpfs \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  CommandBrowser browser(volume);
  browser.chooser.setFolder(small);
  browser.tag("A.TXT");
  browser.tag("DIR");
  const std::string folder = small + "/P";
  const std::string cause = g_strerror(ENOSPC);
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("confirm", [&] { return findWindow("Recover") && driver.clickIn("Recover", "Recover"); });
  // The warning about space comes first and has the same title as the later question about the
  // file, which is why the next step looks at how the text begins.
  driver.step("too little room, Yes", [&] {
    return findWindow("Question") && driver.clickIn("Question", GTK_STOCK_YES);
  });
  driver.step("the file's failure with its cause, Yes", [&] {
    GtkWindow* box = findWindow("Question");
    if (!box || guitest::messageText(box).rfind("Cannot write", 0) != 0) return false;
    EXPECT_EQ(guitest::messageText(box),
              "Cannot write to file\n(" + folder + "/DIR/BIG.BIN)\n" + cause + "\nDo you want to continue?");
    // Read while the command waits for the answer, so the line for A.TXT must already have been
    // written out to the file and not just be held in a buffer.
    const std::string report = fileText(folder + ".txt");
    EXPECT_NE(report.find("\nA.TXT "), std::string::npos) << report;
    return driver.clickIn("Question", GTK_STOCK_YES);
  });
  driver.step("notes", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box),
              "Some files could not be written to the destination.\n\nSee report that follows this message.");
    return driver.clickIn("Information", GTK_STOCK_CLOSE);
  });
  driver.step("summary", [&] {
    GtkWindow* box = findWindow("Information");
    // The notes and the summary are both titled "Information"; the beginning of the text keeps
    // this step from answering the notes.
    if (!box || guitest::messageText(box).rfind("You have", 0) != 0) return false;
    // Only what was really written counts: 6 bytes of A.TXT and 4 of C.TXT make 10, in 2 files and
    // the folder DIR. BIG.BIN appears solely in the line of files not written.
    EXPECT_EQ(guitest::messageText(box), std::string("You have recovered 10 - 2 file(s) 1 folder(s).\n"
                                                     "Files not written: 1\n\n") +
                                             kValidityNote);
    return driver.clickIn("Information", GTK_STOCK_OK);
  });
  driver.run([&] { browser.recoverSelected(); });

  EXPECT_FALSE(exists(folder + "/DIR/BIG.BIN"));
  EXPECT_EQ(fileText(folder + "/A.TXT"), "alpha\n");
  EXPECT_EQ(fileText(folder + "/DIR/C.TXT"), "see\n");
  const std::string report = fileText(folder + ".txt");
  const size_t start = report.find("\nBIG.BIN ");
  ASSERT_NE(start, std::string::npos) << report;
  // Cuts out the one line of BIG.BIN: start is the line break before it, so the text begins at
  // start + 1 and its length leaves out both breaks.
  const std::string line = report.substr(start + 1, report.find('\n', start + 1) - start - 1);
  const std::string mark = " (recovered with errors) (not written: " + cause + ")";
  // Compares the end of the line with the mark. std::min keeps the subtraction from wrapping below
  // zero when the line is shorter than the mark; then the whole line is compared and the check
  // fails, where substr would otherwise throw.
  EXPECT_EQ(line.substr(line.size() - std::min(line.size(), mark.size())), mark) << report;
  EXPECT_EQ(browser.taggedCounts().files, 1u) << "BIG.BIN stays tagged";
}

// A file whose size would need more parts than any real file is refused before
// anything of it is written; No to going on ends the recovery like Cancel.
TEST(RecoverSelected, CancelledRecoveryTellsWhatWasWrittenAndThatItWasCancelled) {
  // With the limit of 100 set below, 1000001 bytes need 10001 parts, one more than the 10,000
  // allowed. A file one byte smaller would need exactly 10,000.
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"B.BIN", std::string(1000001, 'b')}, {"C.TXT", "see\n"}});
  ASSERT_TRUE(volume.ok());
  // The preferences are shared by the whole process. The destructor resets them even when an
  // ASSERT leaves the test early, so the tiny limit cannot reach the tests that follow.
  struct PartLimit {
    PartLimit() { Preferences::instance().setFileSizeLimit(100); }
    ~PartLimit() { Preferences::resetForTests(); }
  } limit;
  CommandBrowser browser(volume);
  for (const char* file : {"A.TXT", "B.BIN", "C.TXT"}) browser.tag(file);
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("confirm", [&] { return findWindow("Recover") && driver.clickIn("Recover", "Recover"); });
  driver.step("refused, No to going on", [&] {
    GtkWindow* box = findWindow("Question");
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    EXPECT_EQ(text.rfind("B.BIN claims a size of 1.000MB, which would take more than 10,000 parts of 100.", 0), 0u)
        << text;
    return driver.clickIn("Question", GTK_STOCK_NO);
  });
  driver.step("summary", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    // Only A.TXT was written before the answer No: 6 bytes, 1 file and no folder.
    EXPECT_EQ(guitest::messageText(box), std::string("You have recovered 6 - 1 file(s) 0 folder(s).\n"
                                                     "Recovery was cancelled.\n\n") +
                                             kValidityNote);
    return driver.clickIn("Information", GTK_STOCK_OK);
  });
  driver.run([&] { browser.recoverSelected(); });

  const std::string folder = browser.outputFolder + "/P";
  EXPECT_EQ(fileText(folder + "/A.TXT"), "alpha\n");
  EXPECT_FALSE(exists(folder + "/B.BIN"));
  // C.TXT is a harmless small file. It is missing because No stops the whole recovery, not just
  // the refused file.
  EXPECT_FALSE(exists(folder + "/C.TXT"));
  const std::string report = fileText(folder + ".txt");
  const size_t interrupted = report.find("\n\n*** Interrupted ***\n");
  ASSERT_NE(interrupted, std::string::npos) << report;
  // A.TXT must be listed ahead of the interruption mark. If it were absent, find would return
  // npos, the largest value, and the comparison would fail.
  EXPECT_LT(report.find("\nA.TXT "), interrupted) << report;
  EXPECT_GT(report.find("================ Total ================"), interrupted) << report;
  EXPECT_EQ(browser.taggedCounts().files, 2u) << "B.BIN and C.TXT stay tagged";
}

}  // namespace

// The image ends where the folder DIR began: the summary and the report say how many
// of its sectors could not be read.
TEST(RecoverSelected, DirectorySectorsThatCouldNotBeReadAreInTheSummaryAndTheReport) {
  // Shortens the image so that it ends just before the first sector of DIR, and returns false if
  // that sector cannot be found or the cut fails. The Sleuth Kit's fls gives the folder's inode,
  // and istat lists the sectors that belong to it.
  const auto cutBeforeDir = [](const std::string& image) {
    const std::string fls = commandOutput("fls -p " + shellQuote(image));
    const size_t at = fls.find(":\tDIR\n");
    if (at == std::string::npos) return false;
    // The inode stands between the last blank before the match and the colon: in "d/d 4:" followed
    // by a tab and DIR, it is "4".
    const std::string inode = fls.substr(fls.rfind(' ', at) + 1, at - fls.rfind(' ', at) - 1);
    const std::string istat = commandOutput("istat " + shellQuote(image) + " " + inode);
    const size_t sectors = istat.find("Sectors:");
    if (sectors == std::string::npos) return false;
    // The 8 skips the word "Sectors:"; strtoull then passes over the line break and reads the
    // first number of the list.
    const uint64_t first = std::strtoull(istat.c_str() + sectors + 8, nullptr, 10);
    // A zero means no number was read, and would cut the image down to nothing. Otherwise sectors
    // 0 to first - 1 remain: with first at 300, the image keeps 300 * 512 = 153600 bytes.
    return first != 0 && commandStatus("truncate -s " + std::to_string(first * 512) + " " + shellQuote(image)) == 0;
  };
  // A.BIN comes first because its data has to lie ahead of DIR on the image: the test expects all
  // 100000 bytes back after the cut.
  BrowsedVolume volume({{"A.BIN", std::string(100000, 'a')}, {"DIR/B.TXT", "bee\n"}}, cutBeforeDir);
  ASSERT_TRUE(volume.ok());
  CommandBrowser browser(volume);
  browser.tag("A.BIN");
  const tree::ParserCounts tagged = browser.taggedCounts();
  ASSERT_EQ(tagged.files, 1u);
  const std::string line = "1 directory sectors could not be read; files listed there may be missing or unnamed";
  GuiDriver driver;
  chooseName(driver, "Select Destination Folder", "P");
  driver.step("confirm", [&] { return findWindow("Recover") && driver.clickIn("Recover", "Recover"); });
  driver.step("summary", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    // The counts are those of a complete recovery, since the tagged file is whole. The damage to
    // the folder listing adds a line to the summary but does not turn it into an error.
    EXPECT_EQ(guitest::messageText(box),
              "You have recovered " + countsText(tagged) + ".\n" + line + "\n\n" + kValidityNote);
    return driver.clickIn("Information", GTK_STOCK_OK);
  });
  driver.run([&] { browser.recoverSelected(); });

  const std::string folder = browser.outputFolder + "/P";
  EXPECT_EQ(fileText(folder + "/A.BIN"), std::string(100000, 'a'));
  const std::string report = fileText(folder + ".txt");
  EXPECT_NE(report.find("\n" + line + "\n"), std::string::npos) << report;
}
