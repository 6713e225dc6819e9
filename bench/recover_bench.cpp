// Runs the whole recovery without a user over any source the program can open, on
// the road the program's pages take through the analyzer: deep scan with both
// scanners (or with --quick, a quick scan of the volume whose boot sector is at
// SECTOR), the analysis, and for every offered FAT or NTFS volume its tree, the
// tagging and the copy of the tagged files into OUTDIR/<n>/ with the report in
// OUTDIR/<n>.txt, then the files found by content into OUTDIR/found/ with
// OUTDIR/found.txt (--found: only those). Prints the time of each phase and the counts.
// SOURCE is an image file, or a description string with a "type" key, such as
//   "type=range|id=part|components=disk.img|rangeOffset=1048576|rangeSize=16777216"
//   "type=raid5|id=set|components=a.img,b.img,c.img|blockSize=65536"
// (also "jbod" and "raid0"; components are image files). An image whose name itself
// begins with "type=" is given as ./type=...
// --save-scan FILE saves the scan after the deep scan; --load-scan FILE recovers from
// a saved scan of the source without scanning it again. OUTDIR and FILE must not lie
// on the source.
// Exits with 3 when the recovery ran to its end but some tagged files were not
// written whole (each is marked in its report), with 1 when it could not run and 2
// on a wrong command line.
//   recover_bench [--all|--deleted|--found] [--quick SECTOR | --save-scan FILE | --load-scan FILE]
//                 SOURCE OUTDIR
#include "analysis/analyzer.h"
#include "analysis/deep_scan.h"
#include "analysis/headless_recovery.h"
#include "analysis/saved_scan.h"
#include "analysis/source_media.h"
#include "foundation/console_interface.h"
#include "foundation/description_value.h"
#include "foundation/pointers.h"
#include "foundation/resource_folder.h"
#include "scan/source_attributes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr int kCannotRun = 1;
constexpr int kUsage = 2;
constexpr int kSomeFilesFailed = 3;

struct CommandLine {
  HeadlessOptions options;
  std::string source;
  std::string outDir;
  std::string saveScan;
  std::string loadScan;
};

bool parseSector(const char* text, uint64_t& sector) {
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  sector = value;
  return true;
}

bool parseCommandLine(int argc, char** argv, CommandLine& line) {
  const char* paths[2] = {nullptr, nullptr};
  int pathCount = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      line.options.deletedOnly = false;
    } else if (std::strcmp(argv[i], "--deleted") == 0) {
      line.options.deletedOnly = true;
    } else if (std::strcmp(argv[i], "--found") == 0) {
      line.options.trees = HeadlessTrees::kFoundFiles;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      line.options.quickScan = true;
      if (++i == argc || !parseSector(argv[i], line.options.quickStart)) return false;
    } else if (std::strcmp(argv[i], "--save-scan") == 0 || std::strcmp(argv[i], "--load-scan") == 0) {
      std::string& file = argv[i][2] == 's' ? line.saveScan : line.loadScan;
      if (++i == argc || !*argv[i]) return false;
      file = argv[i];
    } else if (pathCount < 2) {
      paths[pathCount++] = argv[i];
    } else {
      return false;
    }
  }
  if (pathCount != 2) return false;
  // A loaded scan is neither scanned nor saved again.
  const int scans = int(line.options.quickScan) + int(!line.saveScan.empty()) + int(!line.loadScan.empty());
  if (scans > 1) return false;
  line.source = paths[0];
  line.outDir = paths[1];
  return true;
}

// A description string names its kind with "type"; anything else is an image path.
CountedPointer<Driver> openCommandLineSource(const std::string& source) {
  std::string type;
  if (!getDescriptionValue(source.c_str(), "type", type)) return openImageSource(source);
  std::string id;
  getDescriptionValue(source.c_str(), "id", id);
  return openSource(nullptr, source, id.empty() ? source : id, nullptr);
}

