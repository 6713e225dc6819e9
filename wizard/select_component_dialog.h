#pragma once
// The dialog in which the driver editor's user picks a component of a software
// driver: the drive selector over the same sources, software drivers included, so
// that one driver can be built on another.
#include <gtk/gtk.h>

#include <string>

class DescriptionList;
class DrivesVFS;

// Runs the dialog over the list as it stands (the machine is not listed again).
// Returns the chosen row's description, with the selector's "|ok=|", on OK; "" on
// Cancel or when the window is closed. "_Information" shows the selected row's
// values and keeps the dialog open.
std::string selectComponent(DescriptionList* descriptions, DrivesVFS* lister, GtkWindow* parent);
