// The main window where the wizard was, as soon as the wizard has gone: drawn
// again at once, not left blank while the browser is being built.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "app/browser_view.h"
#include "app/main_frame.h"
#include "browser_fixture.h"
#include "foundation/config.h"
#include "main_window_road.h"
#include "wizard/browser_commands.h"

namespace {

// How many colours the middle of the main window shows when the browser is
// about to be built: the wizard covered it, and the big Wizard button is there.
int coloursLeft = -1;

int distinctColours(const GdkRectangle& area) {
  GdkPixbuf* shown = gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(), nullptr, area.x, area.y, 0,
                                                  0, area.width, area.height);
  if (!shown) return -1;
  std::set<guint32> colours;
  const int channels = gdk_pixbuf_get_n_channels(shown);
  for (int y = 0; y < gdk_pixbuf_get_height(shown); ++y) {
    const guchar* line = gdk_pixbuf_get_pixels(shown) + y * gdk_pixbuf_get_rowstride(shown);
    for (int x = 0; x < gdk_pixbuf_get_width(shown); ++x) {
      const guchar* pixel = line + x * channels;
      colours.insert(guint32(pixel[0]) << 16 | guint32(pixel[1]) << 8 | pixel[2]);
    }
  }
  g_object_unref(shown);
  return int(colours.size());
}

// Looks at the screen the moment the browser would be made, without letting
// the main loop run; no browser comes of it.
std::unique_ptr<BrowserView> lookAtTheScreen(MainFrame& frame) {
  gdk_flush();
  GtkWidget* content = frame.contentFrame();
  GtkAllocation allocation;
  gtk_widget_get_allocation(content, &allocation);
  GdkRectangle middle{0, 0, 0, 0};
  gdk_window_get_origin(gtk_widget_get_window(content), &middle.x, &middle.y);
  middle.width = std::min(allocation.width, 160);
  middle.height = std::min(allocation.height, 40);
  middle.x += allocation.x + (allocation.width - middle.width) / 2;
  middle.y += allocation.y + (allocation.height - middle.height) / 2;
  coloursLeft = distinctColours(middle);
  return nullptr;
}

TEST(WizardRepaint, TheMainWindowIsDrawnWhereTheWizardWasBeforeTheBrowserIsBuilt) {
  BrowsedVolume volume({{"A.TXT", "alpha\n"}, {"B.TXT", "bee\n"}});
  ASSERT_TRUE(volume.ok());
  main_window_road::ProgramWindow program;
  MainFrame& frame = program.frame;
  frame.setViewFactory(lookAtTheScreen);
  ASSERT_TRUE(main_window_road::runWizard(frame, volume.image(), "FAT16"));
  // The big Wizard button and the frame around it, not one flat colour.
  EXPECT_GT(coloursLeft, 8);
}

}  // namespace
