#include "foundation/resource_folder.h"

#include "foundation/file_system.h"

ResourceFolder& ResourceFolder::instance() {
  static ResourceFolder folder;
  return folder;
}

std::string ResourceFolder::filePath(const char* name) const {
  return buildFileName(path_.c_str(), name);
}
