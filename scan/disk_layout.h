#pragma once
// The disk layout: the file systems offered to the user, in LBA order, with the
// partition tables that should describe them, and the repairs worked out from it.
// Nothing here writes to the source; a repair is only recorded as a SectorChange.
#include "scan/fs_candidate.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Driver;

// File-system nodes (copies of selected candidates) and partition-table nodes
// (no evidence part, dl.isPartitionTable set, one sector long).
using DLayout = FSCollection;

// One sector a repair would write. The list of an analysis keeps the order in which
// the repairs found them and may hold more than one change for an LBA.
struct SectorChange {
  uint32_t lba = 0;
  uint8_t newSector[512] = {};  // as the repair would leave it
  uint8_t oldSector[512] = {};  // as read from the source
  std::string title;            // what the sector is, with its LBA
};

// Building the layout ---------------------------------------------------------

// Clears out and builds it; std::runtime_error "DL(86)", "DL(181)", "DL(183)" or
// "DL(186)" when an invariant breaks (out is then partly built).
void CreateDLayout(DLayout& out, const DLayoutParameters& parameters);

// With checkOverlap: the overlapping node, inserting nothing, when there is one.
// Otherwise inserts a copy with dl.valid set and answers null.
FSCandidate* addDLayoutNode(DLayout& layout, const FSCandidate& candidate, bool checkOverlap);
// The first table or selected node whose minimum range meets the candidate's.
FSCandidate* findOverlappingNode(const DLayout& layout, const FSCandidate& candidate);

void addPartitionTableNodes(DLayout& layout, const DLayoutParameters& parameters);
void insertFileSystemNodes(DLayout& layout, const DLayoutParameters& parameters);
void sizeDLayoutNodes(DLayout& layout, const DLayoutParameters& parameters);
void assignPartitionEntries(DLayout& layout, const DLayoutParameters& parameters);
// Fills preferredSlot when it is free, else the first free slot. False (with a
// debug-log line) for type 0, a start already used (unless allowSameStart) or a
// full table.
bool addPartitionEntry(FSCandidate& tableNode, uint8_t type, uint32_t lba, uint32_t sectors, int preferredSlot,
                       bool allowSameStart);

// Debug dump, one line per node.
void printDLayout(std::ostream& out, const DLayout& layout);

// The first change for lba, or changes.end().
std::vector<SectorChange>::const_iterator findSectorChange(uint32_t lba, const std::vector<SectorChange>& changes);
// The new or old sector of that first change, or null.
const uint8_t* newSectorOf(uint32_t lba, const std::vector<SectorChange>& changes);
const uint8_t* oldSectorOf(uint32_t lba, const std::vector<SectorChange>& changes);

// Applying the layout -----------------------------------------------------------

// Empties changes, then works out the repairs of every node in LBA order, filling
// the SectorRepair records of file-system nodes, and writes the report.
void ApplyDLayout(DLayout& layout, Driver* driver, std::vector<SectorChange>& changes, std::ostream& report,
                  bool usesPartitionTables);
void DLReconstructFileSystem(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes,
                             std::ostream& report, bool showPartitionTable);
void reconstructNtfsBootSectors(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes);
void reconstructFat32BootSectors(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes);
void reconstructFat1216BootSector(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes,
                                  bool fat12);
// Records the sectors of the $Volume record (and of its mirror) with the dirty
// flags cleared; false when there is nothing to clear or it cannot be read.
bool clear_NTFS_chkdsk_flag(FSCandidate& node, Driver* driver, std::vector<SectorChange>& changes);
int countDifferentBytes(const uint8_t* a, const uint8_t* b, int length);

// Partition-table rebuild -------------------------------------------------------

// Appends a change for the table's sector when it does not describe the node's
// entries already. An unreadable sector is logged and skipped.
void rebuildPartitionTable(FSCandidate& tableNode, Driver* driver, std::vector<SectorChange>& changes);
// Moves the used slots to the front; std::runtime_error "DL(394)" for a node that
// is no valid partition table.
void compactPartitionEntries(FSCandidate& tableNode);
// Writes the node's four entries and the signature into sector.
void fillPartitionTable(const FSCandidate& tableNode, uint8_t sector[512], Driver* driver);
uint32_t clampCylinder(uint32_t cylinder, uint32_t stored);
// 6 extended, 1 empty, 2 FAT12, 3 FAT16, 4 FAT32, 5 NTFS, 0 other.
int partitionTypeClass(uint8_t type);
bool sameTypeClass(uint8_t a, uint8_t b);

// Boot-sector rebuild -------------------------------------------------------------

// Each writes the fields the node's evidence (or a default) determines and leaves
// every other byte of sector as it is.
void rebuildNtfsBootSector(const FSCandidate& node, uint8_t sector[512], Driver* driver);
void rebuildFat32BootSector(const FSCandidate& node, uint8_t sector[512], Driver* driver);
void rebuildFat1216BootSector(const FSCandidate& node, uint8_t sector[512], Driver* driver, bool fat12);
