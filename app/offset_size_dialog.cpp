/*
 * Asks for an offset and a size in two spin buttons and hands them back as a range that fits the
 * limit. The dialog runs in a loop in which each OK reads both fields and passes them through
 * clampRange. The loop ends with true when nothing had to be cut and the size is not zero, and
 * with false on any answer other than OK.
 */
#include "app/offset_size_dialog.h"

#include <cmath>

#include "app/dialog_style.h"
#include "app/owned_dialog.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

GtkWidget* addField(GtkTable* table, guint row, const char* caption, uint64_t maximum, uint64_t value) {
  GtkWidget* label = gtk_label_new_with_mnemonic(caption);
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  gtk_table_attach(table, label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  GtkWidget* spin = gtk_spin_button_new_with_range(0, double(maximum), 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), double(value));
  // Enter in the field presses the dialog's default button.
  gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), spin);
  gtk_table_attach(table, spin, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  return spin;
}

uint64_t spinValue(GtkWidget* spin) {
  // What the user typed counts even when Enter was not pressed in the field.
  gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
  const double value = std::floor(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)));
  // As a double the literal is 2^64, which uint64_t cannot hold, so it is caught before the cast
  // and becomes UINT64_MAX.
  return value <= 0.0 ? 0 : value >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(value);
}

}  // namespace

bool clampRange(uint64_t& offset, uint64_t& size, uint64_t limit) {
  // The offset is compared first, so limit - offset cannot wrap. With limit 100, offset 80 and
  // size 50 become 80 and 20; offset 120 becomes 100 with size 0.
  if (offset <= limit && size <= limit - offset) return false;
  if (offset > limit) offset = limit;
  size = limit - offset;
  return true;
}

bool offsetSizeDialog(GtkWindow* parent, const char* title, uint64_t& offset, uint64_t limit, uint64_t& size,
                      uint64_t maxSize) {
  OwnedDialog dialog(newOkCancelDialog(parent, title));

  const DialogSpacing spacing = dialogSpacing(dialog.dialog());
  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), static_cast<guint>(spacing.border));
  gtk_table_set_col_spacings(GTK_TABLE(table), static_cast<guint>(spacing.spacing));
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog.dialog())), table, TRUE, TRUE, 0);
  GtkWidget* offsetSpin = addField(GTK_TABLE(table), 0, _("O_ffset"), limit, offset);
  GtkWidget* sizeSpin = addField(GTK_TABLE(table), 1, _("_Size"), maxSize, size);
  gtk_widget_show_all(table);

  bool accepted = false;
  while (dialog.run() == GTK_RESPONSE_OK) {
    // Both go into the caller's variables at each OK, accepted or not, so they are a chosen range
    // only when the function returns true.
    offset = spinValue(offsetSpin);
    size = spinValue(sizeSpin);
    if (clampRange(offset, size, limit)) {
      // Shown in the dialog, which stays open, so the user sees the range cut to fit.
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(offsetSpin), double(offset));
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(sizeSpin), double(size));
    } else if (size != 0) {
      accepted = true;
      break;
    }
  }
  return accepted;
}

}  // namespace gtk
