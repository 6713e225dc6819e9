/*
 * Shows the folders of a recovered tree in a GTK tree view and fills it lazily, a level ahead of
 * what is expanded. Each row stores its folder's tree position, from which a fresh iterator is
 * made when the folder must be read. Moving the cursor makes the owner show that folder, and
 * checking a row goes through the owner before the icons are brought up to date. GTK calls can run
 * handlers that destroy the view, so view_ doubles as the sign that the panel is still usable and
 * is tested again after such calls.
 */
#include "wizard/folder_tree_panel.h"

#include <set>
#include <vector>

#include "app/callback_guard.h"
#include "app/markup.h"
#include "app/stock_items.h"
#include "foundation/i18n.h"
#include "tree/tree_map.h"
#include "wizard/panel_services.h"
#include "wizard/tree_interface.h"

namespace gtk {
namespace {

// However the tree's nodes name their parents, climbing from an element stops
// after this many levels.
constexpr size_t kMaxLevels = size_t{1} << 20;

}  // namespace

FolderTreePanel::FolderTreePanel(InterfaceForPanels* owner, GtkScrolledWindow* scrolled)
    : owner_(owner),
      view_(nullptr),
      store_(gtk_tree_store_new(kColumnCount, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_UINT64, G_TYPE_UINT64,
                                G_TYPE_UINT64)),
      folderIcon_(renderPaneIcon(GTK_WIDGET(scrolled), kStockDirectory)),
      taggedFolderIcon_(renderPaneIcon(GTK_WIDGET(scrolled), kStockDirectoryChecked)) {
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  view_ = GTK_TREE_VIEW(gtk_tree_view_new());
  gtk_tree_view_set_headers_visible(view_, FALSE);
  // Browse mode ties the selection to the cursor, which is why the selected row can stand for the
  // cursor elsewhere in the class.
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view_), GTK_SELECTION_BROWSE);
  installPaneView(scrolled, GTK_WIDGET(view_));
  gtk_tree_view_set_model(view_, model());
  g_object_unref(store_);  // the view holds it now
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(column, icon, FALSE);
  gtk_tree_view_column_add_attribute(column, icon, "pixbuf", kIconColumn);
  GtkCellRenderer* name = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, name, FALSE);
  gtk_tree_view_column_add_attribute(column, name, "text", kNameColumn);
  gtk_tree_view_append_column(view_, column);

  // The handlers get a bare pointer to the panel, so they must not outlive it; the destructor
  // passes the view and this pointer to releasePaneView.
  g_signal_connect(view_, "cursor-changed", G_CALLBACK(onCursorChanged), this);
  g_signal_connect(view_, "row-expanded", G_CALLBACK(onRowExpanded), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(toggleCheckOnSpace<FolderTreePanel>), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), this);
  g_signal_connect(view_, "row-activated", G_CALLBACK(onRowActivated), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(onViewDestroyed), this);
}

FolderTreePanel::~FolderTreePanel() {
  menu_.destroy();
  // view_ is null here if the widget was destroyed before the panel.
  if (view_) releasePaneView(view_, this);
}

// The store goes together with the view that held it, so both pointers are cleared at once.
void FolderTreePanel::onViewDestroyed(GtkWidget*, gpointer self) {
  auto* panel = static_cast<FolderTreePanel*>(self);
  panel->view_ = nullptr;
  panel->store_ = nullptr;
}

tree::MapPosition FolderTreePanel::positionOf(GtkTreeIter* row) {
  return rowPosition(model(), row, kNodeColumn, kIndexColumn);
}

OwnedPointer<tree::MapIterator> FolderTreePanel::iteratorAt(GtkTreeIter* row) {
  return owner_->createIterator(positionOf(row), true, true);
}

// Also false once the view is gone, so callers that begin with it need no separate test of view_.
bool FolderTreePanel::selectedRow(GtkTreeIter* row) {
  return view_ && gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view_), nullptr, row);
}

GdkPixbuf* FolderTreePanel::iconFor(bool tagged) const {
  return GDK_PIXBUF((tagged ? taggedFolderIcon_ : folderIcon_).get());
}

// The row has no column for its check mark; the icon itself is the record. gtk_tree_model_get
// hands out a new reference, which is dropped at once because just the address is compared, and
// the panel keeps its own icons alive.
bool FolderTreePanel::showsTagged(GtkTreeIter* row) {
  GdkPixbuf* icon = nullptr;
  gtk_tree_model_get(model(), row, kIconColumn, &icon, -1);
  if (icon) g_object_unref(icon);
  return icon == iconFor(true);
}

