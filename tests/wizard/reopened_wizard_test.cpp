// The wizard opened again over a browser and left without choosing anything
// new: the browser, its tree and its tags stay as they were.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/stock_items.h"
#include "browser_fixture.h"
#include "browser_panes.h"
#include "foundation/config.h"
#include "main_window_road.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "wizard/browser_commands.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;
using main_window_road::browserPane;

// One user action on the window with the title.
struct Action {
  const char* window;
  const char* press;  // a stock id or label; "escape" or "close" otherwise
};

struct Case {
  const char* name;
  std::vector<Action> actions;
};

// The icon of the file list's row that shows the name.
std::string iconOf(MainFrame& frame, const std::string& name) {
  GtkTreeView* files = browserPane(frame, 1);
  if (!files) return "<no list>";
  const std::vector<std::string> names = columnTexts(files, 1);
  const auto row = std::find(names.begin(), names.end(), name);
  if (row == names.end()) return "<no row>";
  return rowIcons(files).at(size_t(row - names.begin()));
}

TEST(ReopenedWizard, LeavingItKeepsTheBrowserWithItsTags) {
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"B.TXT", "bee\n"}, {"DIR/C.TXT", "see\n"}});
  ASSERT_TRUE(volume.ok());
  main_window_road::ProgramWindow program;
  MainFrame& frame = program.frame;
  ASSERT_TRUE(main_window_road::runWizard(frame, volume.image(), "FAT16"));
  BrowserView* const browser = frame.view();
  ASSERT_NE(browser, nullptr);
  GtkTreeView* files = browserPane(frame, 1);
  ASSERT_NE(files, nullptr);
  const std::vector<std::string> names = columnTexts(files, 1);
  const auto a = std::find(names.begin(), names.end(), "A.TXT");
  ASSERT_NE(a, names.end());
  pressSpaceOn(files, std::to_string(a - names.begin()).c_str());
  ASSERT_EQ(iconOf(frame, "A.TXT"), gtk::kStockFileChecked);

  // Each time the scan was not saved, leaving the scan page asks once more.
  const Case cases[] = {
      {"Escape on the first page", {{"Select Source", "escape"}}},
      {"Back to the first page, then its close button",
       {{"Select Source", gtk::kStockNext}, {"Scan", GTK_STOCK_GO_BACK}, {"Question", GTK_STOCK_NO},
        {"Select Source", "close"}}},
      {"the close button of the first page", {{"Select Source", "close"}}},
      {"the close button of the last page, with nothing new scanned",
       {{"Select Source", gtk::kStockNext}, {"Scan", gtk::kStockNext}, {"Question", GTK_STOCK_NO},
        {"Select Partition", "close"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuiDriver driver;
    for (const Action& action : c.actions) {
      driver.step(std::string(action.window) + ": " + action.press, [&driver, action] {
        GtkWindow* window = findWindow(action.window);
        if (!window) return false;
        const std::string press = action.press;
        if (press == "escape") return driver.pressKey(window, GDK_Escape);
        if (press == "close") return driver.closeWindow(window);
        return driver.clickIn(action.window, press);
      });
    }
    // Left with a file system on offer, the wizard points at Select Partition.
    driver.step("the hint", [&] {
      GtkWindow* box = findWindow("Information");
      if (!box) return false;
      EXPECT_NE(guitest::messageText(box).find("use Select Partition"), std::string::npos);
      return driver.clickIn("Information", GTK_STOCK_CLOSE);
    });
    driver.step("the browser as it was", [&] { return true; });
    driver.run([&] { frame.invoke(CommandId::kWizard); });
    ASSERT_EQ(frame.view(), browser);
    EXPECT_EQ(frame.helpTopic(), "tree");
    EXPECT_EQ(iconOf(frame, "A.TXT"), gtk::kStockFileChecked);
    EXPECT_EQ(iconOf(frame, "B.TXT"), gtk::kStockFile);
    EXPECT_EQ(folderTreeText(browserPane(frame, 0)).rfind("ROOT - *\n", 0), 0u) << folderTreeText(browserPane(frame, 0));
  }
}

}  // namespace
