/*
 * Sets a text cell through a cell data function, because what it shows depends on whether the row
 * is selected when it is drawn. An unselected row passes its markup straight to the renderer; for
 * a selected one it is parsed here, stripped of colours and set as text and attributes.
 */
#include "wizard/cell_markup.h"

namespace gtk {
namespace {

gboolean isColour(PangoAttribute* attribute, gpointer) {
  const PangoAttrType type = attribute->klass->type;
  return type == PANGO_ATTR_FOREGROUND || type == PANGO_ATTR_BACKGROUND;
}

void setCell(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* row, gpointer data) {
  gchar* markup = nullptr;
  gtk_tree_model_get(model, row, GPOINTER_TO_INT(data), &markup, -1);
  GtkWidget* view = gtk_tree_view_column_get_tree_view(column);
  const bool selected =
      view && gtk_tree_selection_iter_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), row);
  PangoAttrList* attributes = nullptr;
  gchar* text = nullptr;
  if (selected && markup && pango_parse_markup(markup, -1, 0, &attributes, &text, nullptr, nullptr)) {
    // The filter moves the matching attributes into a new list, null when there are none; bold and
    // italics stay behind.
    PangoAttrList* colours = pango_attr_list_filter(attributes, isColour, nullptr);
    if (colours) pango_attr_list_unref(colours);
    // The text first: it drops the attributes of the markup set before.
    g_object_set(cell, "text", text, nullptr);
    g_object_set(cell, "attributes", attributes, nullptr);
    pango_attr_list_unref(attributes);
    g_free(text);
  } else {
    // Null markup and markup that does not parse end up here too.
    g_object_set(cell, "markup", markup, nullptr);
  }
  g_free(markup);
}

}  // namespace

void showMarkupColumn(GtkTreeViewColumn* column, GtkCellRenderer* cell, int modelColumn) {
  gtk_tree_view_column_set_cell_data_func(column, cell, setCell, GINT_TO_POINTER(modelColumn), nullptr);
}

}  // namespace gtk
