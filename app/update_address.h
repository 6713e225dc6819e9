#pragma once
// Plain http addresses, as the update feed and its installer are named:
// "http://host[:port][/path]". Pure, so it is tested on texts.
#include <cstdint>
#include <string>

struct HttpAddress {
  std::string host;        // a name, a dotted IPv4 address or an IPv6 address without brackets
  uint16_t port = 80;
  std::string path = "/";  // what the request asks for; "/" when the address has none
  std::string hostHeader;  // the host as written, with ":port" when one was given
};

// Splits the address. "http://" (any case) may be left out; another scheme, a
// user part, an empty host and a port that is not 1 to 65535 are refused with
// `error` saying why. A fragment ("#...") is not sent.
bool parseHttpAddress(const std::string& address, HttpAddress& result, std::string& error);

// The last part of the address's path ("…/setup-1.2.bin" -> "setup-1.2.bin");
// empty when it is not a plain file name: empty, "." or "..", or holding "\",
// ":" or a control character.
std::string addressFileName(const HttpAddress& address);
