#pragma once
// The browser's filter: for each status class of the current tree's files,
// hide them, show them alone, or leave them; and whether empty folders are hidden.
#include <gtk/gtk.h>

namespace gtk {

// Edits the filter word for a tree of the kind (0 FAT, 1 NTFS, anything else
// files found by content). OK rewrites the bits of the classes the kind shows
// and bit 0 (hide empty folders) and gives true; every other bit is kept.
// Cancel or closing leaves the word as it was.
bool filterDialog(GtkWindow* parent, int& flags, const int& kind);

}  // namespace gtk
