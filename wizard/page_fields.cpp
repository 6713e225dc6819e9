/*
 * Turns spin button values into sector numbers and builds captions tied to their fields.
 */
#include "wizard/page_fields.h"

#include <cmath>
#include <string>

namespace gtk {

uint64_t spinSectors(GtkSpinButton* spin) {
  const double value = std::floor(gtk_spin_button_get_value(spin));
  if (!(value > 0)) return 0;
  // UINT64_MAX rounds up to 2^64 as a double, and casting a value that large would be undefined.
  if (value >= 18446744073709551615.0) return UINT64_MAX;
  return uint64_t(value);
}

GtkWidget* fieldLabel(const char* text, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic((std::string(text) + ":").c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  return label;
}

}  // namespace gtk
