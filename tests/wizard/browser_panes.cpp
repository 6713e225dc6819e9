/*
 * Wires a folder tree and a file list over one tree map and lets tests drive them with synthetic
 * GTK events and read back their models. A tag set in one pane goes through the owner, which
 * changes the map and then has the other pane redraw its marks. Helpers that inject events end by
 * draining the GTK loop, so a test can read the result right after the call. Icons are identified
 * by pixels and menus by looking through the top-level windows. Missing rows give fallback values,
 * while a missing path of names also records a test failure.
 */
#include "browser_panes.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cstring>

#include "app/stock_items.h"
#include "support/gui/widgets.h"
#include "tree/tree_walks.h"
#include "wizard/tree_interface.h"

// The list is null while the constructor builds the panes and again during teardown, so a folder
// reported then is dropped.
void PanesOwner::showFolder(const tree::MapPosition& folder) {
  if (files) files->fill(folder);
}

// Refreshes the list only; the pane that reported the change is left to update itself from the
// returned state.
bool PanesOwner::setCheckedFromTree(const tree::MapPosition& position, bool select) {
  const bool now = tree::ParserSelect(getMap(), "").run(position, select, treeUi());
  if (files) files->refreshMarks();
  return now;
}

bool PanesOwner::setCheckedFromList(const tree::MapPosition& position, bool select) {
  const bool now = tree::ParserSelect(getMap(), "").run(position, select, treeUi());
  if (folders) folders->refreshMarks(false);
  return now;
}

BrowserPanes::BrowserPanes(const CountedPointer<tree::Map>& map) : owner(map) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 500);
  GtkWidget* paned = gtk_hpaned_new();
  gtk_container_add(GTK_CONTAINER(window), paned);
  GtkWidget* left = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* right = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_paned_pack1(GTK_PANED(paned), left, FALSE, TRUE);
  gtk_paned_pack2(GTK_PANED(paned), right, TRUE, TRUE);
  gtk_paned_set_position(GTK_PANED(paned), 250);
  folders = std::make_unique<gtk::FolderTreePanel>(&owner, GTK_SCROLLED_WINDOW(left));
  files = std::make_unique<gtk::FileListPanel>(&owner, GTK_SCROLLED_WINDOW(right));
  // Set once both panes exist, so callbacks made while they are being built meet null pointers and
  // not a half-built pane.
  owner.folders = folders.get();
  owner.files = files.get();
  gtk_widget_show_all(window);
  settle();
}

// The owner forgets the panes before they are deleted, so a late callback cannot reach a dead one.
// The panes go before the window that holds their widgets, and a test that destroyed the window
// itself must have set it to null.
BrowserPanes::~BrowserPanes() {
  closePopup();
  owner.folders = nullptr;
  owner.files = nullptr;
  files.reset();
  folders.reset();
  if (window) gtk_widget_destroy(window);
  settle();
}

void BrowserPanes::reload() {
  // Emptied before the rebuild, so a folder the tree reports while rebuilding fills a clean list.
  files->clear();
  folders->rebuild();
  settle();
}

void settle() {
  // Capped at 1000 rounds so that a source which keeps rearming itself cannot hang the test; FALSE
  // keeps each round from blocking.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

namespace {

// Walks the model depth first, with a null parent for the top level. Only expanded rows are
// entered, so what lies under a closed row shows just as its " +". A closed DOCS one level down
// with sub-folders gives "  DOCS +".
void appendRows(GtkTreeView* view, GtkTreeIter* parent, int depth, std::string& out) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  for (gboolean valid = gtk_tree_model_iter_children(model, &row, parent); valid;
       valid = gtk_tree_model_iter_next(model, &row)) {
    gchar* name = nullptr;
    GdkPixbuf* icon = nullptr;
    // The model hands out a copy of the name and a new reference to the icon, both released below.
    gtk_tree_model_get(model, &row, 0, &icon, 1, &name, -1);
    GtkTreePath* path = gtk_tree_model_get_path(model, &row);
    const bool open = gtk_tree_view_row_expanded(view, path);
    gtk_tree_path_free(path);
    out += std::string(2 * depth, ' ') + name;
    if (gtk_tree_model_iter_has_child(model, &row)) out += open ? " -" : " +";
    if (iconName(GTK_WIDGET(view), icon) == gtk::kStockDirectoryChecked) out += " *";
    out += "\n";
    g_free(name);
    if (icon) g_object_unref(icon);
    if (open) appendRows(view, &row, depth + 1, out);
  }
}

bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
  if (!a || !b) return false;
  // One offset serves both images below, which needs equal row strides.
  if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return false;
  // Leaves out the padding at the end of a row, whose bytes are not part of the picture: 5 pixels
  // of 3 channels compare 15 bytes even when the stride is 16.
  const size_t rowBytes = size_t(gdk_pixbuf_get_width(a)) * gdk_pixbuf_get_n_channels(a);
  for (int y = 0; y < gdk_pixbuf_get_height(a); ++y) {
    const size_t offset = size_t(y) * gdk_pixbuf_get_rowstride(a);
    if (std::memcmp(gdk_pixbuf_get_pixels(a) + offset, gdk_pixbuf_get_pixels(b) + offset, rowBytes) != 0) return false;
  }
  return true;
}

// GTK keeps a menu in a top-level window of its own, and that window outlives the pop-down, hence
// the visibility test. Returns null when no menu is up.
GtkMenu* openPopup() {
  GList* windows = gtk_window_list_toplevels();
  GtkMenu* menu = nullptr;
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (gtk_widget_get_visible(GTK_WIDGET(item->data)) && child && GTK_IS_MENU(child)) menu = GTK_MENU(child);
  }
  g_list_free(windows);
  return menu;
}

