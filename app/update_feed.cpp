/*
 * Reads four attributes from the first enclosure element with a small scanner of its own.
 * parseUpdateFeed() moves one index through the text: findElement() puts it behind the element's
 * name, then each round takes a name, "=" and a quoted value until "/" or ">". Values collect in a
 * local array, and info is filled only when all four are present and the length is a number, so a
 * refused feed leaves it unchanged.
 */
#include "app/update_feed.h"

#include <cstring>

namespace {

constexpr const char* kElement = "<enclosure";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipSpace(const std::string& text, size_t& at) {
  while (at < text.size() && isSpace(text[at])) ++at;
}

// The predefined entities and character references; anything else stays as written.
std::string decodeEntities(const std::string& value) {
  static const struct {
    const char* name;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string result;
  // One pass, and what was decoded is not looked at again: "&amp;lt;" becomes "&lt;" and not "<".
  for (size_t at = 0; at < value.size();) {
    bool decoded = false;
    if (value[at] == '&') {
      for (const auto& entity : kEntities) {
        if (value.compare(at, std::strlen(entity.name), entity.name) == 0) {
          result += entity.c;
          at += std::strlen(entity.name);
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) result += value[at++];
  }
  return result;
}

// The first "<enclosure" followed by a blank, "/" or ">", so that an element
// named e.g. "<enclosures>" is not taken for it. npos when there is none.
size_t findElement(const std::string& text) {
  const size_t nameLength = std::strlen(kElement);
  for (size_t at = text.find(kElement); at != std::string::npos; at = text.find(kElement, at + 1)) {
    const size_t next = at + nameLength;
    if (next < text.size() && (isSpace(text[next]) || text[next] == '/' || text[next] == '>')) return next;
  }
  return std::string::npos;
}

bool parseLength(const std::string& value, uint64_t& length) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits.
  if (value.empty() || value.size() > 20) return false;
  uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // Tested before multiplying, since afterwards the value would have wrapped. After
    // 1844674407370955161 a digit 5 still fits, while a 6 lowers the limit to 1844674407370955160
    // and is refused.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  length = result;
  return true;
}

}  // namespace

bool parseUpdateFeed(const std::string& text, UpdateInfo& info, std::string& error) {
  if (text.size() > kMaxFeedBytes) {
    error = "the feed is larger than " + std::to_string(kMaxFeedBytes) + " bytes";
    return false;
  }
  size_t at = findElement(text);
  if (at == std::string::npos) {
    error = "no <enclosure> element";
    return false;
  }
  static const char* const kNames[] = {"version", "url", "length", "releaseNotesUrl"};
  std::string values[4];
  bool seen[4] = {false, false, false, false};
  for (;;) {
    skipSpace(text, at);
    if (at >= text.size()) {
      error = "the <enclosure> element does not end";
      return false;
    }
    // A "/" or ">" inside a value does not end the element here, because quoted values are skipped
    // whole below.
    if (text[at] == '>' || text[at] == '/') break;
    const size_t nameStart = at;
    while (at < text.size() && !isSpace(text[at]) && text[at] != '=' && text[at] != '>' && text[at] != '/') ++at;
    const std::string name = text.substr(nameStart, at - nameStart);
    skipSpace(text, at);
    if (at >= text.size() || text[at] != '=') {
      error = "attribute " + name + " has no value";
      return false;
    }
    ++at;
    skipSpace(text, at);
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
      error = "the value of " + name + " is not quoted";
      return false;
    }
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    const char quote = text[at++];
    const size_t end = text.find(quote, at);
    if (end == std::string::npos) {
      error = "the value of " + name + " does not end";
      return false;
    }
    // Decoded only after the closing quote was found; otherwise "&quot;" in a value would end it
    // early.
    const std::string value = decodeEntities(text.substr(at, end - at));
    at = end + 1;
    for (int index = 0; index < 4; ++index) {
      // An attribute with another name matches nothing and is ignored, but it still has to be well
      // formed to get this far.
      if (name != kNames[index]) continue;
      if (seen[index]) {
        error = "attribute " + name + " given twice";
        return false;
      }
      // Index 0 is the version, the others count as addresses. The limit applies to the decoded
      // value.
      const size_t cap = index == 0 ? kMaxFeedVersionBytes : kMaxFeedAddressBytes;
      if (value.size() > cap) {
        error = "the value of " + name + " is longer than " + std::to_string(cap) + " bytes";
        return false;
      }
      seen[index] = true;
      values[index] = value;
    }
  }
  for (int index = 0; index < 4; ++index) {
    // Tests whether the attribute was given, not whether it holds anything: version="" passes,
    // while an empty length fails in parseLength().
    if (!seen[index]) {
      error = std::string("attribute ") + kNames[index] + " missing";
      return false;
    }
  }
  uint64_t length = 0;
  if (!parseLength(values[2], length)) {
    error = "length is not a number of bytes: " + values[2];
    return false;
  }
  info.version = values[0];
  info.url = values[1];
  info.length = length;
  info.releaseNotesUrl = values[3];
  return true;
}
