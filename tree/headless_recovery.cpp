/*
 * Runs a recovery from start to finish without a user interface. One sequential pass over the
 * source fills the scan results; file system candidates are formed from these, filtered and
 * marked, and the selected FAT and NTFS ones are handled one after another. For each, a tree is
 * built, filtered, tagged from the top and copied into a numbered folder beside a text report. A
 * tree that cannot be built costs that volume alone, while a folder or report that cannot be made
 * ends the run.
 */
#include "tree/headless_recovery.h"

#include "devices/sector_stream.h"
#include "foundation/debug_log.h"
#include "foundation/ofilebuf.h"
#include "scan/candidate_driver.h"
#include "scan/candidate_filters.h"
#include "scan/candidate_params.h"
#include "scan/disk_layout.h"
#include "scan/sector_scanner.h"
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

namespace tree {
namespace {

constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;
constexpr uint64_t kScanLimit = uint64_t(1) << 32;  // scan results hold 32-bit sectors

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads straight into the scanner's window.
class ScanListener : public Reader::Listener {
 public:
  // Data lands directly in the scanner's buffer, so one read must not exceed the scanner's block.
  explicit ScanListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  void onData(uint64_t lba, uint64_t count) override { scanner_.collect(uint32_t(lba), uint32_t(count)); }

 private:
  ScScanner& scanner_;
};

// Accepts a folder that already exists, but through lstat, so a symbolic link to a folder is
// refused. Missing parent folders are not created.
bool makeFolder(const std::string& path, std::string& error) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  }
  error = "cannot make folder " + path + ": " + std::strerror(errno ? errno : ENOTDIR);
  return false;
}

}  // namespace

// The summary is cleared on entry and filled as the work goes on, so after a false return it still
// holds the counts reached. Finding no volume is no failure: the result is then true.
bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, bool deletedOnly,
                     HeadlessSummary& summary, std::string& error) {
  summary = HeadlessSummary();
  CountedPointer<Driver> shared(driver);
  Driver* source = shared.get();
  if (!makeFolder(outDir, error)) return false;
  const uint64_t sectors = std::min(driver->sectorCount(), kScanLimit);
  if (sectors == 0) {
    error = "the source holds no whole sector";
    return false;
  }

  Clock::time_point start = Clock::now();
  ScanResults results;
  {
    ScScanner scanner(&results, kBlockSectors, uint32_t(driver->sectorSize()), 0, kLookahead);
    ScanListener listener(scanner);
    Reader stream(source, &listener, nullptr, "");
    stream.read(0, sectors);
    scanner.flush();
  }
  summary.scannedSectors = sectors;
  summary.scanSeconds = secondsSince(start);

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
    // Here sectors lies between 1 and 2^32, so the subtraction cannot wrap and the largest result,
    // 4294967295, still fits 32 bits.
    const uint32_t lastLba = uint32_t(sectors - 1);
    CreateDLayout(layout, DLayoutParameters(&filtered, lastLba, driver->usesPartitionTables(), true));
  } catch (const std::runtime_error&) {
  }
  summary.candidateSeconds = secondsSince(start);

  const int flags = deletedOnly ? kFilterOnlyDeleted : 0;
  for (int n = 0; const FSCandidate* candidate = nthSelectedFileSystem(filtered, n); ++n) {
    FS_PARAMS fsParams;
    if (!formFsParams(*candidate, fsParams, source)) continue;
    if (fsParams.fsCode != FS_PARAMS::kFat && fsParams.fsCode != FS_PARAMS::kNtfs) continue;
    // Counted before the tree is built and used below as the folder number: when the second of
    // three volumes yields no tree, the output folders are 1 and 3.
    ++summary.offered;

    start = Clock::now();
    // A volume whose tree cannot be built is skipped; the others may still be good.
    CountedPointer<Map> map;
    try {
      map = createMap(driver, fsParams, results, true, nullptr);
    } catch (const std::exception& failure) {
      *debugLog << "Headless(1): no tree at " << candidate->lba << ": " << failure.what() << '\n';
    }
    summary.treeSeconds += secondsSince(start);
    if (!map.get()) continue;
    ++summary.volumes;

    start = Clock::now();
    // The filter runs first, so visibility is settled before entries are tagged and the tagged
    // ones counted.
    ParserFilter filter(map.get(), &flags);
    filter.run(nullptr);
    ParserSelect select(map.get(), "");
    select.run(topPosition, true, nullptr);
    ParserStatistics tagged;
    ParserInformation information(map.get());
    information.run(&tagged, true, nullptr);
    summary.taggedFiles += tagged.selected.files;
    summary.taggedBytes += tagged.selected.bytes;
    summary.selectSeconds += secondsSince(start);

    start = Clock::now();
    const std::string number = std::to_string(summary.offered);
    const std::string folder = outDir + "/" + number;
    if (!makeFolder(folder, error)) return false;
    ofilebuf reportFile;
    const std::string reportPath = outDir + "/" + number + ".txt";
    if (!reportFile.open(reportPath.c_str())) {
      error = "cannot write " + reportPath;
      return false;
    }
    std::ostream report(&reportFile);
    // Each object is handed the one before it, so this order also destroys the user before what it
    // uses.
    RecovererCopyOff sink(folder, folder, 0);
    CoalescingRecoverer coalescing(sink);
    ParserRecover walk(map.get(), &report, &coalescing, nullptr);
    walk.run();
    summary.createdFiles += sink.createdFiles().size();
    summary.errorFiles += walk.errorFileCount();
    summary.splitFiles += walk.splitFileCount();
    report.flush();
    // Both checks matter: close reports a failure to finish the file, and the stream state keeps a
    // write error from earlier in the walk.
    if (!reportFile.close() || !report) {
      error = "cannot write " + reportPath;
      return false;
    }
    summary.recoverSeconds += secondsSince(start);
  }
  return true;
}

}  // namespace tree
