/*
 * Shows a filter word as one option menu per file class plus a check box, and folds the choices
 * back into the word on OK. filterClassesOf supplies the rows, and the same row index later pairs
 * each menu with its bits. While the dialog runs, onChoiceChanged keeps the menus consistent with
 * each other; the caller's word is written once, at the end.
 */
#include "wizard/filter_dialog.h"

#include <vector>

#include "app/dialog_style.h"
#include "app/help.h"
#include "app/owned_dialog.h"
#include "foundation/i18n.h"
#include "wizard/filter_classes.h"

namespace gtk {
namespace {

constexpr int kHideEmptyFolders = 1;
constexpr int kBorder = 4;

// Clears the class's two bits before setting one, so they never end up both set. With hideBit 4,
// flags 5 and "Only", clearing 4 and 8 leaves 1, and setting 8 gives 9. Any other choice leaves
// both clear.
int withChoice(int flags, int hideBit, int choice) {
  flags &= ~(hideBit | hideBit << 1);
  if (choice == kFilterHide) flags |= hideBit;
  if (choice == kFilterOnly) flags |= hideBit << 1;
  return flags;
}

void choose(GtkWidget* optionMenu, int choice) {
  gtk_option_menu_set_history(GTK_OPTION_MENU(optionMenu), static_cast<guint>(choice));
}

// Passed by address to the "changed" handlers, so it has to stay in place while the dialog runs.
struct FilterRows {
  std::vector<GtkWidget*> menus;
};

// Showing one class alone makes hiding the others pointless, so their "Hide"
// goes; a "Hide" chosen afterwards stays.
void onChoiceChanged(GtkOptionMenu* changed, gpointer data) {
  // Resetting another menu below may raise "changed" for that menu too; its choice is then
  // kFilterNone, so the nested call ends here.
  if (gtk_option_menu_get_history(changed) != kFilterOnly) return;
  for (GtkWidget* other : static_cast<FilterRows*>(data)->menus) {
    if (other != GTK_WIDGET(changed) && gtk_option_menu_get_history(GTK_OPTION_MENU(other)) == kFilterHide) {
      choose(other, kFilterNone);
    }
  }
}

GtkWidget* newChoiceMenu(int choice) {
  GtkWidget* menu = gtk_menu_new();
  // The order must match FilterChoice, because a menu's index is used directly as the choice:
  // "Hide" is 1 and "Only" is 2.
  const char* labels[] = {"", _("Hide"), _("Only")};
  for (const char* label : labels) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(label));
  GtkWidget* optionMenu = gtk_option_menu_new();
  gtk_option_menu_set_menu(GTK_OPTION_MENU(optionMenu), menu);
  choose(optionMenu, choice);
  return optionMenu;
}

void packSpaced(GtkWidget* content, GtkWidget* widget) {
  gtk_box_pack_start(GTK_BOX(content), widget, TRUE, TRUE, kBorder);
}

}  // namespace

bool filterDialog(GtkWindow* parent, int& flags, const int& kind) {
  OwnedDialog dialog(newOkCancelDialog(parent, _("Filter")));
  GtkWidget* content = gtk_dialog_get_content_area(dialog.dialog());
  packSpaced(content, gtk_label_new(_("Press F1 for more Help.")));
  packSpaced(content, gtk_hseparator_new());

  const std::vector<FilterClass>& classes = filterClassesOf(kind);
  FilterRows rows;
  for (const FilterClass& filterClass : classes) {
    GtkWidget* row = gtk_hbox_new(FALSE, kBorder);
    gtk_container_set_border_width(GTK_CONTAINER(row), kBorder);
    GtkWidget* optionMenu = newChoiceMenu(filterChoiceOf(flags, filterClass.hideBit));
    GtkWidget* caption = gtk_label_new_with_mnemonic(_(filterClass.caption));
    // Lets the access key in the caption, which is a separate label, reach the menu.
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), optionMenu);
    gtk_box_pack_start(GTK_BOX(row), optionMenu, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(nullptr), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), row, TRUE, TRUE, 0);
    rows.menus.push_back(optionMenu);
  }
  // Connected once every row shows its first choice, so building changes nothing.
  for (GtkWidget* optionMenu : rows.menus) {
    g_signal_connect(optionMenu, "changed", G_CALLBACK(onChoiceChanged), &rows);
  }

  GtkWidget* emptyRow = gtk_hbox_new(FALSE, kBorder);
  gtk_container_set_border_width(GTK_CONTAINER(emptyRow), kBorder);
  GtkWidget* hideEmpty = gtk_check_button_new_with_mnemonic(_("_Hide Empty Folders"));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hideEmpty), (flags & kHideEmptyFolders) != 0);
  gtk_box_pack_start(GTK_BOX(emptyRow), hideEmpty, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), emptyRow, FALSE, FALSE, 0);
  gtk_widget_show_all(content);

  HelpKeyConnection help = connectHelpKey(dialog.widget(), "filter");
  const int response = dialog.run();
  help.disconnect();
  // Leaves before any menu is read, with flags untouched.
  if (response != GTK_RESPONSE_OK) return false;

  // Starting from the old word keeps the bits that no row covers. A class that came in with both
  // bits set was shown as "Hide", so OK drops its "Only" bit.
  int result = flags;
  for (size_t row = 0; row < classes.size(); ++row) {
    result = withChoice(result, classes[row].hideBit, gtk_option_menu_get_history(GTK_OPTION_MENU(rows.menus[row])));
  }
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(hideEmpty))) {
    result |= kHideEmptyFolders;
  } else {
    result &= ~kHideEmptyFolders;
  }
  flags = result;
  return true;
}

}  // namespace gtk
