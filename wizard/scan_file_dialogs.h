#pragma once
// Saving the current scan to a file the user names, and loading one the user
// picks, through the file chooser that remembers the folder last used.
class ScanState;

namespace gtk {

class FileChooser;
class Interface;

// 1 when the scan was saved or the user did not want it saved (asked first
// when ask is set); 0 when the dialog was cancelled or saving failed.
int saveScanWithDialog(FileChooser& chooser, Interface& ui, ScanState& state, bool ask);
// 1 when a scan was loaded; 0 when the dialog was cancelled or the load failed,
// and the current scan then stays.
int loadScanWithDialog(FileChooser& chooser, Interface& ui, ScanState& state);

}  // namespace gtk
