#include "carving/module_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "devices/faulty_reader.h"
#include "devices/fixtures.h"
#include "support/scoped_zone.h"

namespace {

TEST(FileTimeToTime, Bounds) {
  struct Case {
    uint64_t fileTime;
    int32_t expected;
  };
  const uint64_t epoch = 116444736000000000ull;  // 1970-01-01 00:00:00 UTC
  const uint64_t second = 10000000;
  const std::vector<Case> cases = {
      {0, -1},
      {epoch, 0},
      {epoch - second, -1},
      {epoch + second - 1, 0},
      {epoch + 1000000000 * second, 1000000000},
      {epoch + 0xFFFFFFFEull * second, int32_t(0xFFFFFFFEu)},
      // 2^32 seconds and beyond do not fit: no wrap to early dates.
      {epoch + 0x100000000ull * second, -1},
      {epoch + 0x100000005ull * second, -1},
      {UINT64_MAX, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(cbr::fileTimeToTime(c.fileTime), c.expected) << c.fileTime;
}

uint32_t dosValue(int year, int month, int day, int hour, int minute, int second) {
  return (uint32_t(year - 1980) << 25) | (uint32_t(month) << 21) | (uint32_t(day) << 16) | (uint32_t(hour) << 11) |
         (uint32_t(minute) << 5) | uint32_t(second / 2);
}

TEST(DosDateTimeToTime, LocalTimeWithTheZonesSummerTime) {
  ScopedZone zone("Europe/Berlin");
  // 1980-01-01 00:00 in Berlin (UTC+1).
  EXPECT_EQ(cbr::dosDateTimeToTime(dosValue(1980, 1, 1, 0, 0, 0)), 315529200);
  // 2020-07-01 12:00:30 in Berlin is summer time (UTC+2): 10:00:30 UTC.
  EXPECT_EQ(cbr::dosDateTimeToTime(dosValue(2020, 7, 1, 12, 0, 30)), 1593597630);
  // Odd seconds cannot be stored: 31 s keeps 30.
  EXPECT_EQ(cbr::dosDateTimeToTime(dosValue(2020, 7, 1, 12, 0, 31)), 1593597630);
  // Day 0 is normalised to the last day of the month before.
  EXPECT_EQ(cbr::dosDateTimeToTime(dosValue(2020, 7, 0, 12, 0, 30)), 1593597630 - 86400);
}

TEST(DosDateTimeToTime, UtcAndTheLastYears) {
  ScopedZone zone("UTC");
  EXPECT_EQ(cbr::dosDateTimeToTime(dosValue(1980, 1, 1, 0, 0, 0)), 315532800);
  EXPECT_EQ(cbr::dosDateTimeToTime(dosValue(2106, 2, 7, 6, 28, 14)), int32_t(0xFFFFFFFEu));
  // Past 2106-02-07 06:28:15 UTC no 32-bit time is left.
  EXPECT_EQ(cbr::dosDateTimeToTime(dosValue(2107, 12, 31, 23, 59, 58)), -1);
}

// A window of exactly `size` bytes whose mark, if any, stands at `markAt`.
std::vector<uint8_t> windowBytes(uint64_t size, uint64_t markAt) {
  std::vector<uint8_t> bytes(size, 0);
  if (markAt + 8 <= size) std::memcpy(bytes.data() + markAt, "cbipcbbl", 8);
  return bytes;
}

TEST(TrailerEnd, OnlyAWholeTrailerWithItsMarkCounts) {
  const uint64_t end = 1000;
  fixtures::MemoryReader exact(windowBytes(end + 2060, end + 2052));
  EXPECT_EQ(cbr::trailerEnd(exact, end), end + 2060);
  fixtures::MemoryReader longer(windowBytes(end + 5000, end + 2052));
  EXPECT_EQ(cbr::trailerEnd(longer, end), end + 2060);
  fixtures::MemoryReader unmarked(windowBytes(end + 2060, end + 2053));
  EXPECT_EQ(cbr::trailerEnd(unmarked, end), end);
  fixtures::MemoryReader shortWindow(windowBytes(end + 2059, end + 2051));
  EXPECT_EQ(cbr::trailerEnd(shortWindow, end), end);
  EXPECT_TRUE(shortWindow.calls.empty());
  // Ends beyond the window, up to the largest, neither read nor wrap.
  for (uint64_t hostile : {end + 2061, UINT64_MAX - 2051, UINT64_MAX - 2059, UINT64_MAX}) {
    EXPECT_EQ(cbr::trailerEnd(exact, hostile), hostile);
  }
  EXPECT_EQ(exact.calls.size(), 1u);
}

TEST(TrailerEnd, AFailedReadIsNoTrailer) {
  // Sector 4 of the source holds end + 2052 and cannot be read.
  FaultyReader source(8, 512, {4});
  EXPECT_EQ(cbr::trailerEnd(source, 100), 100u);
}

// Names are cut at 255 bytes, never inside a character.
TEST(LimitNameLength, CutsBeforeTheCharacterAcrossByte255) {
  std::string euros;
  for (int i = 0; i < 85; ++i) euros += "\xE2\x82\xAC";  // 255 bytes of 3-byte characters
  struct Case {
    std::string name;
    size_t kept;
  };
  const Case cases[] = {
      {std::string(255, 'a'), 255},  {std::string(256, 'a'), 255}, {euros, 255},
      {euros + "x", 255},            // the cut falls behind the last whole character
      {"a" + euros, 253},            // its last byte would be the 256th
      {"ab" + euros, 254},           // its second byte would be the 256th
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cbr::limitNameLength(c.name), c.name.substr(0, c.kept)) << c.name.size();
  }
}

TEST(ThumbnailInfo, UncompressedPreviewsMustAddUp) {
  struct Case {
    int32_t width, height, bits, samples, compression, size;
    bool bad;
  };
  const std::vector<Case> cases = {
      {160, 120, 8, 3, 0, 57600, false},
      {160, 120, 8, 3, 0, 57601, true},
      {160, 120, 16, 3, 1, 115200, false},
      {160, 120, 16, 3, 0, 115200, true},  // 16 bits only with compression 1
      {160, 120, 8, 3, 1, 57600, false},
      {160, 120, 8, 2, 0, 38400, true},  // two samples
      {160, 120, 8, 1, 0, 19200, false},
      {161, 1, 1, 1, 1, 21, true},    // rounded up to whole bytes, but 1 bit is refused
      {160, 120, 8, 3, 6, 1, false},  // JPEG: not tested
      {160, 120, 8, 3, 7, 1, false},
      // Products beyond 32 bits must not wrap onto the size.
      {65536, 65536, 8, 1, 0, 0, true},
      {INT32_MAX, INT32_MAX, INT32_MAX, 3, 0, 0, true},
      {-160, -120, 8, 3, 0, 57600, true},
  };
  for (const Case& c : cases) {
    cbr::ThumbnailInfo info;
    info.width = c.width;
    info.height = c.height;
    info.bitsPerSample = c.bits;
    info.samples = c.samples;
    info.compression = c.compression;
    info.size = c.size;
    EXPECT_EQ(info.isBadUncompressed(), c.bad) << c.width << 'x' << c.height << ' ' << c.bits << ' ' << c.compression;
  }
}

}  // namespace
