/*
 * Builds the text for messages, byte counts and durations. Arguments reach formatPlaceholders
 * already turned into text, so it only joins strings and a translation may put %2 before %1. The
 * size functions let sizeUnit pick a divisor and a name, pass the divisor to formatScaled and
 * append the name themselves. Durations are written to a stream, which formatDuration captures as
 * a string.
 */
#include "foundation/format.h"

#include "foundation/i18n.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

// A null text becomes an empty one, because std::string must not be built from null.
FormatArg::FormatArg(const char* text) : text_(text ? text : "") {}
FormatArg::FormatArg(const std::string& text) : text_(text) {}
FormatArg::FormatArg(int value) : text_(toString(value)) {}
FormatArg::FormatArg(int64_t value) : text_(toString(value)) {}
FormatArg::FormatArg(uint64_t value) : text_(toString(value)) {}

const FormatArg& FormatArg::unset() {
  // Built on first use, so it is ready even for a call made during static initialisation. A
  // message naming %3 with two arguments given shows "%?" there.
  static const FormatArg instance("%?");
  return instance;
}

std::string formatPlaceholders(const std::string& format, const FormatArg& a1, const FormatArg& a2,
                               const FormatArg& a3, const FormatArg& a4, const FormatArg& a5) {
  const FormatArg* args[] = {&a1, &a2, &a3, &a4, &a5};
  std::string out;
  std::string::size_type pos = 0;
  while (true) {
    const std::string::size_type percent = format.find('%', pos);
    if (percent == std::string::npos) {
      out.append(format, pos, std::string::npos);
      return out;
    }
    out.append(format, pos, percent - pos);
    pos = percent + 1;
    // A percent sign at the very end reads as '\0' here and is copied like any lone one.
    const char next = pos < format.size() ? format[pos] : '\0';
    if (next >= '1' && next <= '5') {
      // The argument's text is not scanned again, so a "%1" inside a file name stays as it is.
      out += args[next - '1']->text();
      ++pos;
    } else {
      // "%%" gives one percent sign; a lone one stays and the next character is copied normally.
      out += '%';
      if (next == '%') ++pos;
    }
  }
}

SizeUnit sizeUnit(uint64_t bytes) {
  // The limits sit where the shown number would round up to "1000.0" of the smaller unit.
  if (bytes <= 999949ULL) return {1000ULL, _("KB")};
  // 999949 bytes still give "999.9" in KB, while 999950 start here as "1.000".
  if (bytes <= 999949999ULL) return {1000000ULL, _("MB")};
  if (bytes <= 999949999999ULL) return {1000000000ULL, _("GB")};
  return {1000000000000ULL, _("TB")};
}

std::string formatScaled(uint64_t value, uint64_t divisor) {
  // Single precision on purpose: the shown digits must not change with the compiler's choice.
  const float quotient = static_cast<float>(value) / static_cast<float>(divisor);
  // 1.5 gives "1.500", 12.34 gives "12.34" and 250 gives "250.0".
  const char* pattern = quotient < 10.0f ? "%.3f" : quotient < 100.0f ? "%.2f" : "%.1f";
  char text[64];
  std::snprintf(text, sizeof text, pattern, static_cast<double>(quotient));
  return text;
}

std::string formatInteger(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

std::string formatSize(uint64_t bytes) {
  if (bytes < 1000) return formatInteger(bytes);
  const SizeUnit unit = sizeUnit(bytes);
  return formatScaled(bytes, unit.divisor) + unit.name;
}

std::string formatProgressSize(uint64_t done, uint64_t total) {
  // Below 1000 both numbers are plain digits with no unit.
  if (total < 1000) {
    return formatPlaceholders(_("%1 of %2"), formatInteger(done), formatInteger(total));
  }
  // The total alone picks the unit, so 500000 of 2000000 reads "0.500 of 2.000MB" in English.
  const SizeUnit unit = sizeUnit(total);
  return formatPlaceholders(_("%1 of %2"), formatScaled(done, unit.divisor),
                            formatScaled(total, unit.divisor)) +
         unit.name;
}

std::string formatThousands(uint64_t value) {
  const std::string digits = formatInteger(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::string::size_type i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left form whole groups: 1234567 gets one before index 1
    // (six left) and index 4 (three left). Index 0 is left out, or 123456 would begin with a
    // comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

// The number right-aligned in a field of the given width, whatever the stream's settings.
std::string rightAligned(uint32_t value, std::string::size_type width) {
  std::string digits = std::to_string(value);
  // A number wider than the field is kept whole.
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

}  // namespace

void writeDuration(std::ostream& out, uint32_t seconds) {
  const uint32_t hours = seconds / 3600;
  const uint32_t minutes = (seconds / 60) % 60;
  if (hours > 0) {
    // Width 3 also supplies the gap after the hour word. 3725 seconds give 1 hour and 2 minutes;
    // the last 5 seconds are not shown.
    out << rightAligned(hours, 2) << ' ' << ngettext("hour", "hours", hours)
        << rightAligned(minutes, 3) << ' ' << ngettext("minute", "minutes", minutes);
  } else {
    const uint32_t rest = seconds % 60;
    out << rightAligned(minutes, 2) << ' ' << ngettext("minute", "minutes", minutes)
        << rightAligned(rest, 3) << ' ' << ngettext("second", "seconds", rest);
  }
}

std::string formatDuration(uint32_t seconds) {
  std::ostringstream out;
  writeDuration(out, seconds);
  return out.str();
}

std::string toString(int value) { return std::to_string(value); }
std::string toString(uint32_t value) { return std::to_string(value); }
std::string toString(int64_t value) { return std::to_string(value); }
std::string toString(uint64_t value) { return std::to_string(value); }
