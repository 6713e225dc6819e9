#pragma once
// Asking for the wildcard mask with which the browser tags every visible
// matching file. The browser keeps the last mask and offers it again.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

struct SelectByMaskParameters {
  std::string mask = "*.txt";
};

// OK with a non-empty mask stores it and gives true (a mask of blanks is a
// mask); an empty entry keeps the dialog open. Cancel or closing gives false
// and keeps the old mask.
bool selectByMaskDialog(GtkWindow* parent, SelectByMaskParameters& parameters);

}  // namespace gtk
