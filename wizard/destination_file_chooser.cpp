/*
 * Leaves the verdict on a chosen path to the destination's own check.
 */
#include "wizard/destination_file_chooser.h"

#include "analysis/destination.h"

namespace gtk {

bool DestinationFileChooser::validate(GtkWindow*, const std::string& path) { return destination_.validate(path); }

}  // namespace gtk
