#pragma once
// Date and time texts in the form of the user-interface language:
//   style 1 (most languages) "07/14/2011 00:30:00pm" (12-hour clock, hours 00 to 11),
//   style 2 ("ja")           "2011-07-14 12:30:00",
//   style 3 ("de")           "14.07.2011 12:30:00".
// Times are 32-bit seconds since 1970; -1 (all ones) means none.
#include <cstdint>
#include <string>

// The style of the current language, chosen on first use and then kept.
int dateStyle();
// Forgets the chosen style, so the next use follows the language again.
void resetDateStyle();

// The local date, and with withTime a blank and the time of day. Empty when
// the time cannot be converted to a local date.
std::string formatDateTime(int32_t time, bool withTime);

// The local date alone, or "Invalid Time" (translated) for all ones and for
// a time that has no local date.
std::string formatTimeCell(uint32_t time);

// Reads exactly the form formatDateTime writes in the current style, as local
// time (daylight saving as it applies on that date). -1 when the text has
// another form, a value is out of range or the moment does not fit in 32 bits.
int32_t parseDateTime(const std::string& text, bool withTime);
