#pragma once
// The browser's left pane: the folders of the browsed tree, listed lazily as
// they are opened, each showing whether it is tagged for recovery. Selecting a
// folder makes the owner show its contents in the file list.
#include <gtk/gtk.h>

#include "foundation/pointers.h"
#include "tree/tree_records.h"
#include "wizard/pane_widgets.h"

class InterfaceForPanels;

namespace tree {
class MapIterator;
}

namespace gtk {

class FolderTreePanel {
 public:
  // Builds the view into the scrolled window (replacing its child). The owner
  // must outlive the pane; the view may go first, with its window.
  FolderTreePanel(InterfaceForPanels* owner, GtkScrolledWindow* scrolled);
  ~FolderTreePanel();
  FolderTreePanel(const FolderTreePanel&) = delete;
  FolderTreePanel& operator=(const FolderTreePanel&) = delete;

  // Empties the tree and lists it again from "ROOT", which is shown open.
  void rebuild();
  // The selected folder; false when none is selected.
  bool getCursorPosition(tree::MapPosition& out);
  bool hasFocus();
  // Opens the selected folder and selects its sub-folder at the position.
  void openPosition(const tree::MapPosition& position);
  // Opens the tree down to the folder holding the element and selects that
  // folder; false when it cannot be reached (or the element is "ROOT").
  bool expandTo(const tree::MapPosition& element);
  // Brings the tag icons back to the elements' tags: from the top row (all) or
  // from the selected row, its listed sub-folders and its parents.
  void refreshMarks(bool all);
  // Tags or untags the selected folder with everything below it.
  void toggleCheck();

  // Null once the view was destroyed with its window.
  GtkTreeView* treeView() const { return view_; }

 private:
  enum Column { kIconColumn, kNameColumn, kFillColumn, kNodeColumn, kIndexColumn, kColumnCount };
  // Fill levels: sub-folders not listed, listed, and theirs listed too.
  static constexpr guint64 kNotListed = 0;
  static constexpr guint64 kChildrenListed = 1;
  static constexpr guint64 kGrandchildrenListed = 2;

  GtkTreeModel* model() const { return GTK_TREE_MODEL(store_); }
  tree::MapPosition positionOf(GtkTreeIter* row);
  OwnedPointer<tree::MapIterator> iteratorAt(GtkTreeIter* row);
  bool selectedRow(GtkTreeIter* row);
  void addRow(tree::MapIterator& folder, GtkTreeIter* row, GtkTreeIter* parent);
  GdkPixbuf* iconFor(bool tagged) const;
  bool showsTagged(GtkTreeIter* row);
  // Sets the row's icon from its element's tag; true when it changed.
  bool syncIcon(GtkTreeIter* row);
  void loadChildren(GtkTreeIter* row, guint64 depth);
  void updateMarks(GtkTreeIter* row);
  void updateMarksBelow(GtkTreeIter* row);
  bool isExpanded(GtkTreeIter* row);
  void toggleExpanded(GtkTreeIter* row);
  void toggleSelectedExpanded();
  void showSelectedProperties();
  void showSelectedFolder();
  void showPopupMenu(GdkEventButton* event);

  static void onCursorChanged(GtkTreeView* view, gpointer self);
  static void onRowExpanded(GtkTreeView* view, GtkTreeIter* row, GtkTreePath* path, gpointer self);
  static gboolean onButtonPress(GtkWidget* view, GdkEventButton* event, gpointer self);
  static void onRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, gpointer self);
  static void onViewDestroyed(GtkWidget* view, gpointer self);

  InterfaceForPanels* owner_;
  GtkTreeView* view_;
  GtkTreeStore* store_;  // the view's; gone with it
  GObjectRef folderIcon_;
  GObjectRef taggedFolderIcon_;
  PanePopupMenu menu_;
};

}  // namespace gtk
