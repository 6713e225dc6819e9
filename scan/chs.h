#pragma once
// Cylinder/head/sector positions. Partition tables and boot sectors still carry
// them, though every position here is an LBA. Two geometries exist: the display
// geometry (drive attributes "HEADS", "SECTORS") and the repair geometry
// ("REPAIR_HEADS", "REPAIR_SECTORS"); both default to 255 heads of 63 sectors.
#include <cstdint>

class Driver;

struct DiskGeometry {
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
  uint32_t totalSectors = 0;  // cylinders x heads x sectorsPerTrack, the CHS-addressable part
};

struct ChsAddress {
  uint32_t cylinder = 0;
  uint32_t head = 0;
  uint32_t sector = 0;  // counted from 1
  uint32_t lba = 0;
};

// The geometry of the drive for that head count and track length. Counts that do
// not fit 32 bits are held at 2^32 - 1; a head count or track length of 0 gives no
// cylinders. A null driver counts as an empty drive.
DiskGeometry makeGeometry(const Driver* driver, uint64_t heads, uint64_t sectorsPerTrack);
// From "HEADS" and "SECTORS"; an absent or unusable value gives the default.
DiskGeometry driveGeometry(const Driver* driver);
// From "REPAIR_HEADS" and "REPAIR_SECTORS", likewise.
DiskGeometry repairGeometry(const Driver* driver);

// Fills cylinder, head and sector from inout.lba. A geometry without heads or
// sectors per track has no CHS positions: all three become 0.
void lbaToChs(ChsAddress& inout, const DiskGeometry& geometry);
// Fills lba from cylinder, head and sector; a position past sector 2^32 - 1, or one
// before sector 0 (sector 0 at cylinder 0, head 0), gives 2^32 - 1.
void chsToLba(ChsAddress& inout, const DiskGeometry& geometry);
