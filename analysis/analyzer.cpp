/*
 * Carries one source from a boot sector check, through a quick or deep scan, to candidates, a disk
 * layout and a tree. The methods pass their work on through state_: the scans fill its evidence
 * and found files, analyzeDrive turns the evidence into candidates and a layout, and buildMap
 * makes the tree from the selected candidate. The scanning and layout methods use the state's
 * driver without a null test, so a source has to be set first. Evidence is keyed by 32-bit sector
 * numbers, so sector numbers are checked against the scan limit before they are narrowed.
 */
#include "analysis/analyzer.h"

#include "analysis/deep_scan.h"
#include "analysis/quick_scan.h"
#include "analysis/scanner_listener.h"
#include "carving/found_files_tree.h"
#include "devices/sector_stream.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "foundation/preferences.h"
#include "foundation/resource_folder.h"
#include "scan/boot_sector.h"
#include "scan/candidate_driver.h"
#include "scan/candidate_filters.h"
#include "scan/candidate_params.h"
#include "scan/sector_scanner.h"
#include "tree/create_map.h"

#include <memory>
#include <sstream>
#include <vector>

namespace {

constexpr uint64_t kSectorBytes = 512;
// deepScan gives its scanner the same two values, so both kinds of scan run it with equal
// settings.
constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;

// Reads the runs in order through the sector stream into the scanner's window.
void readIntoScanner(Driver& driver, ScScanner& scanner, const std::vector<SectorRun>& reads, FrTreeInterface* ui,
                     InterfaceCallback* progress) {
  ScannerListener listener(scanner);
  Reader stream(&driver, &listener, ui, std::string());
  stream.setCallback(progress);
  // One try encloses the whole loop, so an interruption also skips the runs still to come. Other
  // exceptions pass through.
  try {
    for (const SectorRun& run : reads) stream.read(run.first, run.count);
  } catch (const InterruptedException&) {
    // Cancel, or No to a read error: what was read so far counts.
  }
}

}  // namespace

Analyzer::Analyzer(FrTreeInterface* ui) : ui_(ui) {}

// FAT is tried first, so NTFS is considered only when the FAT test fails. isFat is set only when
// the result is true, and then only the matching parameter structure is meant to be used.
bool Analyzer::checkStartSector(uint64_t lba, bool& isFat, FAT_FS_PARAMS& fat, NTFS_FS_PARAMS& ntfs) {
  Driver* driver = state_.driver();
  // Must come before the casts below: sector 2^32 + 63 would narrow to 63 and be taken for another
  // place on the disk.
  if (lba >= kScanLimitSectors) {
    *debugLog << "Analyzer(180): start sector " << lba << " beyond 2^32\n";
    return false;
  }
  // The buffer holds 512 bytes, and reading one larger sector would overrun it.
  if (driver->sectorSize() != kSectorBytes) return false;
  uint8_t sector[kSectorBytes];
  if (!driver->read(lba, 1, sector)) return false;
  if (fatFsParamsFromBootSector(uint32_t(lba), sector, fat)) {
    isFat = true;
    return true;
  }
  if (ntfsFsParamsFromBootSector(uint32_t(lba), sector, ntfs)) {
    isFat = false;
    return true;
  }
  return false;
}

