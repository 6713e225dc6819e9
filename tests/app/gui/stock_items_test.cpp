/*
 * Looks up the program's stock ids and pictures in GTK and checks what `setDefaultWindowIcons`
 * makes of the configuration. Nothing here registers the stock items, so that has to happen before
 * the first test body runs. The picture tests read their files through `ResourceFolder`. GTK's
 * default window icon list belongs to the whole process: the first window icon test empties it at
 * its end, and the second expects to find it empty.
 */
#include "app/stock_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/config.h"
#include "foundation/resource_folder.h"
#include "support/log_capture.h"

namespace {

TEST(StockItems, HaveTheirLabelsAndIcons) {
  struct Case {
    const char* id;
    const char* label;  // null: none
    const char* iconFrom;  // a built-in item whose icons it shares, or null for a picture of ours
  };
  const Case cases[] = {
      {gtk::kStockNext, "_Next", GTK_STOCK_GO_FORWARD},
      {gtk::kStockWizard, "Wizard", GTK_STOCK_GO_FORWARD},
      {gtk::kStockRecover, "_Recover", GTK_STOCK_SAVE},
      {gtk::kStockDirectory, nullptr, nullptr},
      {gtk::kStockDirectoryChecked, nullptr, nullptr},
      {gtk::kStockFile, nullptr, nullptr},
      {gtk::kStockFileChecked, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    GtkStockItem item;
    // The lookup fills `item` just when it succeeds, so the test stops here on failure instead of
    // reading unset fields.
    ASSERT_TRUE(gtk_stock_lookup(c.id, &item)) << c.id;
    if (c.label) {
      EXPECT_STREQ(item.label, c.label);
    } else {
      EXPECT_EQ(item.label, nullptr) << c.id;
    }
    GtkIconSet* icons = gtk_icon_factory_lookup_default(c.id);
    ASSERT_NE(icons, nullptr) << c.id;
    if (c.iconFrom) {
      // Pointers are compared: the item must share the built-in item's icon set itself, and an
      // equal copy would fail.
      EXPECT_EQ(icons, gtk_icon_factory_lookup_default(c.iconFrom)) << c.id;
    }
  }
}

TEST(StockItems, APictureThatDoesNotLoadLeavesNoIcon) {
  // A factory of its own keeps both names out of GTK's default one. "Present" shows that the null
  // for "Missing" comes from the picture and not from a function that adds nothing.
  GtkIconFactory* factory = gtk_icon_factory_new();
  gtk::addIconFromFile(factory, "Missing", "NoSuchPicture.png");
  gtk::addIconFromFile(factory, "Present", "File.png");
  EXPECT_EQ(gtk_icon_factory_lookup(factory, "Missing"), nullptr);
  EXPECT_NE(gtk_icon_factory_lookup(factory, "Present"), nullptr);
  g_object_unref(factory);
}

// The texts tell the user to look for a red check mark on a tagged entry: the
// pixels a tagged picture adds to its plain one must be red, none of them green.
TEST(StockItems, TheTagMarkIsRed) {
  const ResourceFolder& folder = ResourceFolder::instance();
  for (const std::string name : {"File", "Directory"}) {
    GdkPixbuf* plain = gdk_pixbuf_new_from_file(folder.filePath((name + ".png").c_str()).c_str(), nullptr);
    GdkPixbuf* tagged = gdk_pixbuf_new_from_file(folder.filePath((name + "Checked.png").c_str()).c_str(), nullptr);
    ASSERT_TRUE(plain && tagged) << name;
    // The loops below step four bytes a pixel and read alpha at offset 3, which needs RGBA data in
    // both pictures.
    ASSERT_EQ(gdk_pixbuf_get_n_channels(plain), 4);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(tagged), 4);
    int red = 0, green = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(tagged); ++y) {
      // Rows are found by rowstride because a row may be padded beyond width * 4. The tagged
      // picture's size bounds both loops, so the plain one has to be at least as large.
      const guchar* a = gdk_pixbuf_get_pixels(plain) + y * gdk_pixbuf_get_rowstride(plain);
      const guchar* b = gdk_pixbuf_get_pixels(tagged) + y * gdk_pixbuf_get_rowstride(tagged);
      for (int x = 0; x < gdk_pixbuf_get_width(tagged) * 4; x += 4) {
        // Skips pixels that are the same in all four bytes and those less than half opaque, which
        // hardly show.
        if (std::equal(a + x, a + x + 4, b + x) || b[x + 3] < 128) continue;
        // For example, (200, 30, 30) counts as red. (90, 160, 100) counts as green, since 160 is
        // above both 130 and 140.
        if (b[x] > 150 && b[x + 1] < 90 && b[x + 2] < 90) ++red;
        if (b[x + 1] > b[x] + 40 && b[x + 1] > b[x + 2] + 40) ++green;
      }
    }
    EXPECT_GE(red, 10) << name;
    EXPECT_EQ(green, 0) << name;
    g_object_unref(plain);
    g_object_unref(tagged);
  }
}

TEST(WindowIcons, EveryListedPictureThatLoadsBecomesADefaultIcon) {
  Config configuration;
  configuration.set("Program Path", ResourceFolder::instance().path(), false);
  // Three names with uneven blanks and a tab around the commas: the blanks must be trimmed, and
  // the missing picture in the middle must not stop the third.
  configuration.set("Program Window Icons", "icons/quarvik-16.png, icons/missing.png ,\ticons/quarvik-48.png ", false);
  LogCapture log;
  gtk::setDefaultWindowIcons(configuration);
  GList* icons = gtk_window_get_default_icon_list();
  std::vector<int> sizes;
  // The list is ours to free but the pictures in it are not, so they get no unref.
  for (GList* icon = icons; icon; icon = icon->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(icon->data)));
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<int>{16, 48}));
  EXPECT_EQ(log.text(), "StockItems(64): " + ResourceFolder::instance().path() + "/icons/missing.png\n");
  // Puts the process-wide list back to empty for the tests that follow.
  gtk_window_set_default_icon_list(nullptr);
}

TEST(WindowIcons, WithoutTheKeyOneLineIsLoggedAndGtksIconStays) {
  Config configuration;
  configuration.set("Program Path", "/opt/q", false);
  LogCapture log;
  gtk::setDefaultWindowIcons(configuration);
  // With no list of names the logged line holds the program path alone.
  EXPECT_EQ(log.text(), "StockItems(64): /opt/q\n");
  EXPECT_EQ(gtk_window_get_default_icon_list(), nullptr);
}

}  // namespace
