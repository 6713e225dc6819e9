#pragma once
// Everything a sector scan found on one source: six maps of evidence keyed by the
// sector (LBA) where it was found, and the sectors that could not be read. Saved
// scans store the members in the order they are declared here.
#include "foundation/progress.h"
#include "foundation/sector_ranges.h"
#include "scan/scan_evidence_map.h"
#include "scan/scan_records.h"

#include <cstdint>

// One map type for all six kinds of evidence (scan_evidence_map.h); the map an
// entry sits in says which member of the union is valid. Inserting at a key already
// present keeps the old entry.

class ScanResults {
 public:
  // Empties the six maps and the committed unreadable ranges. Sectors added to the
  // unreadable set but not yet committed stay.
  void clear();

  ScanEvidenceMap partitionTables;  // FoundPartitionTable
  ScanEvidenceMap bootSectors;      // BootParams
  ScanEvidenceMap fatStarts;        // FatKind
  ScanEvidenceMap directoryRuns;    // DirectoryRun, keyed by its first sector
  ScanEvidenceMap specialRecords;   // SpecialFileRecord
  ScanEvidenceMap recordRuns;       // FileRecordRun, keyed by its first sector
  UnreadableSectors unreadable;
};

// Sends the sizes of the first five maps as scan events 2 to 6, then event 7 with the
// number of FILE records in all record runs, and returns that number.
uint64_t reportScanCounts(const ScanResults& results, UsesInterfaceCallback* callback);

// Erases every entry whose key is at or above lba.
void eraseFromLba(ScanEvidenceMap& map, uint32_t lba);

// Cuts the committed unreadable ranges back to the sectors below lba: ranges that
// begin at or after it go, a range that straddles it is shortened to end there.
// Sectors added but not yet committed are left alone.
void eraseUnreadableFromLba(UnreadableSectors& unreadable, uint32_t lba);
