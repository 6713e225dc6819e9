#pragma once
// Texts on their way into labels. Pango takes only valid UTF-8, and markup only
// where every "<" and "&" of a name, a path or a version is escaped; a file name
// from a disk may be neither.
#include <cstddef>
#include <string>

namespace gtk {

// The longest valid UTF-8 runs of the bytes, each offending byte (a zero byte
// too) replaced by one "?".
std::string validUtf8(const char* bytes, size_t length);
std::string validUtf8(const std::string& bytes);

// The text made valid UTF-8 and escaped for Pango markup.
std::string markupEscape(const std::string& text);

// A native file name as the user reads it: converted from the file-name
// encoding, undecodable bytes shown as escapes.
std::string displayFileName(const std::string& nativePath);

// True when Pango accepts the text as markup.
bool isValidMarkup(const std::string& markup);

// What a label shows for the markup: its text without tags, or the whole text
// (made valid UTF-8) when the markup does not parse.
std::string visibleText(const std::string& markup);

}  // namespace gtk
