#include "foundation/content_charsets.h"

#include <vector>

#include "foundation/charsets.h"
#include "foundation/byte_order.h"

std::string convertToUtf8(const char* bytes, int32_t length, const char* charset) {
  if (!bytes || !charset || length <= 0) return std::string();
  // UTF-16 names from files go through our own decoder, so a lone surrogate
  // becomes U+FFFD instead of cutting the name short. A zero unit ends the text
  // and an odd last byte is dropped.
  if (canonicalCharsetName(charset) == "UTF-16LE") {
    const uint32_t count = static_cast<uint32_t>(length) / 2;
    std::vector<uint16_t> units(count);
    for (uint32_t i = 0; i < count; ++i) units[i] = readLittleEndian16(bytes, 2 * i);
    return utf16ToUtf8(units.data(), count);
  }
  return convertWithFallback(bytes, length, "UTF-8", charset, nullptr);
}

namespace cbr {

Charsets& Charsets::instance() {
  static Charsets charsets;
  return charsets;
}

}  // namespace cbr
