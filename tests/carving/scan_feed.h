#pragma once
// Hands the sectors of an image to the content scanner the way the deep scan's
// window does: blocks of sectors are read one after another, a sector is handed on
// once `lookahead` more follow it in the window, and the sectors left at the end of
// the range are handed on too, with fewer bytes after them. Each sector's bytes lie
// in a buffer that ends exactly where the window ends, so reading past `available`
// is caught by AddressSanitizer.
#include "carving/content_scanner.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace scan_feed {

constexpr uint64_t kSector = 512;

// Scans sectors [first, first + count) of the image (which holds at least that
// many sectors from sector 0 on), then closes the range with finish. Any scanner
// with cbr::Scanner's scanSector and finish will do.
template <typename SectorScanner>
void feedSectors(SectorScanner& scanner, const std::vector<uint8_t>& image, uint64_t first, uint64_t count,
                 uint64_t blockSectors = 256, uint64_t lookahead = 3) {
  const uint64_t end = first + count;
  uint64_t next = first;  // first sector not handed on yet
  for (uint64_t read = first; read < end;) {
    const uint64_t windowEnd = std::min(end, read + blockSectors);
    const uint64_t windowStart = next;
    // A fresh buffer of exactly the window's sectors.
    const std::vector<uint8_t> window(image.begin() + std::ptrdiff_t(windowStart * kSector),
                                      image.begin() + std::ptrdiff_t(windowEnd * kSector));
    const uint64_t handUpTo = windowEnd == end ? end : (windowEnd > lookahead ? windowEnd - lookahead : 0);
    for (; next < handUpTo; ++next) {
      scanner.scanSector(next * kSector, window.data() + (next - windowStart) * kSector,
                         uint32_t((windowEnd - next) * kSector));
    }
    read = windowEnd;
  }
  scanner.finish(end * kSector);
}

}  // namespace scan_feed
