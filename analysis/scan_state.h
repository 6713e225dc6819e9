#pragma once
// Everything the program knows about the current source: its driver, what the scans
// found and which sectors they covered, the candidate file systems with the disk
// layout and the repairs worked out from them, the file system the user chose and
// its tree, and the files found by content. Its users make the decisions; the state
// only keeps its parts consistent with each other: what was worked out from the
// scan results goes when the results change, and the chosen candidate, which points
// into the layout, is cleared whenever the layout is replaced.
#include "carving/found_file.h"
#include "devices/driver.h"
#include "foundation/pointers.h"
#include "scan/disk_layout.h"
#include "scan/fs_candidate.h"
#include "scan/scan_results.h"
#include "tree/tree_map.h"

#include <cstdint>
#include <string>
#include <vector>

// Which source a scan belongs to and which of its sectors count as scanned; the
// next scan is offered at scannedFrom + scannedCount.
class ScanRecord {
 public:
  // The source's identity: its untranslated label when first scanned, or the text a
  // loaded scan brought.
  const std::string& description() const { return description_; }
  void setDescription(const std::string& description) { description_ = description; }
  uint64_t scannedFrom() const { return scannedFrom_; }
  void setScannedFrom(uint64_t sector) { scannedFrom_ = sector; }
  uint64_t scannedCount() const { return scannedCount_; }
  void setScannedCount(uint64_t sectors) { scannedCount_ = sectors; }

 private:
  std::string description_;
  uint64_t scannedFrom_ = 0;
  uint64_t scannedCount_ = 0;
};

class ScanState {
 public:
  ScanState() = default;
  ScanState(const ScanState&) = delete;
  ScanState& operator=(const ScanState&) = delete;

  // The source -------------------------------------------------------------------

  // Empty until a source is chosen.
  CountedPointer<Driver>& driverPointer() { return driver_; }
  // Throws std::runtime_error "DriveDescr(17)" when no source is chosen.
  Driver* driver() const;
  // Holds a new driver (taking ownership of a raw one); the old one lives on while
  // a tree or a reader still shares it.
  void setDriver(Driver* driver);
  void setDriver(const CountedPointer<Driver>& driver);

  // The scan part: evidence, record and found files ------------------------------

  ScanResults& results() { return results_; }
  const ScanResults& results() const { return results_; }
  ScanRecord& record() { return record_; }
  const ScanRecord& record() const { return record_; }
  // The record has been set for the current source.
  bool recordInitialised() const { return recordInitialised_; }
  void setRecordInitialised(bool initialised) { recordInitialised_ = initialised; }
  // The last deep scan was asked for sectors at or past 2^32, which it could not
  // cover: only the first 2^32 sectors of the source were scanned. The pages and the
  // recovery without a user both tell the user so.
  bool scanCutAtLimit() const { return scanCutAtLimit_; }
  void setScanCutAtLimit(bool cut) { scanCutAtLimit_ = cut; }
  // Nothing deep-scanned since the last save, load or reset.
  bool saved() const { return saved_; }
  void setSaved(bool saved) { saved_ = saved; }
  // In ascending order of byte offset; removals only ever cut off a tail.
  std::vector<cbr::FoundFile>& foundFiles() { return foundFiles_; }
  const std::vector<cbr::FoundFile>& foundFiles() const { return foundFiles_; }

  // A loaded scan takes the place of the scan part as a whole: record, results and
  // found files are swapped with the arguments (which get the old ones), what was
  // worked out from the old results is dropped, and the state counts as saved; the
  // cut at 2^32 is the loader's to set.
  void replaceScan(ScanRecord& record, ScanResults& results, std::vector<cbr::FoundFile>& foundFiles);

  // The analysis part: what was worked out from the scan results -----------------

  // The candidates as the search produced them, before any filter.
  const FSCollection& fileSystems() const { return fileSystems_; }
  // The selected file-system nodes of the layout are the candidates offered to the user.
  const DLayout& layout() const { return layout_; }
  // The sectors the layout would rewrite, each with its new and old contents.
  const std::vector<SectorChange>& sectorChanges() const { return sectorChanges_; }

  // Swaps in a finished analysis, all three parts at once (the arguments get the old
  // ones); the chosen candidate is cleared.
  void installAnalysis(FSCollection& fileSystems, DLayout& layout, std::vector<SectorChange>& sectorChanges);
  // Swaps in a new layout with its repairs, keeping the candidates; the chosen
  // candidate is cleared.
  void installLayout(DLayout& layout, std::vector<SectorChange>& sectorChanges);
  // The scan results are about to change: candidates, layout, repairs and the
  // chosen candidate go. The tree stays until another is built.
  void dropAnalysis();

  // The choice and its tree ---------------------------------------------------------

  // Null: the tree of the files found by content. Otherwise a file-system node of
  // layout(), valid until the layout is replaced (which clears it).
  const FSCandidate* selectedFileSystem() const { return selected_; }
  // Throws std::invalid_argument for a candidate that is no file-system node of the
  // current layout.
  void setSelectedFileSystem(const FSCandidate* candidate);
  // The tree built for the choice, shared with the browser.
  CountedPointer<tree::Map>& map() { return map_; }
  void setMap(const CountedPointer<tree::Map>& map) { map_ = map; }

  // Clears the scan part for a new source or a fresh start: results, found files,
  // analysis, choice and tree go, the record counts as not set for this source, the
  // state as saved and as not cut at 2^32. The record's values and the driver stay.
  void resetScan();

 private:
  ScanResults results_;
  ScanRecord record_;
  bool recordInitialised_ = false;
  bool saved_ = true;
  bool scanCutAtLimit_ = false;
  FSCollection fileSystems_;
  DLayout layout_;
  std::vector<SectorChange> sectorChanges_;
  CountedPointer<Driver> driver_;
  const FSCandidate* selected_ = nullptr;
  CountedPointer<tree::Map> map_;
  std::vector<cbr::FoundFile> foundFiles_;
};