// Tells whether the icon had to change. The mark updates use this answer to decide how far to go,
// up as well as down.
bool FolderTreePanel::syncIcon(GtkTreeIter* row) {
  const bool tagged = iteratorAt(row)->isSelected();
  if (showsTagged(row) == tagged) return false;
  gtk_tree_store_set(store_, row, kIconColumn, iconFor(tagged), -1);
  return true;
}

void FolderTreePanel::addRow(tree::MapIterator& folder, GtkTreeIter* row, GtkTreeIter* parent) {
  const tree::MapPosition position = folder.position();
  gtk_tree_store_append(store_, row, parent);
  // A new row starts as kNotListed, so its own children are read later, on demand. The guint64
  // casts matter: the values pass through variable arguments and must have the width of the
  // store's G_TYPE_UINT64 columns.
  gtk_tree_store_set(store_, row, kIconColumn, iconFor(folder.isSelected()), kNameColumn,
                     validUtf8(folder.name()).c_str(), kFillColumn, kNotListed, kNodeColumn, guint64{position.node},
                     kIndexColumn, guint64{position.index}, -1);
}

void FolderTreePanel::rebuild() {
  if (!view_) return;
  gtk_tree_store_clear(store_);
  OwnedPointer<tree::MapIterator> top = owner_->createIterator(tree::topPosition, true, true);
  GtkTreeIter row;
  addRow(*top, &row, nullptr);
  // The children must exist before the row is expanded, since GTK does not expand a childless row.
  // The expansion then triggers onRowExpanded, which lists the level below them.
  loadChildren(&row, kChildrenListed);
  GtkTreePath* path = gtk_tree_model_get_path(model(), &row);
  gtk_tree_view_expand_row(view_, path, FALSE);
  gtk_tree_path_free(path);
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Brings a row up to the wanted depth and records it in kFillColumn, so repeated calls do not list
// anything twice. Expanding a row at kChildrenListed, for example, loads each child's children and
// moves the row to kGrandchildrenListed; a second expansion finds that level and does nothing.
void FolderTreePanel::loadChildren(GtkTreeIter* row, guint64 depth) {
  guint64 level = kNotListed;
  gtk_tree_model_get(model(), row, kFillColumn, &level, -1);
  if (level == kNotListed) {
    OwnedPointer<tree::MapIterator> folder = iteratorAt(row);
    if (folder->down()) {
      do {
        GtkTreeIter child;
        addRow(*folder, &child, row);
      } while (folder->next());
    }
    // Set even when the folder has no sub-folders, so an empty one is not read again.
    level = kChildrenListed;
    gtk_tree_store_set(store_, row, kFillColumn, level, -1);
  }
  if (level < depth && level == kChildrenListed) {
    GtkTreeIter child;
    for (gboolean valid = gtk_tree_model_iter_children(model(), &child, row); valid;
         valid = gtk_tree_model_iter_next(model(), &child)) {
      // Asking for kChildrenListed stops the recursion one level down; passing depth on would load
      // the whole tree.
      loadChildren(&child, kChildrenListed);
    }
    gtk_tree_store_set(store_, row, kFillColumn, kGrandchildrenListed, -1);
  }
}

// Leaves out untouched when no row is selected.
bool FolderTreePanel::getCursorPosition(tree::MapPosition& out) {
  GtkTreeIter row;
  if (!selectedRow(&row)) return false;
  out = positionOf(&row);
  return true;
}

bool FolderTreePanel::hasFocus() { return view_ && gtk_widget_is_focus(GTK_WIDGET(view_)); }

// Looks among the rows already listed under the selected folder; if none has the position, nothing
// happens.
void FolderTreePanel::openPosition(const tree::MapPosition& position) {
  GtkTreeIter parent;
  if (!selectedRow(&parent)) return;
  GtkTreeIter child;
  for (gboolean valid = gtk_tree_model_iter_children(model(), &child, &parent); valid;
       valid = gtk_tree_model_iter_next(model(), &child)) {
    if (positionOf(&child) != position) continue;
    GtkTreePath* path = gtk_tree_model_get_path(model(), &parent);
    // The child must be a visible row before the cursor can be set on it. The child iterator
    // survives the expansion because a GtkTreeStore keeps its iterators valid while their rows
    // exist.
    gtk_tree_view_expand_row(view_, path, FALSE);
    gtk_tree_path_free(path);
    if (!view_) return;
    path = gtk_tree_model_get_path(model(), &child);
    gtk_tree_view_set_cursor(view_, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    return;
  }
}

// Works in two passes: climb from the element to the top, noting each folder, then walk the rows
// down along that list. For an element in ROOT/A/B the list is B, A, ROOT, and the second pass
// reads it from the back, loading and expanding ROOT and A before putting the cursor on B.
bool FolderTreePanel::expandTo(const tree::MapPosition& element) {
  if (!view_) return false;
  // The folders from the element's own up to "ROOT".
  std::vector<tree::MapPosition> folders;
  {
    OwnedPointer<tree::MapIterator> cursor = owner_->createIterator(element, true, false);
    std::set<uint64_t> climbed = {element.node};
    while (cursor->up()) {
      const tree::MapPosition folder = cursor->position();
      if (folders.empty()) {
        tree::MapPosition selected;
        // The element's own folder is already selected, so the view is left as the user has it.
        if (getCursorPosition(selected) && selected == folder) return true;
      }
      folders.push_back(folder);
      // A node met twice, or an endless climb, is a broken tree.
      if (folders.size() >= kMaxLevels || !climbed.insert(folder.node).second) return false;
    }
  }
  // The element has no folder above it, so there is no row to go to.
  if (folders.empty()) return false;

  GtkTreeIter row;
  gboolean valid = gtk_tree_model_get_iter_first(model(), &row);
  for (size_t wanted = folders.size(); wanted-- > 0;) {
    while (valid && positionOf(&row) != folders[wanted]) valid = gtk_tree_model_iter_next(model(), &row);
    // Reached when the view's rows and the climbed folders disagree, including the case of a
    // folder that turned out to have no child rows. Rows expanded so far stay expanded.
    if (!valid) return false;
    GtkTreePath* path = gtk_tree_model_get_path(model(), &row);
    if (wanted == 0) {
      gtk_tree_view_set_cursor(view_, path, nullptr, FALSE);
      // Cell geometry is meaningful only once the widget is realized.
      if (view_ && gtk_widget_get_realized(GTK_WIDGET(view_))) {
        // Only sideways: the cursor already brought the row into sight.
        GdkRectangle cell;
        gtk_tree_view_get_cell_area(view_, path, gtk_tree_view_get_column(view_, 0), &cell);
        gint x = 0;
        gint y = 0;
        // The cell area comes in bin-window coordinates, while scrolling takes tree coordinates;
        // -1 below means no vertical movement.
        gtk_tree_view_convert_bin_window_to_tree_coords(view_, cell.x, cell.y, &x, &y);
        gtk_tree_view_scroll_to_point(view_, x, -1);
      }
      gtk_tree_path_free(path);
      return view_ != nullptr;
    }
    // Comes before the expansion so that the next folder of the list has a row to be found.
    loadChildren(&row, kChildrenListed);
    gtk_tree_view_expand_row(view_, path, FALSE);
    gtk_tree_path_free(path);
    if (!view_) return false;
    GtkTreeIter child;
    valid = gtk_tree_model_iter_children(model(), &child, &row);
    row = child;
  }
  return false;
}

// Without all, starts from the selected row; with it, or with nothing selected, from the first
// row, which is the top folder.
void FolderTreePanel::refreshMarks(bool all) {
  if (!view_) return;
  GtkTreeIter row;
  if (!all && selectedRow(&row)) {
    updateMarks(&row);
  } else if (gtk_tree_model_get_iter_first(model(), &row)) {
    updateMarks(&row);
  }
}

void FolderTreePanel::updateMarks(GtkTreeIter* row) {
  updateMarksBelow(row);
  GtkTreeIter current = *row;
  // Climbs while icons keep changing and stops at the first row that was already right. If a
  // folder and its parent change but the grandparent does not, the rows above the grandparent are
  // not examined.
  while (syncIcon(&current)) {
    GtkTreeIter parent;
    if (!gtk_tree_model_iter_parent(model(), &parent, &current)) return;
    current = parent;
  }
}

void FolderTreePanel::updateMarksBelow(GtkTreeIter* row) {
  // Rows whose icon changed, to be descended into; a row already right is not.
  std::vector<GtkTreeIter> changed = {*row};
  while (!changed.empty()) {
    GtkTreeIter parent = changed.back();
    changed.pop_back();
    GtkTreeIter child;
    for (gboolean valid = gtk_tree_model_iter_children(model(), &child, &parent); valid;
         valid = gtk_tree_model_iter_next(model(), &child)) {
      if (syncIcon(&child)) changed.push_back(child);
    }
  }
}

void FolderTreePanel::toggleCheck() {
  GtkTreeIter row;
  if (!selectedRow(&row)) return;
  // Kept as a position, since the row itself may be gone or no longer selected after the owner's
  // call.
  const tree::MapPosition position = positionOf(&row);
  const bool was = showsTagged(&row);
  // The owner returns the state that really resulted, which may be the old one; in that case the
  // icons are already right.
  const bool now = owner_->setCheckedFromTree(position, !was);
  if (now == was) return;
  // The walk's progress window let GTK run: find the row again.
  if (selectedRow(&row) && positionOf(&row) == position) {
    updateMarks(&row);
  } else {
    refreshMarks(true);
  }
}

bool FolderTreePanel::isExpanded(GtkTreeIter* row) {
  GtkTreePath* path = gtk_tree_model_get_path(model(), row);
  const bool expanded = gtk_tree_view_row_expanded(view_, path);
  gtk_tree_path_free(path);
  return expanded;
}

// Collapsing keeps the loaded rows, so opening the folder again needs no new listing.
void FolderTreePanel::toggleExpanded(GtkTreeIter* row) {
  const bool expanded = isExpanded(row);
  GtkTreePath* path = gtk_tree_model_get_path(model(), row);
  if (expanded) {
    gtk_tree_view_collapse_row(view_, path);
  } else {
    gtk_tree_view_expand_row(view_, path, FALSE);
  }
  gtk_tree_path_free(path);
}

void FolderTreePanel::toggleSelectedExpanded() {
  GtkTreeIter row;
  if (selectedRow(&row)) toggleExpanded(&row);
}

void FolderTreePanel::showSelectedProperties() {
  tree::MapPosition position;
  if (getCursorPosition(position)) owner_->getTreeInterface()->showProperties(position);
}

void FolderTreePanel::showPopupMenu(GdkEventButton* event) {
  GtkTreeIter row;
  // The row comes from the click and not from the selection, which has not moved yet when the
  // button press arrives.
  if (!rightClickedRow(view_, event, &row)) return;
  menu_.start();
  // A folder without child rows has nothing to open or close, so it gets no such item.
  if (gtk_tree_model_iter_has_child(model(), &row)) {
    menu_.addItem(isExpanded(&row) ? _("_Close") : _("_Open"), true,
                  G_CALLBACK((runPaneOperation<FolderTreePanel, &FolderTreePanel::toggleSelectedExpanded>)), this);
    menu_.addSeparator();
  }
  // The captions describe the clicked row, but the operations act on the selected row at the time
  // an item is chosen, so the two must be the same by then.
  menu_.addItem(showsTagged(&row) ? _("_Uncheck") : _("_Check"), false,
                G_CALLBACK((runPaneOperation<FolderTreePanel, &FolderTreePanel::toggleCheck>)), this);
  menu_.addSeparator();
  menu_.addItem(_("_Properties"), false,
                G_CALLBACK((runPaneOperation<FolderTreePanel, &FolderTreePanel::showSelectedProperties>)), this);
  menu_.popup(event);
}

void FolderTreePanel::showSelectedFolder() {
  tree::MapPosition position;
  if (getCursorPosition(position)) owner_->showFolder(position);
}

void FolderTreePanel::onCursorChanged(GtkTreeView*, gpointer self) {
  runPaneOperation<FolderTreePanel, &FolderTreePanel::showSelectedFolder>(self);
}

// Lists one level beyond the rows that just became visible, because GTK draws an expander only
// beside a row that already has children.
void FolderTreePanel::onRowExpanded(GtkTreeView*, GtkTreeIter* row, GtkTreePath*, gpointer self) {
  auto* panel = static_cast<FolderTreePanel*>(self);
  guarded(paneWindow(GTK_WIDGET(panel->view_)), [panel, row] { panel->loadChildren(row, kGrandchildrenListed); });
}

gboolean FolderTreePanel::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* panel = static_cast<FolderTreePanel*>(self);
  guarded(paneWindow(GTK_WIDGET(panel->view_)), [panel, event] { panel->showPopupMenu(event); });
  return FALSE;  // the view itself moves the selection to the row the menu acts on
}

void FolderTreePanel::onRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
  auto* panel = static_cast<FolderTreePanel*>(self);
  GtkTreeIter row;
  // A path that no longer leads to a row is ignored.
  if (!gtk_tree_model_get_iter(panel->model(), &row, path)) return;
  guarded(paneWindow(GTK_WIDGET(panel->view_)), [panel, &row] { panel->toggleExpanded(&row); });
}

}  // namespace gtk
