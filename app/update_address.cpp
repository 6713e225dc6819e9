/*
 * Splits an http address by cutting pieces off a working copy: the scheme, the fragment, then the
 * path, which leaves the authority to be divided into host and port. The caller's result is
 * assigned only after the last check, so a refused address leaves it as it was. addressFileName()
 * works on the path of such a result.
 */
#include "app/update_address.h"

#include <glib.h>

namespace {

constexpr const char* kScheme = "http://";

bool parsePort(const std::string& text, uint16_t& port) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
  // check. "00080" gives 80.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool parseHttpAddress(const std::string& address, HttpAddress& result, std::string& error) {
  std::string rest = address;
  const size_t schemeLength = std::string(kScheme).size();
  if (rest.size() >= schemeLength && g_ascii_strncasecmp(rest.c_str(), kScheme, schemeLength) == 0) {
    rest.erase(0, schemeLength);
  } else if (rest.find("://") != std::string::npos) {
    error = "not an http address: " + address;
    return false;
  }
  // The fragment goes before the path is looked for: in "host#a/b" the slash belongs to the
  // fragment.
  const size_t fragment = rest.find('#');
  if (fragment != std::string::npos) rest.erase(fragment);
  const size_t pathStart = rest.find_first_of("/?");
  std::string authority = rest.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  // A query may follow the host directly: "host?a=1" gives the authority "host" and the path
  // "/?a=1".
  if (path[0] == '?') path.insert(0, "/");
  // The path is copied as it stands into the request line, where a blank or a line break would end
  // it early.
  for (char c : path) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      error = "a blank or control character in the address: " + address;
      return false;
    }
  }
  if (authority.find('@') != std::string::npos) {
    error = "a user part in the address: " + address;
    return false;
  }
  HttpAddress parsed;
  parsed.hostHeader = authority;
  std::string portText;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      error = "an IPv6 address without \"]\": " + address;
      return false;
    }
    // "[::1]:8080" gives the host "::1"; what follows the bracket is ":8080", so the port text is
    // "8080".
    parsed.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        error = "text after the IPv6 address: " + address;
        return false;
      }
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    // Without a colon the position is npos and substr() takes the whole authority.
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (parsed.host.empty()) {
    error = "no host in the address: " + address;
    return false;
  }
  for (char c : parsed.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '/' || c == '\\') {
      error = "a bad character in the host of the address: " + address;
      return false;
    }
  }
  // "host:" has a port part that is empty and is refused; "host" has none and keeps the default
  // 80.
  if (hasPort && !parsePort(portText, parsed.port)) {
    error = "not a port from 1 to 65535 in the address: " + address;
    return false;
  }
  parsed.path = path;
  result = parsed;
  return true;
}

std::string addressFileName(const HttpAddress& address) {
  // The query is cut first because it may hold slashes: "/a/setup.bin?x=/b" gives "setup.bin".
  std::string path = address.path.substr(0, address.path.find('?'));
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return std::string();
  for (char c : name) {
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < ' ' || c == 0x7f) return std::string();
  }
  return name;
}
