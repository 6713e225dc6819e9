#pragma once
// NTFS times (FILETIME: 100-nanosecond units since 1601-01-01 UTC).
#include <cstdint>

// Seconds since 1970 (the low 32 bits of them), or -1 when the time lies
// before 1970 or more than 2^32 - 1 seconds after it.
int32_t fileTimeToUnixTime(uint64_t fileTime);
