/*
 * Reads the block device tree in sysfs into device records, and translates between device names
 * and paths in the device folder. listBlockDevices() drives the reading: for each whole disk it
 * fills the common attributes, then those only a disk has, and then the partitions, which copy the
 * disk's sector size, removable flag and bus and so have to come last. A missing optional
 * attribute leaves its field empty or at its default, but a device without a readable "dev" number
 * is dropped. Folder entries are sorted by naturalNameLess(), which gives the results a repeatable
 * order.
 */
#include "platform/sysfs.h"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {
namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// realpath() allocates the result, so it is freed here after copying. An empty string means that
// the path could not be resolved, for instance because it does not exist.
std::string resolvedPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string result = resolved;
  std::free(resolved);
  return result;
}

// Sysfs attributes are small; the cap keeps a broken or hostile tree from
// making us read without end.
bool readAttribute(const std::string& path, std::string& content) {
  const size_t kLimit = 64 * 1024;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char buffer[4096];
  bool ok = true;
  while (content.size() < kLimit) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    // The last piece is cut so that the content never exceeds 64 KiB. Anything beyond that is
    // dropped and the read still counts as a success.
    content.append(buffer, std::min(static_cast<size_t>(got), kLimit - content.size()));
  }
  close(fd);
  return ok;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Missing, unreadable and blank files all give an empty string; callers cannot tell them apart.
std::string textAttribute(const std::string& path) {
  std::string content;
  if (!readAttribute(path, content)) return std::string();
  return trimmed(content);
}

// The first of the files that exists and is not blank.
std::string firstTextAttribute(const std::string& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string text = textAttribute(joinPath(folder, name));
    if (!text.empty()) return text;
  }
  return std::string();
}

bool unsignedAttribute(const std::string& path, uint64_t& value) {
  std::string text = textAttribute(path);
  // strtoull() would accept a sign and turn "-1" into a huge value, so the text has to start with
  // a digit.
  if (text.empty() || !g_ascii_isdigit(text[0])) return false;
  // strtoull() sets errno on overflow but does not clear it on success, so a leftover error would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// "8:16" gives major 8 and minor 16. Each half must start with a digit, and both are checked
// against UINT_MAX because unsigned long may be wider than unsigned. The outputs are written only
// once the whole text has passed.
bool parseDeviceNumbers(const std::string& text, unsigned& major, unsigned& minor) {
  unsigned long parsedMajor = 0, parsedMinor = 0;
  char* end = nullptr;
  if (text.empty() || !g_ascii_isdigit(text[0])) return false;
  errno = 0;
  parsedMajor = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != ':' || !g_ascii_isdigit(end[1])) return false;
  parsedMinor = std::strtoul(end + 1, &end, 10);
  if (errno != 0 || *end != '\0' || parsedMajor > UINT_MAX || parsedMinor > UINT_MAX) return false;
  major = static_cast<unsigned>(parsedMajor);
  minor = static_cast<unsigned>(parsedMinor);
  return true;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return names;
  while (const char* name = g_dir_read_name(dir)) names.push_back(name);
  g_dir_close(dir);
  // Natural order puts "sda2" before "sda10", which a plain string sort would reverse.
  std::sort(names.begin(), names.end(), naturalNameLess);
  return names;
}

// The SCSI unit serial number page: byte 1 is the page code 0x80, bytes 2 and 3
// the length of the serial that follows.
std::string serialFromVpdPage(const std::string& path) {
  std::string page;
  if (!readAttribute(path, page) || page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) {
    return std::string();
  }
  // The length is big-endian: bytes 00 and 14 (hex) mean 20 characters, starting at offset 4.
  size_t length = (static_cast<size_t>(static_cast<unsigned char>(page[2])) << 8) |
                  static_cast<unsigned char>(page[3]);
  // The page may claim more than was read, so the length is limited to the bytes present.
  length = std::min(length, page.size() - 4);
  std::string serial = page.substr(4, length);
  // Keeps what precedes the first NUL; without one, find() returns npos and the whole serial
  // stays.
  serial = serial.substr(0, serial.find('\0'));
  return trimmed(serial);
}

// "usb1" matches the prefix "usb", while "usb" alone and "usbmon" do not. A component shorter than
// the prefix fails the comparison, so begin() + length stays in range.
bool isNameWithNumber(const std::string& component, const char* prefix) {
  size_t length = std::strlen(prefix);
  if (component.compare(0, length, prefix) != 0 || component.size() == length) return false;
  return std::all_of(component.begin() + length, component.end(),
                     [](char c) { return g_ascii_isdigit(c); });
}

