#pragma once
// Points the program's resource folder somewhere for the life of the object: by
// default at the lib/ folder the build copies beside the test program, so tests read
// the data files that ship with the program.
#include "foundation/resource_folder.h"

#include <glib.h>

#include <stdexcept>
#include <string>

// The lib/ folder beside the running program.
inline std::string shippedResourceFolder() {
  const std::string folder = programFolder();
  if (folder.empty()) throw std::runtime_error("cannot read /proc/self/exe");
  gchar* lib = g_build_filename(folder.c_str(), "lib", nullptr);
  const std::string result(lib);
  g_free(lib);
  return result;
}

class ScopedResourceFolder {
 public:
  explicit ScopedResourceFolder(const std::string& path = shippedResourceFolder())
      : saved_(ResourceFolder::instance().path()) {
    ResourceFolder::instance().set(path);
  }
  ~ScopedResourceFolder() { ResourceFolder::instance().set(saved_); }
  ScopedResourceFolder(const ScopedResourceFolder&) = delete;
  ScopedResourceFolder& operator=(const ScopedResourceFolder&) = delete;

  // A file of the folder.
  static std::string file(const char* name) { return ResourceFolder::instance().filePath(name); }

 private:
  std::string saved_;
};
