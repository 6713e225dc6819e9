#include "foundation/text.h"

#include <glib.h>

std::string trim(const std::string& text, const char* characters) {
  const std::string::size_type first = text.find_first_not_of(characters);
  if (first == std::string::npos) return std::string();
  const std::string::size_type last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

void split(const std::string& text, std::vector<std::string>& out, char separator) {
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type end = text.find(separator, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string escapeMarkup(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  gchar* escaped = g_markup_escape_text(valid, -1);
  std::string markup = escaped;
  g_free(escaped);
  g_free(valid);
  return markup;
}

void appendHexByte(std::string& text, uint8_t byte) {
  static const char digits[] = "0123456789ABCDEF";
  text += digits[byte >> 4];
  text += digits[byte & 0x0F];
}

std::string hexByte(uint8_t byte) {
  std::string text;
  appendHexByte(text, byte);
  return text;
}

std::string hexList(const void* bytes, size_t length) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text += ", ";
    text += "0x";
    appendHexByte(text, data[i]);
  }
  return text;
}
