/*
 * Writes 32-bit times as local date texts and reads such texts back. Both directions ask dateStyle
 * for the form, which is derived from the language once and then cached, so a text must be parsed
 * under the style it was written in. Parsing checks length, separators, digits and ranges in that
 * order before mktime turns the fields into seconds.
 */
#include "foundation/date_time.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "foundation/i18n.h"
#include "foundation/locale.h"

namespace {

// Zero means not chosen yet; dateStyle replaces it with 1, 2 or 3.
int cachedDateStyle = 0;

const int32_t kNoTime = -1;

// Where the three date numbers stand in a style's 10-character date.
struct DateLayout {
  char separator;
  int yearAt;
  int monthAt;
  int dayAt;
};

DateLayout layoutOf(int style) {
  switch (style) {
    case 2:
      return {'-', 0, 5, 8};  // YYYY-MM-DD
    case 3:
      return {'.', 6, 3, 0};  // DD.MM.YYYY
    default:
      return {'/', 6, 0, 3};  // MM/DD/YYYY
  }
}

bool localDate(int32_t time, std::tm& out) {
  std::time_t value = time;
  return localtime_r(&value, &out) != nullptr;
}

std::string formatDate(const std::tm& local) {
  char text[32];
  // A tm counts years from 1900 and months from 0, so July 2011 is held as 111 and 6.
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1;
  switch (dateStyle()) {
    case 2:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, local.tm_mday);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, month, year);
      break;
    default:
      std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, local.tm_mday, year);
      break;
  }
  return text;
}

std::string formatTime(const std::tm& local) {
  char text[32];
  if (dateStyle() == 1) {
    // The 12-hour clock runs from 00 to 11, so 12:30 in the afternoon is 00:30:00pm.
    bool afternoon = local.tm_hour >= 12;
    int hour = afternoon ? local.tm_hour - 12 : local.tm_hour;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%s", hour, local.tm_min, local.tm_sec,
                  afternoon ? "pm" : "am");
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  }
  return text;
}

// Reads `count` decimal digits at `at`; anything else there refuses the text.
bool readNumber(const std::string& text, size_t at, size_t count, int& out) {
  // Subtracting, instead of adding at and count, keeps the bound check from wrapping around. The
  // result is written only when all digits were good.
  if (at > text.size() || count > text.size() - at) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

int dateStyle() {
  if (cachedDateStyle == 0) {
    const std::string& language = Locale::instance().language();
    if (language == "ja")
      cachedDateStyle = 2;
    else if (language == "de")
      cachedDateStyle = 3;
    else
      cachedDateStyle = 1;
  }
  return cachedDateStyle;
}

void resetDateStyle() { cachedDateStyle = 0; }

std::string formatDateTime(int32_t time, bool withTime) {
  std::tm local{};
  if (!localDate(time, local)) return std::string();
  std::string text = formatDate(local);
  if (withTime) text += ' ' + formatTime(local);
  return text;
}

std::string formatTimeCell(uint32_t time) {
  std::tm local{};
  // All ones would convert to the second before 1970, a real date, so it is caught first. Values
  // from 0x80000000 up turn negative in the cast and count back from 1970.
  if (time == 0xFFFFFFFFu || !localDate(static_cast<int32_t>(time), local)) return _("Invalid Time");
  return formatDate(local);
}

int32_t parseDateTime(const std::string& text, bool withTime) {
  const int style = dateStyle();
  // A date takes 10 characters, a blank and HH:MM:SS take 9 more, and am or pm another 2. This
  // exact length keeps the fixed indexes below inside the text.
  const size_t length = !withTime ? 10 : style == 1 ? 21 : 19;
  if (text.size() != length) return kNoTime;

  const DateLayout layout = layoutOf(style);
  const size_t firstSeparator = layout.yearAt == 0 ? 4 : 2;
  // Year-first dates have their separators at 4 and 7, the others at 2 and 5.
  if (text[firstSeparator] != layout.separator || text[firstSeparator + 3] != layout.separator) return kNoTime;
  int year = 0, month = 0, day = 0;
  if (!readNumber(text, layout.yearAt, 4, year) || !readNumber(text, layout.monthAt, 2, month) ||
      !readNumber(text, layout.dayAt, 2, day))
    return kNoTime;

  int hour = 0, minute = 0, second = 0;
  if (withTime) {
    if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return kNoTime;
    if (!readNumber(text, 11, 2, hour) || !readNumber(text, 14, 2, minute) || !readNumber(text, 17, 2, second))
      return kNoTime;
    if (style == 1) {
      if ((text[19] != 'a' && text[19] != 'p') || text[20] != 'm') return kNoTime;
      // "00:30:00pm" becomes hour 12, while "12:30:00pm" becomes 24 and fails the range check
      // below.
      if (text[19] == 'p') hour += 12;
    }
  }

  if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59)
    return kNoTime;

  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Let the C library decide whether daylight saving applies on that date, so
  // a summer time reads back as the moment it was written from.
  local.tm_isdst = -1;
  std::time_t result = std::mktime(&local);
  // The years accepted above reach past 2038, where 32 signed bits run out, so the range is tested
  // before the cast.
  if (result == static_cast<std::time_t>(-1) || result < std::numeric_limits<int32_t>::min() ||
      result > std::numeric_limits<int32_t>::max())
    return kNoTime;
  return static_cast<int32_t>(result);
}
