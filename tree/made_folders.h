#pragma once
// The folders a copy-off sink made below its root, one for each tree directory: every
// file and subfolder of a directory goes into the folder made for it, however its name
// had to change (a file held the name, or another directory's name came out the same),
// and no two directories share a folder.
//
// Folders are kept as a tree of ids, the root being kRoot; each knows only its own
// name, so finding the folder of a deep directory costs one look-up a level.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tree {

class MadeFolders {
 public:
  static constexpr size_t kRoot = 0;

  MadeFolders() : names_(1) {}

  // Follows the tree directories from the root while their folders are known: the
  // number of levels known, with `id` the deepest one's and `folder` the relative
  // path to it, names joined by `separator` ("" and kRoot when none is known).
  size_t follow(const std::vector<std::string>& directories, char separator, size_t& id, std::string& folder) const;
  // Whether the folder `name` inside the folder `parent` was made for a directory.
  bool isTaken(size_t parent, const std::string& name) const { return taken_.count({parent, name}) != 0; }
  // Records the folder `name` made for the tree directory `directory` inside the
  // folder `parent`; its id.
  size_t add(size_t parent, const std::string& directory, const std::string& name);

 private:
  std::vector<std::string> names_;                          // by id
  std::map<std::pair<size_t, std::string>, size_t> byDirectory_;  // (parent, tree name) -> id
  std::set<std::pair<size_t, std::string>> taken_;          // (parent, folder name)
};

}  // namespace tree