void printSummary(const CommandLine& line, const HeadlessSummary& summary, double total) {
  const uint64_t bytes = summary.scannedSectors * 512;
  std::printf("source:           %s, %llu sectors (%.1f MB)\n", line.source.c_str(),
              (unsigned long long)summary.sourceSectors, summary.sourceSectors * 512 / 1e6);
  if (!line.loadScan.empty()) {
    std::printf("loaded scan:      %s\n", line.loadScan.c_str());
  } else if (line.options.quickScan) {
    std::printf("quick scan:       %10.3f s at sector %llu\n", summary.scanSeconds,
                (unsigned long long)line.options.quickStart);
  } else {
    std::printf("deep scan:        %10.3f s, %llu sectors (%.1f MB/s)\n", summary.scanSeconds,
                (unsigned long long)summary.scannedSectors,
                summary.scanSeconds > 0 ? bytes / 1e6 / summary.scanSeconds : 0.0);
  }
  if (summary.scanCutAtLimit) std::printf("%s\n", scanLimitNote());
  std::printf("candidates:       %10.3f s, %zu found, %zu offered, %zu with a tree\n", summary.candidateSeconds,
              summary.candidates, summary.offered, summary.volumes);
  std::printf("found by content: %zu files\n", summary.foundFiles);
  std::printf("trees:            %10.3f s\n", summary.treeSeconds);
  std::printf("tagging:          %10.3f s, %llu %sfiles (%llu bytes)\n", summary.selectSeconds,
              (unsigned long long)summary.taggedFiles, line.options.deletedOnly ? "deleted " : "",
              (unsigned long long)summary.taggedBytes);
  std::printf("recovery:         %10.3f s, %llu output files, %d with errors, %d split\n", summary.recoverSeconds,
              (unsigned long long)summary.createdFiles, summary.errorFiles, summary.splitFiles);
  std::printf("total:            %10.3f s\n", total);
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (!parseCommandLine(argc, argv, line)) {
    std::fprintf(stderr,
                 "usage: %s [--all|--deleted|--found] [--quick SECTOR | --save-scan FILE | --load-scan FILE] "
                 "SOURCE OUTDIR\n",
                 argv[0]);
    return kUsage;
  }
  CountedPointer<Driver> driver = openCommandLineSource(line.source);
  if (!driver.get()) {
    std::fprintf(stderr, "cannot open %s\n", line.source.c_str());
    return kCannotRun;
  }

  // Writing there could overwrite what is being recovered.
  for (const std::string* output : {&line.outDir, &line.saveScan}) {
    if (!output->empty() && writesToSource(driver.get(), nullptr, *output)) {
      std::fprintf(stderr, "%s lies on the source\n", output->c_str());
      return kCannotRun;
    }
  }

  // The patterns and folders files ship in lib/ beside the program.
  ResourceFolder::instance().set(programFolder() + "/lib");

  const auto start = std::chrono::steady_clock::now();
  HeadlessSummary summary;
  std::string error;
  try {
    Analyzer analyzer(nullptr);
    analyzer.state().setDriver(driver);
    // Messages of the saved scans go to standard error; a question is answered Yes.
    ConsoleInterface console;
    bool ready;
    if (!line.loadScan.empty()) {
      initialiseScanRecord(analyzer.state());
      ready = loadScan(line.loadScan, analyzer.state(), &console);
      summary.sourceSectors = driver->sectorCount();
      summary.foundFiles = analyzer.state().foundFiles().size();
      summary.scanCutAtLimit = analyzer.state().scanCutAtLimit();
      if (!ready) error = "cannot load " + line.loadScan;
    } else {
      ready = scanHeadless(analyzer, line.options, summary, error);
      if (ready && !line.saveScan.empty() && !saveScan(line.saveScan, analyzer.state(), &console)) {
        ready = false;
        error = "cannot save " + line.saveScan;
      }
    }
    if (!ready || !recoverScanned(analyzer, line.outDir, line.options, summary, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return kCannotRun;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "recovery failed: %s\n", failure.what());
    return kCannotRun;
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printSummary(line, summary, total);
  if (summary.errorFiles != 0) {
    std::printf("not written whole: %d of %llu tagged files\n", summary.errorFiles,
                (unsigned long long)summary.taggedFiles);
    return kSomeFilesFailed;
  }
  return 0;
}
