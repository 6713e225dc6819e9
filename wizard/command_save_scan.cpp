/*
 * Saves the current scan through a file dialog, then updates the commands' sensitivity.
 */
#include "app/main_frame.h"
#include "app/scan_session.h"
#include "wizard/browser_commands.h"
#include "wizard/scan_file_dialogs.h"

void saveScanCommand(MainFrame& frame) {
  gtk::saveScanWithDialog(frame.fileChooser(), frame.ui(), frame.session().state(), false);
  frame.updateSensitivity();
}
