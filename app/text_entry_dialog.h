#pragma once
// Asking for one line of text.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

// A modal dialog with one entry starting with `text`, after `label` when given
// and above a wrapped `note` when given. OK stores the entry in text and gives
// true; Cancel or closing leaves text as it was.
bool textEntryDialog(GtkWindow* parent, const char* title, std::string& text, const char* label, const char* note);

}  // namespace gtk
