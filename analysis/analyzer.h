#pragma once
// Everything between the choice of a source and a browsable tree: the test for a
// boot sector at the start sector, the quick scan of that one volume, the deep scan
// of a range with both scanners, the analysis of the scan results into candidates,
// a disk layout and its repairs, and the tree of the candidate the user chose or of
// the files found by content. The GUI's pages and the recovery without a user both
// go through it, so there is one road from a source to a tree.
//
// The analysis is all or nothing: the candidates, the layout and the repairs are
// built aside and replace the state's only when all three are done, so a Cancel or
// an error leaves the earlier analysis whole.
#include "analysis/scan_state.h"
#include "foundation/progress.h"
#include "scan/fs_params.h"

#include <cstdint>

class Analyzer {
 public:
  // Kinds of the last scan, which decide whether a FAT tree weighs the two FAT copies.
  static constexpr int kQuickScan = 0;
  static constexpr int kDeepScan = 1;

  // ui shows messages and progress windows; it may be null (no questions, no
  // windows, no Cancel).
  explicit Analyzer(FrTreeInterface* ui);
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  ScanState& state() { return state_; }
  const ScanState& state() const { return state_; }
  FrTreeInterface* ui() const { return ui_; }
  int lastScanKind() const { return lastScanKind_; }
  void setLastScanKind(int kind) { lastScanKind_ = kind; }

  // Whether sector lba holds a valid FAT (isFat) or NTFS boot sector, and its
  // parameters. False for an unreadable sector and for one beyond the first 2^32.
  bool checkStartSector(uint64_t lba, bool& isFat, FAT_FS_PARAMS& fat, NTFS_FS_PARAMS& ntfs);

  // Whether a scan from lba on would erase anything: evidence or found files at or
  // after it. A quick scan erases them all while it reads only a few sectors, so the
  // caller may want to ask first.
  bool hasScanDataFrom(uint64_t lba) const;

  // Drops the found files and the evidence from lba on and reads the key sectors of
  // the volume the parameters describe (see quick_scan.h). A Cancel ends the reads
  // quietly. A start beyond the first 2^32 sectors changes nothing.
  void quickScan(uint64_t lba, bool isFat, const FAT_FS_PARAMS& fat, const NTFS_FS_PARAMS& ntfs,
                 InterfaceCallback* progress);

  // The deep scan of [start, start + count), cut at the source's end and at sector
  // 2^32; keeps what an earlier scan found before start. Returns the sectors handled
  // from start on: a later scan resumes at start + result. The state then counts as
  // not saved, and as cut at 2^32 when the range asked for sectors past it. Throws
  // std::runtime_error when the patterns file cannot be loaded, before anything
  // changes.
  uint64_t scan(uint64_t start, uint64_t count, InterfaceCallback* progress);

  // The candidate search over the scan results, then the filters and the layout.
  // A Cancel leaves the earlier analysis whole; so does an error of the layout
  // step, which reaches the caller.
  void analyzeDrive();
  // The filters and the layout again over the candidates the state holds (after
  // the preferences changed); all or nothing as above.
  void applyFiltersAndLayout();

  // The tree of the chosen candidate, or of the files found by content when none is
  // chosen, stored in the state (empty when no tree could be built). False, with the
  // old tree kept, when the candidate is no FAT or NTFS volume or its parameters
  // cannot be formed.
  bool buildMap();

  // Removes the found files at or after the sector.
  void dropFoundFilesFrom(uint64_t lba);

 private:
  // The filtered candidates laid out, with the repairs the layout would make.
  void layOut(const FSCollection& fileSystems, DLayout& layout, std::vector<SectorChange>& changes);

  ScanState state_;
  int lastScanKind_ = kDeepScan;
  FrTreeInterface* ui_;
};
