#include "carving/scan_window.h"

#include "devices/unreadable_fill.h"

#include <algorithm>
#include <cstring>

namespace cbr {

ScanWindow::ScanWindow(dt::Reader& source) : source_(source) { setSize(source.size()); }

bool ScanWindow::setWindow(uint64_t start, uint64_t maxLength) {
  const uint64_t sourceSize = source_.size();
  if (start >= sourceSize) return false;
  start_ = start;
  setSize(maxLength < sourceSize - start ? maxLength : sourceSize - start);
  firstUnreadable_ = kNone;
  return true;
}

uint64_t ScanWindow::firstUnreadableEnd() const {
  if (firstUnreadable_ == kNone) return 0;
  // The sector lies in the source, so its end does not wrap; it may begin before the
  // window when the window does not start on a sector.
  const uint64_t end = (firstUnreadable_ + 1) * kSectorBytes;
  return std::min(end - start_, size());
}

bool ScanWindow::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!dt::rangeFits(offset, length, size())) {
    ++refusedReads_;
    return false;
  }
  // Inside the source: the window ends there at the latest.
  const uint64_t first = start_ + offset;
  auto* out = static_cast<uint8_t*>(buffer);
  if (length == 0) return source_.read(first, buffer, 0);
  const bool known = touchesKnownUnreadable(first, length);
  if (!known && source_.read(first, buffer, length)) return true;
  // A failed read within one sector has told all there is to know about it: a
  // failing disk is not asked twice.
  if (!known && first / kSectorBytes == (first + length - 1) / kSectorBytes) {
    fillPart(first, out, length);
    return true;
  }
  readBySector(first, out, length);
  return true;
}

bool ScanWindow::touchesKnownUnreadable(uint64_t first, uint64_t length) const {
  if (knownUnreadable_.empty()) return false;
  const auto at = knownUnreadable_.lower_bound(first / kSectorBytes);
  return at != knownUnreadable_.end() && *at <= (first + length - 1) / kSectorBytes;
}

void ScanWindow::readBySector(uint64_t first, uint8_t* out, uint64_t length) {
  const uint64_t end = first + length;
  for (uint64_t pos = first; pos < end;) {
    const uint64_t sector = pos / kSectorBytes;
    const uint64_t partEnd = std::min(end, (sector + 1) * kSectorBytes);
    uint8_t* at = out + (pos - first);
    if (knownUnreadable_.count(sector) != 0 || !source_.read(pos, at, partEnd - pos)) {
      fillPart(pos, at, partEnd - pos);
    }
    pos = partEnd;
  }
}

void ScanWindow::fillPart(uint64_t first, uint8_t* out, uint64_t length) {
  const uint64_t sector = first / kSectorBytes;
  // The fill starts at the sector's first byte, so the bytes are those the sector
  // stream hands on for the same sector.
  uint8_t fill[kSectorBytes];
  tree::fillUnreadable(fill, kSectorBytes);
  std::memcpy(out, fill + (first - sector * kSectorBytes), length);
  if (knownUnreadable_.size() < kRememberedSectors) knownUnreadable_.insert(sector);
  firstUnreadable_ = std::min(firstUnreadable_, sector);
}

}  // namespace cbr
