#pragma once
// A dialog that offers a column of buttons, one per choice, and Cancel.
#include <gtk/gtk.h>

namespace gtk {

// `buttons` ends with null; each text is a stock id or a mnemonic label, and
// its answer is its index. The dialog is shown when it runs.
void makeChoiceDialog(GtkWidget** dialog, GtkWindow* parent, const char* title, const char* const* buttons);

// Runs and destroys the dialog: the index of the chosen button, or -1 for
// Cancel and for closing the window.
int runChoiceDialog(GtkWidget* dialog);

}  // namespace gtk
