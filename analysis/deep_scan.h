#pragma once
// The deep scan: one pass over a range of sectors that hands every sector to the
// structure recognisers and to the content scanner from the same window, so each
// sector is read once. Reading runs a few chunks ahead on a thread of its own;
// everything else (scanning, the found-file callback, questions, progress) stays on
// the calling thread.
#include "carving/found_file.h"
#include "devices/driver.h"
#include "foundation/progress.h"
#include "scan/scan_results.h"

#include <cstdint>
#include <string>
#include <vector>

struct DeepScanRequest {
  uint64_t start = 0;  // first sector
  uint64_t count = 0;  // sectors; the range is cut at sector 2^32 and at the source's end
  std::string patternsPath;  // the patterns file ("cbr.files" of the resource folder)
  InterfaceCallback* progress = nullptr;  // may be null
  FrTreeInterface* ui = nullptr;          // asks about read errors; may be null
};

// Removes the found files at or after the sector: the list is ordered by offset.
void dropFoundFilesFrom(std::vector<cbr::FoundFile>& found, uint64_t lba);

// Scans the range into the results and the found-file list, keeping what an earlier
// scan found before the start. Returns the number of sectors both scanners have
// fully handled from the start on: all of them, or after a Cancel (or No to a read
// error) the sectors before the first one that either scanner had not finished, so
// a scan resumed there leaves no gap. A patterns file that cannot be loaded throws
// std::runtime_error before anything found earlier is dropped.
uint64_t deepScan(Driver& driver, ScanResults& results, std::vector<cbr::FoundFile>& found,
                  const DeepScanRequest& request);
