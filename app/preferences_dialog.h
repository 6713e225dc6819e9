#pragma once
// The user's settings for this run: the stack-trace and filter switches, the
// read-error mode, the temporary folder, the charsets of the source and the
// destination with the file size limit, and the charsets of names inside files.
// A Drive Language preset fills the five charsets at once.
#include <gtk/gtk.h>

#include <string>

class Preferences;

namespace gtk {

// OK stores every field into the settings and the content charsets and gives
// true; they hold until the program ends. A charset that has no converter, or
// a temporary folder in which no folder can be made, is named in an error box
// with the reason, and the dialog stays with the field to mend in focus.
// Cancel, Escape or closing the window changes nothing.
bool preferencesDialog(GtkWindow* parent, Preferences& settings);

// Why the charset cannot be used, as errno (0 when it can): names found on
// disks and in files are converted from it, or with `written` names are
// converted into it.
int charsetError(const std::string& name, bool written);
// Why the program cannot make its private folders in the folder (0 when it can).
int temporaryFolderError(const std::string& path);

}  // namespace gtk
