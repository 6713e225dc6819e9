#include "analysis/headless_recovery.h"

#include "analysis/deep_scan.h"
#include "carving/found_files_tree.h"
#include "foundation/debug_log.h"
#include "foundation/ofilebuf.h"
#include "foundation/resource_folder.h"
#include "scan/candidate_driver.h"
#include "scan/candidate_filters.h"
#include "scan/candidate_params.h"
#include "scan/disk_layout.h"
#include "tree/coalescing_recoverer.h"
#include "tree/create_map.h"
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

bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, bool deletedOnly,
                     HeadlessSummary& summary, std::string& error, HeadlessTrees trees) {
  summary = HeadlessSummary();
  CountedPointer<Driver> shared(driver);
  Driver* source = shared.get();
  if (!makeFolder(outDir, error)) return false;

  Clock::time_point start = Clock::now();
  ScanResults results;
  std::vector<::cbr::FoundFile> found;
  DeepScanRequest request;
  request.count = driver->sectorCount();
  request.patternsPath = ResourceFolder::instance().filePath("cbr.files");
  try {
    summary.scannedSectors = deepScan(*source, results, found, request);
  } catch (const std::runtime_error& failure) {
    error = std::string("cannot scan: ") + failure.what();
    return false;
  }
  if (summary.scannedSectors == 0) {
    error = "the source holds no whole sector";
    return false;
  }
  summary.foundFiles = found.size();
  summary.scanSeconds = secondsSince(start);

  if (trees == HeadlessTrees::kAll) {
    start = Clock::now();
    FSCollection collection;
    CreateFSCollectionParameters params(&results, source, candidateWindowSectors(*driver));
    CreateFSCollection(collection, params);
    summary.candidates = collection.size();
    FSCollection filtered;
    filterCandidates(filtered, collection, source);
    markSelectedCandidates(filtered);
    // The layout is made as the analysis makes it; a failure there leaves the
    // candidates usable as they are.
    try {
      DLayout layout;
      const uint32_t lastLba = uint32_t(summary.scannedSectors - 1);
      CreateDLayout(layout, DLayoutParameters(&filtered, lastLba, driver->usesPartitionTables(), true));
    } catch (const std::runtime_error&) {
    }
    summary.candidateSeconds = secondsSince(start);

    const int flags = deletedOnly ? tree::kFilterOnlyDeleted : 0;
    for (int n = 0; const FSCandidate* candidate = nthSelectedFileSystem(filtered, n); ++n) {
      FS_PARAMS fsParams;
      if (!formFsParams(*candidate, fsParams, source)) continue;
      if (fsParams.fsCode != FS_PARAMS::kFat && fsParams.fsCode != FS_PARAMS::kNtfs) continue;
      ++summary.offered;

      start = Clock::now();
      // A volume whose tree cannot be built is skipped; the others may still be good.
      CountedPointer<Map> map;
      try {
        map = tree::createMap(driver, fsParams, results, true, nullptr);
      } catch (const std::exception& failure) {
        *debugLog << "Headless(1): no tree at " << candidate->lba << ": " << failure.what() << '\n';
      }
      summary.treeSeconds += secondsSince(start);
      if (!map.get()) continue;
      ++summary.volumes;
      if (!recoverTree(*map, outDir, std::to_string(summary.offered), flags, summary, error)) return false;
    }
  }

  start = Clock::now();
  CountedPointer<Map> foundTree;
  try {
    foundTree.reset(new tree::cbr::MapImpl(driver, &results.unreadable, &found));
  } catch (const std::runtime_error& failure) {
    error = std::string("cannot sort the files found by content: ") + failure.what();
    return false;
  }
  summary.treeSeconds += secondsSince(start);
  return recoverTree(*foundTree, outDir, "found", 0, summary, error);
}
