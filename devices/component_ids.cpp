/*
 * Joins ids into one comma-separated text and takes them apart again. Encoding leaves no comma
 * inside an id, so splitComponentIds can cut at every comma first and decode each piece
 * afterwards; decoding first would turn an escaped comma into a separator.
 */
#include "devices/component_ids.h"

#include "foundation/text.h"

#include <glib.h>

std::string encodeComponentId(const std::string& id) {
  std::string encoded;
  encoded.reserve(id.size());
  for (char c : id) {
    if (c == '%') {
      encoded += "%25";
    } else if (c == ',') {
      encoded += "%2C";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string decodeComponentId(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both characters after the "%" must exist, so a text ending in "%2" keeps it unchanged.
    const bool escape = text[i] == '%' && i + 2 < text.size();
    if (escape && text.compare(i + 1, 2, "25") == 0) {
      decoded += '%';
      // Stepping over the escape keeps its result from being decoded again: "%252C" gives "%2C",
      // not a comma.
      i += 2;
    } else if (escape && g_ascii_strncasecmp(text.c_str() + i + 1, "2C", 2) == 0) {
      decoded += ',';
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string appendComponentId(const std::string& text, const std::string& id) {
  return text.empty() ? encodeComponentId(id) : text + ", " + encodeComponentId(id);
}

std::vector<std::string> splitComponentIds(const std::string& text) {
  std::vector<std::string> pieces;
  split(text, pieces, ',');
  std::vector<std::string> ids;
  ids.reserve(pieces.size());
  for (const std::string& piece : pieces) ids.push_back(decodeComponentId(trim(piece, " ")));
  return ids;
}
