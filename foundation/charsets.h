#pragma once
// Charsets of names on the scanned disk and on the destination, and UTF-16 text.
#include <cstdint>
#include <string>

// Applies the alias table ("EUC_JP" -> "EUC-JP", "CP10000" -> "MACINTOSH",
// "UTF16" -> "UTF-16LE") before a name reaches GLib/iconv.
std::string canonicalCharsetName(const std::string& name);

// The 8-bit charset names written to the destination must fit ("ISO8859-1" until set).
const std::string& getFileNameCharset();
void setFileNameCharset(const std::string& name);

// The code page of FAT 8.3 names on the scanned disk ("CP437" until set) and its number.
const std::string& shortNameCodePage();
int32_t shortNameCodePageNumber();
void setShortNameCodePage(const std::string& name);

std::string convertWithFallback(const char* bytes, int64_t length, const char* to, const char* from,
                                const char* fallback);
std::string fitToFileNameCharset(const std::string& utf8Name);
std::string utf16ToUtf8(const uint16_t* units, uint32_t count);
std::string utf16CharToUtf8(uint16_t unit);
std::string convertShortName(const char* bytes, uint32_t length);
