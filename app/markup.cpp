/*
 * Prepares text for Pango markup and reads markup back as plain text. Bytes that are not UTF-8 are
 * replaced before anything is escaped, and strings GLib allocates are copied and freed before
 * returning.
 */
#include "app/markup.h"

#include <glib.h>
#include <pango/pango.h>

namespace gtk {

std::string validUtf8(const char* bytes, size_t length) {
  std::string result;
  result.reserve(length);
  // Each pass copies the valid start and puts "?" for one bad byte: "a", FF, "b" gives "a?b". A
  // zero byte counts as bad too, so the result has none and markupEscape can read its C string
  // whole.
  while (length > 0) {
    const gchar* end = nullptr;
    const bool valid = g_utf8_validate_len(bytes, length, &end);
    const size_t goodBytes = static_cast<size_t>(end - bytes);
    result.append(bytes, goodBytes);
    if (valid) break;
    result += '?';
    bytes += goodBytes + 1;
    length -= goodBytes + 1;
  }
  return result;
}

std::string validUtf8(const std::string& bytes) { return validUtf8(bytes.data(), bytes.size()); }

std::string markupEscape(const std::string& text) {
  const std::string valid = validUtf8(text);
  gchar* escaped = g_markup_escape_text(valid.data(), static_cast<gssize>(valid.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

std::string displayFileName(const std::string& nativePath) {
  gchar* shown = g_filename_display_name(nativePath.c_str());
  std::string result(shown);
  g_free(shown);
  return result;
}

bool isValidMarkup(const std::string& markup) {
  if (!g_utf8_validate(markup.data(), static_cast<gssize>(markup.size()), nullptr)) return false;
  return pango_parse_markup(markup.data(), static_cast<int>(markup.size()), 0, nullptr, nullptr, nullptr,
                            nullptr);
}

std::string visibleText(const std::string& markup) {
  gchar* text = nullptr;
  if (!g_utf8_validate(markup.data(), static_cast<gssize>(markup.size()), nullptr) ||
      !pango_parse_markup(markup.data(), static_cast<int>(markup.size()), 0, nullptr, &text, nullptr, nullptr)) {
    // Text that does not parse, such as "a & b", is shown as it stands.
    return validUtf8(markup);
  }
  std::string result(text);
  g_free(text);
  return result;
}

}  // namespace gtk
