#include "carving/module_mov.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"

namespace cbr {
namespace {

constexpr const char* kFirstAtoms[] = {"skip", "ftyp", "mdat", "pnot", "moov"};
// Top-level atoms of movies, including those of fragmented files. No "meta": HEIC
// pictures begin ftyp, meta and are no movies.
constexpr const char* kTopLevelAtoms[] = {"moov", "free", "wide", "mdat", "ftyp", "pnot", "PICT", "uuid",
                                          "skip", "moof", "mfra", "sidx", "ssix", "styp", "prft", "emsg"};
constexpr const char* kMp4Brands[] = {"iso", "mp4", "mp7", "3gp", "mmp4", "avc1", "msnv", "nds", "ndx"};

constexpr uint64_t kAtomHeader = 8;
constexpr uint64_t kLargeAtomHeader = 16;
constexpr uint64_t kMinFile = 1024;
constexpr uint64_t kBrandOffset = 16;

template <size_t N>
bool isOneOf(const uint8_t* type, const char* const (&list)[N]) {
  return std::any_of(list, list + N, [&](const char* known) { return std::memcmp(type, known, 4) == 0; });
}

}  // namespace

bool FileModuleMov::scan(const uint8_t* data, uint32_t available) {
  return available >= 8 && isOneOf(data + 4, kFirstAtoms);
}

bool FileModuleMov::analyze(dt::Reader& window, FoundFile& file) {
  const uint64_t size = window.size();
  uint64_t pos = 0;
  uint32_t atoms = 0;
  // Every atom moves pos on by at least 8 bytes and must end inside the window.
  while (pos + kAtomHeader < size) {
    uint8_t header[kAtomHeader];
    if (!window.read(pos, header, sizeof header)) return false;
    if (!isOneOf(header + 4, kTopLevelAtoms)) break;
    ++atoms;
    uint64_t atomSize = readBigEndian32(header, 0);
    if (atomSize == 0) {
      // Up to the end of the file, which the window does not tell.
      pos += kAtomHeader;
      break;
    }
    if (atomSize == 1) {
      uint8_t large[8];
      if (!window.read(pos + kAtomHeader, large, sizeof large)) return false;
      atomSize = readBigEndian64(large, 0);
      if (atomSize < kLargeAtomHeader) return false;
    } else if (atomSize < kAtomHeader) {
      return false;
    }
    if (atomSize > size - pos) return false;
    pos += atomSize;
  }
  if (atoms < 2 || pos < kMinFile || pos > size) return false;
  char brand[5] = {};
  if (!window.read(kBrandOffset, brand, 4)) return false;
  const bool mp4 = std::any_of(std::begin(kMp4Brands), std::end(kMp4Brands),
                               [&](const char* known) { return strncasecmp(brand, known, std::strlen(known)) == 0; });
  file.reset();
  file.setType(mp4 ? "mp4" : "mov");
  file.setSize(pos);
  return true;
}

}  // namespace cbr
