#pragma once
// The texts a tree writes about itself (an entry's properties, the source drive) and
// the small writers of the state, link, flag and FAT status words that the file
// systems' trees share. Every word goes through the message catalogue; a value
// outside the known ones writes nothing.
//
// The operations of MapImpl defined with these (ostreamNodeInfo, ostreamDriveInfo and
// the integrity check) are declared in tree/tree_map.h.
#include "tree/tree_records.h"

#include <ostream>

class Driver;

namespace tree {

// "ID", "Description" and "Total Sectors" of the drive (every sector it has),
// followed by an empty line.
void printDriveDescription(std::ostream& out, const Driver& driver);
// "ATTACHED", "LINKS_CHECKED", "STATUSES_CHECKED" or "ELEMS_SORTED".
void printNodeState(std::ostream& out, int state);
// "TO", "FROM" or "GOOD".
void printLinkStatus(std::ostream& out, int linkStatus);
// The words of the set flags, each followed by a blank; the system flag and the
// status fields have none.
void printElementFlags(std::ostream& out, const Element& element);
// "GOOD_IN_FAT" or "BAD_IN_FAT".
void printFatStatus(std::ostream& out, int fatStatus);

}  // namespace tree
