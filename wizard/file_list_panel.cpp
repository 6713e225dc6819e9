#include "wizard/file_list_panel.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/callback_guard.h"
#include "app/markup.h"
#include "app/progress_box.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "foundation/date_time.h"
#include "foundation/i18n.h"
#include "tree/tree_map.h"
#include "wizard/cell_markup.h"
#include "wizard/file_list_cells.h"
#include "wizard/panel_services.h"
#include "wizard/tree_interface.h"

namespace gtk {
namespace {

constexpr tree::MapPosition kNoFolder = {tree::kNoAddress, ~uint32_t{0}};
constexpr int kSortColumns[] = {kSortByName, kSortBySize, kSortByTime, kSortByStatus};
constexpr const char* kTitles[] = {N_("Name"), N_("Size (Bytes)"), N_("Modified"),
                                   N_("Status  /  Technical Information")};
// The name column takes what the others leave, but never less than this.
constexpr int kNameWidth = 60;
// Beside a cell's text: the cell's padding; beside a title: the header button's borders.
constexpr int kCellPadding = 12;
constexpr int kTitlePadding = 26;
constexpr int kProgressWidth = 320;

// Small folders list without a window: the clock is read only every so many
// rows, and the window comes up only once the listing has taken a while.
class ListingProgress {
 public:
  static constexpr unsigned kRowsBetweenClockReads = 1000;
  static constexpr gint64 kQuietTimeUs = 333 * 1000;

  explicit ListingProgress(InterfaceForPanels* owner) : owner_(owner), lastPoll_(g_get_monotonic_time()) {}

  // Throws InterruptedException once the window's Cancel was pressed.
  void rowAdded() {
    if (++rows_ % kRowsBetweenClockReads != 0) return;
    const gint64 now = g_get_monotonic_time();
    if (now - lastPoll_ <= kQuietTimeUs) return;
    if (!box_) {
      Interface* ui = owner_->getInterface();
      box_ = std::make_unique<ProgressBox>(ui ? ui->parentWindow() : nullptr, ProgressBox::kPulse, 0, 0,
                                           kProgressWidth);
      box_->setText(InterfaceCallback::kMainText, _("Loading Directory"));
    }
    box_->check();
    lastPoll_ = now;
  }

 private:
  InterfaceForPanels* owner_;
  gint64 lastPoll_;
  unsigned rows_ = 0;
  std::unique_ptr<ProgressBox> box_;
};

// The sort functions of a store that outlives its pane.
gint keepOrder(GtkTreeModel*, GtkTreeIter*, GtkTreeIter*, gpointer) { return 0; }

// While the rows change wholesale, the view is without its model and the store
// unsorted: the view does not follow the rows one by one, and the rows are
// sorted once at the end instead of each finding its place as it comes. The
// view is given its model back, sorted as before, unless it was destroyed
// meanwhile (`view` is the pane's own pointer, emptied then).
class DetachedStore {
 public:
  DetachedStore(GtkTreeView* const& view, GtkListStore* store)
      : view_(view), store_(GTK_LIST_STORE(g_object_ref(store))) {
    gtk_tree_sortable_get_sort_column_id(sortable(), &column_, &order_);
    gtk_tree_view_set_model(view_, nullptr);
    gtk_tree_sortable_set_sort_column_id(sortable(), GTK_TREE_SORTABLE_UNSORTED_SORT_COLUMN_ID, order_);
  }
  ~DetachedStore() {
    if (view_) {
      if (column_ != GTK_TREE_SORTABLE_DEFAULT_SORT_COLUMN_ID || gtk_tree_sortable_has_default_sort_func(sortable())) {
        gtk_tree_sortable_set_sort_column_id(sortable(), column_, order_);
      }
      gtk_tree_view_set_model(view_, GTK_TREE_MODEL(store_));
    }
    g_object_unref(store_);
  }
  DetachedStore(const DetachedStore&) = delete;
  DetachedStore& operator=(const DetachedStore&) = delete;

 private:
  GtkTreeSortable* sortable() const { return GTK_TREE_SORTABLE(store_); }

