#pragma once
// A file chooser for what the program writes (scan files, listings): a name on
// the source is taken only when the user confirms writing onto it.
#include "app/file_chooser.h"

class Destination;

namespace gtk {

class DestinationFileChooser : public FileChooser {
 public:
  explicit DestinationFileChooser(const Destination& destination) : destination_(destination) {}
  bool validate(GtkWindow* dialog, const std::string& path) override;

 private:
  const Destination& destination_;
};

}  // namespace gtk
