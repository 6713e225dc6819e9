#include "devices/driver.h"

#include "foundation/debug_log.h"

#include <stdexcept>

namespace drive_attributes {
namespace {

constexpr int64_t kMaxHeads = 256;
constexpr int64_t kMaxSectorsPerTrack = 63;

// A geometry number from the attributes, or the default when it is absent or
// not a usable geometry (saved attribute lists may be damaged).
uint64_t geometryValue(const AttributeList& attributes, const char* key, uint64_t defaultValue,
                       int64_t maxValue) {
  const int64_t value = attributes.getInt64(key, static_cast<int64_t>(defaultValue));
  if (value < 1 || value > maxValue) return defaultValue;
  return static_cast<uint64_t>(value);
}

}  // namespace

bool usesPartitionTables(const AttributeList& attributes) {
  return attributes.getByte(drive_key::kUsesPartitionTables, 1) != 0;
}

bool isFloppy(const AttributeList& attributes) { return attributes.getByte(drive_key::kIsFloppy, 0) != 0; }

uint64_t heads(const AttributeList& attributes) {
  return geometryValue(attributes, drive_key::kHeads, kDefaultHeads, kMaxHeads);
}

uint64_t sectorsPerTrack(const AttributeList& attributes) {
  return geometryValue(attributes, drive_key::kSectors, kDefaultSectorsPerTrack, kMaxSectorsPerTrack);
}

uint64_t repairHeads(const AttributeList& attributes) {
  return geometryValue(attributes, drive_key::kRepairHeads, kDefaultHeads, kMaxHeads);
}

uint64_t repairSectors(const AttributeList& attributes) {
  return geometryValue(attributes, drive_key::kRepairSectors, kDefaultSectorsPerTrack, kMaxSectorsPerTrack);
}

}  // namespace drive_attributes

Driver::Driver(const CountedPointer<dt::Reader>& reader, uint64_t sectorSize)
    : reader_(reader), sectorSize_(sectorSize) {
  if (!reader_.get()) throw std::runtime_error("Driver(12)");
  if (sectorSize_ == 0) throw std::runtime_error("Driver(13)");
  sectorCount_ = reader_->size() / sectorSize_;
}

bool Driver::read(uint64_t lba, uint64_t count, void* buffer) {
  // Inside the sector count, lba * sectorSize and count * sectorSize are at most
  // the reader's size, so neither product can wrap.
  if (!dt::rangeFits(lba, count, sectorCount_)) {
    *debugLog << "Driver(31): " << lba << ' ' << count << ' ' << sectorCount_ << '\n';
    return false;
  }
  return reader_->read(lba * sectorSize_, buffer, count * sectorSize_);
}
