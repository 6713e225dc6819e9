// The browser as the main window shows it at its first size and on a larger
// screen: every column of the file list in sight, the name taking what is left.
#include <gtest/gtest.h>

#include <string>

#include "app/main_frame.h"
#include "browser_fixture.h"
#include "foundation/config.h"
#include "main_window_road.h"
#include "support/gui/driver.h"
#include "wizard/browser_commands.h"

namespace {

using main_window_road::browserPane;

TEST(BrowserLayout, EveryColumnOfTheFileListIsInSightAtEachWindowSize) {
  BrowsedVolume volume({{"A LONG FILE NAME THAT GOES ON AND ON AND ON AND ON.TXT", "alpha\n"}, {"B.TXT", "bee\n"}});
  ASSERT_TRUE(volume.ok());
  main_window_road::ProgramWindow program;
  MainFrame& frame = program.frame;
  ASSERT_TRUE(main_window_road::runWizard(frame, volume.image(), "FAT16"));
  GtkTreeView* files = browserPane(frame, 1);
  ASSERT_NE(files, nullptr);
  const struct {
    int width;
    int height;
  } sizes[] = {{800, 600}, {1280, 900}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    gtk_window_resize(frame.window(), size.width, size.height);
    guitest::GuiDriver driver;
    driver.step("the browser at " + std::to_string(size.width) + "x" + std::to_string(size.height), [&] {
      GtkAllocation window;
      gtk_widget_get_allocation(GTK_WIDGET(frame.window()), &window);
      return window.width == size.width && window.height == size.height;
    });
    driver.runSteps();
    GtkAllocation view;
    gtk_widget_get_allocation(GTK_WIDGET(files), &view);
    ASSERT_GT(view.width, 1);
    int right = 0;
    for (int i = 0; i < 4; ++i) {
      GtkTreeViewColumn* column = gtk_tree_view_get_column(files, i);
      ASSERT_NE(column, nullptr);
      const int width = gtk_tree_view_column_get_width(column);
      EXPECT_GT(width, 60) << gtk_tree_view_column_get_title(column);
      right += width;
      EXPECT_LE(right, view.width) << gtk_tree_view_column_get_title(column) << " ends out of sight";
    }
    // The name column takes the spare width: the columns end at the view's edge.
    EXPECT_GE(right, view.width - 2);
  }
}

}  // namespace
