#pragma once
// Small text helpers: trimming, splitting and hexadecimal byte text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The text without its leading and trailing characters from `characters`.
std::string trim(const std::string& text, const char* characters);
// Appends every piece between separators to `out`, empty pieces included;
// an empty text gives one empty piece.
void split(const std::string& text, std::vector<std::string>& out, char separator);

// Plain text as Pango markup that shows it literally. Paths and names from disks
// need not be UTF-8, so the text is made valid first; then "<", "&" and quotes are
// escaped.
std::string escapeMarkup(const std::string& text);

// Two upper-case hexadecimal digits.
std::string hexByte(uint8_t byte);
void appendHexByte(std::string& text, uint8_t byte);
// "0x0A, 0xFF"; empty for no bytes.
std::string hexList(const void* bytes, size_t length);
