#pragma once
// The whole recovery without a user: a deep scan of the source with both scanners,
// the candidate search, and for each offered FAT or NTFS volume, and for the files
// found by content, its tree, the tagging and the copy of the tagged files into a
// folder of its own with the report beside it.
#include "devices/driver.h"
#include "foundation/pointers.h"

#include <cstdint>
#include <string>

struct HeadlessSummary {
  double scanSeconds = 0;
  double candidateSeconds = 0;
  double treeSeconds = 0;
  double selectSeconds = 0;
  double recoverSeconds = 0;
  uint64_t scannedSectors = 0;
  size_t candidates = 0;          // found by the search
  size_t offered = 0;             // selected FAT/NTFS candidates after the filters
  size_t volumes = 0;             // offered candidates that gave a tree
  size_t foundFiles = 0;          // files found by content
  uint64_t taggedFiles = 0;
  uint64_t taggedBytes = 0;
  uint64_t createdFiles = 0;      // output files written, parts counted apart
  int errorFiles = 0;              // tagged files not written whole, each marked in its report
  int splitFiles = 0;
};

// Which trees are recovered.
enum class HeadlessTrees {
  kAll,         // every volume, then the files found by content
  kFoundFiles,  // only the files found by content
};

// Recovers each offered volume into outDir/<n>/ with its report in outDir/<n>.txt,
// n counting the offered volumes from 1, and the files found by content into
// outDir/found/ with the report in outDir/found.txt. deletedOnly tags only deleted
// files of the volumes, else every file. False with a message when the output
// cannot be written or the patterns file cannot be read; volumes whose parameters or
// tree cannot be formed are skipped.
bool recoverHeadless(const CountedPointer<Driver>& driver, const std::string& outDir, bool deletedOnly,
                     HeadlessSummary& summary, std::string& error, HeadlessTrees trees = HeadlessTrees::kAll);
