#pragma once
// The machine's drives and folders as a table, for the drive selector's tests:
// an id not in the table cannot be listed, and nothing is read from the real
// machine, not even whether a folder of that name holds anything.
#include <map>
#include <string>
#include <vector>

#include "devices/drives_vfs.h"

class TableLister : public DrivesVFS {
 public:
  TableLister() : DrivesVFS(nullptr) {}
  bool list(const char* id, std::vector<std::string>* out) override {
    auto found = children.find(id);
    if (found == children.end()) return false;
    out->insert(out->end(), found->second.begin(), found->second.end());
    return true;
  }
  bool hasChildren(const char* id) override {
    auto found = children.find(id);
    return found != children.end() && !found->second.empty();
  }
  std::map<std::string, std::vector<std::string>> children;
};
