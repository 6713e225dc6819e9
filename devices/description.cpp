/*
 * Builds descriptions by appending pairs to one string, so their order is the call order.
 */
#include "devices/description.h"

#include "foundation/description_value.h"

DescriptionBuilder& DescriptionBuilder::add(const std::string& key, const std::string& value) {
  // Even an empty pair leaves "=", so only the first skips this.
  if (!text_.empty()) text_ += '|';
  text_ += key;
  text_ += '=';
  text_ += encodeDescriptionValue(value);
  return *this;
}

std::string fileDescription(const std::string& path) {
  return DescriptionBuilder().add("type", "file").add("id", path).text();
}
