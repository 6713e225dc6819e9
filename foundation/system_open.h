#pragma once
// Opening a file or an address with the program the desktop associates with it.
#include <string>

// True when the desktop accepted the request. A path that cannot be handed to
// the system and a refusal are written to the debug log.
bool openWithSystem(const std::string& pathOrAddress);
