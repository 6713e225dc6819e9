#pragma once
// The update feed: an XML document whose first <enclosure> element names the
// newest version and its installer. Parsing is pure, so it is tested on texts.
#include <cstddef>
#include <cstdint>
#include <string>

struct UpdateInfo {
  std::string version;          // "<name> <revision>", compared by its numbers
  std::string url;              // the installer
  uint64_t length = 0;          // the installer's size in bytes
  std::string releaseNotesUrl;  // shown on request, http or https only
};

// More than this is not a feed; the download stops reading there.
constexpr size_t kMaxFeedBytes = 64 * 1024;
// Longest value taken from the feed, of the version and of each address.
constexpr size_t kMaxFeedVersionBytes = 256;
constexpr size_t kMaxFeedAddressBytes = 2048;

// Reads the attributes version, url, length and releaseNotesUrl of the first
// <enclosure> element, in any order, with XML's predefined entities decoded.
// False with `error` saying why when the text is longer than kMaxFeedBytes, has
// no such element, lacks one of the four, repeats one, or holds a value that is
// too long, or a length that is not a decimal number of at most 64 bits.
bool parseUpdateFeed(const std::string& text, UpdateInfo& info, std::string& error);
