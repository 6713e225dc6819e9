#pragma once
// The dialog in which the user defines or changes a software driver (a range of
// another source, or a JBOD, RAID 0 or RAID 5 set over member sources).
#include <gtk/gtk.h>

#include <string>

class DescriptionList;
class DrivesVFS;

// Runs the editor on a description ("" for a new driver). Returns the driver's new
// description on OK, "" on Cancel or when the window is closed.
std::string editDriver(DescriptionList* descriptions, DrivesVFS* lister, const std::string& description,
                       GtkWindow* parent);
