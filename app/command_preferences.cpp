// Preferences: the settings of this run, edited on the main window.
#include "app/commands.h"
#include "app/main_frame.h"
#include "app/preferences_dialog.h"
#include "foundation/preferences.h"

void preferencesCommand(MainFrame& frame) { gtk::preferencesDialog(frame.window(), Preferences::instance()); }
