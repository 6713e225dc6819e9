#pragma once
// Finds files by their content while a deep scan reads the source: every sector,
// in ascending order, is tried against the patterns of the patterns file in file
// order. A pattern with an analyze module has its module measure the file at once;
// a pattern without one opens a pending file that ends where the next found file
// begins, at the end of the scanned range, or after its pattern's Max Size. Modules
// read unreadable sectors as the "(unreadable)" fill; a candidate its module rejects
// after meeting one is kept all the same, with its pattern's type, up to the end of
// the first unreadable sector met (the found-files tree marks it by the scan's
// unreadable ranges, so it is recovered with errors, never dropped). Files
// are reported to a receiver in ascending order of their offsets. The four stream
// types ("mp3", "mpeg", "mts", "mxf") are not found again inside a stream that
// their pattern has just found.
#include "carving/file_module.h"
#include "carving/found_file.h"
#include "carving/pattern.h"
#include "carving/pattern_dispatch.h"
#include "carving/scan_window.h"
#include "devices/reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cbr {

class Scanner {
 public:
  // The receiver of found files.
  class Callback {
   public:
    virtual ~Callback();
    // Called once per file with offset, size and attributes complete. The record is
    // valid only during the call. Must not call back into the scanner.
    virtual void fileFound(const FoundFile& file) = 0;
  };

  static constexpr uint32_t kSectorBytes = 512;

  // source: the whole source, read through a reader that polls for cancel before
  // every read; it and the module table must outlive the scanner.
  Scanner(dt::Reader& source, FileModules* modules);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  // Runs no module and reports nothing: the owner calls finish.
  ~Scanner();

  // Loads the patterns file, takes the receiver (null: files are measured but not
  // reported), closes nothing, forgets any pending file and starts the stream
  // trackers afresh. A broken patterns file throws std::runtime_error and leaves
  // the scanner as it was.
  void init(const std::string& patternsPath, Callback* callback);

  // One sector at byte offset (a multiple of 512), its bytes at data, `available`
  // bytes in memory from there on: the sector and those after it, at least 512 (a
  // shorter call is ignored). Sectors come in strictly ascending order. A cancel
  // inside a module's analysis passes out as InterruptedException and leaves the
  // sector unscanned and the pending file open.
  void scanSector(uint64_t offset, const uint8_t* data, uint32_t available);

  // Closes the pending file at `end`, the byte end of the range that was asked for,
  // also after a cancel. Writes one log line with the count of module reads that
  // left their windows since the last finish, when there were any.
  void finish(uint64_t end);

  // One past the last sector scanned to its end (0 before the first): where a
  // cancelled scan resumes without a gap.
  uint64_t scannedEnd() const { return scannedEnd_; }
  const std::vector<Pattern>& patterns() const { return patterns_; }

 private:
  struct StreamTracker {
    int32_t pattern = -1;  // the last pattern of the stream's type, -1 for none
    uint64_t end = 0;      // byte end of the last stream that pattern found
  };

  // True when pattern i produced a file at offset (the sector is then done).
  bool tryPattern(uint32_t i, uint64_t offset, const uint8_t* data, uint32_t available);
  // The tracker of pattern i, or null when it tracks no stream.
  StreamTracker* trackerOf(uint32_t i);
  void closePending(uint64_t end);
  void report(const FoundFile& file);

  ScanWindow window_;
  FileModules* modules_;
  Callback* callback_ = nullptr;
  std::vector<Pattern> patterns_;
  PatternDispatch dispatch_;
  int32_t pendingIndex_ = -1;
  FoundFile pending_;
  // The record a module fills, kept so that a miss costs no allocation.
  FoundFile candidate_;
  StreamTracker streams_[4];
  uint64_t scannedEnd_ = 0;
  uint64_t refusalsLogged_ = 0;
};

}  // namespace cbr
