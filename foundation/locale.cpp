/*
 * Finds translated files by testing what exists on disk. init settles the language from the
 * sub-folders present, and localizePath tests again for each file, so a partly translated language
 * borrows its missing files from "en". init must run first, because localizePath builds on the
 * folder and language it stores.
 */
#include "foundation/locale.h"

#include "foundation/debug_log.h"
#include "foundation/file_system.h"
#include "platform/system_locale.h"

namespace {

std::string languageFolder(const std::string& folder, const std::string& language) {
  return buildFileName(folder.c_str(), language.c_str());
}

}  // namespace

Locale& Locale::instance() {
  static Locale locale;
  return locale;
}

void Locale::init(const std::string& folder) {
  folder_ = folder;
  std::string name = platform::systemLocaleName();
  if (name.empty()) {
    *debugLog << "Locale(40)" << '\n';
    // With no name to look up, "en" is taken without testing for its folder.
    language_ = "en";
    return;
  }
  if (fileExists(languageFolder(folder_, name).c_str())) {
    language_ = name;
    return;
  }
  *debugLog << "Locale(44): " << name << '\n';
  std::string::size_type underscore = name.find('_');
  if (underscore == std::string::npos) {
    // A bare language code stays even without its folder; files then come from "en".
    language_ = name;
    return;
  }
  // "pt_BR" without a folder of its own is tried again as "pt".
  std::string shortName = name.substr(0, underscore);
  if (fileExists(languageFolder(folder_, shortName).c_str())) {
    language_ = shortName;
    return;
  }
  *debugLog << "Locale(50): " << shortName << '\n';
  language_ = "en";
}

std::string Locale::localizePath(const char* name) const {
  std::string path = buildFileName(languageFolder(folder_, language_).c_str(), name);
  if (fileExists(path.c_str())) return path;
  *debugLog << "Locale(63): " << path << '\n';
  return buildFileName(languageFolder(folder_, "en").c_str(), name);
}
