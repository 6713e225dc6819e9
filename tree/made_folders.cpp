/*
 * Maps tree directories to made folders: add hands out ids, and follow chains them from the root
 * until a level is unknown.
 */
#include "tree/made_folders.h"

namespace tree {

size_t MadeFolders::follow(const std::vector<std::string>& directories, char separator, size_t& id,
                           std::string& folder) const {
  id = kRoot;
  folder.clear();
  size_t level = 0;
  for (; level < directories.size(); ++level) {
    const auto found = byDirectory_.find({id, directories[level]});
    if (found == byDirectory_.end()) break;
    id = found->second;
    if (!folder.empty()) folder += separator;
    folder += names_[id];
  }
  return level;
}

size_t MadeFolders::add(size_t parent, const std::string& directory, const std::string& name) {
  // A directory already recorded keeps its first folder and id; the new name is ignored.
  const auto known = byDirectory_.find({parent, directory});
  if (known != byDirectory_.end()) return known->second;
  // The id is the name's index; the root holds 0, so the first folder gets 1.
  const size_t id = names_.size();
  names_.push_back(name);
  byDirectory_.emplace(std::make_pair(parent, directory), id);
  taken_.emplace(parent, name);
  return id;
}

}  // namespace tree
