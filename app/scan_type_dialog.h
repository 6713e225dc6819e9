#pragma once
// The choice between a quick scan that trusts the file system at the start
// sector and a deep scan that reads every sector.
#include <gtk/gtk.h>

namespace gtk {

enum ScanTypeChoice { kScanTypeCancelled = 0, kQuickScan = 1, kDeepScan = 2 };

// kQuickScan, kDeepScan, or kScanTypeCancelled for Cancel and a closed window.
int selectScanTypeDialog(GtkWindow* parent);

}  // namespace gtk
