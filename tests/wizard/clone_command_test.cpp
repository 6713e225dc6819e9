// The Clone command from the main window: its own wizard over image files picked
// in the drive selector, leaving the main window's browser alone unless the
// clone wrote over the source the browser reads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "analysis/scan_state.h"
#include "app/main_frame.h"
#include "app/scan_session.h"
#include "app/stock_items.h"
#include "browser_fixture.h"
#include "foundation/preferences.h"
#include "main_window_road.h"
#include "support/command.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"
#include "support/temp_dir.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr uint64_t kSector = 512;

// An image whose every sector differs from its neighbours.
void writeImage(const std::string& path, uint64_t sectors, unsigned seed) {
  std::string bytes(sectors * kSector, '\0');
  for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / kSector + seed);
  std::ofstream(path, std::ios::binary) << bytes;
}

bool pickFile(const char* title, const std::string& path) {
  GtkWindow* window = findWindow(title);
  if (!window) return false;
  auto* view = GTK_TREE_VIEW(guitest::findByType(GTK_WIDGET(window), GTK_TYPE_TREE_VIEW));
  EXPECT_TRUE(main_window_road::selectSourceFile(view, path)) << path;
  return true;
}

// The clone of `source` onto `destination` through the whole wizard; onSource
// when the destination page asks about the source media first.
void cloneThroughWizard(MainFrame& frame, const std::string& source, const std::string& destination, bool onSource) {
  GuiDriver driver;
  driver.step("clone source page", [&] { return pickFile("Select Source", source); });
  driver.step("source next", [&] { return driver.clickIn("Select Source", gtk::kStockNext); });
  driver.step("clone destination page", [&] { return pickFile("Select Destination", destination); });
  driver.step("destination next", [&] { return driver.clickIn("Select Destination", gtk::kStockNext); });
  if (onSource) {
    driver.step("yes, onto the source media", [&] {
      GtkWindow* box = findWindow("Question");
      if (!box) return false;
      EXPECT_NE(guitest::messageText(box).find("write data to the source media"), std::string::npos);
      return driver.clickIn("Question", GTK_STOCK_YES);
    });
  }
  bool shown = false;
  driver.step("clone page", [&] {
    GtkWindow* window = findWindow("Clone");
    if (!window || findWindow("Question")) return false;
    GtkWidget* start = guitest::findByType(GTK_WIDGET(window), GTK_TYPE_SPIN_BUTTON);
    if (!start || !gtk_widget_is_drawable(start)) return false;
    // One more tick to draw the page, as a user sees it.
    if (!shown) return !(shown = true);
    EXPECT_NE(guitest::findByLabel(GTK_WIDGET(window), "Starting LBA:"), nullptr);
    return driver.clickIn("Clone", gtk::kStockNext);
  });
  driver.step("the question offers 1000", [&] {
    GtkWindow* box = findWindow("Warning");
    if (!box) return false;
    const std::string text = guitest::messageText(box);
    EXPECT_NE(text.find("The Destination Area is smaller than the Source Area."), std::string::npos) << text;
    EXPECT_NE(text.find("Only 1000 sectors can be cloned."), std::string::npos) << text;
    return driver.clickIn("Warning", GTK_STOCK_YES);
  });
  driver.step("destroy the destination", [&] {
    GtkWindow* box = findWindow("Warning");
    if (!box || guitest::messageText(box).find("destroy data") == std::string::npos) return false;
    return driver.clickIn("Warning", GTK_STOCK_YES);
  });
  driver.step("clone complete", [&] {
    GtkWindow* box = findWindow("Information");
    if (!box) return false;
    EXPECT_EQ(guitest::messageText(box), "Clone complete");
    return driver.clickIn("Information", GTK_STOCK_OK);
  });
  driver.run([&] { frame.invoke(CommandId::kClone); });
  EXPECT_EQ(findWindow("Clone"), nullptr) << "the wizard is done";
}

TEST(CloneCommand, LeavesTheMainWindowAloneUnlessItWroteOverItsSource) {
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"B.TXT", "bee\n"}});
  ASSERT_TRUE(volume.ok());
  main_window_road::ProgramWindow program;
  MainFrame& frame = program.frame;
  EXPECT_TRUE(guitest::isSensitive(frame.widgetsOf(CommandId::kClone).at(0))) << "Clone works from the start";
  ASSERT_TRUE(main_window_road::runWizard(frame, volume.image(), "FAT16"));
  ScanState& state = frame.session().state();
  const BrowserView* browser = frame.view();
  const Driver* driver = state.driverPointer().get();
  const tree::Map* map = state.map().get();
  ASSERT_NE(browser, nullptr);

  // 2,000 sectors onto an image file the preferences let hold 1,000.
  TempDir folder("quarvik-clone-command");
  const std::string source = folder.file("source.img"), copy = folder.file("copy.img");
  writeImage(source, 2000, 1);
  writeImage(copy, 1000, 2);
  const uint64_t savedLimit = Preferences::instance().fileSizeLimit();
  Preferences::instance().setFileSizeLimit(1000 * kSector);

  cloneThroughWizard(frame, source, copy, false);
  EXPECT_EQ(commandStatus("cmp -n 512000 " + shellQuote(source) + " " + shellQuote(copy)), 0);
  EXPECT_EQ(frame.view(), browser) << "the browser stays";
  EXPECT_EQ(state.driverPointer().get(), driver);
  EXPECT_EQ(state.map().get(), map);
  EXPECT_TRUE(state.recordInitialised());

  // Onto the image the browser reads: asked for, and then the browser and the scan go.
  cloneThroughWizard(frame, source, volume.image(), true);
  Preferences::instance().setFileSizeLimit(savedLimit);
  EXPECT_EQ(commandStatus("cmp -n 512000 " + shellQuote(source) + " " + shellQuote(volume.image())), 0);
  EXPECT_FALSE(frame.hasView());
  EXPECT_EQ(state.map().get(), nullptr);
  EXPECT_FALSE(state.recordInitialised());
}

}  // namespace
