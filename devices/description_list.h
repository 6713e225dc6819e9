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

// Software drives may name other software drives; this bounds the nesting, so a
// drive that names itself, directly or through others, fails instead of recursing.
inline constexpr int kMaxDescriptionDepth = 10;

// The first entry whose "id" is the id; null when there is none or no list. A
// component id that no entry has is the path of an image file.
const std::string* findDescriptionById(const DescriptionList* list, const std::string& id);
