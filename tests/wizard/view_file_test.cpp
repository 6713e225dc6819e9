/*
 * Exercises CommandBrowser::viewFile on a small test volume, with the system opener swapped for a
 * function that records paths instead of starting a program. A test selects a row by position,
 * calls viewFile inside a GuiDriver run, and then looks at the boxes shown, the recorded paths and
 * the temporary folder. The opener and the preferences are global state, so the fixture installs
 * them before making the browser and puts them back afterwards. Copies live as long as their
 * browser, which is why some tests destroy it early and check that nothing is left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/description.h"
#include "foundation/file_system.h"
#include "foundation/preferences.h"
#include "foundation/system_open.h"
#include "wizard/command_browser.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// Records what would be opened instead of starting a program.
std::vector<std::string> opened;
// Returning true counts as a successful open, so the browser goes no further; the error text stays
// untouched.
bool recordOpen(const std::string& path, std::string&) {
  opened.push_back(path);
  return true;
}

// The desktop has no program for anything.
std::vector<std::string> refused;
// The error text set here is quoted word for word in the boxes the last test checks, so the two
// must change together.
bool refuseOpen(const std::string& path, std::string& error) {
  refused.push_back(path);
  error = "No application is registered as handling this file";
  return false;
}

// g_dir_read_name skips "." and "..", so null on the first read means no entries. A folder that
// cannot be opened counts as not empty, which makes a vanished temporary folder fail the
// expectation.
bool isEmpty(const std::string& path) {
  GDir* folder = g_dir_open(path.c_str(), 0, nullptr);
  if (!folder) return false;
  const bool empty = g_dir_read_name(folder) == nullptr;
  g_dir_close(folder);
  return empty;
}

class ViewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(volume_.ok());
    // The vector outlives a single test, so paths from an earlier one must go before sizes are
    // checked.
    opened.clear();
    previous_ = setSystemOpener(recordOpen);
    // Set before the browser is made, so that its copies land in the folder the tests inspect.
    Preferences::instance().setTemporaryDirectory(temporary_.path());
    browser_ = std::make_unique<CommandBrowser>(volume_);
  }
  void TearDown() override {
    browser_.reset();
    setSystemOpener(previous_);
    Preferences::resetForTests();
  }

  // B.BIN has 1000001 bytes, so that a small part size gives an absurd number of parts.
  BrowsedVolume volume_{{{"A.TXT", "alpha\n"}, {"DIR/B.BIN", std::string(1000001, 'b')}}};
  TempDir temporary_{"quarvik-view"};
  std::unique_ptr<CommandBrowser> browser_;
  SystemOpener previous_ = nullptr;
};

TEST_F(ViewFileTest, CopiesTheFileIntoTheTemporaryFolderAndOpensIt) {
  browser_->selected = browser_->positionOf("A.TXT");
  GuiDriver driver;
  driver.run([&] { browser_->viewFile(); });
  // Fatal on purpose: front() below needs an element.
  ASSERT_EQ(opened.size(), 1u);
  const std::string copy = opened.front();
  EXPECT_EQ(fileText(copy), "alpha\n");
  // In a folder of its own that only the user can enter.
  const std::string folder = pathDirName(copy.c_str());
  EXPECT_EQ(pathBaseName(copy.c_str()), "A.TXT");
  EXPECT_EQ(pathDirName(folder.c_str()), temporary_.path());
  GStatBuf info;
  ASSERT_EQ(g_stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions; 0700 gives nothing to group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Destroying the browser is what removes the copy. The reset in TearDown then finds a null
  // pointer and does nothing.
  browser_.reset();
  EXPECT_TRUE(isEmpty(temporary_.path())) << "the copy and its folder go with the browser";
}

TEST_F(ViewFileTest, FolderRowAsksForAFileAndNoRowDoesNothing) {
  // No steps are queued, as no box should come up while no row is selected.
  GuiDriver none;
  none.run([&] { browser_->viewFile(); });
  browser_->selected = browser_->positionOf("DIR");
  GuiDriver driver;
  driver.step("Please select file", [&] {
    GtkWindow* box = findWindow("Error");
    // A step answers false until its window is there, and the driver tries it again.
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box), "Please select file");
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.run([&] { browser_->viewFile(); });
  EXPECT_TRUE(opened.empty());
}

TEST_F(ViewFileTest, FileNeedingMorePartsThanAnyRealFileIsRefused) {
  // With a limit of 100, the 1000001 bytes of B.BIN would be cut into over 10000 parts, which
  // viewFile refuses before opening anything.
  Preferences::instance().setFileSizeLimit(100);
  browser_->selected = browser_->positionOf("DIR/B.BIN");
  GuiDriver driver;
  driver.step("refused", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    EXPECT_NE(guitest::messageText(box).find("B.BIN claims a size of"), std::string::npos)
        << guitest::messageText(box);
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.run([&] { browser_->viewFile(); });
  EXPECT_TRUE(opened.empty());
  browser_.reset();
  EXPECT_TRUE(isEmpty(temporary_.path())) << "no part was left behind";
}

// Says No to every question and counts them.
class AnswersNo : public FrTreeInterface {
 public:
  // Plain messages get the same answer but are not counted, so the total stands for questions
  // alone.
  unsigned message(bool question, const std::string&, bool, const char*) override {
    questions += question ? 1 : 0;
    return kNotYesMask;
  }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string&) override { return nullptr; }
  int questions = 0;
};

TEST_F(ViewFileTest, TemporaryFolderOnTheSourceIsAskedForOnceAndNoRefuses) {
  // The source is the image file; a temporary "folder" there writes onto it.
  volume_.analyzer().state().driverPointer()->attributes().set(drive_key::kOptions,
                                                                fileDescription(volume_.image()));
  Preferences::instance().setTemporaryDirectory(volume_.image());
  AnswersNo destinationUi;
  // A browser of its own, because the fixture's browser was made without this interface and would
  // show real boxes.
  CommandBrowser browser(volume_, &destinationUi);
  browser.selected = browser.positionOf("A.TXT");
  browser.viewFile();
  // The second call must be refused without asking again, so the count stays at 1.
  browser.viewFile();
  EXPECT_EQ(destinationUi.questions, 1);
  EXPECT_TRUE(opened.empty());
}

// No program is registered: a text file opens in the program's own viewer;
// another file's folder is offered, and a folder that does not open either is
// named in a box with the reason.
TEST_F(ViewFileTest, WithoutAProgramTextShowsInTheViewerAndOtherFilesOfferTheirFolder) {
  setSystemOpener(refuseOpen);
  // Nothing else empties this list, and the checks below rely on index 0 being A.TXT.
  refused.clear();
  browser_->selected = browser_->positionOf("A.TXT");
  GuiDriver text;
  text.step("the text viewer", [&] {
    GtkWindow* viewer = findWindow("A.TXT");
    if (!viewer) return false;
    GtkWidget* view = guitest::findByType(GTK_WIDGET(viewer), GTK_TYPE_TEXT_VIEW);
    if (!view) return false;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter begin, end;
    gtk_text_buffer_get_bounds(buffer, &begin, &end);
    // The buffer hands out a new string, which the caller has to free.
    gchar* shown = gtk_text_buffer_get_text(buffer, &begin, &end, FALSE);
    EXPECT_STREQ(shown, "alpha\n");
    g_free(shown);
    return text.closeWindow(viewer);
  });
  text.run([&] { browser_->viewFile(); });
  // A single refusal shows that the viewer took over and the folder was not tried for a text file.
  ASSERT_EQ(refused.size(), 1u);
  const std::string folder = pathDirName(refused.front().c_str());
  // The second browser's copies go into a folder of their own.
  auto binaryFolder = [&] { return refused.size() > 1 ? pathDirName(refused[1].c_str()) : std::string("?"); };

  // The length of 16 is given because the bytes contain zeros; without it the string would end at
  // the first one, after 8 bytes.
  BrowsedVolume binaryVolume{{{"C.BIN", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}}};
  ASSERT_TRUE(binaryVolume.ok());
  CommandBrowser binary(binaryVolume);
  binary.selected = binary.positionOf("C.BIN");
  GuiDriver other;
  other.step("the folder is offered", [&] {
    GtkWindow* box = findWindow("Question");
    if (!box) return false;
    // binaryFolder() is called while the step runs, because refused[1] exists only after viewFile
    // has tried to open C.BIN.
    EXPECT_EQ(guitest::messageText(box), "No program is set up to open\n" + binaryFolder() + "/C.BIN\n(No application is "
                                         "registered as handling this file)\n\nOpen the folder that holds it?\n" +
                                         binaryFolder());
    return other.clickIn("Question", GTK_STOCK_YES);
  });
  other.step("the folder does not open either", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box),
              "Cannot open folder\n" + binaryFolder() + "\n(No application is registered as handling this file)");
    return other.clickIn("Error", GTK_STOCK_CLOSE);
  });
  other.run([&] { binary.viewFile(); });
  // One entry for A.TXT, one for C.BIN and one for the folder tried after Yes.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], folder + "/A.TXT");
  EXPECT_EQ(refused[1], binaryFolder() + "/C.BIN");
  EXPECT_EQ(refused[2], binaryFolder());
}

}  // namespace
