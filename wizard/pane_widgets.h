#pragma once
// What the browser's two panes share of their GTK side: the tag icons, the
// position kept in a row's hidden columns, putting the view into its scrolled
// window and the right-click menu.
#include <gtk/gtk.h>

#include <string>

#include "tree/tree_records.h"

namespace gtk {

// The stock item's icon at the small tool-bar size. Never null: a row's tag is
// read back from which icon it shows, so a missing picture still has to be an
// icon of its own (an empty one).
GdkPixbuf* renderPaneIcon(GtkWidget* widget, const char* stockId);

// The element position stored in a row's two hidden columns.
tree::MapPosition rowPosition(GtkTreeModel* model, GtkTreeIter* row, int nodeColumn, int indexColumn);

// Makes the view the scrolled window's only child and shows it.
void installPaneView(GtkScrolledWindow* scrolled, GtkWidget* view);

// The window to report a failure on: the view's top-level window, if any.
GtkWindow* paneWindow(GtkWidget* view);

// A single press of the right button over the view's rows: the row's path, or
// null (free it with gtk_tree_path_free).
GtkTreePath* rightClickedRow(GtkTreeView* view, GdkEventButton* event);

// The last right-click menu of a pane; building the next one destroys it.
class PanePopupMenu {
 public:
  PanePopupMenu() = default;
  ~PanePopupMenu();
  PanePopupMenu(const PanePopupMenu&) = delete;
  PanePopupMenu& operator=(const PanePopupMenu&) = delete;

  // Starts a new menu in place of the last one.
  void start();
  // An item with mnemonic; bold items are the default action.
  void addItem(const char* label, bool bold, GCallback activate, gpointer data);
  void addSeparator();
  void popup(GdkEventButton* event);
  void destroy();

 private:
  GtkWidget* menu_ = nullptr;  // one reference of ours
};

}  // namespace gtk
