#include "wizard/wizard_page_select_fs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/scan_state.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "devices/description.h"
#include "devices/driver.h"
#include "devices/opener.h"
#include "foundation/format.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr uint64_t kImageSectors = 16384;

class SelectFsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = folder_.file("fat.img");
    ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image) + " && mkfs.vfat -F 16 -s 1 -n PICKME " +
                            shellQuote(image) + " >/dev/null"),
              0);
    std::unique_ptr<dt::Reader> reader = openReader(nullptr, fileDescription(image).c_str(), nullptr, 0);
    ASSERT_TRUE(reader);
    analyzer_.state().setDriver(new Driver(CountedPointer<dt::Reader>(reader.release()), 512));
    analyzer_.state().record().setScannedCount(analyzer_.scan(0, kImageSectors, nullptr));
    analyzer_.analyzeDrive();
  }

  TempDir folder_;
  gtk::Interface ui_{nullptr};
  Analyzer analyzer_{&ui_};
};

TEST_F(SelectFsPage, ListsTheFileSystemsAndBuildsTheChosenTree) {
  gtk::Wizard wizard(nullptr);
  gtk::WizardPageSelectFs page(&wizard, &analyzer_, nullptr, true);
  GuiDriver driver;
  driver.step("the offered file systems", [&] {
    if (!findWindow("Select Partition")) return false;
    const auto rows = guitest::modelRows(page.treeView());
    EXPECT_EQ(rows.size(), 1u);
    if (!rows.empty()) {
      EXPECT_EQ(rows[0][0], "Partition 0");
      EXPECT_EQ(rows[0][1], "FAT16 File System");
      EXPECT_EQ(rows[0][2], formatSize(kImageSectors * 512));
    }
    return driver.clickIn("Select Partition", gtk::kStockNext);
  });
  int response = 0;
  driver.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardNext);
  ASSERT_NE(analyzer_.state().map().get(), nullptr) << "the tree was built";
  tree::Map* built = analyzer_.state().map().get();

  // Again: No to a new listing keeps the tree and the page; Back leaves.
  GuiDriver again;
  again.step("next", [&] { return findWindow("Select Partition") && again.clickIn("Select Partition", gtk::kStockNext); });
  again.step("no new listing", [&] { return again.clickIn("Question", GTK_STOCK_NO); });
  again.step("back", [&] {
    return !findWindow("Question") && again.clickIn("Select Partition", GTK_STOCK_GO_BACK);
  });
  again.run([&] { response = page.run(); });
  EXPECT_EQ(response, gtk::kWizardBack);
  EXPECT_EQ(analyzer_.state().map().get(), built);
}

}  // namespace
