/*
 * Finds, encodes and decodes values kept in one flat string. A lookup scans pair by pair, cuts the
 * value at the next bar and only then decodes it, so an encoded bar inside a value cannot end it
 * early.
 */
#include "foundation/description_value.h"

#include <glib.h>

#include <cstring>

const char* findDescriptionValue(const char* description, const char* key) {
  if (!description || !key) return nullptr;
  const size_t keyLength = std::strlen(key);
  const char* pairStart = description;
  while (true) {
    // Comparing only at the start of a pair and requiring "=" after the key keeps "b" from
    // matching in "ab=1" or "bc=2". Equal bytes up to keyLength mean that index is at most the
    // terminator.
    if (std::strncmp(pairStart, key, keyLength) == 0 && pairStart[keyLength] == '=') return pairStart + keyLength + 1;
    const char* separator = std::strchr(pairStart, '|');
    if (!separator) return nullptr;
    pairStart = separator + 1;
  }
}

bool getDescriptionValue(const char* description, const char* key, std::string& value) {
  const char* start = findDescriptionValue(description, key);
  if (!start) {
    value.clear();
    return false;
  }
  const char* end = std::strchr(start, '|');
  value = decodeDescriptionValue(end ? std::string(start, end) : std::string(start));
  return true;
}

std::string descriptionValue(const std::string& description, const char* key) {
  std::string value;
  getDescriptionValue(description.c_str(), key, value);
  return value;
}

std::string encodeDescriptionValue(const std::string& value) {
  std::string encoded;
  encoded.reserve(value.size());
  for (char c : value) {
    if (c == '%') {
      encoded += "%25";
    } else if (c == '|') {
      encoded += "%7C";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string decodeDescriptionValue(const std::string& value) {
  std::string decoded;
  decoded.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // Each escape is consumed whole in a single pass, so "%257C" gives "%7C" and not a bar.
    const bool escape = value[i] == '%' && i + 2 < value.size();
    if (escape && value.compare(i + 1, 2, "25") == 0) {
      decoded += '%';
      i += 2;
    } else if (escape && g_ascii_strncasecmp(value.c_str() + i + 1, "7C", 2) == 0) {
      decoded += '|';
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  return decoded;
}
