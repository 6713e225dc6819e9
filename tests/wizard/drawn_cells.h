#pragma once
// What a tree view has drawn of a cell, read back from the screen.
#include <gtk/gtk.h>

namespace drawn_cells {

enum Tint { kRed = 0, kGreen = 1, kBlue = 2 };

// How many pixels of the cell at the row's path and the view column, as drawn
// now, are of the tint (that channel well above the two others); -1 when
// nothing could be read.
inline int tintedPixels(GtkTreeView* view, const char* row, int column, Tint tint) {
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  GdkWindow* bin = gtk_tree_view_get_bin_window(view);
  gdk_window_process_updates(bin, TRUE);
  gdk_flush();
  GtkTreePath* path = gtk_tree_path_new_from_string(row);
  GdkRectangle cell;
  gtk_tree_view_get_cell_area(view, path, gtk_tree_view_get_column(view, column), &cell);
  gtk_tree_path_free(path);
  if (cell.width <= 0 || cell.height <= 0) return -1;
  GdkPixbuf* shown = gdk_pixbuf_get_from_drawable(nullptr, bin, nullptr, cell.x, cell.y, 0, 0, cell.width, cell.height);
  if (!shown) return -1;
  int count = 0;
  const int channels = gdk_pixbuf_get_n_channels(shown);
  for (int y = 0; y < gdk_pixbuf_get_height(shown); ++y) {
    const guchar* line = gdk_pixbuf_get_pixels(shown) + y * gdk_pixbuf_get_rowstride(shown);
    for (int x = 0; x < gdk_pixbuf_get_width(shown); ++x) {
      const guchar* pixel = line + x * channels;
      const int value = pixel[tint];
      if (value > pixel[(tint + 1) % 3] + 40 && value > pixel[(tint + 2) % 3] + 40) ++count;
    }
  }
  g_object_unref(shown);
  return count;
}

}  // namespace drawn_cells
