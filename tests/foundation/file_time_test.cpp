/*
 * Checks turning a count of 100-nanosecond units since 1601 into signed 32-bit seconds since 1970,
 * with -1 for times out of range. The date program supplies the seconds, so the expected values do
 * not rest on the arithmetic under test.
 */
#include "foundation/file_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Seconds since 1970 of a UTC date, as date(1) computes them.
int64_t dateSeconds(const std::string& when) {
  // Needs a date that understands -d. If no pipe can be opened the result is 0, and the ASSERT_LT
  // on the 1601 date then ends the test before any case runs.
  const std::string command = "TZ=UTC date -u -d '" + when + "' +%s";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[64] = {};
  const bool got = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  EXPECT_TRUE(got) << when;
  return std::strtoll(line, nullptr, 10);
}

TEST(FileTimeToUnixTime, ConvertsWithinTheUnsigned32BitRange) {
  const int64_t epoch1601 = dateSeconds("1601-01-01 00:00:00");
  ASSERT_LT(epoch1601, 0);
  struct Case {
    const char* when;
    uint64_t extraUnits;  // below one second
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"1970-01-01 00:00:00", 0, 0},
      {"1970-01-01 00:00:00", 9999999, 0},
      {"1970-01-01 00:00:01", 0, 1},
      {"2000-01-01 00:00:00", 0, static_cast<int32_t>(dateSeconds("2000-01-01 00:00:00"))},
      {"2024-02-29 12:34:56", 5, static_cast<int32_t>(dateSeconds("2024-02-29 12:34:56"))},
      {"2038-01-19 03:14:07", 0, INT32_MAX},
      {"2038-01-19 03:14:08", 0, INT32_MIN},  // the low 32 bits of 2^31
      {"2106-02-07 06:28:16", 0, -1},         // 2^32 seconds: out of range
      {"1969-12-31 23:59:59", 9999999, -1},
      {"1601-01-01 00:00:00", 0, -1},
  };
  for (const Case& c : cases) {
    // epoch1601 is negative, so subtracting it moves the start back to 1601. For 1970 this gives
    // 11644473600 seconds, or 116444736000000000 units, the constant checked below.
    const uint64_t fileTime = uint64_t(dateSeconds(c.when) - epoch1601) * 10000000u + c.extraUnits;
    EXPECT_EQ(fileTimeToUnixTime(fileTime), c.expected) << c.when;
  }
  EXPECT_EQ(fileTimeToUnixTime(116444736000000000ull), 0);
  EXPECT_EQ(fileTimeToUnixTime(0), -1);
  EXPECT_EQ(fileTimeToUnixTime(UINT64_MAX), -1);
}

}  // namespace
