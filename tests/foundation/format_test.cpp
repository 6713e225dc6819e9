/*
 * Checks the text built from numbers and messages: numbered placeholders, sizes scaled from KB to
 * TB, grouped digits and durations. Tables hold the expected strings, with cases on both sides of
 * the limits where a unit or the number of decimals changes. For scaled sizes a Python script
 * works out the same strings a second time, because single-precision rounding decides the last
 * digit shown.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>
#include "support/command.h"

// Tests run without a message catalogue bound, so every translated text is the English one.

TEST(FormatArgTest, HoldsPlainDecimalText) {
  EXPECT_EQ(FormatArg("abc").text(), "abc");
  EXPECT_EQ(FormatArg(std::string("x y")).text(), "x y");
  EXPECT_EQ(FormatArg(-42).text(), "-42");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit type, and
  // the minus sign is applied only after the literal is read.
  EXPECT_EQ(FormatArg(int64_t{-9223372036854775807LL - 1}).text(), "-9223372036854775808");
  EXPECT_EQ(FormatArg(uint64_t{18446744073709551615ULL}).text(), "18446744073709551615");
  EXPECT_EQ(FormatArg(1234567u).text(), "1234567");  // unsigned 32-bit goes through too
  EXPECT_EQ(FormatArg::unset().text(), "%?");
  // unset() hands out one shared object, so equal addresses are expected here.
  EXPECT_EQ(&FormatArg::unset(), &FormatArg::unset());
}

TEST(FormatPlaceholdersTest, FillsReordersAndEscapes) {
  struct Case {
    const char* format;
    const char* expected;
  };
  // Arguments: %1 = x, %2 = y, %3 to %5 unset.
  const Case cases[] = {
      {"%2 %1", "y x"},
      {"%1%1%2", "xxy"},
      {"100%%", "100%"},
      {"%%1", "%1"},
      {"%6 %a %0", "%6 %a %0"},
      {"end%", "end%"},
      {"%", "%"},
      {"%3", "%?"},
      {"%5!", "%?!"},
      {"%%%1", "%x"},
      {"no placeholders", "no placeholders"},
      {"", ""},
      {"only %2", "only y"},  // an argument nobody names is ignored
  };
  const FormatArg x("x");
  const FormatArg y("y");
  for (const Case& c : cases) {
    EXPECT_EQ(formatPlaceholders(c.format, x, y, FormatArg::unset(), FormatArg::unset(),
                                 FormatArg::unset()),
              c.expected)
        << "format '" << c.format << "'";
  }
}

TEST(FormatPlaceholdersTest, UsesAllFiveArguments) {
  // The ints turn into FormatArg objects by implicit conversion.
  EXPECT_EQ(formatPlaceholders("%5%4%3%2%1", 1, 2, 3, 4, 5), "54321");
  // An argument text holding "%1" is not expanded again.
  EXPECT_EQ(formatPlaceholders("%1 %2", "%2", "b"), "%2 b");
}

TEST(FormatSizeTest, ExampleValues) {
  struct Case {
    uint64_t bytes;
    const char* expected;
  };
  // Up to 999 the plain number appears without a unit. The later limits sit where rounding would
  // show 1000.0: 999949 still reads 999.9KB, but 999950 would round up and becomes 1.000MB.
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.000KB"},
      {999949, "999.9KB"},
      {999950, "1.000MB"},
      {1500000, "1.500MB"},
      // Just below the GB and TB limits the float operands already round up, so the
      // single-precision quotient shows 1000.0 (999,949,999 is 999,950,016 as a float).
      {999949999, "1000.0MB"},
      {999950000, "1.000GB"},
      {999949999999, "1000.0GB"},
      {999950000000, "1.000TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSize(c.bytes), c.expected) << c.bytes;
}

TEST(FormatSizeTest, ScalesInSinglePrecisionLikeAnIndependentComputation) {
  // Values whose shown digits differ between single and double precision division
  // (10,135 reads 10.14 in float but 10.13 in double), plus the unit limits.
  const std::vector<uint64_t> values = {1000,        9999,         10000,        10135,
                                        10205,       10555,        99995,        100000,
                                        999949,      999950,       12345678,     999949999,
                                        999950000,   16777217000,  123456789012, 999949999999,
                                        999950000000, 18446744073709551615ULL};
  std::string list;
  for (uint64_t v : values) list += std::to_string(v) + ",";
  // Python rounds each operand and the quotient to single precision through struct;
  // a double division rounded once to float equals the float division.
  const std::string script =
      "import struct\n"
      "f = lambda x: struct.unpack('f', struct.pack('f', x))[0]\n"
      "for v in [" + list + "]:\n"
      "    d = 1000 if v <= 999949 else 10**6 if v <= 999949999 else "
      "10**9 if v <= 999949999999 else 10**12\n"
      "    q = f(f(v) / f(d))\n"
      "    u = {1000: 'KB', 10**6: 'MB', 10**9: 'GB', 10**12: 'TB'}[d]\n"
      "    print(('%.3f' if q < 10 else '%.2f' if q < 100 else '%.1f') % q + u)\n";
  const std::string output = commandOutput("python3 -c \"" + script + "\" 2>/dev/null");
  // Without Python the command prints nothing, and its error text goes to /dev/null; the test is
  // then skipped instead of failing.
  if (output.empty()) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(output);
  // The script prints one line for each value in list order, so lines and values pair up by
  // position.
  for (uint64_t v : values) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << v;
    EXPECT_EQ(formatSize(v), expected) << v;
  }
}

TEST(FormatSizeTest, UnitsAndScaledNumbers) {
  // sizeUnit gives KB even for 0, although formatSize shows such small values without a unit.
  // Nothing comes after TB, so the largest 64-bit value still gets it.
  EXPECT_EQ(sizeUnit(0).divisor, 1000u);
  EXPECT_EQ(sizeUnit(0).name, "KB");
  EXPECT_EQ(sizeUnit(999950).name, "MB");
  EXPECT_EQ(sizeUnit(999949999).divisor, 1000000u);
  EXPECT_EQ(sizeUnit(999950000).name, "GB");
  EXPECT_EQ(sizeUnit(18446744073709551615ULL).divisor, 1000000000000u);
  EXPECT_EQ(sizeUnit(18446744073709551615ULL).name, "TB");

  // Four digits are kept: three decimals below 10, two below 100 and one from there on, so 9999
  // and 10000 bytes read 9.999 and 10.00.
  EXPECT_EQ(formatScaled(0, 1000), "0.000");
  EXPECT_EQ(formatScaled(9999, 1000), "9.999");
  EXPECT_EQ(formatScaled(10000, 1000), "10.00");
  EXPECT_EQ(formatScaled(100000, 1000), "100.0");
  EXPECT_EQ(formatInteger(18446744073709551615ULL), "18446744073709551615");
}

TEST(FormatProgressSizeTest, ScalesBothToTheTotalsUnit) {
  // The total picks the unit for both numbers, so 1500 of two billion bytes reads 0.000 in GB.
  // With a total below 1000 both stay plain byte counts.
  EXPECT_EQ(formatProgressSize(1000000, 2000000), "1.000 of 2.000MB");
  EXPECT_EQ(formatProgressSize(5, 900), "5 of 900");
  EXPECT_EQ(formatProgressSize(0, 1000), "0.000 of 1.000KB");
  EXPECT_EQ(formatProgressSize(500, 999), "500 of 999");
  EXPECT_EQ(formatProgressSize(1500, 2000000000), "0.000 of 2.000GB");
}

TEST(FormatThousandsTest, GroupsOfThreeFromTheRight) {
  struct Case {
    uint64_t value;
    const char* expected;
  };
  // A first group of three must get no comma in front of it, as in 123,456. The largest value has
  // 20 digits, which leaves two for its first group.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {18446744073709551615ULL, "18,446,744,073,709,551,615"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatThousands(c.value), c.expected) << c.value;
}

TEST(FormatDurationTest, HoursAndMinutesOrMinutesAndSeconds) {
  struct Case {
    uint32_t seconds;
    const char* expected;
  };
  // Below 3600 seconds minutes and seconds are shown, from there hours and minutes with the
  // seconds dropped: 3725 is 1 hour, 2 minutes and 5 seconds and reads " 1 hour  2 minutes".
  // Numbers are padded with a blank to two places, and only 1 takes the singular.
  const Case cases[] = {
      {0, " 0 minutes  0 seconds"},
      {1, " 0 minutes  1 second"},
      {61, " 1 minute  1 second"},
      {59 * 60 + 59, "59 minutes 59 seconds"},
      {3600, " 1 hour  0 minutes"},
      {3725, " 1 hour  2 minutes"},
      {7260, " 2 hours  1 minute"},
      {100 * 3600 + 45 * 60, "100 hours 45 minutes"},  // no folding into days
      {4294967295u, "1193046 hours 28 minutes"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.expected) << c.seconds;
}

TEST(FormatDurationTest, StreamSettingsDoNotChangeTheLayout) {
  std::ostringstream out;
  // Alignment and fill stay set on a stream, so without its own settings writeDuration would print
  // "1*" where " 1" is wanted.
  out << std::left << std::setfill('*') << "[";
  writeDuration(out, 3725);
  out << "]";
  EXPECT_EQ(out.str(), "[ 1 hour  2 minutes]");
}

TEST(FormatToStringTest, PlainDecimal) {
  EXPECT_EQ(toString(-1), "-1");
  // Passing through a signed 32-bit int on the way would print -1 here.
  EXPECT_EQ(toString(uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(toString(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
  EXPECT_EQ(toString(uint64_t{18446744073709551615ULL}), "18446744073709551615");
}
