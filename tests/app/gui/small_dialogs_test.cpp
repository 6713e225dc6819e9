/*
 * Tests several small dialogs, the binding that lets an ordinary button answer a dialog, and the
 * banner made of pictures. For the dialogs, the steps that type and click are queued first, and
 * driver.run then makes the blocking call and hands back its result. The banner has no blocking
 * call, so its steps, where it needs them, go through runSteps on a window the test shows itself.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "app/banner.h"
#include "app/choice_dialog.h"
#include "app/dialog_response_binding.h"
#include "app/offset_size_dialog.h"
#include "app/text_entry_dialog.h"
#include "foundation/resource_folder.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findByType;
using guitest::findWindow;
using guitest::GuiDriver;

// Gives null while the dialog or the field is not there, so a first step can use it to wait. The
// later steps use the result unchecked, since by then the dialog is known to be open. The caption
// is given with its mnemonic underscore.
GtkSpinButton* spin(const char* title, const char* caption) {
  GtkWindow* dialog = findWindow(title);
  GtkWidget* field = dialog ? guitest::findField(GTK_WIDGET(dialog), caption) : nullptr;
  return field ? GTK_SPIN_BUTTON(field) : nullptr;
}

TEST(OffsetSizeDialog, ARangePastTheLimitIsShownCutAndAcceptedOnTheSecondOk) {
  GuiDriver driver;
  driver.step("the fields", [&] {
    if (!spin("Range", "_Size")) return false;
    EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(spin("Range", "O_ffset")), 100);
    return true;
  });
  driver.step("type offset 900", [&] { return driver.typeText(GTK_WIDGET(spin("Range", "O_ffset")), "900"); });
  driver.step("type size 200", [&] { return driver.typeText(GTK_WIDGET(spin("Range", "_Size")), "200"); });
  driver.step("OK", [&] { return driver.clickIn("Range", GTK_STOCK_OK); });
  // The first OK only corrects the fields: 900 + 200 = 1100 runs past the limit of 1000, so the
  // size becomes 1000 - 900 = 100 and the offset stays. The 5000 passed for the size plays no part
  // in this cut. The second OK finds a range that fits and closes the dialog.
  driver.step("shown cut to the limit", [&] {
    if (gtk_spin_button_get_value(spin("Range", "_Size")) != 100) return false;
    EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(spin("Range", "O_ffset")), 900);
    return true;
  });
  driver.step("OK again", [&] { return driver.clickIn("Range", GTK_STOCK_OK); });
  uint64_t offset = 100;
  uint64_t size = 50;
  bool accepted = false;
  driver.run([&] { accepted = gtk::offsetSizeDialog(nullptr, "Range", offset, 1000, size, 5000); });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(offset, 900u);
  EXPECT_EQ(size, 100u);
}

TEST(OffsetSizeDialog, SizeZeroKeepsTheDialogOpenAndCancelChangesNothing) {
  GuiDriver driver;
  driver.step("type size 0", [&] { return spin("Range", "_Size") && driver.typeText(GTK_WIDGET(spin("Range", "_Size")), "0"); });
  driver.step("press Enter", [&] { return driver.pressKey(findWindow("Range"), GDK_Return); });
  // That Cancel can still be clicked shows that Enter with size 0 did not close the dialog.
  driver.step("still open, then Cancel", [&] { return driver.clickIn("Range", GTK_STOCK_CANCEL); });
  uint64_t offset = 10;
  uint64_t size = 20;
  bool accepted = true;
  driver.run([&] { accepted = gtk::offsetSizeDialog(nullptr, "Range", offset, 1000, size, 1000); });
  // A false answer does not mean that the two values are as they were: the refused OK has already
  // stored size 0 over the 20, while the offset was never edited and stays 10. A caller has to go
  // by the returned value.
  EXPECT_FALSE(accepted);
  EXPECT_EQ(offset, 10u) << "the last OK stored what the fields held";
  EXPECT_EQ(size, 0u);
}

TEST(TextEntryDialog, OkStoresTheTextAndCancelKeepsIt) {
  for (bool ok : {true, false}) {
    GuiDriver driver;
    driver.step("the entry", [&] {
      GtkWindow* dialog = findWindow("Name");
      if (!dialog) return false;
      EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(findByType(GTK_WIDGET(dialog), GTK_TYPE_ENTRY))), std::string("old"));
      EXPECT_NE(guitest::findByLabel(GTK_WIDGET(dialog), "_Label:"), nullptr);
      EXPECT_NE(guitest::findByLabel(GTK_WIDGET(dialog), "A note."), nullptr);
      // The typed text replaces the old one: the result below is "new <name>", not "oldnew
      // <name>". The angle brackets come back as typed.
      return driver.typeText(findByType(GTK_WIDGET(dialog), GTK_TYPE_ENTRY), "new <name>");
    });
    if (ok) {
      driver.step("Enter", [&] { return driver.pressKey(findWindow("Name"), GDK_Return); });
    } else {
      driver.step("Cancel", [&] { return driver.clickIn("Name", GTK_STOCK_CANCEL); });
    }
    std::string text = "old";
    // Starts as the opposite of the expected answer, so it has to be set by the call for the check
    // to pass.
    bool accepted = !ok;
    driver.run([&] { accepted = gtk::textEntryDialog(nullptr, "Name", text, "_Label:", "A note."); });
    EXPECT_EQ(accepted, ok);
    EXPECT_EQ(text, ok ? "new <name>" : "old");
  }
}

TEST(ChoiceDialog, AnswersWithTheIndexOrMinusOne) {
  struct Case {
    const char* press;  // null: close the window
    int result;
  };
  // The result is the position in the buttons array below. Cancel is not in that array, yet the
  // dialog offers it, and it shares -1 with closing the window.
  const Case cases[] = {{"_First", 0}, {GTK_STOCK_OPEN, 1}, {GTK_STOCK_CANCEL, -1}, {nullptr, -1}};
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step(c.press ? c.press : "close", [&] {
      GtkWindow* dialog = findWindow("Choose");
      if (!dialog) return false;
      return c.press ? driver.clickIn("Choose", c.press) : driver.closeWindow(dialog);
    });
    // The null marks the end of the list, as no count is passed.
    const char* buttons[] = {"_First", GTK_STOCK_OPEN, nullptr};
    int result = 99;
    driver.run([&] {
      GtkWidget* dialog = nullptr;
      gtk::makeChoiceDialog(&dialog, nullptr, "Choose", buttons);
      result = gtk::runChoiceDialog(dialog);
    });
    EXPECT_EQ(result, c.result) << (c.press ? c.press : "close");
  }
}

TEST(DialogResponseBinding, AButtonOutsideTheButtonRowAnswersTheDialog) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Bound");
  GtkWidget* button = gtk_button_new_with_mnemonic("_Clear Scan Results");
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), button, FALSE, FALSE, 0);
  // The binding is connected by address, so it must live as long as the button can be clicked. The
  // 42 cannot be mistaken for one of GTK's own responses, which are negative.
  gtk::DialogResponseBinding binding(GTK_DIALOG(dialog), 42);
  gtk::DialogResponseBinding::connect(&binding, button);
  gtk_widget_show_all(dialog);
  GuiDriver driver;
  driver.step("click it", [&] { return driver.clickIn("Bound", "_Clear Scan Results"); });
  int response = 0;
  driver.run([&] { response = gtk_dialog_run(GTK_DIALOG(dialog)); });
  EXPECT_EQ(response, 42);
  gtk_widget_destroy(dialog);
}

// Packs red, green and blue into one number, so the bytes 0x30, 0x60, 0xa0 give 0x3060a0. An alpha
// byte is skipped, which lets pictures with and without alpha be compared. Rows may be padded,
// hence the rowstride instead of width times channels. The position must lie inside the picture.
guint32 pixelAt(GdkPixbuf* picture, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                    x * gdk_pixbuf_get_n_channels(picture);
  return guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2];
}

TEST(Banner, WithOnlyARightPictureItsFirstColumnFillsTheWidth) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Banner");
  gtk_window_set_default_size(GTK_WINDOW(window), 700, -1);
  GtkWidget* banner = gtk::makeBanner(nullptr, "MainFrameBannerRight.png");
  gtk_container_add(GTK_CONTAINER(window), banner);
  gtk_widget_show_all(window);
  GdkPixbuf* right = gdk_pixbuf_new_from_file(ResourceFolder::instance().filePath("MainFrameBannerRight.png").c_str(), nullptr);
  ASSERT_NE(right, nullptr);

  GuiDriver driver;
  driver.step("the stretched column", [&] {
    // The first image is the filler to the left of the right picture. It has its final width only
    // after the window is laid out, so the step waits for it: with a right picture 300 wide it
    // would be 700 - 300 = 400.
    GtkWidget* column = findByType(banner, GTK_TYPE_IMAGE, 0);
    GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(column));
    if (!shown || gdk_pixbuf_get_width(shown) != 700 - gdk_pixbuf_get_width(right)) return false;
    // The top, middle and bottom rows are compared at both ends of the filler, each with column 0
    // of the same row in the right picture.
    for (int y : {0, gdk_pixbuf_get_height(right) / 2, gdk_pixbuf_get_height(right) - 1}) {
      EXPECT_EQ(pixelAt(shown, 0, y), pixelAt(right, 0, y));
      EXPECT_EQ(pixelAt(shown, gdk_pixbuf_get_width(shown) - 1, y), pixelAt(right, 0, y));
    }
    return true;
  });
  driver.runSteps();
  g_object_unref(right);
  gtk_widget_destroy(window);
}

TEST(Banner, AMissingPictureGivesNoColumn) {
  GtkWidget* banner = gtk::makeBanner("NoSuchPicture.png", nullptr);
  // A new widget has only a floating reference. Sinking it makes the test an owner, so the banner
  // outlives gtk_widget_destroy and is let go by the unref at the end.
  g_object_ref_sink(banner);
  GList* children = gtk_container_get_children(GTK_CONTAINER(banner));
  EXPECT_EQ(g_list_length(children), 1u) << "the broken-image icon alone";
  g_list_free(children);
  gtk_widget_destroy(banner);
  g_object_unref(banner);
}

}  // namespace
