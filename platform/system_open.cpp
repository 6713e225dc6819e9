#include "platform/system_open.h"

#include <gio/gio.h>
#include <libintl.h>

namespace platform {
namespace {

// The fallback reaches the user only when GIO gave no reason of its own; it is
// translated here, as GIO's own messages are.
void takeError(GError*& failure, const char* fallback, std::string& error) {
  error = failure ? failure->message : fallback;
  g_clear_error(&failure);
}

// GLib refuses a file URI with "#" when it turns it back into a path, so the
// default program for an anchored page is found from the plain file, and given
// the anchored URI only when it takes URIs; otherwise it opens the page's top.
bool launchAnchored(const std::string& plainUri, const std::string& anchoredUri, std::string& error) {
  GError* failure = nullptr;
  GFile* file = g_file_new_for_uri(plainUri.c_str());
  GAppInfo* program = g_file_query_default_handler(file, nullptr, &failure);
  g_object_unref(file);
  if (!program) {
    takeError(failure, gettext("no program"), error);
    return false;
  }
  GList uris = {};
  uris.data = const_cast<char*>(g_app_info_supports_uris(program) ? anchoredUri.c_str() : plainUri.c_str());
  const bool launched = g_app_info_launch_uris(program, &uris, nullptr, &failure);
  if (!launched) takeError(failure, gettext("not started"), error);
  g_object_unref(program);
  return launched;
}

}  // namespace

bool openUriWithDefaultProgram(const std::string& uri, std::string& error) {
  GError* failure = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure);
  if (!launched) takeError(failure, gettext("no program"), error);
  return launched;
}

bool openWithDefaultProgram(const std::string& path, const std::string& anchor, std::string& error) {
  GError* failure = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &failure);
  if (!uri) {
    takeError(failure, gettext("invalid path"), error);
    return false;
  }
  const std::string plainUri = uri;
  g_free(uri);
  if (anchor.empty()) return openUriWithDefaultProgram(plainUri, error);
  return launchAnchored(plainUri, plainUri + "#" + anchor, error);
}

}  // namespace platform
