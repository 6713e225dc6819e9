/*
 * Writes readable text about the source drive and about single tree entries, and checks the stored
 * tree for contradictions. The small print functions turn one value each into words, and
 * ostreamNodeInfo combines them with the fields of an entry and of the node holding it. The entry
 * report and the integrity check look nodes up with findNode, so they describe what is already in
 * the map and do not prepare nodes further. Problems go to the debug log, and checkIntegrity sums
 * up the serious ones in its result.
 */
#include "tree/tree_info.h"

#include "devices/driver.h"
#include "filesystems/fat/fat_drive.h"
#include "foundation/date_time.h"
#include "foundation/debug_log.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "tree/tree_map.h"

#include <stdexcept>
#include <string>

namespace tree {

void printDriveDescription(std::ostream& out, const Driver& driver) {
  const AttributeList& attributes = driver.attributes();
  out << _("ID") << ": " << attributes.get(drive_key::kId, std::string()) << '\n';
  out << _("Description") << ": " << attributes.get(drive_key::kDescription, std::string()) << '\n';
  // Every sector of the source, as its description's size and the partitioning
  // tools count it: a count of whole cylinders would fall short of the source,
  // of its partitions, and to nothing for one smaller than a cylinder.
  const uint64_t sectors = driver.sectorCount();
  out << _("Total Sectors") << ": " << sectors << " (" << _("Size") << ": "
      << formatSize(sectors * driver.sectorSize()) << ")\n\n";
}

void printNodeState(std::ostream& out, int state) {
  switch (state) {
    case ATTACHED: out << _("ATTACHED"); break;
    case LINKS_CHECKED: out << _("LINKS_CHECKED"); break;
    case STATUSES_CHECKED: out << _("STATUSES_CHECKED"); break;
    case ELEMS_SORTED: out << _("ELEMS_SORTED"); break;
    default: break;
  }
}

void printLinkStatus(std::ostream& out, int linkStatus) {
  switch (linkStatus) {
    case TO: out << _("TO"); break;
    case FROM: out << _("FROM"); break;
    case GOOD: out << _("GOOD"); break;
    default: break;
  }
}

void printElementFlags(std::ostream& out, const Element& element) {
  struct FlagWord {
    uint16_t bit;
    const char* word;
  };
  // The table is filled once, so N_ only marks the words for the catalogue and _ translates them
  // at each print. Translating them here would freeze the language of the first call.
  static const FlagWord words[] = {
      {DIRECTORY, N_("DIRECTORY")},
      {DELETED, N_("DELETED")},
      {VISIBLE, N_("VISIBLE")},
      {SELECTED, N_("SELECTED")},
      {EXPANDED, N_("EXPANDED")},
      {INVALID_DIRECTORY, N_("INVALID_DIRECTORY")},
      {HAS_UNREADABLE, N_("HAS_UNREADABLE")},
  };
  for (const FlagWord& word : words) {
    if (element.hasFlag(word.bit)) out << _(word.word) << ' ';
  }
}

void printFatStatus(std::ostream& out, int fatStatus) {
  switch (fatStatus) {
    case GOOD_IN_FAT: out << _("GOOD_IN_FAT"); break;
    case BAD_IN_FAT: out << _("BAD_IN_FAT"); break;
    default: break;
  }
}

// Throws if the node is not in the map yet; position.index must be a valid entry of it.
void MapImpl::ostreamNodeInfo(std::ostream& out, const MapPosition& position) {
  Node* node = findNode(position.node);
  if (!node) throw std::runtime_error("MapImpl(88)");
  const Element& element = node->constElementAt(position.index);

  out << _("Name") << ":\t\t" << element.name() << '\n';
  out << _("Address") << ":\t" << element.address() << '\n';
  out << _("Index") << ":\t\t" << element.index() << '\n';
  out << _("Size") << ":\t\t" << element.size() << '\n';
  out << _("Time") << ":\t\t" << formatTimeCell(element.time()) << '\n';
  out << _("Link") << ":\t\t";
  printLinkStatus(out, element.linkStatus());
  out << '\n';
  out << _("Flags") << ":\t\t";
  printElementFlags(out, element);
  out << '\n';

  if (!isEngineAddress(element.address())) ostreamInfo(out, position, node, element);

  // This part describes the node that holds the entry, not the node of a directory the entry may
  // point to.
  out << "\n--- " << _("Node Information") << " ---\n";
  out << _("Parent") << ":\t" << node->parent() << '\n';
  out << _("State") << ":\t";
  printNodeState(out, node->state());
}

// Writes nothing when the map has no drive or the drive has no driver.
void MapImpl::ostreamDriveInfo(std::ostream& out) {
  Drive* drive = getDrive();
  Driver* driver = drive ? drive->driver() : nullptr;
  if (driver) printDriveDescription(out, *driver);
}

// Goes through all nodes without stopping at the first problem, so one run logs each of them.
// Parentless nodes and bad FAT files make the result false; a node listed under several link
// statuses is only logged.
bool MapImpl::checkIntegrity() {
  *debugLog << "MapImpl(414): " << "checkIntegrity" << '\n';
  bool result = true;
  const bool fat = fileSystemKind() == kFat;
  for (const auto& [address, node] : nodes()) {
    if (node.parent() != kNoAddress) {
      // One name per link status under which the parent lists this node.
      const Node* parent = findNode(node.parent());
      // A parent that is not in the map is passed over and does not count as an error.
      if (parent) {
        std::string names[3];
        bool seen[3] = {false, false, false};
        for (const Element& entry : parent->elements()) {
          if (!entry.hasFlag(DIRECTORY) || entry.address() != address) continue;
          const int status = entry.linkStatus();
          // Keeps status usable as an index into the three slots.
          if (status < TO || status > GOOD) continue;
          names[status] = entry.name();
          seen[status] = true;
        }
        // Counts different statuses, not entries: two GOOD entries count once, and the later name
        // is kept. A node listed as TO under A and as GOOD under B gives 2 and is logged as A//B.
        if (int(seen[0]) + int(seen[1]) + int(seen[2]) > 1) {
          *debugLog << "MapImpl(450): " << "TO/FROM/GOOD in " << node.parent() << " to " << address << ' '
                    << names[TO] << '/' << names[FROM] << '/' << names[GOOD] << '\n';
        }
      }
    } else if (address != kTopNodeAddress) {
      *debugLog << "MapImpl(454): " << "No parent for " << address << '\n';
      // The top node is exempt because it is created without a parent.
      result = false;
    }
    if (fat) {
      for (const Element& entry : node.elements()) {
        // Only live files with a bad chain count; a deleted file may have one without failing the
        // check.
        if (entry.hasFlag(DIRECTORY) || entry.hasFlag(DELETED) || entry.fatStatus() != BAD_IN_FAT) continue;
        *debugLog << "MapImpl(469): " << "Bad not deleted file " << entry.name() << " in " << address << '\n';
        result = false;
      }
    }
  }
  return result;
}

}  // namespace tree
