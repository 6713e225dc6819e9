#include "platform/system_locale.h"

#include <glib.h>

namespace platform {

std::string systemLocaleName() {
  // GLib lists the names from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, most
  // specific first ("de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"). The first
  // name without codeset or modifier is the language_COUNTRY form we want.
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string text = *name;
    if (text.find_first_of(".@") != std::string::npos) continue;
    if (text == "C" || text == "POSIX") return std::string();
    return text;
  }
  return std::string();
}

}  // namespace platform
