#include "carving/module_routines.h"

#include "foundation/file_time.h"

#include <cstring>
#include <ctime>

namespace cbr {

int32_t fileTimeToTime(uint64_t fileTime) { return fileTimeToUnixTime(fileTime); }

int32_t dosDateTimeToTime(uint32_t dateTime) {
  std::tm fields{};
  fields.tm_sec = int((dateTime & 0x1F) * 2);
  fields.tm_min = int((dateTime >> 5) & 0x3F);
  fields.tm_hour = int((dateTime >> 11) & 0x1F);
  fields.tm_mday = int((dateTime >> 16) & 0x1F);
  fields.tm_mon = int((dateTime >> 21) & 0x0F) - 1;
  fields.tm_year = int(dateTime >> 25) + 80;
  // The stamp does not say whether summer time was in effect; the zone's rules do.
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  // -1 is also mktime's failure; a stamp at 1970-01-01 00:00:00 - 1 s is no DOS time.
  if (seconds < 0 || int64_t(seconds) >= int64_t(UINT32_MAX)) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(seconds));
}

uint64_t trailerEnd(dt::Reader& window, uint64_t end) {
  const uint64_t size = window.size();
  if (end > size || size - end < kTrailerBytes) return end;
  static const char kMark[] = "cbipcbbl";
  char mark[sizeof kMark - 1];
  if (!window.read(end + kTrailerMarkOffset, mark, sizeof mark)) return end;
  if (std::memcmp(mark, kMark, sizeof mark) != 0) return end;
  return end + kTrailerBytes;
}

std::string limitNameLength(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  size_t end = kMaxNameBytes;
  // Continuation bytes (10xxxxxx) belong to the character that began before them.
  while (end > 0 && (uint8_t(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

bool ThumbnailInfo::isBadUncompressed() const {
  if (compression != 0 && compression != 1) return false;
  if (samples != 1 && samples != 3) return true;
  if (width < 0 || height < 0 || bitsPerSample < 0) return true;
  // Four factors below 2^31 each: the checked products stay exact or say so.
  int64_t bits = 0;
  if (__builtin_mul_overflow(int64_t(width), int64_t(height), &bits) ||
      __builtin_mul_overflow(bits, int64_t(samples), &bits) ||
      __builtin_mul_overflow(bits, int64_t(bitsPerSample), &bits) || bits > INT64_MAX - 7) {
    return true;
  }
  if ((bits + 7) / 8 != int64_t(size)) return true;
  if (bitsPerSample == 8) return false;
  return !(compression == 1 && bitsPerSample == 16);
}

}  // namespace cbr
