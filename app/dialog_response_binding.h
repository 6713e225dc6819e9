#pragma once
// Buttons outside a dialog's button row that answer the dialog all the same.
#include <gtk/gtk.h>

namespace gtk {

// Must live as long as the button it is connected to, which keeps a plain pointer to it.
struct DialogResponseBinding {
  DialogResponseBinding(GtkDialog* dialog_, int response_) : dialog(dialog_), response(response_) {}

  // Clicking the button makes the dialog answer with the binding's response.
  static void connect(DialogResponseBinding* binding, GtkWidget* button);

  GtkDialog* dialog;
  int response;
};

// The same without a record to keep: the response is stored on the button.
void connectResponse(GtkWidget* button, GtkDialog* dialog, int response);

}  // namespace gtk
