/*
 * Copies a format into markup in one pass, filling in one escaped value and falling back to plain
 * text.
 */
#include "app/splash_text.h"

#include "app/markup.h"

namespace gtk {

std::string splashTextMarkup(const std::string& format, const std::string& value) {
  std::string markup;
  bool valuePlaced = false;
  for (size_t i = 0; i < format.size(); ++i) {
    // A "%" at the very end, as in "50%", has no partner and is copied alone.
    if (format[i] != '%' || i + 1 == format.size()) {
      markup += format[i];
    } else if (format[i + 1] == '%') {
      markup += '%';
      ++i;
    } else if (format[i + 1] == 's' && !valuePlaced) {
      markup += markupEscape(value);
      valuePlaced = true;
      ++i;
    } else {
      markup += format.substr(i, 2);
      ++i;
    }
  }
  return isValidMarkup(markup) ? markup : markupEscape(markup);
}

}  // namespace gtk
