/*
 * Turns the tick count into whole seconds, dropping any fraction, before moving the epoch.
 */
#include "foundation/file_time.h"

namespace {

const uint64_t kFileTimeUnitsPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
const int64_t kFileTimeEpochOffset = 11644473600;

}  // namespace

int32_t fileTimeToUnixTime(uint64_t fileTime) {
  const int64_t seconds = static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) - kFileTimeEpochOffset;
  if (seconds < 0 || seconds > int64_t(UINT32_MAX)) return -1;
  // 2147483648 seconds comes back as -2147483648; a cast to uint32_t restores it.
  return static_cast<int32_t>(static_cast<uint32_t>(seconds));
}
