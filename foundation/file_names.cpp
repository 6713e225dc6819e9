#include "foundation/file_names.h"

#include <glib.h>

#include <cstring>

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool isForbiddenByte(unsigned char c) {
  return c < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr;
}

// Every byte that is not part of a well-formed UTF-8 character becomes "_".
void replaceBrokenUtf8(std::string& name) {
  size_t pos = 0;
  while (pos < name.size()) {
    const char* start = name.data() + pos;
    const char* end = nullptr;
    if (g_utf8_validate_len(start, name.size() - pos, &end)) break;
    pos = static_cast<size_t>(end - name.data());
    name[pos] = '_';
    ++pos;
  }
}

bool isReservedDeviceName(const std::string& name) {
  if (name.size() == 3) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
      if (g_ascii_strncasecmp(name.c_str(), device, 3) == 0) return true;
    }
  } else if (name.size() == 4 && g_ascii_isdigit(name[3])) {
    for (const char* device : {"COM", "LPT"}) {
      if (g_ascii_strncasecmp(name.c_str(), device, 3) == 0) return true;
    }
  }
  return false;
}

size_t countCharacters(const std::string& text) {
  size_t count = 0;
  for (char c : text) {
    if (!isContinuationByte(c)) ++count;
  }
  return count;
}

}  // namespace

void makeSafeFileName(std::string& name) {
  if (name.empty()) {
    name = "_";
    return;
  }
  for (char& c : name) {
    if (isForbiddenByte(static_cast<unsigned char>(c))) c = '_';
  }
  replaceBrokenUtf8(name);
  // The trailing-dot rule also turns "." into "_" and ".." into "._", so a
  // name can never point at the folder itself or its parent.
  if (isReservedDeviceName(name) || name.back() == ' ' || name.back() == '.') name.back() = '_';
}

void truncateNameBytes(std::string& name, int maxBytes) {
  // A maximum below 1 leaves room for nothing, not even the "~".
  if (maxBytes < 1) {
    name.clear();
    return;
  }
  const size_t limit = static_cast<size_t>(maxBytes);
  if (name.size() <= limit) return;
  // The tail must fit beside the "~", so it starts after size - limit.
  size_t start = name.size() - limit + 1;
  while (start < name.size() && isContinuationByte(name[start])) ++start;
  name = "~" + name.substr(start);
}

void truncateNameChars(std::string& name, int maxChars) {
  // A maximum below 1 leaves room for nothing, not even the "~".
  if (maxChars < 1) {
    name.clear();
    return;
  }
  const size_t limit = static_cast<size_t>(maxChars);
  const size_t total = countCharacters(name);
  if (total <= limit) return;
  size_t toSkip = total - (limit - 1);
  size_t start = 0;
  // Skip `toSkip` characters: stop at the character start that follows them.
  for (; start < name.size(); ++start) {
    if (!isContinuationByte(name[start])) {
      if (toSkip == 0) break;
      --toSkip;
    }
  }
  name = "~" + name.substr(start);
}

namespace {

// stem-N.ext for N from first to last: the first N whose name isFree accepts, or 0.
// The extension is the text from the last dot, unless a separator follows it.
uint64_t findNumberedName(const std::string& folder, std::string& name,
                          const std::function<bool(const std::string&)>& isFree, uint64_t first, uint64_t last) {
  std::string stem = name;
  std::string extension;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find_first_of("\\/", dot) == std::string::npos) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (uint64_t n = first; n != 0 && n <= last; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + extension;
    if (isFree(folder + candidate)) {
      name = std::move(candidate);
      return n;
    }
  }
  return 0;
}

// Far beyond the entries any folder holds; only a bound for a test that lies.
constexpr uint64_t kHighestNumber = UINT32_MAX;

}  // namespace

bool makeUniqueName(const std::string& folder, std::string& name,
                    const std::function<bool(const std::string&)>& isFree, int maxTries) {
  if (isFree(folder + name)) return true;
  if (maxTries < 1) return false;
  return findNumberedName(folder, name, isFree, 1, static_cast<uint64_t>(maxTries)) != 0;
}

bool UniqueNames::make(const std::string& folder, std::string& name,
                       const std::function<bool(const std::string&)>& isFree) {
  if (isFree(folder + name)) return true;
  uint64_t& last = lastNumbers_[folder + name];
  const uint64_t used = findNumberedName(folder, name, isFree, last + 1, kHighestNumber);
  if (used == 0) return false;
  last = used;
  return true;
}

std::string joinPathComponents(const std::vector<std::string>& components) {
  std::string joined;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) joined += '\\';
    joined += components[i];
  }
  return joined;
}
