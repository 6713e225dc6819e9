/*
 * Does the GTK work common to tree view panes. A pane gets its icons here, has its view put into
 * the scrolled window and reads element positions back from hidden row columns; releasePaneView
 * cuts a surviving view off from its pane. For a right click, rightClickedRow finds the row, and
 * PanePopupMenu builds a menu in the order start, items, popup.
 */
#include "wizard/pane_widgets.h"

namespace gtk {
namespace {

constexpr int kEmptyIconSize = 16;

}  // namespace

GdkPixbuf* renderPaneIcon(GtkWidget* widget, const char* stockId) {
  GdkPixbuf* icon = gtk_widget_render_icon(widget, stockId, GTK_ICON_SIZE_SMALL_TOOLBAR, nullptr);
  if (icon) return icon;
  icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kEmptyIconSize, kEmptyIconSize);
  // Pixel value 0 has zero alpha, so the substitute is fully transparent. Either way the caller
  // receives its own reference.
  gdk_pixbuf_fill(icon, 0);
  return icon;
}

tree::MapPosition rowPosition(GtkTreeModel* model, GtkTreeIter* row, int nodeColumn, int indexColumn) {
  guint64 node = tree::kNoAddress;
  guint64 index = 0;
  // Both columns must hold 64-bit integers, since eight bytes are written for each; the index is
  // then narrowed to 32 bits.
  gtk_tree_model_get(model, row, nodeColumn, &node, indexColumn, &index, -1);
  return tree::MapPosition{node, static_cast<uint32_t>(index)};
}

void installPaneView(GtkScrolledWindow* scrolled, GtkWidget* view) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(scrolled))) gtk_container_remove(GTK_CONTAINER(scrolled), old);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_widget_show(view);
}

void releasePaneView(GtkTreeView* view, gpointer pane) {
  // Disconnecting comes first, so that signals emitted while the view loses its model no longer
  // reach the pane.
  g_signal_handlers_disconnect_by_data(view, pane);
  gtk_tree_view_set_model(view, nullptr);
}

GtkWindow* paneWindow(GtkWidget* view) {
  if (!view) return nullptr;
  // For a view outside a window this returns its topmost ancestor, possibly the view itself, hence
  // the checks below.
  GtkWidget* top = gtk_widget_get_toplevel(view);
  return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

bool rightClickedRow(GtkTreeView* view, GdkEventButton* event, GtkTreeIter* row) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 3) return false;
  // Presses on the column headers come with their own window's coordinates.
  if (event->window != gtk_tree_view_get_bin_window(view)) return false;
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(view, static_cast<gint>(event->x), static_cast<gint>(event->y), &path, nullptr,
                                     nullptr, nullptr))
    return false;
  const bool valid = gtk_tree_model_get_iter(gtk_tree_view_get_model(view), row, path);
  gtk_tree_path_free(path);
  return valid;
}

PanePopupMenu::~PanePopupMenu() { destroy(); }

void PanePopupMenu::destroy() {
  if (!menu_) return;
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  menu_ = nullptr;
}

void PanePopupMenu::start() {
  destroy();
  menu_ = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes it ours until destroy().
  g_object_ref_sink(menu_);
}

void PanePopupMenu::addItem(const char* label, bool bold, GCallback activate, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  if (bold) {
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", label);
    gtk_label_set_markup_with_mnemonic(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))), markup);
    g_free(markup);
  }
  // Swapped, so the handler receives data as its first argument, which is the form
  // runPaneOperation takes.
  g_signal_connect_swapped(item, "activate", activate, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
}

void PanePopupMenu::addSeparator() { gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new()); }

void PanePopupMenu::popup(GdkEventButton* event) {
  gtk_widget_show_all(menu_);
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, event->button, event->time);
}

}  // namespace gtk
