/*
 * Resets a found-file record and keeps its type and time in the inherited attribute list under
 * fixed keys.
 */
#include "carving/found_file.h"

namespace cbr {

void FoundFile::reset() {
  offset_ = kNotSet;
  size_ = kNotSet;
  clear();
}

std::string FoundFile::type() const { return get(found_key::kType, std::string()); }

void FoundFile::setType(const std::string& type) { set(found_key::kType, type); }

int32_t FoundFile::time() const { return getInt32(found_key::kTime, kNoTime); }

}  // namespace cbr
