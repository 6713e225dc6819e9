/*
 * Builds a GTK widget type out of a GtkLayout holding one wrapped label, and keeps its height
 * request in step with its width. Each size allocation passes the width on to the label, measures
 * the height that results and asks for that height together with the stored minimum width. Minimum
 * and given width stay apart, so a wide allocation does not stop the window from shrinking later.
 */
#include "app/resizable_label.h"

#include <algorithm>

#include "app/dialog_style.h"

namespace gtk {
namespace {

// GObject allocates this by its registered size and casts it to GtkLayout, so the layout must stay
// first and the other members plain data, as no C++ constructor runs.
struct ResizableLabel {
  GtkLayout layout;
  GtkWidget* label;
  int minimumWidth;
};

ResizableLabel* asResizableLabel(GtkWidget* widget) {
  return G_TYPE_CHECK_INSTANCE_CAST(widget, resizableLabelGetType(), ResizableLabel);
}

// The request takes in a width set on the label before, so that width has to be set first for the
// height to match the wrapping.
int labelHeight(GtkWidget* label) {
  GtkRequisition requisition;
  gtk_widget_size_request(label, &requisition);
  return requisition.height;
}

void onSizeAllocate(GtkWidget* widget, GtkAllocation* allocation, gpointer) {
  ResizableLabel* self = asResizableLabel(widget);
  // Wrapping at the given width decides the height we ask for; both requests
  // only queue another layout pass when they change, so this settles.
  gtk_widget_set_size_request(self->label, allocation->width, -1);
  const int height = labelHeight(self->label);
  gtk_layout_set_size(GTK_LAYOUT(widget), static_cast<guint>(allocation->width), static_cast<guint>(height));
  gtk_widget_set_size_request(widget, self->minimumWidth, height);
}

}  // namespace

GType resizableLabelGetType() {
  static GType type = 0;
  if (type == 0) {
    type = g_type_register_static_simple(GTK_TYPE_LAYOUT, "GtkResizableLabel", sizeof(GtkLayoutClass), nullptr,
                                         sizeof(ResizableLabel), nullptr, GTypeFlags(0));
  }
  return type;
}

GtkWidget* resizableLabelNew(const std::string& markup, int cap) {
  GtkWidget* widget = GTK_WIDGET(g_object_new(resizableLabelGetType(), nullptr));
  ResizableLabel* self = asResizableLabel(widget);
  self->label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(self->label), TRUE);
  setLabelMarkupOrText(GTK_LABEL(self->label), markup);

  PangoLayout* text = gtk_label_get_layout(GTK_LABEL(self->label));
  int unwrappedWidth = 0;
  // A width of -1 turns wrapping off for the measurement. With a cap of 500, a text 820 pixels
  // wide gets a minimum of 500 and one of 180 keeps 180.
  pango_layout_set_width(text, -1);
  pango_layout_get_pixel_size(text, &unwrappedWidth, nullptr);
  self->minimumWidth = std::min(unwrappedWidth, cap);

  gtk_layout_put(GTK_LAYOUT(widget), self->label, 0, 0);
  // Starting at the capped width, not the unwrapped one: a long text would
  // otherwise open a box as wide as its whole first paragraph.
  gtk_widget_set_size_request(self->label, self->minimumWidth, -1);
  gtk_widget_set_size_request(widget, self->minimumWidth, labelHeight(self->label));
  g_signal_connect(widget, "size-allocate", G_CALLBACK(onSizeAllocate), nullptr);
  return widget;
}

void resizableLabelSetMinimumWidth(GtkWidget* widget, int width) {
  ResizableLabel* self = asResizableLabel(widget);
  self->minimumWidth = width;
  // Only the outer request changes here; the label rewraps at the next allocation.
  gtk_widget_set_size_request(widget, width, labelHeight(self->label));
}

void resizableLabelAllowNarrowing(GtkWidget* widget, GtkWindow* window, int width) {
  int shownWidth = 0;
  int shownHeight = 0;
  gtk_window_get_size(window, &shownWidth, &shownHeight);
  resizableLabelSetMinimumWidth(widget, width);
  gtk_window_resize(window, shownWidth, shownHeight);
}

GtkLabel* resizableLabelInner(GtkWidget* widget) { return GTK_LABEL(asResizableLabel(widget)->label); }

}  // namespace gtk
