/*
 * Resolves an id by a linear scan over the descriptions.
 */
#include "devices/description_list.h"

#include "foundation/description_value.h"

const std::string* findDescriptionById(const DescriptionList* list, const std::string& id) {
  if (!list) return nullptr;
  std::string value;
  for (const std::string& item : list->items()) {
    // The result points into the list's vector, so growing the list can invalidate it.
    if (getDescriptionValue(item.c_str(), "id", value) && value == id) return &item;
  }
  return nullptr;
}
