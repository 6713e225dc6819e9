#pragma once
// Saving and loading a scan. A deep scan of a large source takes hours; the saved
// scan keeps its record, its evidence and the files found by content, so the
// analysis can be run again later without reading the source again. The candidates,
// the layout and the trees are not saved: they are worked out again from the
// loaded evidence.
//
// A load is all or nothing: the file is parsed into objects of its own and takes
// the place of the current scan only when all of it was read and found sound, so a
// damaged, truncated or hostile file leaves the current scan as it was.
#include "analysis/scan_state.h"
#include "foundation/progress.h"

#include <cstdint>
#include <string>

// A saved scan is a small fraction of the source; far larger files are not ours.
constexpr uint64_t kMaxSavedScanFileBytes = uint64_t(1) << 30;

// Writes the state's scan into a new file at the path; an existing file is never
// replaced, a taken name gets the next numbered one beside it, which goes to
// *savedPath when given. False after the error "Cannot Save Scan", with errno set,
// when the scan does not fit the format (over 4 GiB) or the file cannot be written;
// the state then counts as not saved as before. True marks it saved.
bool saveScan(const std::string& path, ScanState& state, FrTreeInterface* ui, std::string* savedPath = nullptr);

// Reads a saved scan (a regular file of at most kMaxSavedScanFileBytes) into the
// state. False after the error "Cannot Load Scan", with the reason, when it cannot
// be read or parsed, and when it comes from another source and the user does not
// want it.
bool loadScan(const std::string& path, ScanState& state, FrTreeInterface* ui);

// The image of a saved scan, out of its container, into the state. A scan whose
// source description differs from the state's record is loaded only when the user
// says so; without a ui nobody can, and it is refused.
bool parseScan(const void* image, uint64_t size, ScanState& state, FrTreeInterface* ui);

// "Cannot Load Scan" with the reason why (translated plain text).
void reportCannotLoadScan(FrTreeInterface* ui, const std::string& why);
