/*
 * Turns a click on a button into a dialog response, read either from a record the caller keeps or
 * from a number stored on the button itself.
 */
#include "app/dialog_response_binding.h"

namespace gtk {
namespace {

constexpr const char* kResponseKey = "quarvik-response";

void onBoundClicked(GtkButton*, gpointer binding) {
  const DialogResponseBinding* bound = static_cast<const DialogResponseBinding*>(binding);
  gtk_dialog_response(bound->dialog, bound->response);
}

void onStoredClicked(GtkButton* button, gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kResponseKey)));
}

}  // namespace

void DialogResponseBinding::connect(DialogResponseBinding* binding, GtkWidget* button) {
  g_signal_connect(button, "clicked", G_CALLBACK(onBoundClicked), binding);
}

void connectResponse(GtkWidget* button, GtkDialog* dialog, int response) {
  // The number travels inside the pointer value, so nothing is allocated or freed, and negative
  // ids such as GTK_RESPONSE_CANCEL survive the round trip.
  g_object_set_data(G_OBJECT(button), kResponseKey, GINT_TO_POINTER(response));
  g_signal_connect(button, "clicked", G_CALLBACK(onStoredClicked), dialog);
}

}  // namespace gtk