bool Analyzer::hasScanDataFrom(uint64_t lba) const {
  // Saturates instead of wrapping: sector 2^55 times 512 is 2^64, which would become offset 0 and
  // make every found file count.
  const uint64_t offset = lba > UINT64_MAX / kSectorBytes ? UINT64_MAX : lba * kSectorBytes;
  const std::vector<cbr::FoundFile>& found = state_.foundFiles();
  // Looking at the last file alone is enough only while the list is in ascending order of offset;
  // dropFoundFilesFrom relies on the same order.
  if (!found.empty() && found.back().offset() >= offset) return true;
  if (lba >= kScanLimitSectors) return false;
  const ScanResults& results = state_.results();
  for (const ScanEvidenceMap* map : {&results.partitionTables, &results.bootSectors, &results.fatStarts,
                                     &results.directoryRuns, &results.specialRecords, &results.recordRuns}) {
    if (map->lower_bound(uint32_t(lba)) != map->end()) return true;
  }
  // A run that starts before lba may reach into it; the scan would shorten it.
  for (const ScanEvidenceMap* runs : {&results.directoryRuns, &results.recordRuns}) {
    auto last = runs->lower_bound(uint32_t(lba));
    // No run starts before lba, and stepping back from begin() would be undefined.
    if (last == runs->begin()) continue;
    --last;
    // Record runs are measured in records, so the length is widened to 64 bits and multiplied out:
    // 10 records of 2 sectors from sector 100 end at 120. That run counts for lba 119 but not for
    // lba 120.
    const uint64_t length = runs == &results.directoryRuns
                                ? uint64_t(last->second.directoryRun.sectors)
                                : uint64_t(last->second.recordRun.sectorsPerRecord) * last->second.recordRun.count;
    if (last->first + length > lba) return true;
  }
  const std::vector<SectorRange>& unreadable = results.unreadable.ranges();
  return !unreadable.empty() && unreadable.back().end() > lba;
}

void Analyzer::quickScan(uint64_t lba, bool isFat, const FAT_FS_PARAMS& fat, const NTFS_FS_PARAMS& ntfs,
                         InterfaceCallback* progress) {
  Driver* driver = state_.driver();
  const uint64_t scannable = scannableSectors(*driver);
  // Also makes the later narrowing of lba to 32 bits lossless, since scannable never exceeds the
  // scan limit.
  if (lba >= scannable || driver->sectorSize() != kSectorBytes) {
    *debugLog << "Analyzer(205): no quick scan at " << lba << " of " << driver->sectorCount() << " sectors\n";
    return;
  }
  if (isFat) {
    *debugLog << "Analyzer(214): ";
    printFatFsParams(*debugLog, fat) << '\n';
  } else {
    *debugLog << "Analyzer(230): ";
    printNtfsFsParams(*debugLog, ntfs) << '\n';
  }
  // Planned before anything is dropped, from the parameters and the source's size alone.
  const std::vector<SectorRun> reads = quickScanReads(lba, isFat, fat, ntfs, driver->sectorCount(), scannable);

  state_.dropAnalysis();
  dropFoundFilesFrom(lba);
  // The scanner cuts the evidence back to the sectors before lba.
  ScScanner scanner(&state_.results(), kBlockSectors, uint32_t(kSectorBytes), uint32_t(lba), kLookahead);
  scanner.setCallback(progress);
  readIntoScanner(*driver, scanner, reads, ui_, progress);
  // The sectors left in the window are scanned without progress, when the scanner goes.
  scanner.setCallback(nullptr);
}

uint64_t Analyzer::scan(uint64_t start, uint64_t count, InterfaceCallback* progress) {
  Driver* driver = state_.driver();
  DeepScanRequest request;
  request.start = start;
  request.count = count;
  request.patternsPath = ResourceFolder::instance().filePath("cbr.files");
  request.progress = progress;
  request.ui = ui_;
  // deepScan calls this once the patterns are loaded and just before it drops found files. A start
  // past the scannable end returns earlier, so the analysis and the saved flag then stay as they
  // were.
  request.beforeChanges = [this] {
    state_.dropAnalysis();
    state_.setSaved(false);
  };
  const uint64_t handled = deepScan(*driver, state_.results(), state_.foundFiles(), request);
  // Judged from the requested range, not from what was handled, so a cancelled scan can be marked
  // as cut too. With 2^32 + 100 source sectors, a request for 2^32 + 50 from sector 0 is cut.
  state_.setScanCutAtLimit(scanRangeCut(driver->sectorCount(), start, count));
  return handled;
}

