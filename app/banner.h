#pragma once
// The strip of pictures across the top of the main window and the wizard.
#include <gtk/gtk.h>

namespace gtk {

// The left picture, a stretched column, the right picture, both pictures read
// from the resource folder (either may be null). The column is the first
// pixel column of the left picture (of the right one without a left one),
// widened to fill whatever width the window has.
GtkWidget* makeBanner(const char* leftPicture, const char* rightPicture);

}  // namespace gtk
