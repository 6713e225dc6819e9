/*
 * Opens the filter dialog on a word of flag bits, works it as a user would and checks the word
 * afterwards. filterDialog() returns only when the dialog is left, so each test first queues its
 * steps in a GuiDriver and then makes the call inside run(). The steps find rows by caption in the
 * open window and return false while what they need is not there yet.
 */
#include "wizard/filter_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/help.h"
#include "foundation/config.h"
#include "support/gui/driver.h"
#include "support/gui/widgets.h"

namespace {

using guitest::findWindow;
using guitest::GuiDriver;

constexpr const char* kTitle = "Filter";

// Looked up afresh on each call, and null while no dialog is open.
GtkWidget* dialogWidget() { return GTK_WIDGET(findWindow(kTitle)); }

// The option menu a row's caption names.
GtkOptionMenu* row(const char* caption) {
  // Null both without a dialog and for a caption the dialog lacks, so steps can use it to test
  // whether the dialog is ready.
  GtkWidget* field = dialogWidget() ? guitest::findField(dialogWidget(), caption) : nullptr;
  return field ? GTK_OPTION_MENU(field) : nullptr;
}

// What the row's option menu shows: the label of the chosen item.
std::string shown(const char* caption) {
  // GtkOptionMenu moves the chosen item's label out of the menu into its own button, so the text
  // is read there. The row must exist.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(row(caption)));
  return child ? guitest::textOf(child) : std::string("(nothing)");
}

// What a click on the item of the popped-up menu does: the item becomes the
// menu's active one, is activated, and the menu reports its selection done.
void choose(GtkOptionMenu* optionMenu, const std::string& choice) {
  GtkMenu* menu = GTK_MENU(gtk_option_menu_get_menu(optionMenu));
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  guint index = 0;
  for (GList* item = items; item; item = item->next, ++index) {
    if (guitest::textOf(GTK_WIDGET(item->data)) == choice) {
      // Must come before the activation: TRUE below closes the menu and reports the selection
      // done, and the option menu then shows whichever item is active. A choice that matches no
      // item changes nothing.
      gtk_menu_set_active(menu, index);
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(item->data), TRUE);
    }
  }
  // Frees only the list; the items still belong to the menu.
  g_list_free(items);
}

// Counts option menus, one to a row. Together with the lookup of each caption this also catches a
// row too many.
int rowCount() {
  int count = 0;
  for (GtkWidget* widget : guitest::allWidgets(dialogWidget())) count += GTK_IS_OPTION_MENU(widget) ? 1 : 0;
  return count;
}

TEST(FilterDialog, RowsFollowTheKindOfTree) {
  struct Case {
    int kind;
    std::vector<const char*> captions;
  };
  const Case cases[] = {
      {0, {"Files with _Valid FAT", "_Deleted Files", "_System Files", "Files With _Invalid FAT",
           "Files With Sector _Errors"}},
      {1, {"_Good Files", "_Found Files", "_Deleted Files", "_System Files", "_Invalid Files",
           "Files With Sector _Errors"}},
      {3, {"_Good Files", "_Possible Files", "Poor _Files", "Files With Sector _Errors"}},
  };
  for (const Case& c : cases) {
    GuiDriver driver;
    driver.step("rows", [&] {
      if (!dialogWidget()) return false;
      EXPECT_EQ(rowCount(), int(c.captions.size())) << "kind " << c.kind;
      for (const char* caption : c.captions) EXPECT_NE(row(caption), nullptr) << caption;
      EXPECT_NE(guitest::findByLabel(dialogWidget(), "Press F1 for more Help."), nullptr);
      return true;
    });
    driver.step("Cancel", [&] { return driver.clickIn(kTitle, GTK_STOCK_CANCEL); });
    // The word matters little here, as only the rows are checked before Cancel.
    int flags = 0;
    driver.run([&] { gtk::filterDialog(nullptr, flags, c.kind); });
  }
}

