#pragma once
// The description strings of the sources the user can pick: the machine's top-level
// devices followed by the software drives. The opener resolves component ids in it.
#include <string>
#include <vector>

class DescriptionList {
 public:
  std::vector<std::string>& items() { return items_; }
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
};
