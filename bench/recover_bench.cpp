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
// a saved scan of the source without scanning it again (a saved scan of another drive
// is refused: there is no user to confirm it). OUTDIR and FILE must not lie on the
// source, and OUTDIR must take new files before anything is scanned. Nothing there is
// overwritten: a taken report or scan name gets the next numbered one, which is printed.
// Exits with 3 when the recovery ran to its end but some tagged files or reports
// were not written whole (each file is marked in its report, each failure is told on
// standard error) or some directory sectors could not be read, with 1 when it could
// not run and 2 on a wrong command line.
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

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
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
// On failure, why says what was refused.
CountedPointer<Driver> openCommandLineSource(const std::string& source, std::string& why) {
  std::string type;
  if (!getDescriptionValue(source.c_str(), "type", type)) return openImageSource(source, &why);
  std::string id;
  getDescriptionValue(source.c_str(), "id", id);
  return openSource(nullptr, source, id.empty() ? source : id, nullptr, &why);
}

// Without a user, a question is answered No: what it asks to allow is not done. The
// messages still go to standard error.
class NoUserInterface : public ConsoleInterface {
 public:
  unsigned message(bool question, const std::string& markup, bool defaultNo, const char* checkLabel) override {
    if (!question) return ConsoleInterface::message(question, markup, defaultNo, checkLabel);
    refused_ = true;
    return kNotYesMask;
  }
  bool refusedQuestion() const { return refused_; }

 private:
  bool refused_ = false;
};

// Why the saved scan could not be loaded, with the system's reason where there is one.
std::string loadFailure(const std::string& file, const NoUserInterface& ui) {
  std::string error = "cannot load " + file + ": ";
  if (ui.refusedQuestion()) return error + "it is a saved scan of another drive, and there is no user to confirm it";
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error + std::strerror(errno);
  close(fd);
  return error + "not a saved scan, or a damaged one";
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
  if (summary.unreadDirectorySectors != 0) {
    std::printf("%llu directory sectors could not be read; files listed there may be missing or unnamed\n",
                (unsigned long long)summary.unreadDirectorySectors);
  }
  // The reports as written: one whose name was taken went under the next numbered name.
  for (const std::string& report : summary.reports) std::printf("report:           %s\n", report.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit fails the write that passes it (EFBIG), which is that file's
  // error, instead of killing the whole run.
  std::signal(SIGXFSZ, SIG_IGN);
  CommandLine line;
  if (!parseCommandLine(argc, argv, line)) {
    std::fprintf(stderr,
                 "usage: %s [--all|--deleted|--found] [--quick SECTOR | --save-scan FILE | --load-scan FILE] "
                 "SOURCE OUTDIR\n",
                 argv[0]);
    return kUsage;
  }
  std::string why;
  CountedPointer<Driver> driver = openCommandLineSource(line.source, why);
  if (!driver.get()) {
    std::fprintf(stderr, "cannot open %s: %s\n", line.source.c_str(), why.c_str());
    return kCannotRun;
  }

  // Writing there could overwrite what is being recovered.
  for (const std::string* output : {&line.outDir, &line.saveScan}) {
    if (!output->empty() && writesToSource(driver.get(), nullptr, *output)) {
      std::fprintf(stderr, "%s lies on the source\n", output->c_str());
      return kCannotRun;
    }
  }

  // Output that cannot be written is refused now, not after a long scan.
  std::string error;
  if (!prepareOutputFolder(line.outDir, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kCannotRun;
  }

  // The patterns and folders files ship in lib/ beside the program.
  ResourceFolder::instance().set(programFolder() + "/lib");

  const auto start = std::chrono::steady_clock::now();
  HeadlessSummary summary;
  try {
    Analyzer analyzer(nullptr);
    analyzer.state().setDriver(driver);
    // Messages of the saved scans go to standard error; a question is answered No.
    NoUserInterface console;
    bool ready;
    if (!line.loadScan.empty()) {
      initialiseScanRecord(analyzer.state());
      ready = loadScan(line.loadScan, analyzer.state(), &console);
      summary.sourceSectors = driver->sectorCount();
      summary.foundFiles = analyzer.state().foundFiles().size();
      summary.scanCutAtLimit = analyzer.state().scanCutAtLimit();
      if (!ready) error = loadFailure(line.loadScan, console);
    } else {
      ready = scanHeadless(analyzer, line.options, summary, error);
      std::string saved;
      if (ready && !line.saveScan.empty()) {
        if (!saveScan(line.saveScan, analyzer.state(), &console, &saved)) {
          const int reason = errno;
          ready = false;
          error = "cannot save " + line.saveScan + ": " +
                  (reason != 0 ? std::strerror(reason) : "the scan does not fit a saved scan");
        } else if (saved != line.saveScan) {
          std::printf("saved scan:       %s (%s was taken)\n", saved.c_str(), line.saveScan.c_str());
        }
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
  for (const std::string& failure : summary.failures) std::fprintf(stderr, "%s\n", failure.c_str());
  if (summary.errorFiles != 0 || summary.reportsNotWritten != 0) {
    std::printf("not written whole: %d of %llu tagged files (%d not written at all), %d reports\n",
                summary.errorFiles, (unsigned long long)summary.taggedFiles, summary.notWrittenFiles,
                summary.reportsNotWritten);
    return kSomeFilesFailed;
  }
  return summary.unreadDirectorySectors != 0 ? kSomeFilesFailed : 0;
}