TEST(FilterDialog, ChoicesComeFromTheWordAndOkWritesOnlyTheRowsBits) {
  // NTFS: good 2048/4096 both set, found only (1024), deleted hide (8),
  // system nothing, invalid only (256), sector errors nothing; hide empty
  // folders; and bits no NTFS row owns (8192, 1 << 20).
  const int before = 2048 | 4096 | 1024 | 8 | 256 | 1 | 8192 | (1 << 20);
  GuiDriver driver;
  driver.step("initial choices", [&] {
    if (!row("_Good Files")) return false;
    EXPECT_EQ(shown("_Good Files"), "Hide") << "hide wins when both bits are set";
    EXPECT_EQ(shown("_Found Files"), "Only");
    EXPECT_EQ(shown("_Deleted Files"), "Hide");
    EXPECT_EQ(shown("_System Files"), "");
    EXPECT_EQ(shown("_Invalid Files"), "Only");
    EXPECT_EQ(shown("Files With Sector _Errors"), "");
    GtkWidget* hideEmpty = guitest::findByLabel(dialogWidget(), "_Hide Empty Folders");
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(hideEmpty)));
    return true;
  });
  driver.step("sector errors: Hide", [&] {
    driver.act([] { choose(row("Files With Sector _Errors"), "Hide"); });
    return true;
  });
  driver.step("untick hide empty folders",
              [&] { return driver.click(guitest::findByLabel(dialogWidget(), "_Hide Empty Folders")); });
  driver.step("OK", [&] { return driver.clickIn(kTitle, GTK_STOCK_OK); });
  int flags = before;
  // Starts as the opposite of the expected answer, so the result has to come from the dialog.
  bool accepted = false;
  driver.run([&] { accepted = gtk::filterDialog(nullptr, flags, 1); });
  EXPECT_TRUE(accepted);
  // Against the word before: 4096 is dropped because the good files row showed Hide, 1 goes with
  // the unticked box and 2 comes from the new Hide on sector errors. 8192 and 1 << 20 pass through
  // untouched.
  EXPECT_EQ(flags, 2048 | 1024 | 8 | 256 | 2 | 8192 | (1 << 20));
}

TEST(FilterDialog, OnlyClearsHideOnTheOtherRowsButAHideChosenAfterwardsStays) {
  GuiDriver driver;
  driver.step("deleted: Only", [&] {
    if (!row("_Deleted Files")) return false;
    EXPECT_EQ(shown("_System Files"), "Hide");
    EXPECT_EQ(shown("Files With _Invalid FAT"), "Hide");
    driver.act([] { choose(row("_Deleted Files"), "Only"); });
    return true;
  });
  driver.step("the other hides are cleared", [&] {
    // Waits for the first choice to show before looking at its effect on the other rows.
    if (shown("_Deleted Files") != "Only") return false;
    EXPECT_EQ(shown("_System Files"), "");
    EXPECT_EQ(shown("Files With _Invalid FAT"), "");
    EXPECT_EQ(shown("Files with _Valid FAT"), "Only") << "another Only stays";
    driver.act([] { choose(row("_System Files"), "Hide"); });
    return true;
  });
  driver.step("OK", [&] { return shown("_System Files") == "Hide" && driver.clickIn(kTitle, GTK_STOCK_OK); });
  int flags = 256 | 32 | 512;  // FAT: valid only, system hide, invalid hide
  bool accepted = false;
  driver.run([&] { accepted = gtk::filterDialog(nullptr, flags, 0); });
  EXPECT_TRUE(accepted);
  // 16 is the new Only on deleted files, which cleared both 32 and 512. The later Hide on system
  // files set 32 again, while 512 stays cleared; 256 was an Only and was never touched.
  EXPECT_EQ(flags, 256 | 16 | 32);
}

TEST(FilterDialog, CancelKeepsTheWordAndF1OpensTheFilterTopic) {
  std::vector<std::string> opened;
  // The opener is shared by the whole program and holds a reference to the local list, so the
  // previous one has to be put back before this test returns.
  HelpOpener previous = setHelpOpener([&](const HelpPage& page, std::string&) {
    opened.push_back(page.anchor);
    return true;
  });
  Config configuration;
  configuration.set("Help IDs", "index:help.html, filter:help.html#filter", false);
  loadHelpIds(configuration);
  // Runs once with the Cancel button and once with Escape; each pass presses F1 once, hence the
  // two topics at the end.
  for (bool escape : {false, true}) {
    GuiDriver driver;
    driver.step("choose and press F1", [&] {
      if (!row("_Deleted Files")) return false;
      // A real change is made first: accepted, it would add 16 and clear the 32 of system files,
      // so an unchanged word shows that it was discarded.
      driver.act([] { choose(row("_Deleted Files"), "Only"); });
      return driver.pressKey(findWindow(kTitle), GDK_F1);
    });
    driver.step("leave", [&] {
      return escape ? driver.pressKey(findWindow(kTitle), GDK_Escape) : driver.clickIn(kTitle, GTK_STOCK_CANCEL);
    });
    int flags = 32 | 1 | 4;
    bool accepted = true;
    driver.run([&] { accepted = gtk::filterDialog(nullptr, flags, 0); });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(flags, 32 | 1 | 4);
  }
  setHelpOpener(previous);
  EXPECT_EQ(opened, (std::vector<std::string>{"filter", "filter"}));
}

}  // namespace