// The bus is read off the chain of parents in the device tree, the outermost
// transport first: a USB stick is also a SCSI disk, a virtio-scsi disk also SCSI.
std::string busOfDevicePath(const std::string& devicePath) {
  std::vector<std::string> components;
  gchar** parts = g_strsplit(devicePath.c_str(), "/", -1);
  for (gchar** part = parts; *part; ++part) {
    if (**part) components.push_back(*part);
  }
  g_strfreev(parts);
  auto any = [&](bool (*test)(const std::string&)) {
    return std::any_of(components.begin(), components.end(), test);
  };
  // The order of the tests decides the answer: a path with both "usb2" and "host6" is "usb", and
  // one with "ata1" and "host0" is "ata". "scsi" is therefore reached only when none of the more
  // specific transports is in the path.
  if (any([](const std::string& c) { return isNameWithNumber(c, "usb"); })) return "usb";
  if (any([](const std::string& c) { return c == "mmc_host" || isNameWithNumber(c, "mmc"); })) return "mmc";
  if (any([](const std::string& c) { return c == "nvme" || c == "nvme-subsystem"; })) return "nvme";
  if (any([](const std::string& c) { return isNameWithNumber(c, "virtio"); })) return "virtio";
  if (any([](const std::string& c) { return isNameWithNumber(c, "ata"); })) return "ata";
  if (any([](const std::string& c) { return isNameWithNumber(c, "host"); })) return "scsi";
  if (any([](const std::string& c) { return c == "virtual"; })) return "virtual";
  return std::string();
}

// Where the block devices are listed: /sys/block holds the whole disks only,
// /sys/class/block every device; either leads to the same device folders.
std::string blockListFolder() {
  std::string block = joinPath(sysfsRoot(), "block");
  if (g_file_test(block.c_str(), G_FILE_TEST_IS_DIR)) return block;
  return joinPath(sysfsRoot(), "class/block");
}

bool readCommonAttributes(const std::string& folder, const std::string& name, BlockDeviceInfo& device) {
  device.name = name;
  if (!parseDeviceNumbers(textAttribute(joinPath(folder, "dev")), device.major, device.minor)) return false;
  uint64_t sectors = 0;
  // Sysfs counts the size in units of 512 bytes whatever the logical sector size is, so 2048 means
  // 1048576 bytes. The bound keeps the multiplication from overflowing; a size that fails it is
  // left at the record's default.
  if (unsignedAttribute(joinPath(folder, "size"), sectors) && sectors <= UINT64_MAX / 512) {
    device.sizeBytes = sectors * 512;
  }
  for (const std::string& holder : folderEntries(joinPath(folder, "holders"))) {
    device.holders.push_back(holder);
  }
  return true;
}

void readDiskAttributes(const std::string& folder, BlockDeviceInfo& disk) {
  uint64_t value = 0;
  // A value outside 512 to 65536 is ignored and the record keeps its default sector size.
  if (unsignedAttribute(joinPath(folder, "queue/logical_block_size"), value) && value >= 512 &&
      value <= 65536) {
    disk.logicalSectorSize = static_cast<uint32_t>(value);
  }
  disk.removable = textAttribute(joinPath(folder, "removable")) == "1";
  const std::string device = joinPath(folder, "device");
  // SCSI and ATA disks say "model" and "rev", NVMe "firmware_rev", SD cards
  // "name" and "fwrev"; virtio disks keep their serial on the disk itself.
  disk.model = firstTextAttribute(device, {"model", "name"});
  disk.vendor = textAttribute(joinPath(device, "vendor"));
  disk.revision = firstTextAttribute(device, {"rev", "firmware_rev", "fwrev"});
  disk.serial = firstTextAttribute(device, {"serial"});
  // The serial is taken from the first place that has one: the device folder, then the disk's own
  // folder, then the binary page.
  if (disk.serial.empty()) disk.serial = textAttribute(joinPath(folder, "serial"));
  if (disk.serial.empty()) disk.serial = serialFromVpdPage(joinPath(device, "vpd_pg80"));
  disk.backingFile = textAttribute(joinPath(folder, "loop/backing_file"));

  // The listed folder is usually a link, and only its resolved target shows the chain of parents
  // that names the bus.
  std::string resolved = resolvedPath(folder);
  std::string root = resolvedPath(sysfsRoot());
  // The root's own path is cut off so that its folder names are not taken for a bus, as a test
  // tree below a folder named "virtual" would be.
  if (!root.empty() && resolved.compare(0, root.size(), root) == 0) resolved.erase(0, root.size());
  disk.bus = busOfDevicePath(resolved);
}

void readPartitions(const std::string& folder, BlockDeviceInfo& disk) {
  for (const std::string& name : folderEntries(folder)) {
    const std::string partitionFolder = joinPath(folder, name);
    uint64_t number = 0;
    // Subfolders such as "queue" and "holders" have no "partition" number and are passed over
    // here.
    if (!unsignedAttribute(joinPath(partitionFolder, "partition"), number)) continue;
    BlockDeviceInfo partition;
    if (!readCommonAttributes(partitionFolder, name, partition)) continue;
    partition.isPartition = true;
    // A number too large for the field is held at UINT_MAX instead of wrapping to a small one.
    partition.partitionNumber = static_cast<unsigned>(std::min<uint64_t>(number, UINT_MAX));
    partition.logicalSectorSize = disk.logicalSectorSize;
    partition.removable = disk.removable;
    partition.bus = disk.bus;
    disk.partitions.push_back(partition);
  }
  // Sorts by number because names need not follow it; the stable sort keeps the natural name order
  // where numbers are equal.
  std::stable_sort(disk.partitions.begin(), disk.partitions.end(),
                   [](const BlockDeviceInfo& a, const BlockDeviceInfo& b) {
                     return a.partitionNumber < b.partitionNumber;
                   });
}

