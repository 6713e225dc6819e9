#pragma once
// The "View File System" dialog: which structures of a candidate file system the
// scan found, which the disk layout would create or change, and a button per
// structure that shows its sectors.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FSCandidate;

namespace gtk {

// The structures, numbered as the dialog's buttons answer.
enum FileSystemStructure {
  kStructurePartitionTable = 1,
  kStructureBootSector = 2,
  kStructureFats = 3,
  kStructureRootDirectory = 4,
  kStructureNtfsVolume = 5,
  kStructureBootSectorBackup = 6,
};
constexpr int kStructureCount = 6;

// The candidate's size in bytes: the size the layout gave it, else its largest
// plausible size. 64-bit, so volumes past 4 GiB read right.
uint64_t candidateSizeBytes(const FSCandidate& candidate);

// What the dialog shows: the information text as pieces, each green, red or
// plain, and which structure buttons may be pressed.
struct FileSystemComponents {
  enum Colour { kPlain, kGreen, kRed };
  struct Piece {
    std::string text;
    Colour colour;
  };
  std::vector<Piece> pieces;
  bool sensitive[kStructureCount + 1] = {};  // indexed by FileSystemStructure
};

// usesPartitionTables: the source is a disk whose tables the layout may rewrite.
FileSystemComponents describeComponents(const FSCandidate& candidate, bool usesPartitionTables);

// Runs the modal dialog until it is cancelled or closed; each structure button
// calls showDump with the dialog's window and the structure, and the dialog stays.
void runFileSystemComponentsDialog(GtkWindow* parent, const FSCandidate& candidate, bool usesPartitionTables,
                                   const std::function<void(GtkWindow*, int)>& showDump);

}  // namespace gtk
