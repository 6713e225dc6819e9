#pragma once
// The user's locale name in the form language_COUNTRY (such as "de_DE"), or "en"
// style without a country; empty when the environment names the C locale.
#include <string>

namespace platform {

std::string systemLocaleName();

}  // namespace platform
