#include "carving/scan_window.h"

namespace cbr {

ScanWindow::ScanWindow(dt::Reader& source) : source_(source) { setSize(source.size()); }

bool ScanWindow::setWindow(uint64_t start, uint64_t maxLength) {
  const uint64_t sourceSize = source_.size();
  if (start >= sourceSize) return false;
  start_ = start;
  setSize(maxLength < sourceSize - start ? maxLength : sourceSize - start);
  return true;
}

bool ScanWindow::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!dt::rangeFits(offset, length, size())) {
    ++refusedReads_;
    return false;
  }
  return source_.read(start_ + offset, buffer, length);
}

}  // namespace cbr
