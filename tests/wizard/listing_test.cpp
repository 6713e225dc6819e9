/*
 * Saves a listing of a small volume through the browser's command and checks the file on disk
 * against the text shown in the report window. The steps that answer the dialogs are queued on the
 * driver first, then saveListing runs and they play out in that order. The tests cover both kinds
 * of listing, a cancelled chooser and a name that is already taken.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "wizard/command_browser.h"
#include "wizard/report_header.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// One file in the root and one in a folder, so the body needs both a root row and a "Directory of"
// section.
const std::vector<BrowsedVolume::File> kFiles = {{"A.TXT", "alpha\n"}, {"DIR/B.TXT", "bee\n"}};

TEST(Listing, WritesHeaderAndBodyAndShowsThem) {
  BrowsedVolume volume(kFiles);
  ASSERT_TRUE(volume.ok());
  struct Case {
    bool addressMap;
    const char* file;
    const char* title;
  } cases[] = {
      {false, "list.txt", "Structural Listing of Current File System"},
      {true, "map.txt", "Address/LBA Map of Current File System"},
  };
  for (const Case& c : cases) {
    CommandBrowser browser(volume);
    GuiDriver driver;
    driver.step("report.txt proposed", [&] {
      GtkWindow* dialog = findWindow("Save File");
      GtkWidget* entry = dialog ? guitest::findField(GTK_WIDGET(dialog), "_Name:") : nullptr;
      if (!entry) return false;
      // The proposed name is read before chooseName types over it.
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "report.txt");
      return true;
    });
    chooseName(driver, "Save File", c.file);
    std::string shown;
    readReportWindow(driver, shown);
    driver.run([&] { browser.saveListing(c.addressMap); });

    const std::string text = fileText(browser.outputFolder + "/" + c.file);
    EXPECT_EQ(shown, text);
    // Searching backwards from position 0 can match only at the start, so this says the text
    // begins with the title.
    EXPECT_EQ(text.rfind(std::string(c.title) + "\n\nDate: ", 0), 0u) << text;
    EXPECT_NE(text.find("Filters applied to create the listing below:\n[----] Files with Valid FAT\n"),
              std::string::npos)
        << text;
    // The ruler's flags follow the kind of listing: true, false, false for the structural one and
    // false, false, true for the address map. The newlines around it require it to fill a whole
    // line.
    EXPECT_NE(text.find("\n" + reportRuler(!c.addressMap, false, c.addressMap) + "\n"), std::string::npos) << text;
    // Only the address map has the file system's parameters.
    EXPECT_EQ(text.find("FAT Volume Parameters:") != std::string::npos, c.addressMap) << text;
    EXPECT_NE(text.find("\nA.TXT "), std::string::npos) << text;
    EXPECT_NE(text.find("Directory of \\DIR\n\nB.TXT "), std::string::npos) << text;
  }
}

TEST(Listing, CancelledChooserWritesNothing) {
  BrowsedVolume volume(kFiles);
  ASSERT_TRUE(volume.ok());
  CommandBrowser browser(volume);
  GuiDriver driver;
  driver.step("Cancel", [&] { return findWindow("Save File") && driver.clickIn("Save File", GTK_STOCK_CANCEL); });
  driver.run([&] { browser.saveListing(false); });
  // No name was typed before Cancel, so the proposed report.txt is the one that could have
  // appeared.
  EXPECT_FALSE(g_file_test((browser.outputFolder + "/report.txt").c_str(), G_FILE_TEST_EXISTS));
}

// A name that is taken is never written through or emptied, and nobody is asked to
// replace it: the listing goes under the next free name, and that is shown.
TEST(Listing, ATakenNameIsKeptAndTheListingTakesTheNextName) {
  BrowsedVolume volume(kFiles);
  ASSERT_TRUE(volume.ok());
  const std::string older = volume.folder().file("older.txt");
  ASSERT_TRUE(g_file_set_contents(older.c_str(), "old listing", -1, nullptr));
  // The taken name is a symbolic link, so opening it for writing would empty older.txt instead of
  // making a new file.
  ASSERT_EQ(symlink(older.c_str(), volume.folder().file("report.txt").c_str()), 0);
  CommandBrowser browser(volume);
  GuiDriver driver;
  // The chooser starts in the output folder; ".." leads from there to the volume's folder, where
  // the link is.
  chooseName(driver, "Save File", "../report.txt");
  driver.step("no question to replace it", [&] {
    for (GtkWindow* window : guitest::visibleWindows()) {
      EXPECT_EQ(guitest::findByLabel(GTK_WIDGET(window), "_Replace"), nullptr) << "asked to replace a kept file";
    }
    // The step ends once the chooser has closed, and until then it looks through the visible
    // windows for a Replace button.
    return !findWindow("Save File");
  });
  std::string shown;
  readReportWindow(driver, shown);
  driver.run([&] { browser.saveListing(false); });
  EXPECT_EQ(fileText(older), "old listing");
  // readlink adds no terminating zero. The zeroed buffer, with one byte held back, supplies it.
  char target[256] = {};
  EXPECT_GT(readlink(volume.folder().file("report.txt").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), older);
  // report.txt is taken, so the listing goes to report-1.txt beside it, and the window must show
  // that file's text.
  const std::string listing = fileText(volume.folder().file("report-1.txt"));
  EXPECT_EQ(shown, listing);
  EXPECT_EQ(listing.rfind("Structural Listing of Current File System\n", 0), 0u) << listing;
}

}  // namespace
