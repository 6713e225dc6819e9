#include "wizard/driver_editor.h"

std::string editDriver(DescriptionList*, DrivesVFS*, const std::string&, GtkWindow*) { return std::string(); }
