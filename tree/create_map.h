#pragma once
// Turns the file system the user chose into a ready recovery tree, under one progress
// window whose title names the phase: "Building Tree", "Analyzing FATs", "Analyzing
// Found Files" and "Finishing Tree". A cancel ends only the phase it comes in; what
// was built until then is returned, and the rest is read on demand while browsing.
#include "devices/driver.h"
#include "foundation/pointers.h"
#include "foundation/progress.h"
#include "scan/fs_params.h"
#include "scan/scan_results.h"
#include "tree/tree_map.h"

namespace tree {

// FAT (code 1) gives a FAT tree; NTFS (code 2) gives no tree yet. Empty as well for
// any other code and for FAT parameters no volume can have. The scan results must
// outlive the tree (it tests their unreadable ranges). With analyzeFats, each FAT
// sector is read from the healthier of the two copies; otherwise from the first.
// ui may be null (no progress window, no cancel). Exceptions other than a cancel pass
// to the caller.
CountedPointer<Map> createMap(const CountedPointer<Driver>& driver, const FS_PARAMS& params, ScanResults& results,
                              bool analyzeFats, FrTreeInterface* ui);

}  // namespace tree
