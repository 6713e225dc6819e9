#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/description.h"
#include "foundation/preferences.h"
#include "foundation/system_open.h"
#include "wizard/command_browser.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// Records what would be opened instead of starting a program.
std::vector<std::string> opened;
bool recordOpen(const std::string& path) {
  opened.push_back(path);
  return true;
}

class ViewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(volume_.ok());
    opened.clear();
    previous_ = setSystemOpener(recordOpen);
    Preferences::instance().setTemporaryDirectory(temporary_.path());
    browser_ = std::make_unique<CommandBrowser>(volume_);
  }
  void TearDown() override {
    browser_.reset();
    setSystemOpener(previous_);
    Preferences::resetForTests();
  }

  BrowsedVolume volume_{{{"A.TXT", "alpha\n"}, {"DIR/B.BIN", std::string(1000001, 'b')}}};
  TempDir temporary_{"quarvik-view"};
  std::unique_ptr<CommandBrowser> browser_;
  SystemOpener previous_ = nullptr;
};

TEST_F(ViewFileTest, CopiesTheFileIntoTheTemporaryFolderAndOpensIt) {
  browser_->selected = browser_->positionOf("A.TXT");
  GuiDriver driver;
  driver.run([&] { browser_->viewFile(); });
  const std::string copy = temporary_.file("A.TXT");
  EXPECT_EQ(opened, std::vector<std::string>{copy});
  EXPECT_EQ(fileText(copy), "alpha\n");
  browser_.reset();
  EXPECT_FALSE(g_file_test(copy.c_str(), G_FILE_TEST_EXISTS)) << "deleted with the browser";
}

TEST_F(ViewFileTest, FolderRowAsksForAFileAndNoRowDoesNothing) {
  GuiDriver none;
  none.run([&] { browser_->viewFile(); });
  browser_->selected = browser_->positionOf("DIR");
  GuiDriver driver;
  driver.step("Please select file", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box), "Please select file");
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.run([&] { browser_->viewFile(); });
  EXPECT_TRUE(opened.empty());
}

TEST_F(ViewFileTest, FileNeedingMorePartsThanAnyRealFileIsRefused) {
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
  GDir* folder = g_dir_open(temporary_.path().c_str(), 0, nullptr);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(g_dir_read_name(folder), nullptr) << "nothing written";
  g_dir_close(folder);
}

// Says No to every question and counts them.
class AnswersNo : public FrTreeInterface {
 public:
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
  CommandBrowser browser(volume_, &destinationUi);
  browser.selected = browser.positionOf("A.TXT");
  browser.viewFile();
  browser.viewFile();
  EXPECT_EQ(destinationUi.questions, 1);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
