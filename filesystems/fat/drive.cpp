#include "filesystems/fat/fat_drive.h"

#include <algorithm>
#include <cstring>

Drive::Drive(const CountedPointer<Driver>& driver, UnreadableSectors* unreadable)
    : sectorSize_(driver.get() ? driver->sectorSize() : 0), driver_(driver), unreadable_(unreadable) {}

Drive::~Drive() = default;

bool Drive::readSectors(uint64_t lba, uint64_t count, void* buffer) {
  check();
  if (!driver_.get()) return false;
  if (driver_->read(lba, count, buffer)) return true;
  if (!countingDirectoryReads_) return false;
  // One bad sector must not take its neighbours with it, and the count says which
  // sectors were lost.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (uint64_t k = 0; k < count; ++k) {
    uint8_t* at = out + k * sectorSize_;
    if (driver_->read(lba + k, 1, at)) continue;
    std::memset(at, 0, sectorSize_);
    noteUnreadDirectorySectors(lba + k, 1);
  }
  return false;
}

bool Drive::overlapsUnreadable(uint32_t lba, uint32_t count) const {
  return unreadable_ != nullptr && unreadable_->overlaps(lba, count);
}

void Drive::noteUnreadDirectorySectors(uint64_t lba, uint64_t count) {
  if (count == 0) return;
  uint64_t first = lba;
  uint64_t end = count > UINT64_MAX - lba ? UINT64_MAX : lba + count;
  // Joins every range that overlaps or touches [first, end), taking their sectors
  // out of the count before the joined range puts them back.
  auto it = unreadDirectoryRanges_.upper_bound(first);
  if (it != unreadDirectoryRanges_.begin()) {
    auto before = std::prev(it);
    if (before->second >= first) it = before;
  }
  while (it != unreadDirectoryRanges_.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    unreadDirectorySectors_ -= it->second - it->first;
    it = unreadDirectoryRanges_.erase(it);
  }
  unreadDirectoryRanges_[first] = end;
  unreadDirectorySectors_ += end - first;
}
