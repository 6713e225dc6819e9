#pragma once
// What the driver editor reads from and writes into a software driver's
// description, outside any window: the fields, the id it proposes and refuses, and
// the spin buttons' values as byte counts. Edit and Remove act only on the entries
// isCustomDriver (analysis/custom_drivers.h) accepts.
#include "devices/description_list.h"

#include <cstdint>
#include <string>

// The editor's fields. components is the Component IDs text: ids encoded with
// encodeComponentId, separated by commas.
struct DriverFields {
  std::string id;
  std::string type;  // "range", "jbod", "raid0", "raid5"; empty when none was chosen
  std::string components;
  uint64_t rangeOffset = 0;
  uint64_t rangeSize = kDefaultRangeSize;
  uint64_t blockSize = kDefaultBlockSize;
  uint64_t size = 0;  // the opened driver's size, as last written

  static constexpr uint64_t kDefaultRangeSize = 1000000000000ull;
  static constexpr uint64_t kDefaultBlockSize = 16384;
};

// The type list's index of a type (0 "range" to 3 "raid5"), -1 for any other
// text; and back, "" for an index outside the list.
int driverTypeIndex(const std::string& type);
std::string driverTypeAt(int index);

// "id|type|components|rangeOffset|rangeSize|blockSize", every key whatever the type,
// every value encoded: what is given to the opener before the driver is kept.
std::string composeDriverDescription(const DriverFields& fields);
// The composed description of a driver that opened, with its size and the mark of
// a software driver: "|size=<size>|custom=" appended.
std::string completeDriverDescription(const std::string& composed, uint64_t size);

// The fields of a description ("" for a new driver). An absent rangeSize or
// blockSize, or a blockSize of 0, gives the default; numbers are read as decimal
// whole numbers, saturating at 2^64 - 1.
DriverFields parseDriverDescription(const std::string& description);

// Why the id cannot be a new driver's id, or "" when it can: it is empty, or
// another entry of the list (a disk above all) already has it. editedId is the id
// the driver being edited had ("" for a new one); keeping it is allowed.
std::string refuseDriverId(const DescriptionList& list, const std::string& id, const std::string& editedId);

// "driver" followed by the smallest number from 1 up that no entry uses as its id.
std::string proposeDriverId(const DescriptionList& list);

// A spin button's value as a byte count: rounded to a whole number, NaN and
// anything below 0 give 0, anything from 2^64 up gives 2^64 - 1.
uint64_t spinValueToBytes(double value);
