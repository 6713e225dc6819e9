/*
 * Supplies the pieces dialogs are assembled from: an OK/Cancel window placed on its parent, a box
 * spaced like the theme's button row, captioned entries, and labels that tolerate bad markup. The
 * pieces lean on each other: an entry's Enter key needs the default response that
 * newOkCancelDialog() sets, and the top box takes its measures from dialogSpacing(). Nothing is
 * remembered between calls.
 */
#include "app/dialog_style.h"

#include "app/markup.h"

namespace gtk {

DialogSpacing dialogSpacing(GtkDialog* dialog) {
  // Style properties are only known once the widget has its style.
  gtk_widget_ensure_style(GTK_WIDGET(dialog));
  DialogSpacing result;
  gtk_widget_style_get(GTK_WIDGET(dialog), "action-area-border", &result.border, "button-spacing",
                       &result.spacing, nullptr);
  return result;
}

void placeOnParent(GtkWindow* window, GtkWindow* parent) {
  gtk_window_set_transient_for(window, parent);
  gtk_window_set_position(window, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
}

GtkWidget* newOkCancelDialog(GtkWindow* parent, const char* title) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title, parent,
                                                  GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK,
                                                  nullptr);
  // Where GTK is set to the alternative button order, OK comes before Cancel; -1 ends the list.
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  placeOnParent(GTK_WINDOW(dialog), parent);
  return dialog;
}

GtkWidget* addDialogTopBox(GtkDialog* dialog) {
  const DialogSpacing spacing = dialogSpacing(dialog);
  GtkWidget* box = gtk_vbox_new(FALSE, spacing.spacing);
  gtk_container_set_border_width(GTK_CONTAINER(box), static_cast<guint>(spacing.border));
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog)), box, FALSE, FALSE, 0);
  return box;
}

GtkWidget* packCaptionedEntry(GtkWidget* box, const char* caption, const std::string& text, int spacing) {
  GtkWidget* row = gtk_hbox_new(FALSE, spacing);
  GtkWidget* label = gtk_label_new_with_mnemonic(caption);
  GtkWidget* entry = gtk_entry_new();
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  // Enter has an effect only when the dialog has a default response, so a dialog not made by
  // newOkCancelDialog() must set its own.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  return entry;
}

void setLabelMarkupOrText(GtkLabel* label, const std::string& markup) {
  // Tested first because GTK does not display markup it cannot parse: "size < 5" fails here and is
  // then shown literally, as plain text.
  if (isValidMarkup(markup)) {
    gtk_label_set_markup(label, markup.c_str());
  } else {
    gtk_label_set_text(label, validUtf8(markup).c_str());
  }
}

}  // namespace gtk
