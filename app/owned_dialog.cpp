#include "app/owned_dialog.h"

namespace gtk {

OwnedDialog::OwnedDialog(GtkWidget* dialog) : dialog_(dialog) {
  // Our own reference keeps the object readable after a destroy we did not ask for.
  g_object_ref(dialog_);
  handler_ = g_signal_connect(dialog_, "destroy", G_CALLBACK(onDestroy), this);
}

OwnedDialog::~OwnedDialog() {
  destroy();
  g_object_unref(dialog_);
}

void OwnedDialog::onDestroy(GtkWidget*, gpointer self) {
  OwnedDialog* holder = static_cast<OwnedDialog*>(self);
  holder->destroyed_ = true;
  g_signal_handler_disconnect(holder->dialog_, holder->handler_);
}

int OwnedDialog::run() {
  if (destroyed_) return GTK_RESPONSE_NONE;
  const int response = gtk_dialog_run(GTK_DIALOG(dialog_));
  return destroyed_ ? GTK_RESPONSE_NONE : response;
}

void OwnedDialog::destroy() {
  if (!destroyed_) gtk_widget_destroy(dialog_);
}

}  // namespace gtk
