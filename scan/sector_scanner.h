#pragma once
// The sector scanner: looks at every sector of a scanned range once, in ascending
// order, and sorts what it recognises into the scan results.
//
// SectorsCollector is the sliding window: blocks of sectors are read straight into
// it, and each sector is handed out once a few following sectors are visible too,
// so a recogniser can look at a record that spans several sectors. ScScanner runs
// the recognisers on each sector.
#include "foundation/pointers.h"
#include "foundation/progress.h"
#include "scan/ntfs_record.h"
#include "scan/scan_results.h"

#include <cstdint>
#include <utility>

class SectorsCollector {
 public:
  // The window holds blockSectors + lookaheadSectors sectors. Throws
  // std::invalid_argument for a block or sector size of 0 or a window that cannot
  // be allocated.
  SectorsCollector(uint32_t blockSectors, uint32_t lookaheadSectors, uint32_t sectorSize);
  SectorsCollector(const SectorsCollector&) = delete;
  SectorsCollector& operator=(const SectorsCollector&) = delete;
  virtual ~SectorsCollector() = default;

  // Where the next block must be read to: room for blockSectors sectors.
  uint8_t* buffer() const;
  // count sectors, the first at lba, have just been read into buffer(). Sectors are
  // processed while more than the look-ahead follow them; the rest stay. A block
  // that does not continue the window makes the old window be processed first.
  // Returns the number of sectors kept. Throws std::out_of_range for a block larger
  // than blockSectors or one that runs past sector 2^32 - 1.
  uint32_t collect(uint32_t lba, uint32_t count);
  // The same for a block that lies elsewhere in memory: its sectors are processed
  // where they are, and only the few sectors around the seam with the window pass
  // through the window. The sectors just before the seam then see only the
  // look-ahead of the new block, not all of it.
  uint32_t collectFrom(uint32_t lba, uint32_t count, const uint8_t* block);
  // Processes every sector still in the window and empties it; returns how many.
  uint32_t flush();

  uint32_t sectorSize() const { return sectorSize_; }
  uint32_t blockSectors() const { return blockSectors_; }
  uint32_t lookaheadSectors() const { return lookaheadSectors_; }

  // Called once per sector, in ascending order of lba. available counts the sectors
  // from this one to the end of the window, this one included: available x
  // sectorSize() bytes may be read from sector. The pointer is only valid during
  // the call.
  virtual void processSector(const uint8_t* sector, uint32_t lba, uint32_t available) = 0;

 private:
  // Processes the n sectors from first (LBA firstLba) while more than the
  // look-ahead follow; returns the first one left.
  const uint8_t* processWhileAhead(const uint8_t* first, uint64_t& firstLba, uint32_t& n);
  static void checkBlock(uint32_t blockSectors, uint32_t lba, uint32_t count);

  uint32_t blockSectors_;
  uint32_t lookaheadSectors_;
  uint32_t sectorSize_;
  ScopedArray window_;
  uint32_t windowStartLba_ = 0;
  uint32_t windowCount_ = 0;
};

// A map entry ready to be inserted: the LBA and the evidence found there.
using ScanEvidenceEntry = std::pair<uint32_t, ScanEvidence>;

class ScScanner : public SectorsCollector, public UsesInterfaceCallback {
 public:
  // Cuts the results back to the sectors below startLba, so a scan can resume
  // where an earlier one stopped (startLba 0 keeps nothing): entries at or above it
  // go, the last directory run and record run are shortened to end before it, and
  // so are the committed unreadable ranges; unreadable sectors not yet committed are
  // forgotten. The results must outlive the scanner. Throws std::invalid_argument
  // for null results.
  ScScanner(ScanResults* results, uint32_t blockSectors, uint32_t sectorSize, uint32_t startLba,
            uint32_t lookaheadSectors);
  // Processes the sectors left in the window, then writes the open directory run,
  // the open record run and the unreadable sectors into the results. A subclass
  // that adds work per sector calls flush() in its own destructor, or its part
  // never sees the last sectors.
  ~ScScanner() override;

  // Runs every recogniser on the sector. A subclass that adds work calls this first.
  void processSector(const uint8_t* sector, uint32_t lba, uint32_t available) override;

  // Inserts the entry unless its LBA is taken, then sends the map's size as kind.
  void insertFound(ScanEvidenceMap& map, ScanEvent kind, const ScanEvidenceEntry& entry);
  // Writes the open directory run, if any, and sends the number of runs (counting
  // one about to open when anotherOpen). The open run itself is left as it is.
  void closeDirectoryRun(bool anotherOpen);
  // Writes the open record run, if any; no event.
  void closeRecordRun();
  void addUnreadable(uint32_t lba);

 private:
  void recordDirectorySector(const uint8_t* sector, uint32_t lba);
  void recordFileRecord(const uint8_t* sector, uint32_t lba, uint64_t bytes);

  ScanResults* results_;
  ScanEvidenceEntry openDirectoryRun_;  // LBA all ones: none open
  ScanEvidenceEntry openRecordRun_;     // likewise
  uint64_t recordsFound_ = 0;
  // The NTFS parsers log every rejected record; here nearly every sector is one.
  ScopedOverride recordLogOff_;
  ScopedOverride fileRecordLogOff_;
};
