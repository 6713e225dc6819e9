#pragma once
// The machine's block devices as the kernel describes them in sysfs, and their
// names under /dev and /dev/disk/by-id. Every root can be moved by an environment
// variable, so that a test can present a fake machine made of plain files:
//   QUARVIK_SYSFS_ROOT (/sys), QUARVIK_DEV_ROOT (/dev), QUARVIK_BY_ID_ROOT
//   (/dev/disk/by-id); the mount table's is in platform/mounts.h.
#include <cstdint>
#include <map>
#include "platform/system_roots.h"

#include <string>
#include <vector>

namespace platform {


struct BlockDeviceInfo {
  std::string name;  // "sda", "sda1", "nvme0n1p2", "fd0"
  unsigned major = 0;
  unsigned minor = 0;
  bool isPartition = false;
  unsigned partitionNumber = 0;
  uint64_t sizeBytes = 0;  // 0 also when the size is unknown or absurd
  uint32_t logicalSectorSize = 512;
  bool removable = false;
  // Texts as the kernel gives them (blanks at the ends removed); empty when absent.
  std::string model;
  std::string vendor;
  std::string serial;
  std::string revision;
  // "usb", "mmc", "nvme", "virtio", "ata", "scsi", "virtual" or empty, from
  // where the device sits in the device tree.
  std::string bus;
  std::string backingFile;              // loop devices: the attached file
  std::vector<std::string> holders;     // names of devices built on this one (dm, md)
  std::vector<BlockDeviceInfo> partitions;  // whole disks only, by partition number

  bool isFloppy() const { return major == 2; }
  bool isLoop() const { return major == 7; }
};

// Every whole disk with its partitions, in natural name order (sda, sdb, ...,
// loop2 before loop10). Devices whose sysfs folder cannot be read are left out.
std::vector<BlockDeviceInfo> listBlockDevices();

// The path of a device by its kernel name under the /dev root.
std::string devicePath(const std::string& name);

// The kernel name of the device a path leads to, following symbolic links
// ("sda" for a by-id link to /dev/sda); empty when the path does not end up
// directly under the /dev root.
std::string blockDeviceNameOfPath(const std::string& path);

// The by-id path of every device that has one, by kernel name. Of several
// names for one device the first in natural name order wins, but names made of world-wide
// or EUI numbers ("wwn-", "nvme-eui.") only when there is nothing else, because
// the others carry model and serial and so say which disk it is.
std::map<std::string, std::string> stableDevicePaths();

// True when the device node can be opened for reading now; a drive without
// a medium (an empty floppy drive) refuses.
bool deviceOpensForReading(const std::string& path);

// Natural order of kernel names: digit runs compare by value.
bool naturalNameLess(const std::string& a, const std::string& b);

}  // namespace platform
