#include "foundation/system_open.h"

#include <gio/gio.h>

#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "platform/system_open.h"

namespace {

// "https://…", "mailto:…": a scheme, and not the name of a file that exists.
bool isAddress(const std::string& text) {
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  const bool hasScheme = scheme != nullptr;
  g_free(scheme);
  return hasScheme && !g_path_is_absolute(text.c_str()) && !g_file_test(text.c_str(), G_FILE_TEST_EXISTS);
}

// The path in the file system's own encoding, made absolute as file URIs need.
bool toSystemPath(const std::string& path, std::string& systemPath) {
  gchar* native = g_filename_from_utf8(path.c_str(), static_cast<gssize>(path.size()), nullptr, nullptr, nullptr);
  if (!native) return false;
  gchar* absolute = g_canonicalize_filename(native, nullptr);
  systemPath = absolute;
  g_free(absolute);
  g_free(native);
  return true;
}

bool openWithDesktop(const std::string& pathOrAddress, std::string& error) {
  bool opened = false;
  const gssize length = static_cast<gssize>(pathOrAddress.size());
  if (pathOrAddress.empty() || !g_utf8_validate(pathOrAddress.data(), length, nullptr)) {
    *debugLog << "SystemOpen(16): " << pathOrAddress << '\n';
    error = _("invalid path");
    return false;
  }
  if (isAddress(pathOrAddress)) {
    opened = platform::openUriWithDefaultProgram(pathOrAddress, error);
  } else {
    std::string systemPath;
    if (!toSystemPath(pathOrAddress, systemPath)) {
      *debugLog << "SystemOpen(16): " << pathOrAddress << '\n';
      error = _("invalid path");
      return false;
    }
    opened = platform::openWithDefaultProgram(systemPath, std::string(), error);
  }
  if (!opened) *debugLog << "SystemOpen(23): " << pathOrAddress << " " << error << '\n';
  return opened;
}

SystemOpener opener = openWithDesktop;

}  // namespace

bool openWithSystem(const std::string& pathOrAddress) {
  std::string error;
  return opener(pathOrAddress, error);
}

bool openWithSystem(const std::string& pathOrAddress, std::string& error) {
  error.clear();
  return opener(pathOrAddress, error);
}

SystemOpener setSystemOpener(SystemOpener replacement) {
  const SystemOpener previous = opener;
  opener = replacement ? replacement : openWithDesktop;
  return previous;
}
