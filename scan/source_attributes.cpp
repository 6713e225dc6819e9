#include "scan/source_attributes.h"

#include "devices/description.h"
#include "devices/opener.h"
#include "foundation/description_value.h"
#include "scan/boot_sector.h"
#include "scan/partition_table.h"

#include <memory>
#include <vector>

namespace {

constexpr uint64_t kSectorSize = 512;

// Sides x tracks x sectors per track x 512: the PC formats from 160 KB single-sided
// to 2.88 MB, with the 1.68 MB distribution format.
constexpr uint64_t kFloppySizes[] = {
    163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 1720320, 2949120,
};

// A partition table in sector 0 makes the image a whole disk. A volume that starts
// at sector 0 may carry bytes there that pass for one, so a boot sector wins.
bool startsWithPartitionTable(Driver& driver) {
  if (driver.sectorSize() != kSectorSize || driver.sectorCount() == 0) return false;
  uint8_t sector[kSectorSize];
  if (!driver.read(0, 1, sector)) return false;
  BootParams boot;
  return isAnyPartitionTable(sector) && !parseBootSector(sector, boot);
}

}  // namespace

bool isStandardFloppySize(uint64_t bytes) {
  for (uint64_t size : kFloppySizes) {
    if (bytes == size) return true;
  }
  return false;
}

void setSourceAttributes(Driver& driver, const SourceChoice& choice) {
  const std::string type = descriptionValue(choice.description, "type");
  bool usesPartitionTables = type == "drive";
  bool isFloppy = type == "floppy";
  if (type == "file") {
    usesPartitionTables = startsWithPartitionTable(driver);
    isFloppy = !usesPartitionTables && isStandardFloppySize(driver.reader()->size());
  }

  AttributeList& attributes = driver.attributes();
  attributes.set(drive_key::kId, descriptionValue(choice.description, "id"));
  attributes.set(drive_key::kDescription, choice.label);
  attributes.set(drive_key::kDescriptionBin, choice.labelBin);
  attributes.set(drive_key::kIdPath, choice.selectorPath);
  attributes.setByte(drive_key::kUsesPartitionTables, usesPartitionTables ? 1 : 0);
  attributes.setByte(drive_key::kIsFloppy, isFloppy ? 1 : 0);
  attributes.set(drive_key::kOptions, choice.description);
}

CountedPointer<Driver> openSource(const DescriptionList* list, const std::string& description,
                                  const std::string& label, FrTreeInterface* ui, std::string* why) {
  std::unique_ptr<dt::Reader> reader = openReader(list, description.c_str(), ui, 0, why);
  if (!reader) return CountedPointer<Driver>();
  CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(reader.release()), kSectorSize));
  setSourceAttributes(*driver, SourceChoice{description, label, label, std::string()});
  return driver;
}

CountedPointer<Driver> openImageSource(const std::string& path, std::string* why) {
  return openSource(nullptr, fileDescription(path), path, nullptr, why);
}
