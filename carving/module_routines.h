#pragma once
// Routines several file-type modules share: time stamps found inside files turned
// into the "time" attribute's value, the fixed trailer that follows some JPEG and
// TIFF-based files, and the plausibility test of an uncompressed preview image.
#include "devices/reader.h"

#include <cstdint>
#include <string>

namespace cbr {

// A FILETIME (100-nanosecond units since 1601-01-01 UTC) as seconds since 1970:
// -1 before 1970 and beyond 2^32 - 1 seconds after it.
int32_t fileTimeToTime(uint64_t fileTime);

// A DOS date (high 16 bits) and time (low 16 bits) read as local time, summer time
// decided by the C library; -1 when it cannot be represented in 32 bits unsigned.
// Fields out of range are normalised, not refused.
int32_t dosDateTimeToTime(uint32_t dateTime);

// Moves pos on by a length read from a file; false, with pos unchanged, when the sum
// would not fit in 64 bits (a hostile length must never wrap a walk back).
inline bool advance(uint64_t& pos, uint64_t length) {
  if (length > UINT64_MAX - pos) return false;
  pos += length;
  return true;
}

// The trailer that some cameras write after the image data.
constexpr uint64_t kTrailerBytes = 2060;
constexpr uint64_t kTrailerMarkOffset = 2052;  // "cbipcbbl", the last 8 bytes

// The file's end including the trailer when one follows `end` in the window,
// else `end`. A failed read counts as no trailer; InterruptedException passes.
uint64_t trailerEnd(dt::Reader& window, uint64_t end);

// The longest name a module gives a found file, in bytes: what file systems allow.
constexpr size_t kMaxNameBytes = 255;

// The UTF-8 name cut to at most kMaxNameBytes bytes without splitting a character.
std::string limitNameLength(const std::string& name);

// A preview image found in a TIFF-based file.
struct ThumbnailInfo {
  int32_t offset = 0;
  int32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerSample = 0;
  int32_t samples = 0;
  int32_t compression = 0;  // 0 or 1: uncompressed; 6: JPEG

  // True for an uncompressed preview whose fields do not fit together: samples
  // other than 1 or 3, a size that is not the pixels' bytes, a negative dimension,
  // or bits per sample other than 8 (or 16 with compression 1). Compressed previews
  // always pass.
  bool isBadUncompressed() const;
};

}  // namespace cbr
