#include "foundation/resource_folder.h"

#include <glib.h>

#include "foundation/file_system.h"

ResourceFolder& ResourceFolder::instance() {
  static ResourceFolder folder;
  return folder;
}

std::string ResourceFolder::filePath(const char* name) const {
  return buildFileName(path_.c_str(), name);
}

std::string programFolder() {
  gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program) return std::string();
  gchar* folder = g_path_get_dirname(program);
  const std::string result(folder);
  g_free(folder);
  g_free(program);
  return result;
}