void Analyzer::analyzeDrive() {
  Driver* driver = state_.driver();
  FSCollection fileSystems;
  {
    // Declared before the parameters that hold its raw pointer, so it outlives them. The enclosing
    // block closes the window before the layout begins.
    std::unique_ptr<InterfaceCallback> progress;
    if (ui_) progress = ui_->createProgress(_("Please Wait"));
    if (progress) progress->setText(InterfaceCallback::kMainText, _("Analyzing Drive"));
    CreateFSCollectionParameters parameters(&state_.results(), driver, candidateWindowSectors(*driver));
    parameters.setCallback(progress.get());
    try {
      CreateFSCollection(fileSystems, parameters);
    } catch (const InterruptedException&) {
      // The earlier analysis stays as it was.
      return;
    }
    *debugLog << "Analyzer(261): *** CreateFSCollection ***\n";
    *debugLog << "Analyzer(262): ";
    printFSCollection(*debugLog, fileSystems, driver);
    *debugLog << "\nAnalyzer(263): *** End of CreateFSCollection ***\n";
  }
  DLayout layout;
  std::vector<SectorChange> changes;
  layOut(fileSystems, layout, changes);
  // The candidates go in unfiltered, which lets applyFiltersAndLayout filter them afresh under
  // changed preferences without another search.
  state_.installAnalysis(fileSystems, layout, changes);
}

void Analyzer::applyFiltersAndLayout() {
  DLayout layout;
  std::vector<SectorChange> changes;
  layOut(state_.fileSystems(), layout, changes);
  state_.installLayout(layout, changes);
}

void Analyzer::layOut(const FSCollection& fileSystems, DLayout& layout, std::vector<SectorChange>& changes) {
  Driver* driver = state_.driver();
  FSCollection offered;
  if (Preferences::instance().filterInvalidFileSystems()) {
    filterCandidates(offered, fileSystems, driver);
    *debugLog << "Analyzer(282): *** CreateFSCollection after filters ***\n";
    *debugLog << "Analyzer(283): ";
    printFSCollection(*debugLog, offered, driver);
    *debugLog << "\nAnalyzer(284): *** End of CreateFSCollection after filters ***\n";
  } else {
    offered = fileSystems;
  }
  markSelectedCandidates(offered);

  // Cleared before the early return, so an empty source yields an empty layout and no changes,
  // whatever the caller passed in.
  layout.clear();
  changes.clear();
  // The last sector as a 32-bit number: an empty source has none and nothing to lay
  // out, and one of more than 2^32 sectors is laid out over the part a scan covers.
  const uint64_t sectors = scannableSectors(*driver);
  // Without this, sectors - 1 would wrap to the largest 32-bit number. A full 2^32 sectors still
  // fits, as last sector 0xFFFFFFFF.
  if (sectors == 0) return;
  const bool usesPartitionTables = driver->usesPartitionTables();
  CreateDLayout(layout, DLayoutParameters(&offered, uint32_t(sectors - 1), usesPartitionTables, true));
  std::ostringstream report;
  ApplyDLayout(layout, driver, changes, report, usesPartitionTables);
  *debugLog << "Analyzer(300): *** ApplyDLayout ***\n";
  *debugLog << "Analyzer(301): " << report.str() << '\n';
}

bool Analyzer::buildMap() {
  Driver* driver = state_.driver();
  const FSCandidate* candidate = state_.selectedFileSystem();
  if (!candidate) {
    state_.setMap(CountedPointer<tree::Map>(
        new tree::cbr::MapImpl(state_.driverPointer(), &state_.results().unreadable, &state_.foundFiles())));
    return true;
  }
  FS_PARAMS params;
  if (!formFsParams(*candidate, params, driver)) {
    *debugLog << "Analyzer(334): no parameters for the candidate at " << candidate->lba << ": ";
    if (candidateFsKind(*candidate) == kFsKindNtfs) {
      printNtfsFsParams(*debugLog, params.ntfs);
    } else {
      printFatFsParams(*debugLog, params.fat);
    }
    *debugLog << '\n';
    return false;
  }
  // Neither quickScan nor scan sets lastScanKind_: the caller does so through setLastScanKind, and
  // until then the scan counts as deep.
  state_.setMap(
      tree::createMap(state_.driverPointer(), params, state_.results(), lastScanKind_ == kDeepScan, ui_));
  return true;
}

// The leading :: is needed: inside the class the plain name finds this one-argument member and
// hides the free function.
void Analyzer::dropFoundFilesFrom(uint64_t lba) { ::dropFoundFilesFrom(state_.foundFiles(), lba); }
