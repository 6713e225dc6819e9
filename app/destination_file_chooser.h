#pragma once
// The file chooser of everything the program writes (recovered files, reports,
// listings, saved scans): a path on the media being recovered is refused unless
// the user confirms writing there.
#include <string>

#include "app/file_chooser.h"

class Destination;

namespace gtk {

class DestinationFileChooser : public FileChooser {
 public:
  // The destination is not owned and must outlive the chooser.
  explicit DestinationFileChooser(const Destination& destination) : destination_(destination) {}
  bool validate(GtkWindow* dialog, const std::string& path) override;

 private:
  const Destination& destination_;
};

}  // namespace gtk
