#pragma once
// What the browser's two panes share of their GTK side: the tag icons, the
// position kept in a row's hidden columns, putting the view into its scrolled
// window and the right-click menu.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "app/callback_guard.h"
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

// For a view that outlives its pane: it calls nothing of the pane any more and
// shows nothing more.
void releasePaneView(GtkTreeView* view, gpointer pane);

// The window to report a failure on: the view's top-level window, if any.
GtkWindow* paneWindow(GtkWidget* view);

// A handler running one of the pane's operations; what it throws is reported
// on the pane's window, never let into GTK.
template <typename Pane, void (Pane::*operation)()>
void runPaneOperation(gpointer pane) {
  auto* self = static_cast<Pane*>(pane);
  guarded(paneWindow(GTK_WIDGET(self->treeView())), [self] { (self->*operation)(); });
}

// Key presses: the space key tags or untags the pane's current row and goes
// no further; other keys are the view's.
template <typename Pane>
gboolean toggleCheckOnSpace(GtkWidget*, GdkEventKey* event, gpointer pane) {
  if (event->keyval != GDK_KEY_space) return FALSE;
  runPaneOperation<Pane, &Pane::toggleCheck>(pane);
  return TRUE;
}

// Whether the event is a single press of the right button on one of the view's
// rows, and which.
bool rightClickedRow(GtkTreeView* view, GdkEventButton* event, GtkTreeIter* row);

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
