#pragma once
// Which mounted file systems live on a block device: on the device itself, on one
// of its partitions, or on a device built on top of them (LVM, RAID, dm-crypt).
// Devices are matched by number, so renamed /dev nodes do not matter.
#include "platform/system_roots.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct MountedFileSystem {
  dev_t device = 0;  // the file system's st_dev
  std::string root;  // the folder of the file system that is mounted
  std::string mountPoint;
  std::string fsType;
  std::string source;  // e.g. /dev/sdb1, or whatever the file system was given
};

// The lines of a mountinfo table. Lines that do not parse are skipped; octal
// escapes in the paths ("\040" for a blank) are decoded.
std::vector<MountedFileSystem> parseMountInfo(const std::string& text);
// False when the table could not be read.
bool readMountTable(std::vector<MountedFileSystem>& table);

// The device, its partitions and, transitively, the devices holding any of them,
// from sysfs (QUARVIK_SYSFS_ROOT when set, else /sys).
std::vector<dev_t> devicesStackedOn(dev_t device);
// The device's partition number, 0 for a whole disk; false when sysfs does not
// know the device.
bool partitionNumberOf(dev_t device, unsigned& number);
// The whole disk a block device lies on and the sector where the device starts
// there: a device that is no partition is its own disk at sector 0. False when a
// partition's start or disk cannot be read.
bool diskPlaceOf(dev_t device, dev_t& disk, uint64_t& startSector);

// The entries of `table` whose file system lives on `device` or on anything
// stacked on it. A file system in user space may show an anonymous device number,
// so a source that names one of those block devices matches too.
std::vector<MountedFileSystem> mountsOn(dev_t device, const std::vector<MountedFileSystem>& table);

}  // namespace platform
