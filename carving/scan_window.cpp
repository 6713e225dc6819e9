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
  if (touchesKnownUnreadable(first, length)) {
    readAround(first, out, length, true);
    return true;
  }
  if (source_.read(first, buffer, length)) return true;
  // A failed read within one sector has told all there is to know about it: a
  // failing disk is not asked twice.
  if (first / kSectorBytes == (first + length - 1) / kSectorBytes) {
    fillPart(first, out, length);
    return true;
  }
  readAround(first, out, length, false);
  return true;
}

const uint8_t* ScanWindow::view(uint64_t offset, uint64_t wanted, uint64_t& got) {
  if (wanted == 0 || offset >= size()) return nullptr;
  const uint64_t first = start_ + offset;
  const uint64_t length = std::min(wanted, size() - offset);
  if (touchesKnownUnreadable(first, length)) return nullptr;
  const uint8_t* at = source_.view(first, length, got);
  if (!at || got == 0) return nullptr;
  got = std::min(got, length);
  return at;
}

bool ScanWindow::touchesKnownUnreadable(uint64_t first, uint64_t length) const {
  if (knownUnreadable_.empty()) return false;
  const auto at = knownUnreadable_.lower_bound(first / kSectorBytes);
  return at != knownUnreadable_.end() && *at <= (first + length - 1) / kSectorBytes;
}

void ScanWindow::readAround(uint64_t first, uint8_t* out, uint64_t length, bool wholeRuns) {
  const uint64_t end = first + length;
  for (uint64_t pos = first; pos < end;) {
    const uint64_t sector = pos / kSectorBytes;
    const auto known = knownUnreadable_.lower_bound(sector);
    if (known != knownUnreadable_.end() && *known == sector) {
      const uint64_t partEnd = std::min(end, (sector + 1) * kSectorBytes);
      fillPart(pos, out + (pos - first), partEnd - pos);
      pos = partEnd;
      continue;
    }
    // The run of sectors up to the next one known unreadable.
    const uint64_t runEnd = known == knownUnreadable_.end() ? end : std::min(end, *known * kSectorBytes);
    if (!wholeRuns || !source_.read(pos, out + (pos - first), runEnd - pos)) {
      for (uint64_t part = pos; part < runEnd;) {
        const uint64_t partEnd = std::min(runEnd, (part / kSectorBytes + 1) * kSectorBytes);
        uint8_t* at = out + (part - first);
        if (!source_.read(part, at, partEnd - part)) fillPart(part, at, partEnd - part);
        part = partEnd;
      }
    }
    pos = runEnd;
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
