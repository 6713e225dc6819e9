#pragma once
// The browser's right pane: the entries of one folder, sortable by name, size,
// time and status, each with its tag icon and how well it can be recovered.
#include <gtk/gtk.h>

#include <string>

#include "foundation/pointers.h"
#include "tree/tree_records.h"
#include "wizard/file_list_keys.h"
#include "wizard/pane_widgets.h"

class InterfaceForPanels;

namespace tree {
class MapIterator;
}

namespace gtk {

class FileListPanel {
 public:
  // Builds the view into the scrolled window (replacing its child). The owner
  // must outlive the pane; the view may go first, with its window.
  FileListPanel(InterfaceForPanels* owner, GtkScrolledWindow* scrolled);
  ~FileListPanel();
  FileListPanel(const FileListPanel&) = delete;
  FileListPanel& operator=(const FileListPanel&) = delete;

  // Lists the folder's shown entries; nothing happens when it is the folder
  // shown already. A long listing shows a progress window after a third of a
  // second; its Cancel keeps the rows listed so far.
  void fill(const tree::MapPosition& folder);
  // Empties the list and forgets its folder, so that the next fill lists again:
  // after the filter changed, the folder's rows are no longer what it shows.
  void clear();
  // Redraws every row's tag icon from its element.
  void refreshMarks();
  // Puts the cursor on the element's row; true also for the shown folder itself.
  bool selectPosition(const tree::MapPosition& position);
  // The cursor row's element; false when the list has no cursor row.
  bool getCursorPosition(tree::MapPosition& out);
  // The four column titles in the current language.
  void setColumnTitles();
  // Tags or untags the cursor row's element.
  void toggleCheck();

  // Null once the view was destroyed with its window.
  GtkTreeView* treeView() const { return view_; }

 private:
  enum Column {
    kIconColumn,
    kNameColumn,
    kSizeColumn,
    kTimeColumn,
    kStatusColumn,
    kNodeColumn,
    kIndexColumn,
    kColumnCount
  };
  static constexpr int kViewColumns = 4;

  GtkTreeModel* model() const { return GTK_TREE_MODEL(store_); }
  tree::MapPosition positionOf(GtkTreeIter* row);
  OwnedPointer<tree::MapIterator> iteratorAt(GtkTreeIter* row);
  GdkPixbuf* iconFor(tree::MapIterator& element) const;
  void appendRow(tree::MapIterator& element, int kind, GtkTreeIter* row);
  void clearRows();
  void setRowIcon(GtkTreeIter* row);
  bool cursorRow(GtkTreeIter* row);
  void addViewColumn(int index, int sortColumn);
  // The size, time and status columns as wide as their widest usual text.
  void sizeColumnsToTexts();
  int textWidth(const std::string& text) const;
  void activateCursorRow();
  void showCursorProperties();
  void showPopupMenu(GdkEventButton* event);

  static gint compareRows(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gpointer self);
  static void onRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, gpointer self);
  static gboolean onButtonPress(GtkWidget* view, GdkEventButton* event, gpointer self);
  static void onViewDestroyed(GtkWidget* view, gpointer self);

  InterfaceForPanels* owner_;
  GtkTreeView* view_;
  GtkListStore* store_;  // the view's; gone with it
  GObjectRef folderIcon_;
  GObjectRef taggedFolderIcon_;
  GObjectRef fileIcon_;
  GObjectRef taggedFileIcon_;
  PanePopupMenu menu_;
  tree::MapPosition shown_;
  FileListKeys keys_;  // what each row sorts by
  GtkTreeViewColumn* columns_[kViewColumns] = {};
};

}  // namespace gtk