void setCursor(GtkTreeView* view, const char* path) {
  GtkTreePath* at = gtk_tree_path_new_from_string(path);
  gtk_tree_view_set_cursor(view, at, nullptr, FALSE);
  gtk_tree_path_free(at);
}

}  // namespace

std::string folderTreeText(GtkTreeView* view) {
  std::string text;
  appendRows(view, nullptr, 0, text);
  return text;
}

guint64 fillLevel(GtkTreeView* view, const char* path) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  // Stays 99 when the path names no row.
  guint64 level = 99;
  if (gtk_tree_model_get_iter_from_string(model, &row, path)) gtk_tree_model_get(model, &row, 2, &level, -1);
  return level;
}

std::string iconName(GtkWidget* widget, GdkPixbuf* icon) {
  for (const char* stock :
       {gtk::kStockDirectory, gtk::kStockDirectoryChecked, gtk::kStockFile, gtk::kStockFileChecked}) {
    // Rendered for the same widget, so theme and style match what the pane shows; the size has to
    // be the one the panes use.
    GdkPixbuf* expected = gtk_widget_render_icon(widget, stock, GTK_ICON_SIZE_SMALL_TOOLBAR, nullptr);
    const bool same = samePixels(icon, expected);
    if (expected) g_object_unref(expected);
    if (same) return stock;
  }
  return "?";
}

std::vector<std::string> rowIcons(GtkTreeView* view) {
  std::vector<std::string> icons;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  // Goes through top-level rows only, which is enough for a flat list.
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &row); valid;
       valid = gtk_tree_model_iter_next(model, &row)) {
    GdkPixbuf* icon = nullptr;
    gtk_tree_model_get(model, &row, 0, &icon, -1);
    icons.push_back(iconName(GTK_WIDGET(view), icon));
    if (icon) g_object_unref(icon);
  }
  return icons;
}

std::vector<std::string> columnTexts(GtkTreeView* view, int column) {
  std::vector<std::string> texts;
  // A column beyond the row's texts throws instead of reading past the end.
  for (const auto& row : guitest::modelRows(view)) texts.push_back(row.at(size_t(column)));
  return texts;
}

std::vector<std::string> rightClick(GtkTreeView* view, const char* path) {
  // A menu left from an earlier click would otherwise be read as this one's.
  closePopup();
  GtkTreePath* at = gtk_tree_path_new_from_string(path);
  GdkRectangle cell;
  gtk_tree_view_get_cell_area(view, at, gtk_tree_view_get_column(view, 0), &cell);
  gtk_tree_path_free(at);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  // Freeing the event drops a reference to its window, so it needs one of its own. The cell area
  // is measured in the bin window's coordinates, which is why the event names that window.
  event->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(view)));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = cell.x + 4;
  // Half way down the row: a cell at y 20 with height 18 is pressed at 29.
  event->button.y = cell.y + cell.height / 2;
  event->button.button = 3;
  event->button.device = gdk_device_get_core_pointer();
  gtk_main_do_event(event);
  gdk_event_free(event);
  settle();
  std::vector<std::string> texts;
  if (GtkMenu* menu = openPopup()) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item; item = item->next) {
      texts.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item->data) ? "--" : guitest::textOf(GTK_WIDGET(item->data)));
    }
    g_list_free(items);
  }
  return texts;
}

void expectMenus(GtkTreeView* view, const std::vector<MenuCase>& cases) {
  for (const MenuCase& c : cases) {
    EXPECT_EQ(rightClick(view, c.path), c.menu) << c.path;
    // Closes the last case's menu too, so none stays up after the loop.
    closePopup();
  }
}

GtkWidget* popupItem(const std::string& label) {
  GtkMenu* menu = openPopup();
  return menu ? guitest::findByLabel(GTK_WIDGET(menu), label) : nullptr;
}

void closePopup() {
  if (GtkMenu* menu = openPopup()) gtk_menu_popdown(menu);
  settle();
}

void pressSpaceOn(GtkTreeView* view, const char* path) {
  setCursor(view, path);
  // GTK sends key events to the focus widget of the top-level window, so without the focus the key
  // would miss this view.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_space;
  gtk_main_do_event(event);
  gdk_event_free(event);
  settle();
}

tree::MapPosition listRowPosition(GtkTreeView* view, const char* path) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  guint64 node = 0;
  guint64 index = 0;
  // Columns 5 and 6 hold node and index as 64-bit values; the index is narrowed on return. A path
  // without a row gives node 0, index 0.
  if (gtk_tree_model_get_iter_from_string(model, &row, path)) gtk_tree_model_get(model, &row, 5, &node, 6, &index, -1);
  return tree::MapPosition{node, static_cast<uint32_t>(index)};
}

// Goes down one level per name, then along the siblings until the name fits; the first match wins.
// For DOCS, README.TXT it finds DOCS under the top, then README.TXT among its entries. An empty
// path, or a name not found, gives the top position.
tree::MapPosition elementAt(tree::Map* map, const std::vector<std::string>& path) {
  OwnedPointer<tree::MapIterator> cursor = map->createIterator(tree::topPosition, false, false);
  for (const std::string& name : path) {
    EXPECT_TRUE(cursor->down()) << name;
    while (cursor->name() != name) {
      if (!cursor->next()) {
        ADD_FAILURE() << "no " << name;
        return tree::topPosition;
      }
    }
  }
  return cursor->position();
}

// For a path that does not exist the answer is that of the top element, with the failure already
// recorded.
bool isTagged(tree::Map* map, const std::vector<std::string>& path) {
  return map->createIterator(elementAt(map, path), true, false)->isSelected();
}
