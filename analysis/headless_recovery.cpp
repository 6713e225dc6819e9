#include "analysis/headless_recovery.h"

#include "foundation/debug_log.h"
#include "foundation/ofilebuf.h"
#include "tree/coalescing_recoverer.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/tree_walks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <vector>

using tree::Map;
using tree::ParserFilter;
using tree::ParserInformation;
using tree::ParserRecover;
using tree::ParserSelect;
using tree::ParserStatistics;
using tree::RecovererCopyOff;
using tree::CoalescingRecoverer;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool makeFolder(const std::string& path, std::string& error) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  }
  error = "cannot make folder " + path + ": " + std::strerror(errno ? errno : ENOTDIR);
  return false;
}

// Tags the files of the tree that pass the filter word, then copies them into
// outDir/name/ with the report in outDir/name.txt.
bool recoverTree(Map& map, const std::string& outDir, const std::string& name, int filterFlags,
                 HeadlessSummary& summary, std::string& error) {
  Clock::time_point start = Clock::now();
  ParserFilter filter(&map, &filterFlags);
  filter.run(nullptr);
  ParserSelect select(&map, "");
  select.run(tree::topPosition, true, nullptr);
  ParserStatistics tagged;
  ParserInformation information(&map);
  information.run(&tagged, true, nullptr);
  summary.taggedFiles += tagged.selected.files;
  summary.taggedBytes += tagged.selected.bytes;
  summary.selectSeconds += secondsSince(start);

  start = Clock::now();
  const std::string folder = outDir + "/" + name;
  if (!makeFolder(folder, error)) return false;
  ofilebuf reportFile;
  const std::string reportPath = outDir + "/" + name + ".txt";
  if (!reportFile.open(reportPath.c_str())) {
    error = "cannot write " + reportPath;
    return false;
  }
  std::ostream report(&reportFile);
  RecovererCopyOff sink(folder, folder, 0);
  CoalescingRecoverer coalescing(sink);
  ParserRecover walk(&map, &report, &coalescing, nullptr);
  walk.run();
  summary.createdFiles += sink.createdFiles().size();
  summary.errorFiles += walk.errorFileCount();
  summary.splitFiles += walk.splitFileCount();
  report.flush();
  if (!reportFile.close() || !report) {
    error = "cannot write " + reportPath;
    return false;
  }
  summary.recoverSeconds += secondsSince(start);
  return true;
}

}  // namespace

void initialiseScanRecord(ScanState& state) {
  if (state.recordInitialised()) return;
  state.record().setDescription(state.driver()->attributes().get(drive_key::kDescriptionBin, std::string()));
  state.record().setScannedFrom(0);
  state.record().setScannedCount(0);
  state.setRecordInitialised(true);
}

bool scanHeadless(Analyzer& analyzer, const HeadlessOptions& options, HeadlessSummary& summary, std::string& error) {
  ScanState& state = analyzer.state();
  Driver* source = state.driver();
  summary.sourceSectors = source->sectorCount();
  initialiseScanRecord(state);

  const Clock::time_point start = Clock::now();
  if (options.quickScan) {
    bool isFat = false;
    FAT_FS_PARAMS fat;
    NTFS_FS_PARAMS ntfs;
    if (!analyzer.checkStartSector(options.quickStart, isFat, fat, ntfs)) {
      error = "no FAT or NTFS boot sector at sector " + std::to_string(options.quickStart);
      return false;
    }
    analyzer.quickScan(options.quickStart, isFat, fat, ntfs, nullptr);
    analyzer.setLastScanKind(Analyzer::kQuickScan);
    // A quick scan leaves the offer of the next scan where it was.
    state.record().setScannedFrom(options.quickStart);
    state.record().setScannedCount(0);
  } else {
    try {
      summary.scannedSectors = analyzer.scan(0, source->sectorCount(), nullptr);
    } catch (const std::runtime_error& failure) {
      error = std::string("cannot scan: ") + failure.what();
      return false;
    }
    if (summary.scannedSectors == 0) {
      error = "the source holds no whole sector";
      return false;
    }
    analyzer.setLastScanKind(Analyzer::kDeepScan);
    state.record().setScannedFrom(0);
    state.record().setScannedCount(summary.scannedSectors);
  }
  summary.scanCutAtLimit = state.scanCutAtLimit();
  summary.foundFiles = state.foundFiles().size();
  summary.scanSeconds = secondsSince(start);
  return true;
}

bool recoverScanned(Analyzer& analyzer, const std::string& outDir, const HeadlessOptions& options,
                    HeadlessSummary& summary, std::string& error) {
  if (!makeFolder(outDir, error)) return false;
  ScanState& state = analyzer.state();
  Clock::time_point start;
  if (options.trees == HeadlessTrees::kAll) {
    start = Clock::now();
    // Without a layout no volume is offered; the files found by content still are.
    try {
      analyzer.analyzeDrive();
    } catch (const std::runtime_error& failure) {
      *debugLog << "Headless(1): no layout: " << failure.what() << '\n';
    }
    summary.candidates = state.fileSystems().size();
    summary.candidateSeconds = secondsSince(start);

    const int flags = options.deletedOnly ? tree::kFilterOnlyDeleted : 0;
    for (int n = 0; const FSCandidate* candidate = nthSelectedFileSystem(state.layout(), n); ++n) {
      start = Clock::now();
      state.setSelectedFileSystem(candidate);
      state.setMap(CountedPointer<Map>());
      // A volume whose tree cannot be built is skipped; the others may still be good.
      bool formed = true;
      try {
        formed = analyzer.buildMap();
      } catch (const std::exception& failure) {
        *debugLog << "Headless(2): no tree at " << candidate->lba << ": " << failure.what() << '\n';
      }
      summary.treeSeconds += secondsSince(start);
      if (!formed) continue;
      ++summary.offered;
      CountedPointer<Map> map = state.map();
      if (!map.get()) continue;
      ++summary.volumes;
      if (!recoverTree(*map, outDir, std::to_string(summary.offered), flags, summary, error)) return false;
    }
  }

  start = Clock::now();
  state.setSelectedFileSystem(nullptr);
  try {
    analyzer.buildMap();
  } catch (const std::runtime_error& failure) {
    error = std::string("cannot sort the files found by content: ") + failure.what();
    return false;
  }
  summary.treeSeconds += secondsSince(start);
  CountedPointer<Map> foundTree = state.map();
  return recoverTree(*foundTree, outDir, "found", 0, summary, error);
}

bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, const HeadlessOptions& options,
                     HeadlessSummary& summary, std::string& error) {
  summary = HeadlessSummary();
  if (!makeFolder(outDir, error)) return false;
  Analyzer analyzer(nullptr);
  analyzer.state().setDriver(driver);
  return scanHeadless(analyzer, options, summary, error) && recoverScanned(analyzer, outDir, options, summary, error);
}

bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, bool deletedOnly,
                     HeadlessSummary& summary, std::string& error, HeadlessTrees trees) {
  HeadlessOptions options;
  options.deletedOnly = deletedOnly;
  options.trees = trees;
  return recoverHeadless(driver, outDir, options, summary, error);
}