  GtkTreeView* const& view_;
  GtkListStore* store_;  // a reference of ours
  gint column_ = GTK_TREE_SORTABLE_UNSORTED_SORT_COLUMN_ID;
  GtkSortType order_ = GTK_SORT_ASCENDING;
};

}  // namespace

FileListPanel::FileListPanel(InterfaceForPanels* owner, GtkScrolledWindow* scrolled)
    : owner_(owner),
      view_(nullptr),
      store_(gtk_list_store_new(kColumnCount, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                G_TYPE_STRING, G_TYPE_UINT64, G_TYPE_UINT64)),
      folderIcon_(renderPaneIcon(GTK_WIDGET(scrolled), kStockDirectory)),
      taggedFolderIcon_(renderPaneIcon(GTK_WIDGET(scrolled), kStockDirectoryChecked)),
      fileIcon_(renderPaneIcon(GTK_WIDGET(scrolled), kStockFile)),
      taggedFileIcon_(renderPaneIcon(GTK_WIDGET(scrolled), kStockFileChecked)),
      shown_(kNoFolder) {
  view_ = GTK_TREE_VIEW(gtk_tree_view_new());
  gtk_tree_view_set_rules_hint(view_, TRUE);
  installPaneView(scrolled, GTK_WIDGET(view_));
  gtk_tree_view_set_model(view_, model());
  g_object_unref(store_);  // the view holds it now
  for (int i = 0; i < kViewColumns; ++i) addViewColumn(i, kSortColumns[i]);
  gtk_tree_view_set_fixed_height_mode(view_, TRUE);
  setColumnTitles();
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view_), GTK_SELECTION_SINGLE);

  g_signal_connect(view_, "row-activated", G_CALLBACK(onRowActivated), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(toggleCheckOnSpace<FileListPanel>), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(onViewDestroyed), this);
}

FileListPanel::~FileListPanel() {
  menu_.destroy();
  if (!view_) return;
  // Someone else may hold the store too.
  for (int column : kSortColumns) {
    gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(store_), column, keepOrder, nullptr, nullptr);
  }
  releasePaneView(view_, this);
}

void FileListPanel::onViewDestroyed(GtkWidget*, gpointer self) {
  auto* panel = static_cast<FileListPanel*>(self);
  panel->view_ = nullptr;
  panel->store_ = nullptr;
  for (GtkTreeViewColumn*& column : panel->columns_) column = nullptr;
}

void FileListPanel::addViewColumn(int index, int sortColumn) {
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  if (sortColumn == kSortByName) {
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    gtk_tree_view_column_add_attribute(column, icon, "pixbuf", kIconColumn);
  }
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, sortColumn == kSortByName);
  // The sort columns are the model's text columns 1 to 4.
  if (sortColumn == kSortByStatus) {
    // The quality word's colour gives way to the selection's text colour.
    showMarkupColumn(column, text, sortColumn);
  } else {
    gtk_tree_view_column_add_attribute(column, text, "text", sortColumn);
  }
  // Fixed widths keep the list fast with fixed-height rows; the name column
  // takes the spare width and shortens long names, so that the status column
  // stays in sight in a small window.
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  if (sortColumn == kSortByName) {
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_tree_view_column_set_expand(column, TRUE);
    gtk_tree_view_column_set_fixed_width(column, kNameWidth);
  }
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_column_set_sort_column_id(column, sortColumn);
  gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(store_), sortColumn, compareRows, this, nullptr);
  gtk_tree_view_append_column(view_, column);
  columns_[index] = column;
}

void FileListPanel::setColumnTitles() {
  for (int i = 0; i < kViewColumns; ++i) {
    if (columns_[i]) gtk_tree_view_column_set_title(columns_[i], _(kTitles[i]));
  }
  sizeColumnsToTexts();
}

