/*
 * Builds a dialog whose choices stand in a column and runs it to an answer. Each button responds
 * with its index in the null-terminated list, counted from 0; cancelling or closing the dialog
 * gives -1, since GTK's own response codes are negative and cannot collide with an index.
 */
#include "app/choice_dialog.h"

#include "app/dialog_response_binding.h"
#include "app/dialog_style.h"
#include "app/owned_dialog.h"

namespace gtk {

void makeChoiceDialog(GtkWidget** dialog, GtkWindow* parent, const char* title, const char* const* buttons) {
  *dialog = gtk_dialog_new_with_buttons(title, parent, GTK_DIALOG_NO_SEPARATOR, nullptr, nullptr);
  placeOnParent(GTK_WINDOW(*dialog), parent);
  // The choices stand one above the other in place of the usual button row.
  gtk_widget_hide(gtk_dialog_get_action_area(GTK_DIALOG(*dialog)));
  GtkWidget* column = gtk_vbutton_box_new();
  gtk_button_box_set_layout(GTK_BUTTON_BOX(column), GTK_BUTTONBOX_START);
  gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(*dialog))), column, FALSE, FALSE, 0);

  int index = 0;
  for (const char* const* text = buttons; text && *text; ++text, ++index) {
    // A text that is no stock id becomes the button's label, with an underscore marking its
    // shortcut key.
    GtkWidget* button = gtk_button_new_from_stock(*text);
    gtk_container_add(GTK_CONTAINER(column), button);
    connectResponse(button, GTK_DIALOG(*dialog), index);
  }
  GtkWidget* cancel = gtk_button_new_from_stock(GTK_STOCK_CANCEL);
  gtk_container_add(GTK_CONTAINER(column), cancel);
  connectResponse(cancel, GTK_DIALOG(*dialog), GTK_RESPONSE_CANCEL);
  // Only the column is shown: calling this on the whole dialog would bring the hidden button row
  // back.
  gtk_widget_show_all(column);
}

int runChoiceDialog(GtkWidget* dialog) {
  OwnedDialog owned(dialog);
  const int response = owned.run();
  return response >= 0 ? response : -1;
}

}  // namespace gtk
