#pragma once
// A wrapped label that asks for the height of its text wrapped at whatever width
// it is given. A plain wrapped GtkLabel picks one width of its own and never
// rewraps when the dialog around it is resized; this one follows the dialog.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

GType resizableLabelGetType();

// A label showing the markup (the plain text when it does not parse), asking at
// first for the width of its unwrapped text but at most `cap` pixels.
GtkWidget* resizableLabelNew(const std::string& markup, int cap);

// The narrowest the label lets itself be made; set after the dialog is shown,
// so that the user can make it narrower than it started.
void resizableLabelSetMinimumWidth(GtkWidget* widget, int width);

// For a window just shown: lets the label go down to `width` while the window
// keeps the size it was shown at (it would otherwise shrink to the new minimum
// at once instead of leaving that to the user).
void resizableLabelAllowNarrowing(GtkWidget* widget, GtkWindow* window, int width);

// The inner GtkLabel, for reading back what it shows.
GtkLabel* resizableLabelInner(GtkWidget* widget);

}  // namespace gtk
