#pragma once
// The text of the splash window: one configuration value put into the markup
// the configuration gives for it.
#include <string>

namespace gtk {

// The format with its first "%s" replaced by the value, escaped (a value is
// text, never markup); "%%" gives one "%", and every other "%" is copied with
// the character after it, so no format reads anything but the one value. When
// the result is not valid markup, the whole of it is shown as text.
std::string splashTextMarkup(const std::string& format, const std::string& value);

}  // namespace gtk
