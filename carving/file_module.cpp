/*
 * Fills the name table once, in the constructor: each registration's factory runs a single time
 * and its counted pointer is stored under each listed name, so aliases share one instance. find
 * hands out a plain pointer that holds no count.
 */
#include "carving/file_module.h"

namespace cbr {

FileModule::~FileModule() = default;

FileModules::FileModules() {
  for (const ModuleRegistration& registration : moduleRegistrations()) {
    const CountedPointer<FileModule> module = registration.create();
    for (const char* name : registration.names) add(name, module);
  }
}

FileModules::~FileModules() = default;

FileModule* FileModules::find(const std::string& name) {
  const auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.get();
}

void FileModules::add(const std::string& name, const CountedPointer<FileModule>& module) {
  modules_.insert_or_assign(name, module);
}

std::vector<std::string> FileModules::names() const {
  std::vector<std::string> result;
  for (const auto& entry : modules_) result.push_back(entry.first);
  return result;
}

}  // namespace cbr
