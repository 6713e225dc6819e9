/*
 * Describes a drive as cylinders, heads and sectors and converts single positions between that
 * form and LBA. The display and repair geometries differ only in the counts handed to one builder,
 * and both converters take the result, each filling one half of a ChsAddress from the other.
 */
#include "scan/chs.h"

#include "devices/driver.h"

namespace {

// Clamps because a plain cast would turn a count of 2^32 into 0.
uint32_t saturate32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

}  // namespace

DiskGeometry makeGeometry(const Driver* driver, uint64_t heads, uint64_t sectorsPerTrack) {
  DiskGeometry geometry;
  geometry.heads = saturate32(heads);
  geometry.sectorsPerTrack = saturate32(sectorsPerTrack);
  geometry.bytesPerSector = driver ? saturate32(driver->sectorSize()) : 0;
  const uint64_t sectorCount = driver ? driver->sectorCount() : 0;
  // Both factors fit 32 bits, so their product fits 64.
  const uint64_t sectorsPerCylinder = uint64_t(geometry.heads) * geometry.sectorsPerTrack;
  // Only whole cylinders count: 1000000 sectors at 255 heads of 63 (16065 per cylinder) give 62
  // cylinders and 996030 addressable sectors.
  geometry.cylinders = sectorsPerCylinder == 0 ? 0 : saturate32(sectorCount / sectorsPerCylinder);
  // cylinders x sectorsPerCylinder never exceeds the sector count when unsaturated.
  const uint64_t addressable = sectorsPerCylinder == 0 ? 0 : sectorCount - sectorCount % sectorsPerCylinder;
  geometry.totalSectors = saturate32(addressable);
  return geometry;
}

DiskGeometry driveGeometry(const Driver* driver) {
  if (!driver) {
    return makeGeometry(nullptr, drive_attributes::kDefaultHeads, drive_attributes::kDefaultSectorsPerTrack);
  }
  return makeGeometry(driver, driver->heads(), driver->sectorsPerTrack());
}

DiskGeometry repairGeometry(const Driver* driver) {
  if (!driver) {
    return makeGeometry(nullptr, drive_attributes::kDefaultHeads, drive_attributes::kDefaultSectorsPerTrack);
  }
  return makeGeometry(driver, driver->repairHeads(), driver->repairSectors());
}

void lbaToChs(ChsAddress& inout, const DiskGeometry& geometry) {
  // Avoids dividing by zero; sector 0 cannot come from a real conversion, which counts from 1.
  if (geometry.heads == 0 || geometry.sectorsPerTrack == 0) {
    inout.cylinder = inout.head = inout.sector = 0;
    return;
  }
  const uint64_t sectorsPerCylinder = uint64_t(geometry.heads) * geometry.sectorsPerTrack;
  inout.cylinder = static_cast<uint32_t>(inout.lba / sectorsPerCylinder);
  // LBA 16128 at 255 heads of 63 is track 256, so cylinder 1, head 1, sector 1.
  inout.head = (inout.lba / geometry.sectorsPerTrack) % geometry.heads;
  inout.sector = inout.lba % geometry.sectorsPerTrack + 1;
}

void chsToLba(ChsAddress& inout, const DiskGeometry& geometry) {
  // Each step stays below 2^64: a track number past 2^32 is already out of reach.
  const uint64_t track = uint64_t(inout.cylinder) * geometry.heads + inout.head;
  if (track > UINT32_MAX) {
    inout.lba = UINT32_MAX;
    return;
  }
  // Sectors count from 1, so this sum is one past the LBA, and a sum of 0 would wrap when 1 is
  // taken off.
  const uint64_t sectorsThrough = track * geometry.sectorsPerTrack + inout.sector;
  inout.lba = sectorsThrough == 0 ? UINT32_MAX : saturate32(sectorsThrough - 1);
}
