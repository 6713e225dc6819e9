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
#include <functional>
#include <string>
#include <vector>

// Scan results and saved scans hold 32-bit sector numbers, so scans, the start-sector
// test and the layout cover at most the first 2^32 sectors of a source.
constexpr uint64_t kScanLimitSectors = uint64_t(1) << 32;

// The sectors of the source that can be scanned: its sector count, at most 2^32.
uint64_t scannableSectors(const Driver& driver);

// Whether a scan of [start, start + count) over a source of that many sectors asks
// for sectors at or past 2^32, which no scan can cover.
bool scanRangeCut(uint64_t sourceSectors, uint64_t start, uint64_t count);

// What the user is told when a scan was cut at sector 2^32 (translated).
const char* scanLimitNote();

struct DeepScanRequest {
  uint64_t start = 0;  // first sector
  uint64_t count = 0;  // sectors; the range is cut at sector 2^32 and at the source's end
  std::string patternsPath;  // the patterns file ("cbr.files" of the resource folder)
  InterfaceCallback* progress = nullptr;  // may be null
  FrTreeInterface* ui = nullptr;          // asks about read errors; may be null
  // Called once the scan is sure to run, before the results or the found files
  // change; may be empty.
  std::function<void()> beforeChanges;
};

// Removes the found files at or after the sector: the list is ordered by offset.
void dropFoundFilesFrom(std::vector<cbr::FoundFile>& found, uint64_t lba);

// Scans the range into the results and the found-file list, keeping what an earlier
// scan found before the start. Returns the number of sectors both scanners have
// fully handled from the start on: all of them, or after a Cancel (or No to a read
// error) the sectors before the first one that either scanner had not finished, so
// a scan resumed there leaves no gap. A patterns file that cannot be loaded throws
// std::runtime_error before anything found earlier is dropped; so does a source
// whose sectors are not 512 bytes long.
uint64_t deepScan(Driver& driver, ScanResults& results, std::vector<cbr::FoundFile>& found,
                  const DeepScanRequest& request);