void FileListPanel::sizeColumnsToTexts() {
  if (!view_) return;
  // Each column as wide as its title and the text it usually shows in the
  // current language: a size of gigabytes, a date of two-digit fields. The
  // status column, the last, is as wide as its title; a longer technical text
  // goes on past its edge.
  const std::string usual[] = {sizeCell(false, 9999999999ull), formatTimeCell(1923000000u), std::string()};
  for (int i = 1; i < kViewColumns; ++i) {
    if (!columns_[i]) continue;
    const int width = std::max(textWidth(_(kTitles[i])) + kTitlePadding, textWidth(usual[i - 1]) + kCellPadding);
    gtk_tree_view_column_set_fixed_width(columns_[i], width);
  }
}

int FileListPanel::textWidth(const std::string& text) const {
  PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(view_), text.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  return width;
}


tree::MapPosition FileListPanel::positionOf(GtkTreeIter* row) {
  return rowPosition(model(), row, kNodeColumn, kIndexColumn);
}

OwnedPointer<tree::MapIterator> FileListPanel::iteratorAt(GtkTreeIter* row) {
  return owner_->createIterator(positionOf(row), true, false);
}

GdkPixbuf* FileListPanel::iconFor(tree::MapIterator& element) const {
  const bool tagged = element.isSelected();
  if (element.isDirectory()) return GDK_PIXBUF((tagged ? taggedFolderIcon_ : folderIcon_).get());
  return GDK_PIXBUF((tagged ? taggedFileIcon_ : fileIcon_).get());
}

void FileListPanel::appendRow(tree::MapIterator& element, int kind, GtkTreeIter* row) {
  const tree::MapPosition position = element.position();
  std::string technical;
  RowKeys keys = rowKeys(element, &technical);
  const std::string status =
      statusMarkup(keys.folder, recoveryQuality(kind, keys.statusClass, keys.deleted), keys.deleted, technical);
  // The store is unsorted while it is filled, so the row needs no keys yet.
  gtk_list_store_insert_with_values(store_, row, -1, kIconColumn, iconFor(element), kNameColumn, keys.name.c_str(),
                                    kSizeColumn, sizeCell(keys.folder, keys.size).c_str(), kTimeColumn,
                                    formatTimeCell(keys.time).c_str(), kStatusColumn, status.c_str(), kNodeColumn,
                                    guint64{position.node}, kIndexColumn, guint64{position.index}, -1);
  keys_.add(row->user_data, std::move(keys));
}

void FileListPanel::clearRows() {
  gtk_list_store_clear(store_);
  keys_.clear();
}

void FileListPanel::fill(const tree::MapPosition& folder) {
  if (!view_ || folder == shown_) return;
  shown_ = kNoFolder;
  GtkTreeIter first;
  bool listed = false;
  {
    DetachedStore detached(view_, store_);
    clearRows();
    OwnedPointer<tree::MapIterator> element = owner_->createIterator(folder, true, false);
    if (element->down()) {
      const int kind = owner_->getMap()->fileSystemKind();
      ListingProgress progress(owner_);
      try {
        do {
          GtkTreeIter row;
          appendRow(*element, kind, &row);
          if (!listed) first = row;  // a list store's rows stay valid as others come and move
          listed = true;
          progress.rowAdded();
          if (!store_) return;  // the view went with its window meanwhile
        } while (element->next());
      } catch (const InterruptedException&) {
        // Cancel keeps what is listed; choosing the folder again lists it anew.
      }
    }
  }
  // The first entry listed is selected for the keyboard.
  if (listed) gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view_), &first);
  shown_ = folder;
}

void FileListPanel::clear() {
  shown_ = kNoFolder;
  if (!store_) return;
  DetachedStore detached(view_, store_);
  clearRows();
}

void FileListPanel::setRowIcon(GtkTreeIter* row) {
  gtk_list_store_set(store_, row, kIconColumn, iconFor(*iteratorAt(row)), -1);
}

void FileListPanel::refreshMarks() {
  if (!store_) return;
  GtkTreeIter row;
  for (gboolean valid = gtk_tree_model_get_iter_first(model(), &row); valid;
       valid = gtk_tree_model_iter_next(model(), &row)) {
    setRowIcon(&row);
  }
}

