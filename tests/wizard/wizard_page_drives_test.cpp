#include "wizard/wizard_page_drives.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/description_list.h"
#include "devices/driver.h"
#include "devices/drives_vfs.h"
#include "foundation/format.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

// The machine as a table: one mount point holding the given image files.
class FolderLister : public DrivesVFS {
 public:
  FolderLister() : DrivesVFS(nullptr) {}
  bool list(const char* id, std::vector<std::string>* out) override {
    auto found = children.find(id);
    if (found == children.end()) return false;
    out->insert(out->end(), found->second.begin(), found->second.end());
    return true;
  }
  std::map<std::string, std::vector<std::string>> children;
};

std::string fileRow(const std::string& path, size_t size) {
  return DescriptionBuilder()
      .add("type", "file")
      .add("id", path)
      .add("name", path.substr(path.rfind('/') + 1))
      .add("size", std::to_string(size))
      .text();
}

void writeImage(const std::string& path, size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class DrivesPage : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* folder = g_dir_make_tmp("quarvik-drives-XXXXXX", nullptr);
    folder_ = folder;
    g_free(folder);
    writeImage(folder_ + "/a.img", 4096);
    writeImage(folder_ + "/b.img", 8192);
    lister_.children[""] = {DescriptionBuilder().add("type", "directory").add("id", folder_).add("name", folder_).text()};
    refreshFolder();
  }
  void TearDown() override {
    g_unlink((folder_ + "/a.img").c_str());
    g_unlink((folder_ + "/b.img").c_str());
    g_rmdir(folder_.c_str());
  }
  void refreshFolder() {
    lister_.children[folder_] = {fileRow(folder_ + "/a.img", imageSize("a.img")),
                                 fileRow(folder_ + "/b.img", imageSize("b.img"))};
  }
  size_t imageSize(const char* name) {
    GStatBuf info;
    return g_stat((folder_ + "/" + name).c_str(), &info) == 0 ? size_t(info.st_size) : 0;
  }

  // Runs the page once: checks what it preselected, picks the file (or none)
  // and presses Next; answers what the page returned.
  int runPage(const std::string& expectSelected, const char* pick) {
    gtk::Wizard wizard(nullptr);
    gtk::Interface ui(wizard.getWindow());
    Destination destination(&ui, &state_, &descriptions_, &lister_);
    gtk::WizardPageDrives page(&wizard, gtk::WizardPageDrives::kMainSource, &destination, &descriptions_, &lister_,
                               false);
    GuiDriver driver;
    driver.step("the source page", [&] {
      if (!findWindow("Select Source")) return false;
      EXPECT_EQ(page.selector().getSelectedPath(), expectSelected);
      return true;
    });
    if (pick) {
      driver.step(std::string("pick ") + pick, [&] {
        page.selector().selectPath(folder_ + "|" + folder_ + "/" + pick);
        GtkWidget* next = guitest::findByStock(GTK_WIDGET(wizard.getWindow()), gtk::kStockNext);
        EXPECT_TRUE(guitest::isSensitive(next)) << "a file may be picked";
        return true;
      });
      driver.step("next", [&] { return driver.clickIn("Select Source", gtk::kStockNext); });
    } else {
      driver.step("the folder cannot be picked", [&] {
        GtkWidget* next = guitest::findByStock(GTK_WIDGET(wizard.getWindow()), gtk::kStockNext);
        EXPECT_FALSE(guitest::isSensitive(next));
        return driver.closeWindow(wizard.getWindow());
      });
    }
    int response = 0;
    driver.run([&] { response = page.run(); });
    return response;
  }

  std::string attribute(const char* key) { return state_.driver()->attributes().get(key, "?"); }

  std::string folder_;
  FolderLister lister_;
  DescriptionList descriptions_;
  ScanState state_;
};

TEST_F(DrivesPage, InstallsTheSourceAndKeepsTheScanOnlyForTheSameOne) {
  EXPECT_EQ(runPage(folder_, nullptr), gtk::kWizardClosed) << "a folder row is not a source";
  EXPECT_EQ(state_.driverPointer().get(), nullptr);

  ASSERT_EQ(runPage(folder_, "a.img"), gtk::kWizardNext);
  ASSERT_NE(state_.driverPointer().get(), nullptr);
  EXPECT_EQ(state_.driver()->sectorCount(), 8u);
  EXPECT_EQ(attribute(drive_key::kId), folder_ + "/a.img");
  EXPECT_EQ(attribute(drive_key::kIdPath), folder_ + "|" + folder_ + "/a.img");
  EXPECT_EQ(attribute(drive_key::kDescriptionBin), "a.img " + formatSize(4096) + " File");
  EXPECT_EQ(attribute(drive_key::kOptions), fileRow(folder_ + "/a.img", 4096) + "|ok=|");
  EXPECT_EQ(state_.driver()->attributes().getByte(drive_key::kUsesPartitionTables, 9), 0);
  EXPECT_EQ(state_.driver()->attributes().getByte(drive_key::kIsFloppy, 9), 0);

  struct Case {
    const char* name;
    const char* pick;
    size_t grow;  // bytes the image grows by before it is picked
    bool scanStays;
  };
  const Case cases[] = {
      {"the same source again", "a.img", 0, true},
      {"the same name, another size", "a.img", 512, false},
      {"another source", "b.img", 0, false},
  };
  std::string current = folder_ + "|" + folder_ + "/a.img";
  for (const Case& c : cases) {
    if (c.grow) writeImage(folder_ + "/" + c.pick, imageSize(c.pick) + c.grow);
    refreshFolder();
    state_.setRecordInitialised(true);
    EXPECT_EQ(runPage(current, c.pick), gtk::kWizardNext) << c.name;
    EXPECT_EQ(state_.recordInitialised(), c.scanStays) << c.name;
    current = folder_ + "|" + folder_ + "/" + c.pick;
  }
}

}  // namespace

namespace {

// A source that cannot be opened says why and the page stays on it.
TEST_F(DrivesPage, ASourceThatCannotBeOpenedSaysWhyAndThePageStays) {
  const std::string gone = folder_ + "/gone.img";
  lister_.children[folder_].push_back(fileRow(gone, 4096));
  gtk::Wizard wizard(nullptr);
  gtk::Interface ui(wizard.getWindow());
  Destination destination(&ui, &state_, &descriptions_, &lister_);
  gtk::WizardPageDrives page(&wizard, gtk::WizardPageDrives::kMainSource, &destination, &descriptions_, &lister_,
                             false);
  GuiDriver driver;
  driver.step("pick the missing image", [&] {
    if (!findWindow("Select Source")) return false;
    page.selector().selectPath(folder_ + "|" + gone);
    return page.selector().getSelectedPath() == folder_ + "|" + gone;
  });
  driver.step("next", [&] { return driver.clickIn("Select Source", gtk::kStockNext); });
  driver.step("the reason", [&] {
    GtkWindow* box = findWindow("Error");
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    EXPECT_NE(text.find("Cannot initialize"), std::string::npos) << text;
    EXPECT_NE(text.find("gone.img"), std::string::npos) << text;
    return driver.clickIn("Error", GTK_STOCK_CLOSE);
  });
  driver.step("still on the page, same row", [&] {
    if (findWindow("Error") || !findWindow("Select Source")) return false;
    EXPECT_EQ(page.selector().getSelectedPath(), folder_ + "|" + gone);
    return driver.closeWindow(wizard.getWindow());
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardClosed);
  EXPECT_EQ(state_.driverPointer().get(), nullptr);
}

}  // namespace
