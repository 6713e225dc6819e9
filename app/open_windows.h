#pragma once
// Closing whatever windows are open, as a user would: how the program leaves
// when its session ends while dialogs are up.
#include <gtk/gtk.h>

namespace gtk {

// Every visible top-level window but `except`: a dialog is answered as if its
// close button had been pressed, any other window gets the close request and
// is destroyed unless it refuses. Returns how many windows were asked.
int closeOpenWindows(GtkWindow* except);

}  // namespace gtk
