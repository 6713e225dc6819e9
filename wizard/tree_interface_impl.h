#pragma once
// The file browser: a paned view with the folder tree on the left and the
// contents of the selected folder on the right, and above them, while the filter
// hides files, a line saying how many. The panes never call each other; each
// tells the browser what the user did and the browser passes it on.
#include <gtk/gtk.h>

#include <memory>

#include "foundation/pointers.h"
#include "tree/tree_map.h"
#include "wizard/tree_interface.h"

class Destination;
namespace gtk {
class FileChooser;

// A new browser over the tree. Its top widget (the line above the paned view) is
// the caller's to pack and show; the browser owns no widget, and the widget must
// be destroyed before the browser is.
std::unique_ptr<TreeInterface> createTreeInterface(GtkWindow* parent, const CountedPointer<tree::Map>& map,
                                                   Destination* destination, FileChooser* chooser);

}  // namespace gtk
