#pragma once
// The folder of the program's pictures and data files ("lib" beside the program).
#include <string>

// The folder of the running program, from /proc/self/exe (argv[0] may be a bare
// name found through PATH); empty when it cannot be read.
std::string programFolder();

class ResourceFolder {
 public:
  // Empty until set at start-up.
  static ResourceFolder& instance();

  void set(const std::string& path) { path_ = path; }
  const std::string& path() const { return path_; }

  // The folder and the name joined with the native separator.
  std::string filePath(const char* name) const;

 private:
  ResourceFolder() = default;
  ResourceFolder(const ResourceFolder&) = delete;
  ResourceFolder& operator=(const ResourceFolder&) = delete;

  std::string path_;
};
