/*
 * Converts names between charsets through GLib and turns UTF-16 text into UTF-8. Two process-wide
 * settings, the file name charset and the short name code page with its number, live in
 * function-local statics without a lock; the setters change what later conversions use.
 * convertWithFallback() resolves aliases itself, so its callers may pass names in the program's
 * own spelling.
 */
#include "foundation/charsets.h"

#include <glib.h>

#include <climits>
#include <cstdlib>

#include "foundation/content_charsets.h"

namespace {

struct CharsetAlias {
  const char* alias;
  const char* name;
};

// Names the program uses that iconv spells differently. The program's UTF-16
// is always little-endian; iconv's plain "UTF-16" would assume big-endian.
const CharsetAlias kCharsetAliases[] = {
    {"EUC_JP", "EUC-JP"},
    {"CP10000", "MACINTOSH"},
    {"UTF16", "UTF-16LE"},
};

// Built on first use, so it is ready even for a caller that runs during static initialisation. The
// getter hands out this same object, and a reference kept by a caller sees later changes.
std::string& fileNameCharsetStore() {
  static std::string charset = "ISO8859-1";
  return charset;
}

std::string& shortNameCodePageStore() {
  static std::string codePage = "CP437";
  return codePage;
}

int32_t& shortNameCodePageNumberStore() {
  static int32_t number = 437;
  return number;
}

// Reads a decimal number the way atoi does, but saturates instead of overflowing
// (strtoll itself saturates at the 64-bit limits).
int32_t readLeadingNumber(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void appendCodePoint(std::string& out, gunichar c) {
  // g_unichar_to_utf8 asks for room for six bytes and writes no terminator, hence the explicit
  // length below.
  char buffer[6];
  const gint n = g_unichar_to_utf8(c, buffer);
  out.append(buffer, static_cast<size_t>(n));
}

bool isHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

const gunichar kReplacementCharacter = 0xFFFD;

}  // namespace

std::string canonicalCharsetName(const std::string& name) {
  for (const CharsetAlias& entry : kCharsetAliases) {
    if (g_ascii_strcasecmp(name.c_str(), entry.alias) == 0) return entry.name;
  }
  return name;
}

const std::string& getFileNameCharset() { return fileNameCharsetStore(); }

void setFileNameCharset(const std::string& name) { fileNameCharsetStore() = name; }

const std::string& shortNameCodePage() { return shortNameCodePageStore(); }

int32_t shortNameCodePageNumber() { return shortNameCodePageNumberStore(); }

void setShortNameCodePage(const std::string& name) {
  shortNameCodePageStore() = name;
  // Only a "CP" prefix, in either case, gives a number: "cp850" gives 850, while "MACINTOSH" gives
  // 0. The name is stored as given; aliases are resolved at conversion time.
  const bool codePageName = name.size() >= 3 && g_ascii_toupper(name[0]) == 'C' && g_ascii_toupper(name[1]) == 'P';
  shortNameCodePageNumberStore() = codePageName ? readLeadingNumber(name.c_str() + 2) : 0;
}

std::string convertWithFallback(const char* bytes, int64_t length, const char* to, const char* from,
                                const char* fallback) {
  // Bad arguments and a failed conversion both give an empty string, so a caller cannot tell them
  // from empty input.
  if (!bytes || !to || !from || length < 0 || length > G_MAXSSIZE) return std::string();
  const std::string target = canonicalCharsetName(to);
  const std::string source = canonicalCharsetName(from);
  gsize bytesRead = 0;
  gsize bytesWritten = 0;
  gchar* converted = g_convert_with_fallback(bytes, static_cast<gssize>(length), target.c_str(), source.c_str(),
                                             fallback, &bytesRead, &bytesWritten, nullptr);
  if (!converted) {
    // Keep the part before the first broken sequence.
    if (bytesRead > static_cast<gsize>(length)) return std::string();
    converted = g_convert_with_fallback(bytes, static_cast<gssize>(bytesRead), target.c_str(), source.c_str(),
                                        fallback, nullptr, &bytesWritten, nullptr);
    if (!converted) return std::string();
  }
  // The length is passed because the output may contain zero bytes, as UTF-16LE does for plain
  // letters.
  std::string result(converted, bytesWritten);
  g_free(converted);
  return result;
}

std::string fitToFileNameCharset(const std::string& utf8Name) {
  const std::string& charset = getFileNameCharset();
  const std::string narrowed = convertWithFallback(utf8Name.data(), static_cast<int64_t>(utf8Name.size()),
                                                   charset.c_str(), "UTF-8", nullptr);
  return convertWithFallback(narrowed.data(), static_cast<int64_t>(narrowed.size()), "UTF-8", charset.c_str(),
                             nullptr);
}

std::string utf16ToUtf8(const uint16_t* units, uint32_t count) {
  std::string out;
  if (!units) return out;
  // Ends at the first zero unit or after count units, so fixed-size, zero-padded name fields can
  // be passed whole.
  for (uint32_t i = 0; i < count && units[i] != 0; ++i) {
    const uint16_t unit = units[i];
    if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment below skips the low half, which would otherwise be read again as a lone
      // surrogate.
      const gunichar c = 0x10000 + ((gunichar(unit) - 0xD800) << 10) + (gunichar(units[i + 1]) - 0xDC00);
      appendCodePoint(out, c);
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      // A surrogate without its partner has no valid UTF-8 form.
      appendCodePoint(out, kReplacementCharacter);
    } else {
      appendCodePoint(out, unit);
    }
  }
  return out;
}

std::string utf16CharToUtf8(uint16_t unit) { return utf16ToUtf8(&unit, 1); }

std::string convertShortName(const char* bytes, uint32_t length) {
  // The length is narrowed to a signed 32-bit value below; a larger one would turn negative.
  if (length > INT32_MAX) return std::string();
  return convertToUtf8(bytes, static_cast<int32_t>(length), shortNameCodePage().c_str());
}