// Names of world-wide or EUI numbers identify a disk but say nothing to a person.
bool isNumberOnlyName(const std::string& name) {
  return name.compare(0, 4, "wwn-") == 0 || name.compare(0, 9, "nvme-eui.") == 0;
}

}  // namespace

std::vector<BlockDeviceInfo> listBlockDevices() {
  std::vector<BlockDeviceInfo> disks;
  const std::string list = blockListFolder();
  for (const std::string& name : folderEntries(list)) {
    const std::string folder = joinPath(list, name);
    // Needed when the list comes from class/block, where partitions stand beside the disks;
    // readPartitions() adds them under their disk.
    if (g_file_test(joinPath(folder, "partition").c_str(), G_FILE_TEST_EXISTS)) continue;
    // Hidden disks (paths of a multipath NVMe namespace) have no device node.
    if (textAttribute(joinPath(folder, "hidden")) == "1") continue;
    BlockDeviceInfo disk;
    if (!readCommonAttributes(folder, name, disk)) continue;
    readDiskAttributes(folder, disk);
    readPartitions(folder, disk);
    disks.push_back(disk);
  }
  return disks;
}

std::string devicePath(const std::string& name) { return joinPath(devRoot(), name); }

// Takes a node or a link to one: a by-id link that leads to /dev/sda gives "sda". Both the path
// and the device folder are resolved, so a device folder that is itself a link still matches. The
// result is empty for a path that cannot be resolved, lies outside the folder or sits in a
// subfolder of it.
std::string blockDeviceNameOfPath(const std::string& path) {
  const std::string resolved = resolvedPath(path);
  const std::string root = resolvedPath(devRoot());
  if (resolved.empty() || root.empty()) return std::string();
  // The closing slash keeps a folder such as "/dev2" from passing as "/dev"; a root of "/" already
  // ends in one.
  const std::string prefix = root == "/" ? root : root + "/";
  if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0) {
    return std::string();
  }
  std::string name = resolved.substr(prefix.size());
  if (name.find('/') != std::string::npos) return std::string();
  return name;
}

// Maps a device name such as "sda" to the path of a link to it, not to the link's target. Links
// that blockDeviceNameOfPath() cannot place are skipped.
std::map<std::string, std::string> stableDevicePaths() {
  std::map<std::string, std::string> byName;
  std::map<std::string, std::string> numberOnly;
  const std::string root = byIdRoot();
  for (const std::string& link : folderEntries(root)) {
    const std::string path = joinPath(root, link);
    const std::string name = blockDeviceNameOfPath(path);
    if (name.empty()) continue;
    // The links come in name order, so the first one seen for a device wins.
    (isNumberOnlyName(link) ? numberOnly : byName).emplace(name, path);
  }
  // insert() leaves existing keys alone, so a number-only link is used just for devices that have
  // no readable one.
  for (const auto& entry : numberOnly) byName.insert(entry);
  return byName;
}

bool deviceOpensForReading(const std::string& path) {
  // No O_NONBLOCK: it would let a floppy drive open without a disk in it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A strict order, as std::sort requires: runs of digits compare as numbers and other characters as
// bytes. For "sda2" and "sda10" the letters match, then the runs "2" and "10" differ in length, so
// "sda2" comes first.
bool naturalNameLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (g_ascii_isdigit(a[i]) && g_ascii_isdigit(b[j])) {
      size_t endA = i, endB = j;
      while (endA < a.size() && g_ascii_isdigit(a[endA])) ++endA;
      while (endB < b.size() && g_ascii_isdigit(b[endB])) ++endB;
      // Compare the runs by value without converting: skip leading zeros, then
      // the longer run is the larger number, else the first differing digit.
      size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      if (endA - startA != endB - startB) return endA - startA < endB - startB;
      int order = a.compare(startA, endA - startA, b, startB, endB - startB);
      if (order != 0) return order < 0;
      // Equal numbers with different leading zeros still need an order, or distinct names would
      // count as equal: "a1" comes before "a01".
      if (endA - i != endB - j) return endA - i < endB - j;
      i = endA;
      j = endB;
      continue;
    }
    // Compares as unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one name is used up here. The one with less left comes first, "sda" before "sda1",
  // and equal names give false.
  return a.size() - i < b.size() - j;
}

}  // namespace platform
