/*
 * Tests how times are written and read back in the date styles chosen by language, with the time
 * zone pinned so that results do not depend on the machine. The expected seconds come from the
 * date command, which keeps them independent of the functions under test. Since the style is
 * remembered after its first use, tests switch languages through useLanguage, and one test checks
 * the remembering itself.
 */
#include "foundation/date_time.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/locale.h"
#include "support/language.h"
#include "support/scoped_zone.h"

namespace {


// Seconds since 1970 of a local time in the pinned zone, as coreutils' date reads it.
int32_t epochOf(const char* zone, const char* localTime) {
  // TZ is set for the child command only, so the zone pinned in this process is unaffected.
  const std::string command =
      std::string("TZ=") + zone + " date -d '" + localTime + "' +%s";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long long seconds = -1;
  if (std::fscanf(pipe, "%lld", &seconds) != 1) seconds = -1;
  pclose(pipe);
  return static_cast<int32_t>(seconds);
}

const char* const kBerlin = "Europe/Berlin";

class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { pinZone(kBerlin); }
  void TearDown() override {
    // Both the zone and the language are process-wide, so they are put back before another test
    // runs.
    zone_.reset();
    useLanguage("en");
  }
  void pinZone(const char* zone) {
    // Ends the old pin first. A single reset(new ...) would build the new ScopedZone before
    // destroying the old one, whose cleanup would then come last and could undo the new zone.
    zone_.reset();
    zone_.reset(new ScopedZone(zone));
  }

 private:
  std::unique_ptr<ScopedZone> zone_;
};

// localTime has to begin with a ten-character date, because the test cuts that part out to find
// the day's midnight.
struct Moment {
  const char* localTime;  // as date -d reads it
  const char* dateText;
  const char* fullText;
};

struct StyleCase {
  const char* language;
  int style;
  std::vector<Moment> moments;
};

const std::vector<StyleCase> kStyles = {
    {"en",
     1,
     {
         {"2011-07-14 12:30:00", "07/14/2011", "07/14/2011 00:30:00pm"},  // summer, half past noon
         {"2011-07-14 00:30:00", "07/14/2011", "07/14/2011 00:30:00am"},  // summer, half past midnight
         {"2011-01-05 09:05:07", "01/05/2011", "01/05/2011 09:05:07am"},  // winter morning
         {"2011-12-31 23:59:59", "12/31/2011", "12/31/2011 11:59:59pm"},  // winter night
     }},
    {"ja",
     2,
     {
         {"2011-07-14 12:30:00", "2011-07-14", "2011-07-14 12:30:00"},
         {"2011-01-05 09:05:07", "2011-01-05", "2011-01-05 09:05:07"},
         {"2011-12-31 23:59:59", "2011-12-31", "2011-12-31 23:59:59"},
     }},
    {"de",
     3,
     {
         {"2011-07-14 12:30:00", "14.07.2011", "14.07.2011 12:30:00"},
         {"2011-01-05 09:05:07", "05.01.2011", "05.01.2011 09:05:07"},
         {"2011-12-31 23:59:59", "31.12.2011", "31.12.2011 23:59:59"},
     }},
};

TEST_F(DateTimeTest, EachStyleWritesAndReadsItsOwnForm) {
  for (const StyleCase& style : kStyles) {
    SCOPED_TRACE(style.language);
    useLanguage(style.language);
    EXPECT_EQ(dateStyle(), style.style);
    for (const Moment& m : style.moments) {
      SCOPED_TRACE(m.localTime);
      // Berlin is two hours ahead of UTC in July, so 12:30 on 2011-07-14 is 1310639400. Read as
      // winter time it would come out as 1310643000, an hour later.
      const int32_t time = epochOf(kBerlin, m.localTime);
      const std::string day = std::string(m.localTime).substr(0, 10) + " 00:00:00";
      const int32_t midnight = epochOf(kBerlin, day.c_str());
      // -1 is also what parseDateTime returns for a refused text, so without this check a failing
      // date command could agree with a failing parse.
      ASSERT_NE(time, -1);

      EXPECT_EQ(formatDateTime(time, true), m.fullText);
      EXPECT_EQ(formatDateTime(time, false), m.dateText);
      EXPECT_EQ(formatTimeCell(static_cast<uint32_t>(time)), m.dateText);
      // Summer times must come back as the same moment, not an hour off.
      EXPECT_EQ(parseDateTime(m.fullText, true), time);
      EXPECT_EQ(parseDateTime(m.dateText, false), midnight);
      EXPECT_EQ(formatDateTime(parseDateTime(m.fullText, true), true), m.fullText);
    }
  }
}

