/*
 * Collects the device numbers and file identities a source stands on, then answers whether a path
 * or another source shares them. The constructor works in a fixed order: the described components,
 * what is stacked on them, then loop devices, since each step searches from what the earlier ones
 * found. The queries leave these lists unchanged but examine paths, and where needed the mount
 * table, afresh at each call. The free functions at the end build a new object per call from the
 * driver's options.
 */
#include "analysis/source_media.h"

#include "devices/component_ids.h"
#include "devices/description_list.h"
#include "devices/driver.h"
#include "foundation/description_value.h"
#include "foundation/file_system.h"
#include "foundation/text.h"
#include "platform/mounts.h"
#include "platform/sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

namespace {

bool isDeviceType(const std::string& type) { return type == "drive" || type == "partition" || type == "floppy"; }

bool isSoftwareType(const std::string& type) {
  return type == "range" || type == "jbod" || type == "raid0" || type == "raid5";
}

template <typename T>
bool contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

SourceMedia::SourceMedia(const std::string& description, const DescriptionList* list) {
  addDescription(description, list, 0);
  // Partitions and devices built on the source write onto it as well.
  const std::vector<dev_t> named = devices_;
  // The loop walks a copy because addDevice() appends to devices_, which may reallocate and would
  // invalidate the iterators of a loop over it.
  for (dev_t device : named) addDevice(device);
  addLoopDevices();
}

void SourceMedia::addDescription(const std::string& description, const DescriptionList* list, int depth) {
  // Software drives can name each other through the list, so this limit also ends a cycle, such as
  // a drive that lists itself as a component.
  if (depth >= kMaxDescriptionDepth) return;
  const std::string type = descriptionValue(description, "type");
  if (isDeviceType(type) || type == "file") {
    addPath(descriptionValue(description, "id"));
    return;
  }
  if (!isSoftwareType(type)) return;
  for (const std::string& id : splitComponentIds(descriptionValue(description, "components"))) {
    if (id.empty()) continue;
    if (const std::string* item = findDescriptionById(list, id)) {
      addDescription(*item, list, depth + 1);
    } else {
      addPath(id);
    }
  }
}

void SourceMedia::addPath(const std::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return;
  if (S_ISBLK(info.st_mode) && !contains(devices_, info.st_rdev)) devices_.push_back(info.st_rdev);
  if (S_ISBLK(info.st_mode) && !contains(namedDevices_, info.st_rdev)) namedDevices_.push_back(info.st_rdev);
  // A file is identified by the pair of file system and inode, because inode numbers are unique
  // only within one file system. Hard links and different spellings of a path therefore give one
  // entry.
  const FileIdentity identity(info.st_dev, info.st_ino);
  if (S_ISREG(info.st_mode) && !contains(files_, identity)) files_.push_back(identity);
}

void SourceMedia::addDevice(dev_t device) {
  for (dev_t stacked : platform::devicesStackedOn(device)) {
    if (!contains(devices_, stacked)) devices_.push_back(stacked);
  }
}

void SourceMedia::addLoopDevices() {
  std::vector<platform::BlockDeviceInfo> loops;
  for (const platform::BlockDeviceInfo& disk : platform::listBlockDevices()) {
    if (!disk.backingFile.empty()) loops.push_back(disk);
  }
  // A loop device may be backed by a file on another loop device: go round until a
  // round adds nothing. Each round adds a loop device or ends, so the walk is bounded.
  for (bool added = true; added;) {
    added = false;
    for (const platform::BlockDeviceInfo& loop : loops) {
      const dev_t number = makedev(loop.major, loop.minor);
      if (contains(devices_, number) || !isOnSource(loop.backingFile)) continue;
      addDevice(number);
      added = true;
    }
  }
}

bool SourceMedia::isOnSource(const std::string& path) const {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return false;
  if (S_ISBLK(info.st_mode)) return contains(devices_, info.st_rdev);
  if (!S_ISREG(info.st_mode)) return false;
  // Here st_dev is the device of the file system that holds the file. It is looked up directly,
  // not through fileSystemOnSource(), which itself calls this function for mount table entries and
  // would recurse.
  return contains(files_, FileIdentity(info.st_dev, info.st_ino)) || contains(devices_, info.st_dev);
}

bool SourceMedia::fileSystemOnSource(dev_t device) const {
  if (contains(devices_, device)) return true;
  // FUSE and btrfs give their file systems device numbers of their own; the mount
  // table says what such a file system was mounted from.
  std::vector<platform::MountedFileSystem> table;
  if (!platform::readMountTable(table)) return false;
  for (const platform::MountedFileSystem& entry : table) {
    // Only absolute paths are followed. Sources such as "tmpfs" or "proc" are mere labels, and
    // stat() would look them up as files relative to the current folder.
    if (entry.device == device && !entry.source.empty() && entry.source[0] == '/' && isOnSource(entry.source)) {
      return true;
    }
  }
  return false;
}

bool SourceMedia::holds(const std::string& path) const {
  if (devices_.empty() && files_.empty()) return false;
  struct stat info;
  // A path that does not exist yet, or exists without matching, is not settled here: it goes on to
  // the folder test below, which asks where a new file would be stored.
  if (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    if (S_ISBLK(info.st_mode) && contains(devices_, info.st_rdev)) return true;
    if (S_ISREG(info.st_mode) && contains(files_, FileIdentity(info.st_dev, info.st_ino))) return true;
  }
  const std::string folder = nearestExistingFolder(path);
  return !folder.empty() && stat(folder.c_str(), &info) == 0 && fileSystemOnSource(info.st_dev);
}

bool SourceMedia::overlaps(const SourceMedia& other) const {
  for (dev_t device : devices_) {
    // A whole disk and one of its partitions meet here, because the constructor added the
    // partitions: a source on sda also lists sda1, which a source on sda1 names.
    if (contains(other.devices_, device)) return true;
  }
  for (const FileIdentity& file : files_) {
    // The first half of the identity is the file system's device number. An image stored on sda1
    // thus overlaps a source on sda, even though the two have no device or file in common. The
    // next loop makes the same test in the other direction.
    if (contains(other.files_, file) || other.fileSystemOnSource(file.first)) return true;
  }
  for (const FileIdentity& file : other.files_) {
    if (fileSystemOnSource(file.first)) return true;
  }
  return false;
}

bool SourceMedia::isSourceItself(const struct stat& info) const {
  // Only the named devices count here: with sda as the source, its partition sda1 does not match,
  // although holds() accepts it.
  if (S_ISBLK(info.st_mode)) return contains(namedDevices_, info.st_rdev);
  return S_ISREG(info.st_mode) && contains(files_, FileIdentity(info.st_dev, info.st_ino));
}

bool isSourceItself(const Driver* source, const DescriptionList* list, const std::string& path) {
  struct stat info;
  if (!source || stat(path.c_str(), &info) != 0) return false;
  return SourceMedia(source->attributes().get(drive_key::kOptions, ""), list).isSourceItself(info);
}

bool writesToSource(const Driver* source, const DescriptionList* list, const std::string& path) {
  if (!source) return false;
  return SourceMedia(source->attributes().get(drive_key::kOptions, ""), list).holds(path);
}
