#include "analysis/headless_recovery.h"

#include "analysis/quick_start_refusal.h"
#include "foundation/debug_log.h"
#include "foundation/new_file.h"
#include "foundation/free_space.h"
#include "foundation/ofilebuf.h"
#include "tree/coalescing_recoverer.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/tree_walks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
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

// A symbolic link to a folder is that folder: the user named the folder it leads to.
bool makeFolder(const std::string& path, std::string& error) {
  int made = mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
  if (made == 0 || made == EEXIST) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    // A name held by something else than a folder.
    made = ENOTDIR;
  }
  error = "cannot make folder " + path + ": " + std::strerror(made);
  return false;
}

// False with the error's text when the output folder is gone or cannot be written.
bool outputFolderUsable(const std::string& outDir, std::string& error) {
  struct stat info;
  int failure = 0;
  if (stat(outDir.c_str(), &info) != 0) {
    failure = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    failure = ENOTDIR;
  } else if (access(outDir.c_str(), W_OK | X_OK) != 0) {
    failure = errno;
  }
  if (failure == 0) return true;
  error = "cannot write to " + outDir + ": " + std::strerror(failure);
  return false;
}

// A message of the program on one line.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Tags the files of the tree that pass the filter word, then copies them into
// outDir/name/ with the report in outDir/name.txt. Files or a report that cannot be
// written are counted in the summary's failures; false only when the output folder
// itself is gone or cannot be written.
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
  if (!outputFolderUsable(outDir, error)) return false;
  const FreeSpace space = freeSpaceAt(outDir);
  if (!space.fits(tagged.selected.bytes)) {
    std::fprintf(stderr, "warning: the tagged files of %s take %llu bytes, but %s has only %llu bytes free\n",
                 name.c_str(), (unsigned long long)tagged.selected.bytes, outDir.c_str(),
                 (unsigned long long)space.bytes);
  }
  const std::string folder = outDir + "/" + name;
  std::string folderError;
  if (!makeFolder(folder, folderError)) {
    summary.failures.push_back(name + ": " + folderError);
    return outputFolderUsable(outDir, error);
  }
  ofilebuf reportFile;
  // A file that already has the report's name (even the source itself) is kept; the
  // report takes the next free numbered name. A report that cannot be opened is
  // counted below; the files are still recovered.
  std::string reportPath = outDir + "/" + name + ".txt";
  if (reportFile.openUnique(reportPath)) summary.reports.push_back(reportPath);
  std::ostream report(&reportFile);
  RecovererCopyOff sink(folder, folder, 0);
  CoalescingRecoverer coalescing(sink);
  ParserRecover walk(&map, &report, &coalescing, nullptr);
  walk.setReportFlush([&reportFile] { reportFile.flush(); });
  walk.run();
  summary.createdFiles += sink.createdFiles().size();
  summary.errorFiles += walk.errorFileCount();
  summary.notWrittenFiles += walk.notWrittenFileCount();
  summary.splitFiles += walk.splitFileCount();
  summary.unreadDirectorySectors += walk.unreadDirectorySectors();
  if (!walk.firstFailure().empty()) {
    summary.failures.push_back(name + ": " + std::to_string(walk.errorFileCount()) + " of " +
                               std::to_string(tagged.selected.files) + " files not written whole, " +
                               std::to_string(walk.notWrittenFileCount()) + " not written at all; first: " +
                               oneLine(walk.firstFailure()));
  }
  const bool reportComplete = report.good();
  if (!reportFile.close() || !reportComplete) {
    ++summary.reportsNotWritten;
    const int cause = reportFile.error();
    summary.failures.push_back(reportPath + ": report not written: " + (cause ? std::strerror(cause) : "write failed"));
  }
  summary.recoverSeconds += secondsSince(start);
  return outputFolderUsable(outDir, error);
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
      error = quickStartRefusal(*source, options.quickStart);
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

bool prepareOutputFolder(const std::string& outDir, std::string& error) {
  if (!makeFolder(outDir, error) || !outputFolderUsable(outDir, error)) return false;
  // Permissions alone do not tell: a read-only file system or an ACL may refuse
  // what access() allows, so a file is made and removed as well.
  std::string probe = outDir + "/.quarvik-probe";
  const int fd = createUniqueFile(probe);
  if (fd < 0) {
    error = "cannot write to " + outDir + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, const HeadlessOptions& options,
                     HeadlessSummary& summary, std::string& error) {
  summary = HeadlessSummary();
  if (!prepareOutputFolder(outDir, error)) return false;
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
