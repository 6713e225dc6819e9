#pragma once
// Opening a file or an address with the program the desktop associates with it.
#include <string>

// True when the desktop accepted the request. A path that cannot be handed to
// the system and a refusal are written to the debug log.
bool openWithSystem(const std::string& pathOrAddress);
// The same; on failure `error` says why, in words the user can be shown.
bool openWithSystem(const std::string& pathOrAddress, std::string& error);

// What openWithSystem hands the request to. Tests put in one that records the
// request instead of starting a program; null puts back the desktop's. Returns
// the one it replaces.
using SystemOpener = bool (*)(const std::string& pathOrAddress, std::string& error);
SystemOpener setSystemOpener(SystemOpener opener);