bool FileListPanel::selectPosition(const tree::MapPosition& position) {
  if (!view_) return false;
  if (position == shown_) return true;
  GtkTreeIter row;
  for (gboolean valid = gtk_tree_model_get_iter_first(model(), &row); valid;
       valid = gtk_tree_model_iter_next(model(), &row)) {
    if (positionOf(&row) != position) continue;
    GtkTreePath* path = gtk_tree_model_get_path(model(), &row);
    gtk_tree_view_set_cursor(view_, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    return true;
  }
  return false;
}

bool FileListPanel::cursorRow(GtkTreeIter* row) {
  if (!view_) return false;
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(view_, &path, nullptr);
  if (!path) return false;
  const bool valid = gtk_tree_model_get_iter(model(), row, path);
  gtk_tree_path_free(path);
  return valid;
}

bool FileListPanel::getCursorPosition(tree::MapPosition& out) {
  GtkTreeIter row;
  if (!cursorRow(&row)) return false;
  out = positionOf(&row);
  return true;
}

void FileListPanel::toggleCheck() {
  GtkTreeIter row;
  if (!cursorRow(&row)) return;
  const tree::MapPosition position = positionOf(&row);
  const bool was = iteratorAt(&row)->isSelected();
  const bool now = owner_->setCheckedFromList(position, !was);
  // The walk's progress window let GTK run: find the row again.
  if (now != was && cursorRow(&row) && positionOf(&row) == position) setRowIcon(&row);
}

void FileListPanel::activateCursorRow() {
  tree::MapPosition position;
  if (getCursorPosition(position)) owner_->activatePosition(position);
}

void FileListPanel::showCursorProperties() {
  tree::MapPosition position;
  if (getCursorPosition(position)) owner_->getTreeInterface()->showProperties(position);
}

void FileListPanel::showPopupMenu(GdkEventButton* event) {
  GtkTreeIter row;
  if (!rightClickedRow(view_, event, &row)) return;
  OwnedPointer<tree::MapIterator> element = iteratorAt(&row);
  menu_.start();
  menu_.addItem(element->isDirectory() ? _("_Open") : _("_View"), true,
                G_CALLBACK((runPaneOperation<FileListPanel, &FileListPanel::activateCursorRow>)), this);
  menu_.addSeparator();
  menu_.addItem(element->isSelected() ? _("_Uncheck") : _("_Check"), false,
                G_CALLBACK((runPaneOperation<FileListPanel, &FileListPanel::toggleCheck>)), this);
  menu_.addSeparator();
  menu_.addItem(_("_Properties"), false,
                G_CALLBACK((runPaneOperation<FileListPanel, &FileListPanel::showCursorProperties>)), this);
  menu_.popup(event);
}

gint FileListPanel::compareRows(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gpointer self) {
  auto* panel = static_cast<FileListPanel*>(self);
  gint column = 0;
  GtkSortType order = GTK_SORT_ASCENDING;
  if (!gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(model), &column, &order)) return 0;
  // A row is known by what its iterator holds, which a list store keeps for
  // the row's life; a row the pane did not list itself keeps its place.
  try {
    return panel->keys_.compare(a->user_data, b->user_data, column, order == GTK_SORT_DESCENDING);
  } catch (...) {
    // Ranking the rows ran out of memory: they keep their places, and sorting
    // asks again for every pair, so no error box here.
    return 0;
  }
}

void FileListPanel::onRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
  auto* panel = static_cast<FileListPanel*>(self);
  GtkTreeIter row;
  if (!gtk_tree_model_get_iter(panel->model(), &row, path)) return;
  guarded(paneWindow(GTK_WIDGET(panel->view_)),
          [panel, &row] { panel->owner_->activatePosition(panel->positionOf(&row)); });
}

gboolean FileListPanel::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* panel = static_cast<FileListPanel*>(self);
  guarded(paneWindow(GTK_WIDGET(panel->view_)), [panel, event] { panel->showPopupMenu(event); });
  return FALSE;  // the view itself moves the cursor to the row the menu acts on
}

}  // namespace gtk
