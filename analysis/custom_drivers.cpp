#include "analysis/custom_drivers.h"

#include "foundation/description_value.h"

bool isCustomDriver(const std::string& description) {
  return findDescriptionValue(description.c_str(), "custom") != nullptr;
}

void keepCustomDrivers(DescriptionList& list, const std::vector<std::string>& fresh) {
  // Built aside, so a fresh list that is the list itself is read whole first.
  std::vector<std::string> kept = fresh;
  for (const std::string& item : list.items()) {
    if (isCustomDriver(item)) kept.push_back(item);
  }
  list.items().swap(kept);
}