TEST_F(DateTimeTest, TextsOfAnotherFormOrOutOfRangeAreRefused) {
  struct Refused {
    const char* language;
    const char* text;
    bool withTime;
  };
  // Lengths are exact: 10 characters for a date, 19 with the time, 21 with am or pm. Several texts
  // have the right length but break another rule: "2011-7-140" has a separator in the wrong place,
  // and " 7/04/2011" and "+7/04/2011" have a blank or sign that lenient number reading would
  // accept.
  const std::vector<Refused> cases = {
      {"en", "07/14/2011 12:30:00pm", true},  // pm adds 12: hour 24
      {"en", "7/4/2011", false},              // not 10 characters
      {"en", "07/14/2011 00:30:00", true},    // style 1 needs am or pm
      {"en", "07/14/2011 00:30:00PM", true},
      {"en", "07/14/2011 00:30:00pn", true},
      {"en", "07/14/2011", true},
      {"en", "07/14/2011 00:30:00pm", false},
      {"en", "13/01/2011", false},
      {"en", "00/10/2011", false},
      {"en", "07/32/2011", false},
      {"en", "07/00/2011", false},
      {"en", "07/14/2011 00:60:00am", true},
      {"en", "07/14/2011 00:30:60am", true},
      {"en", "2011-07-14", false},
      {"en", " 7/04/2011", false},
      {"en", "+7/04/2011", false},
      {"en", "07/14/1899", false},
      {"en", "01/01/2100", false},  // in range, but not a 32-bit time
      {"en", "", false},
      {"ja", "2011-07-14 24:00:00", true},
      {"ja", "2011-07-14T12:30:00", true},
      {"ja", "2011-7-140", false},
      {"ja", "14.07.2011", false},
      {"ja", "2011-07-14 12:30:00pm", true},
      {"de", "14/07/2011", false},
      {"de", "14.07.2011 12:30:00pm", true},
      {"de", "14.07.2011 12.30.00", true},
      {"de", "07/14/2011", false},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " \"" + c.text + "\"");
    useLanguage(c.language);
    EXPECT_EQ(parseDateTime(c.text, c.withTime), -1);
  }
}

TEST_F(DateTimeTest, TwelveHourClockRunsFromZeroToEleven) {
  useLanguage("en");
  const int32_t halfPastNoon = epochOf(kBerlin, "2011-07-14 12:30:00");
  const int32_t halfPastMidnight = epochOf(kBerlin, "2011-07-14 00:30:00");
  // pm adds 12 to the hour, so 00:30 becomes 12:30; am adds nothing.
  EXPECT_EQ(parseDateTime("07/14/2011 00:30:00pm", true), halfPastNoon);
  EXPECT_EQ(parseDateTime("07/14/2011 00:30:00am", true), halfPastMidnight);
  // "12" with am is read as the hour 12 itself.
  EXPECT_EQ(parseDateTime("07/14/2011 12:30:00am", true), halfPastNoon);
}

TEST_F(DateTimeTest, TimeCellShowsInvalidTimeOrTheDateAlone) {
  useLanguage("en");
  // This is -1 as an unsigned value, so the result of a refused parse shows as a text and not as a
  // date.
  EXPECT_EQ(formatTimeCell(0xFFFFFFFFu), "Invalid Time");
  EXPECT_EQ(formatTimeCell(0), "01/01/1970");
  pinZone("America/New_York");
  EXPECT_EQ(formatTimeCell(0), "12/31/1969");
  // 23:00 in New York is 03:00 UTC on the next day, so a date taken from UTC would show
  // 07/15/2011.
  EXPECT_EQ(formatTimeCell(static_cast<uint32_t>(epochOf("America/New_York", "2011-07-14 23:00:00"))),
            "07/14/2011");
}

TEST_F(DateTimeTest, StyleIsKeptUntilReset) {
  useLanguage("ja");
  EXPECT_EQ(dateStyle(), 2);
  {
    // The language changes, but the style chosen on first use stays.
    ScopedEnv language("LANGUAGE", "de");
    ScopedEnv all("LC_ALL", "de");
    // Reads the language while both variables are set. It stays "de" after the block, when the
    // variables are restored.
    Locale::instance().init("");
  }
  // Makes sure the language really changed; otherwise the style staying at 2 would prove nothing.
  ASSERT_EQ(Locale::instance().language(), "de");
  EXPECT_EQ(dateStyle(), 2);
  // Drops the remembered style, so the next dateStyle call chooses again from the current
  // language.
  resetDateStyle();
  EXPECT_EQ(dateStyle(), 3);
}

}  // namespace
