/*
 * Turns one structure of a candidate file system into readable text and shows it in a viewer.
 * showSectorDump rejects a structure that has no title, settles which FAT copy is meant, lets
 * sectorDumpText build the whole text and only then opens the viewer. For the partition table, the
 * boot sector and its backup, the text compares the layout's new sector with the old one if there
 * is such a change; otherwise the sector is read through the driver. The structure number picks
 * both title and dump, so the two switches must cover the same values.
 */
#include "wizard/sector_dump.h"

#include <cstdint>
#include <sstream>

#include "analysis/destination.h"
#include "app/choice_dialog.h"
#include "app/file_chooser.h"
#include "app/text_editor.h"
#include "app/ui_interface.h"
#include "foundation/i18n.h"
#include "scan/disk_layout.h"
#include "scan/fs_candidate.h"
#include "scan/sector_views.h"

namespace gtk {
namespace {

// A dump saved elsewhere must not land on the source either.
class DestinationChooser : public FileChooser {
 public:
  explicit DestinationChooser(Destination* destination) : destination_(destination) {}
  bool validate(GtkWindow*, const std::string& path) override {
    // Without a destination every path is accepted; with one, its own check decides.
    return !destination_ || destination_->validate(path);
  }

 private:
  // Borrowed and possibly null; it must outlive the chooser.
  Destination* destination_;
};

// The sector a repair is about, or `otherwise` when the layout did not look at it.
uint32_t repairedLba(const SectorRepair& repair, uint32_t otherwise) {
  return repair.status == SectorRepair::kNotExamined ? otherwise : repair.lba;
}

// The sector as the layout would write it, compared with what the source holds;
// null pointers when the layout would leave it alone.
struct ChangedSector {
  const uint8_t* newSector = nullptr;
  const uint8_t* oldSector = nullptr;
};

ChangedSector changedSector(const SectorRepair& repair, const std::vector<SectorChange>& changes) {
  ChangedSector sector;
  if (repair.status != SectorRepair::kChanged) return sector;
  sector.newSector = newSectorOf(repair.lba, changes);
  sector.oldSector = oldSectorOf(repair.lba, changes);
  // Both pointers or neither: callers test newSector alone and then pass oldSector on for the
  // comparison, so a change with one half missing falls back to a plain read.
  if (!sector.newSector || !sector.oldSector) sector = ChangedSector();
  return sector;
}

void printBootSectorDump(std::ostream& out, const SectorRepair& repair, uint32_t lba, Driver* driver, bool backup,
                         const std::vector<SectorChange>& changes) {
  // With a change, the bytes come from the list of changes under repair.lba; without one, lba is
  // the sector to read.
  const ChangedSector changed = changedSector(repair, changes);
  if (changed.newSector) {
    printBootSector(out, changed.newSector, lba, driver, backup, changed.oldSector);
  } else {
    readAndPrintBootSector(out, lba, driver, backup);
  }
}

void printFatDump(std::ostream& out, const FSCandidate::FatsPart& fats, FatCopy copy, Driver* driver) {
  // Added in 64 bits: a mirror past the last 32-bit sector is reported, never wrapped to the volume's start.
  const uint64_t lba = uint64_t(fats.fatLba) + (copy == kFatMirror ? uint64_t(fats.sectorsPerFat) : 0);
  // With fatLba 4294967290 and 100 sectors per FAT the mirror would start at 4294967390, above the
  // limit of 4294967295; a 32-bit sum would have given sector 94.
  if (lba > UINT32_MAX) {
    out << _("Cannot read LBA") << ' ' << lba << " (1 " << ngettextPlural("sector", "sectors", 1) << ")\n";
    return;
  }
  printFatSector(out, static_cast<uint32_t>(lba), driver, static_cast<FatKind>(fats.kind));
}

}  // namespace

// The null for an unknown structure is what stops showSectorDump before it opens any dialog.
const char* sectorDumpTitle(int structure) {
  switch (structure) {
    case kStructurePartitionTable: return _("Partition Table");
    case kStructureBootSector: return _("Boot Sector");
    case kStructureFats: return _("FAT");
    case kStructureRootDirectory: return _("Root Directory");
    case kStructureNtfsVolume: return _("NTFS Volume");
    case kStructureBootSectorBackup: return _("Boot Sector Backup");
    default: return nullptr;
  }
}

std::string sectorDumpText(const FSCandidate& candidate, int structure, FatCopy fatCopy, Driver* driver,
                           const std::vector<SectorChange>& changes) {
  std::ostringstream out;
  switch (structure) {
    case kStructurePartitionTable: {
      const SectorRepair& repair = candidate.dl.tableRepair;
      // A sector the layout examined wins; failing that, the table that holds the candidate's
      // partition entry, and without such an entry the parent's sector.
      const uint32_t lba =
          repairedLba(repair, candidate.part.present ? candidate.part.tableLba : candidate.dl.parentLba);
      const ChangedSector changed = changedSector(repair, changes);
      if (changed.newSector) {
        printPartitionTable(out, changed.newSector, lba, driver, changed.oldSector);
      } else {
        readAndPrintPartitionTable(out, lba, driver);
      }
      break;
    }
    case kStructureBootSector:
      printBootSectorDump(out, candidate.dl.bootRepair, candidate.lba, driver, false, changes);
      break;
    case kStructureFats:
      printFatDump(out, candidate.fats, fatCopy, driver);
      break;
    case kStructureRootDirectory:
      printDirectorySectors(out, candidate.rootDir.lba, driver);
      break;
    case kStructureNtfsVolume:
      printNtfsVolume(out, candidate);
      break;
    case kStructureBootSectorBackup: {
      const SectorRepair& repair = candidate.dl.backupRepair;
      printBootSectorDump(out, repair, repairedLba(repair, candidate.bootBackup.lba), driver, true, changes);
      break;
    }
    // An unknown structure leaves the text empty.
    default:
      break;
  }
  return out.str();
}

void showSectorDump(GtkWindow* parent, const FSCandidate& candidate, int structure, Driver* driver,
                    const std::vector<SectorChange>& changes, Destination* destination) {
  const char* title = sectorDumpTitle(structure);
  if (!title) return;
  FatCopy copy = kFirstFat;
  if (structure == kStructureFats) {
    const char* const copies[] = {_("_FAT"), _("FAT _Mirror"), nullptr};
    GtkWidget* choice = nullptr;
    makeChoiceDialog(&choice, parent, _("Select FAT"), copies);
    const int chosen = runChoiceDialog(choice);
    if (chosen < 0) return;
    // The answer is an index into copies, so the order of the labels there must match this test: 0
    // is the first FAT, 1 the mirror.
    copy = chosen == 1 ? kFatMirror : kFirstFat;
  }
  const std::string text = sectorDumpText(candidate, structure, copy, driver, changes);

  // What the viewer raises (a failed save, the question before writing onto the
  // source) sits on the dialog that asked for the dump.
  Interface* shared = destination ? dynamic_cast<Interface*>(destination->ui()) : nullptr;
  // Stands in when there is no destination or its user interface is not an Interface. Destruction
  // runs in reverse order, so the viewer goes first, then the chooser, then the scope, while the
  // interface they use still exists.
  Interface local(parent);
  Interface& ui = shared ? *shared : local;
  InterfaceParentScope scope(ui, parent);
  DestinationChooser chooser(destination);
  TextEditor viewer(ui, chooser, title);
  viewer.show(text.c_str());
}

}  // namespace gtk
