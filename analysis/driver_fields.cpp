/*
 * Turns the driver editor's fields into a description string and back, and checks or proposes the
 * id. Composing gives the text without a size; the size and the custom key are appended
 * afterwards, and parsing reads the size back but not the custom key. Numbers from text and from
 * spin buttons saturate rather than wrap.
 */
#include "analysis/driver_fields.h"

#include "devices/description.h"
#include "foundation/description_value.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/text.h"

#include <cmath>

namespace {

// The position here is the index both lookups below use, so reordering the list changes what a
// stored index means.
const char* const kTypes[] = {"range", "jbod", "raid0", "raid5"};
constexpr int kTypeCount = int(sizeof(kTypes) / sizeof(kTypes[0]));

// Leading digits of the text as a decimal number, saturating; no digits give 0.
uint64_t leadingNumber(const std::string& text) {
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = uint64_t(c - '0');
    // The limit is tested before multiplying, so nothing wraps: 18446744073709551615 is still read
    // exactly, while a last digit of 6 gives UINT64_MAX. Once there, further digits leave it
    // there.
    number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
  }
  return number;
}

bool isDiskType(const std::string& type) { return type == "drive" || type == "partition" || type == "floppy"; }

}  // namespace

int driverTypeIndex(const std::string& type) {
  for (int i = 0; i < kTypeCount; ++i) {
    if (type == kTypes[i]) return i;
  }
  return -1;
}

std::string driverTypeAt(int index) { return index >= 0 && index < kTypeCount ? kTypes[index] : ""; }

std::string composeDriverDescription(const DriverFields& fields) {
  return DescriptionBuilder()
      .add("id", fields.id)
      .add("type", fields.type)
      .add("components", fields.components)
      .add("rangeOffset", std::to_string(fields.rangeOffset))
      .add("rangeSize", std::to_string(fields.rangeSize))
      .add("blockSize", std::to_string(fields.blockSize))
      .text();
}

std::string completeDriverDescription(const std::string& composed, uint64_t size) {
  return composed + "|size=" + std::to_string(size) + "|custom=";
}

DriverFields parseDriverDescription(const std::string& description) {
  DriverFields fields;
  const char* text = description.c_str();
  fields.id = descriptionValue(description, "id");
  fields.type = descriptionValue(description, "type");
  fields.components = descriptionValue(description, "components");
  fields.rangeOffset = leadingNumber(descriptionValue(description, "rangeOffset"));
  // A size of 0 is kept: it is what a driver written with it holds.
  if (findDescriptionValue(text, "rangeSize")) fields.rangeSize = leadingNumber(descriptionValue(description, "rangeSize"));
  const uint64_t blockSize = leadingNumber(descriptionValue(description, "blockSize"));
  // An absent key and a written 0 both arrive as 0, so one test keeps the default for either.
  if (blockSize != 0) fields.blockSize = blockSize;
  fields.size = leadingNumber(descriptionValue(description, "size"));
  return fields;
}

std::string refuseDriverId(const DescriptionList& list, const std::string& id, const std::string& editedId) {
  // Component ids are read trimmed, so an id of blanks could never be named.
  if (trim(id, " ").empty()) return _("The driver needs an ID: the ID field is empty.");
  for (const std::string& item : list.items()) {
    if (descriptionValue(item, "id") != id) continue;
    // This comes before the editedId test, so a disk's id is refused even when the edited driver
    // already had it. After an allowed match the loop goes on, since a later entry may share the
    // id.
    if (isDiskType(descriptionValue(item, "type")))
      return formatPlaceholders(_("The ID \"%1\" is the ID of a disk: a driver under it would hide the disk."), id);
    if (id != editedId)
      return formatPlaceholders(_("The ID \"%1\" is already used: components name their source by its ID."), id);
  }
  return std::string();
}

std::string proposeDriverId(const DescriptionList& list) {
  // With driver1 and driver3 taken this gives driver2; the list is finite, so a free number turns
  // up.
  for (uint64_t number = 1;; ++number) {
    const std::string id = "driver" + std::to_string(number);
    if (!findDescriptionById(&list, id)) return id;
  }
}

uint64_t spinValueToBytes(double value) {
  // NaN needs its own test: it compares false with everything and would reach the cast, which is
  // undefined for values uint64_t cannot hold.
  if (std::isnan(value) || value < 0) return 0;
  // Halves round up: 2.5 becomes 3.
  const double whole = std::floor(value + 0.5);
  // 2^64 itself is a double; every double below it fits.
  if (whole >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(whole);
}
