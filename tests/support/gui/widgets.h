#pragma once
// Finding windows and widgets the way a user sees them (by a window's title,
// a widget's label, stock id or type), and reading back what they show.
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace guitest {

// The newest visible top-level window with the title, or null.
GtkWindow* findWindow(const std::string& title);
// Every visible top-level window that is not a pop-up (menu, tooltip).
std::vector<GtkWindow*> visibleWindows();

// Every widget below root, internal children and the items of submenus included.
std::vector<GtkWidget*> allWidgets(GtkWidget* root);

// A widget whose label reads `text` (with or without its mnemonic "_"): the
// button or menu item holding the label, or the label itself.
GtkWidget* findByLabel(GtkWidget* root, const std::string& text);
// The field a caption label names as its mnemonic target ("_Size" -> its spin button).
GtkWidget* findField(GtkWidget* root, const std::string& caption);
// A button, tool button, menu item or image showing the stock item.
GtkWidget* findByStock(GtkWidget* root, const std::string& stockId);
// The index-th widget of the type (0 is the first in depth-first order).
GtkWidget* findByType(GtkWidget* root, GType type, int index = 0);
// The menu item `item` (label or stock id) of the menu bar's menu `menu`.
GtkWidget* findMenuItem(GtkWindow* window, const std::string& menu, const std::string& item);

// What a label, a button, a menu item or a resizable label shows (no markup, no "_").
std::string textOf(GtkWidget* widget);
// What a message box (or any window with a resizable label) says.
std::string messageText(GtkWindow* box);
// Every text shown below root, in depth-first order.
std::vector<std::string> textsBelow(GtkWidget* root);
bool isSensitive(GtkWidget* widget);
std::string titleOf(GtkWindow* window);
// The rows of a tree view's model, each column as text (strings and numbers).
std::vector<std::vector<std::string>> modelRows(GtkTreeView* view);

// The labels of a menu's (or menu bar's) own items as written, "_" included and
// separators left out; a stock item's label is its stock id.
std::vector<std::string> menuItemLabels(GtkWidget* menuShell);
// The label widgets of those items (a submenu's items are the submenu's own).
std::vector<GtkWidget*> menuItemLabelWidgets(GtkWidget* menuShell);
// "earlier / later" for each label whose mnemonic key an earlier label has already.
std::vector<std::string> mnemonicClashes(const std::vector<GtkWidget*>& labels);

}  // namespace guitest
