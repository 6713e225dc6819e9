#pragma once
// OLE compound files (office documents, installer packages and the like): measured
// by their FAT, named and dated by their summary-information stream, and typed by
// the streams they hold.
#include "carving/file_module.h"
#include "foundation/pointers.h"

namespace cbr {

// The one instance the module table shares among the compound-file names. It keeps
// working tables of its own, so it measures one file at a time.
CountedPointer<FileModule> createFileModuleOle();

}  // namespace cbr
