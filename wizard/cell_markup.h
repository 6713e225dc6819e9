#pragma once
// A text cell that shows a model column's Pango markup, except its colours on
// a selected row: there the selection's own text colour must stay readable on
// the selection's background.
#include <gtk/gtk.h>

namespace gtk {

// The cell shows the markup of the model's column `modelColumn`. The view
// redraws a row when its selection changes, so the colours follow it.
void showMarkupColumn(GtkTreeViewColumn* column, GtkCellRenderer* cell, int modelColumn);

}  // namespace gtk
