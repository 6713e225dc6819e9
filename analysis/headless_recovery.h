#pragma once
// The whole recovery without a user, on the road the program's pages take through
// the analyzer: a deep scan of the source with both scanners (or a quick scan of
// one volume), the analysis into candidates and a layout, and for each offered FAT
// or NTFS volume, and for the files found by content, its tree, the tagging and the
// copy of the tagged files into a folder of its own with the report beside it.
#include "analysis/analyzer.h"
#include "devices/driver.h"
#include "foundation/pointers.h"

#include <cstdint>
#include <string>
#include <vector>

struct HeadlessSummary {
  double scanSeconds = 0;
  double candidateSeconds = 0;
  double treeSeconds = 0;
  double selectSeconds = 0;
  double recoverSeconds = 0;
  uint64_t sourceSectors = 0;
  uint64_t scannedSectors = 0;    // handled by the deep scan; 0 after a quick scan
  bool scanCutAtLimit = false;    // the scan covered only the first 2^32 sectors of a larger source
  size_t candidates = 0;          // found by the search
  size_t offered = 0;             // selected FAT/NTFS candidates whose parameters could be formed
  size_t volumes = 0;             // offered candidates that gave a tree
  size_t foundFiles = 0;          // files found by content
  uint64_t taggedFiles = 0;
  uint64_t taggedBytes = 0;
  uint64_t createdFiles = 0;      // output files written, parts counted apart
  int errorFiles = 0;              // tagged files not written whole, each marked in its report
  int notWrittenFiles = 0;         // of those, the files of which nothing stands on the destination
  int splitFiles = 0;
  uint64_t unreadDirectorySectors = 0;  // of the recovered trees: files listed there may be missing
  std::vector<std::string> reports;  // the reports written, as named: a taken name gets a numbered one
  int reportsNotWritten = 0;
  // One line for each tree whose files could not all be written, and for each
  // report that could not be written: which, how many, and the first cause.
  std::vector<std::string> failures;
};

// Which trees are recovered.
enum class HeadlessTrees {
  kAll,         // every volume, then the files found by content
  kFoundFiles,  // only the files found by content
};

struct HeadlessOptions {
  bool deletedOnly = false;  // tag only the deleted files of the volumes, else every file
  HeadlessTrees trees = HeadlessTrees::kAll;
  bool quickScan = false;    // a quick scan of the volume at quickStart instead of the deep scan
  uint64_t quickStart = 0;
};

// Names the state's scan after its source, as the scanner page does when it first
// sees the source: the source's untranslated label, nothing scanned yet. A record
// already set for the source stays.
void initialiseScanRecord(ScanState& state);

// Scans the source the analyzer's state holds, as the options say, and records the
// scan as the scanner page does. False with a message when the patterns file cannot
// be read, when the source holds no whole sector, or when the quick scan's start
// sector holds no FAT or NTFS boot sector.
bool scanHeadless(Analyzer& analyzer, const HeadlessOptions& options, HeadlessSummary& summary, std::string& error);

// Makes the output folder (a symbolic link to a folder is that folder) and makes
// sure a file can be created in it, so a scan is not run for output that cannot be
// written. False with a message naming the cause.
bool prepareOutputFolder(const std::string& outDir, std::string& error);

// Analyses the state's scan and recovers each offered volume into outDir/<n>/ with
// its report in outDir/<n>.txt, n counting the offered volumes from 1, and the files
// found by content into outDir/found/ with the report in outDir/found.txt. A report
// name that is taken gets the next numbered one (outDir/1-1.txt), so nothing there
// is overwritten; summary.reports lists the names used. A tree whose files or report
// cannot all be written is counted in the summary's failures and the next tree
// follows; a selection larger than the output's free space is warned of on standard
// error. False with a message when the output folder itself is gone or cannot be
// written; volumes whose parameters or tree cannot be formed
// are skipped.
bool recoverScanned(Analyzer& analyzer, const std::string& outDir, const HeadlessOptions& options,
                    HeadlessSummary& summary, std::string& error);

// Both, for the source: the output folder is prepared first.
bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, const HeadlessOptions& options,
                     HeadlessSummary& summary, std::string& error);
bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, bool deletedOnly,
                     HeadlessSummary& summary, std::string& error, HeadlessTrees trees = HeadlessTrees::kAll);
