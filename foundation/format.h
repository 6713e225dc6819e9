#pragma once
// Filling translated messages and writing numbers, sizes and durations as text.
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

std::string toString(int value);
std::string toString(uint32_t value);
std::string toString(int64_t value);
std::string toString(uint64_t value);

// One argument of formatPlaceholders, kept as its text.
class FormatArg {
 public:
  FormatArg(const char* text);
  FormatArg(const std::string& text);
  FormatArg(int value);
  FormatArg(int64_t value);
  FormatArg(uint64_t value);
  // Any other integer type (unsigned, long long, ...) without an ambiguous call.
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  FormatArg(T value)
      : text_(std::is_signed_v<T> ? toString(static_cast<int64_t>(value))
                                  : toString(static_cast<uint64_t>(value))) {}

  std::string text() const { return text_; }

  // The shared "%?" argument for every slot a message does not use.
  static const FormatArg& unset();

 private:
  std::string text_;
};

// Replaces %1 to %5 by the arguments' texts and %% by one percent sign; any
// other percent sign is copied as it is.
std::string formatPlaceholders(const std::string& format, const FormatArg& a1 = FormatArg::unset(),
                               const FormatArg& a2 = FormatArg::unset(),
                               const FormatArg& a3 = FormatArg::unset(),
                               const FormatArg& a4 = FormatArg::unset(),
                               const FormatArg& a5 = FormatArg::unset());

struct SizeUnit {
  uint64_t divisor;
  std::string name;  // translated
};

// The decimal unit a byte count is shown in (KB for anything below a megabyte).
SizeUnit sizeUnit(uint64_t bytes);
// value / divisor in single precision, with 3, 2 or 1 decimals for 1, 2 or more integer digits.
std::string formatScaled(uint64_t value, uint64_t divisor);
// "999" below 1000 bytes, otherwise the scaled number and its unit, e.g. "1.500MB".
std::string formatSize(uint64_t bytes);
// "done of total" with both numbers in the total's unit, the unit written once at the end.
std::string formatProgressSize(uint64_t done, uint64_t total);
std::string formatInteger(uint64_t value);
// Decimal digits with a comma between groups of three: 1,234,567.
std::string formatThousands(uint64_t value);

// Hours and minutes from one hour on, otherwise minutes and seconds:
// " 1 hour  2 minutes", " 1 minute  1 second".
void writeDuration(std::ostream& out, uint32_t seconds);
std::string formatDuration(uint32_t seconds);
