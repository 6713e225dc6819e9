#include "app/destination_file_chooser.h"

#include <optional>

#include "analysis/destination.h"
#include "app/ui_interface.h"

namespace gtk {

bool DestinationFileChooser::validate(GtkWindow* dialog, const std::string& path) {
  // The warning goes on top of the chooser that is still open.
  std::optional<InterfaceParentScope> scope;
  if (auto* ui = dynamic_cast<Interface*>(destination_.ui())) scope.emplace(*ui, dialog);
  return destination_.validate(path);
}

}  // namespace gtk
