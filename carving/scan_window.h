#pragma once
// The window a module's analysis reads the candidate file through: [start, start +
// size) of the source, moved for every candidate instead of being rebuilt. Reads
// outside it fail without a log line, because modules probe past the end of files
// on nearly every rejected candidate and a deep scan meets candidates on every few
// sectors; the failures are only counted. Reads of the source itself log as the
// source does.
#include "devices/reader.h"

#include <cstdint>

namespace cbr {

class ScanWindow : public dt::Reader {
 public:
  // A window over the whole source, which must outlive it.
  explicit ScanWindow(dt::Reader& source);

  // Needs start below the source's size; the window then ends after maxLength bytes
  // or at the source's end, whichever comes first. On false nothing changes.
  bool setWindow(uint64_t start, uint64_t maxLength);
  uint64_t start() const { return start_; }

  bool read(uint64_t offset, void* buffer, uint64_t length) override;

  // Reads refused because they left the window, since construction.
  uint64_t refusedReads() const { return refusedReads_; }

 private:
  dt::Reader& source_;
  uint64_t start_ = 0;
  uint64_t refusedReads_ = 0;
};

}  // namespace cbr
