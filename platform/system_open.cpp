#include "platform/system_open.h"

#include <gio/gio.h>

namespace platform {

bool openUriWithDefaultProgram(const std::string& uri, std::string& error) {
  GError* failure = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure);
  if (!launched) error = failure ? failure->message : "no program";
  g_clear_error(&failure);
  return launched;
}

bool openWithDefaultProgram(const std::string& path, const std::string& anchor, std::string& error) {
  GError* failure = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &failure);
  if (!uri) {
    error = failure ? failure->message : "invalid path";
    g_clear_error(&failure);
    return false;
  }
  std::string target = uri;
  g_free(uri);
  if (!anchor.empty()) target += "#" + anchor;
  return openUriWithDefaultProgram(target, error);
}

}  // namespace platform
