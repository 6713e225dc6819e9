/*
 * Builds an OK/Cancel dialog around one entry, runs it, and copies the entry back to the caller's
 * string on OK and on no other answer.
 */
#include "app/text_entry_dialog.h"

#include "app/dialog_style.h"
#include "app/owned_dialog.h"

namespace gtk {

bool textEntryDialog(GtkWindow* parent, const char* title, std::string& text, const char* label, const char* note) {
  OwnedDialog dialog(newOkCancelDialog(parent, title));

  GtkWidget* box = addDialogTopBox(dialog.dialog());
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  // Enter in the entry activates the window's default button, so a single line can be confirmed
  // from the keyboard.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  if (label) {
    GtkWidget* row = gtk_hbox_new(FALSE, dialogSpacing(dialog.dialog()).spacing);
    GtkWidget* caption = gtk_label_new_with_mnemonic(label);
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), entry);
    gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  }
  if (note) {
    GtkWidget* noteLabel = gtk_label_new(note);
    gtk_label_set_line_wrap(GTK_LABEL(noteLabel), TRUE);
    gtk_misc_set_alignment(GTK_MISC(noteLabel), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(box), noteLabel, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(box);

  if (dialog.run() != GTK_RESPONSE_OK) return false;
  // The returned characters belong to the entry widget; the assignment copies them while the
  // dialog still exists.
  text = gtk_entry_get_text(GTK_ENTRY(entry));
  return true;
}

}  // namespace gtk
