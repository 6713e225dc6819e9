#pragma once
// The sectors of one structure of a candidate file system, as text for a person,
// and the viewer that shows them.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "wizard/file_system_components_dialog.h"

class Destination;
class Driver;
struct FSCandidate;
struct SectorChange;

namespace gtk {

// Which copy of the FATs a dump of kStructureFats shows.
enum FatCopy { kFirstFat = 0, kFatMirror = 1 };

// The viewer's title of a structure's dump; null for no structure.
const char* sectorDumpTitle(int structure);

// The dump of the structure. A sector the layout would rewrite is shown as it
// would be written, each field compared with the sector read from the source.
std::string sectorDumpText(const FSCandidate& candidate, int structure, FatCopy fatCopy, Driver* driver,
                           const std::vector<SectorChange>& changes);

// Asks which FAT copy for kStructureFats (Cancel: nothing), then shows the dump
// in a modal text viewer on parent. destination may be null; with one, its user
// interface is parented to `parent` meanwhile and Save As keeps off the source.
void showSectorDump(GtkWindow* parent, const FSCandidate& candidate, int structure, Driver* driver,
                    const std::vector<SectorChange>& changes, Destination* destination);

}  // namespace gtk
