#pragma once
// Hands a file or an address to the desktop to be opened with its default program.
#include <string>

namespace platform {

// True when the desktop accepted the request; otherwise `error` says why.
// `anchor`, when not empty, is appended to the file's URI as "#anchor".
bool openWithDefaultProgram(const std::string& path, const std::string& anchor, std::string& error);
// The same for an address such as "https://…".
bool openUriWithDefaultProgram(const std::string& uri, std::string& error);

}  // namespace platform
