#pragma once
// Small pieces the wizard pages and dialogs with captioned fields share.
#include <gtk/gtk.h>

#include <cstdint>

namespace gtk {

// A spin button's value as a sector number: fraction cut off, clamped to 64 bits.
uint64_t spinSectors(GtkSpinButton* spin);

// A right-aligned caption "text:" whose mnemonic moves to the field.
GtkWidget* fieldLabel(const char* text, GtkWidget* field);

}  // namespace gtk
