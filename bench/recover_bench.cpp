// Runs the whole recovery without a user over a disk image: deep scan with both
// scanners, candidate search, and for every offered FAT or NTFS volume its tree, the
// tagging and the copy of the tagged files into OUTDIR/<n>/ with the report in
// OUTDIR/<n>.txt, then the files found by content into OUTDIR/found/ with
// OUTDIR/found.txt (--found: only those). Prints the time of each phase and the counts.
// Exits with 3 when the recovery ran to its end but some tagged files were not
// written whole (each is marked in its report), with 1 when it could not run and 2
// on a wrong command line.
//   recover_bench [--all|--deleted|--found] IMAGE OUTDIR
#include "devices/driver.h"
#include "foundation/pointers.h"
#include "scan/source_attributes.h"
#include "analysis/headless_recovery.h"
#include "foundation/resource_folder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr int kSomeFilesFailed = 3;

}  // namespace

int main(int argc, char** argv) {
  bool deletedOnly = false;
  HeadlessTrees trees = HeadlessTrees::kAll;
  const char* paths[2] = {nullptr, nullptr};
  int pathCount = 0;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      deletedOnly = false;
    } else if (std::strcmp(argv[i], "--deleted") == 0) {
      deletedOnly = true;
    } else if (std::strcmp(argv[i], "--found") == 0) {
      trees = HeadlessTrees::kFoundFiles;
    } else if (pathCount < 2) {
      paths[pathCount++] = argv[i];
    } else {
      usage = true;
    }
  }
  if (usage || pathCount != 2) {
    std::fprintf(stderr, "usage: %s [--all|--deleted|--found] IMAGE OUTDIR\n", argv[0]);
    return 2;
  }
  CountedPointer<Driver> driver = openImageSource(paths[0]);
  if (!driver.get()) {
    std::fprintf(stderr, "cannot open %s\n", paths[0]);
    return 1;
  }

  // The patterns and folders files ship in lib/ beside the program.
  ResourceFolder::instance().set(programFolder() + "/lib");

  const auto start = std::chrono::steady_clock::now();
  HeadlessSummary summary;
  std::string error;
  try {
    if (!recoverHeadless(driver, paths[1], deletedOnly, summary, error, trees)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "recovery failed: %s\n", failure.what());
    return 1;
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t bytes = summary.scannedSectors * 512;
  std::printf("image:            %s, %llu sectors (%.1f MB)\n", paths[0], (unsigned long long)summary.scannedSectors,
              bytes / 1e6);
  std::printf("deep scan:        %10.3f s (%.1f MB/s)\n", summary.scanSeconds,
              summary.scanSeconds > 0 ? bytes / 1e6 / summary.scanSeconds : 0.0);
  std::printf("candidates:       %10.3f s, %zu found, %zu offered, %zu with a tree\n", summary.candidateSeconds,
              summary.candidates, summary.offered, summary.volumes);
  std::printf("found by content: %zu files\n", summary.foundFiles);
  std::printf("trees:            %10.3f s\n", summary.treeSeconds);
  std::printf("tagging:          %10.3f s, %llu %sfiles (%llu bytes)\n", summary.selectSeconds,
              (unsigned long long)summary.taggedFiles, deletedOnly ? "deleted " : "",
              (unsigned long long)summary.taggedBytes);
  std::printf("recovery:         %10.3f s, %llu output files, %d with errors, %d split\n", summary.recoverSeconds,
              (unsigned long long)summary.createdFiles, summary.errorFiles, summary.splitFiles);
  std::printf("total:            %10.3f s\n", total);
  if (summary.errorFiles != 0) {
    std::printf("not written whole: %d of %llu tagged files\n", summary.errorFiles,
                (unsigned long long)summary.taggedFiles);
    return kSomeFilesFailed;
  }
  return 0;
}
