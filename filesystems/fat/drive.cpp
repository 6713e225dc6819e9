#include "filesystems/fat/fat_drive.h"

Drive::Drive(const CountedPointer<Driver>& driver, UnreadableSectors* unreadable)
    : sectorSize_(driver.get() ? driver->sectorSize() : 0), driver_(driver), unreadable_(unreadable) {}

Drive::~Drive() = default;

bool Drive::readSectors(uint64_t lba, uint64_t count, void* buffer) {
  check();
  if (!driver_.get()) return false;
  return driver_->read(lba, count, buffer);
}

bool Drive::overlapsUnreadable(uint32_t lba, uint32_t count) const {
  return unreadable_ != nullptr && unreadable_->overlaps(lba, count);
}
