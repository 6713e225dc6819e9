// How the machine is shown on Linux:
// - Top level: every whole disk the kernel lists, except RAM disks (ram, zram),
//   floppies and loop devices without an attached file (a loop device with one
//   is how a user attaches an image, so it is shown). A disk of size 0 has no
//   medium and is left out. Its id is its /dev/disk/by-id path when it has one,
//   so that a saved scan still matches after the /dev/sdX names move, else its
//   /dev path. Its "drive letters" are the mount points of the file systems on
//   it, on its partitions or on devices built on them (LVM, RAID, dm-crypt),
//   joined by ","; its comment names them again for the user.
// - Then the floppies (/dev/fdN) that open, i.e. that hold a disk.
// - Then every mount point of a file system on a block device, as a folder: the
//   counterpart of drive letters. Mount points that are not folders (bind-mounted
//   files) are left out everywhere.
// - A disk's id gives its partitions, with ids chosen like the disks'.
// - Hidden ids are compared with the id as listed.
// - Linux gives serial numbers as plain text; only a serial that is wholly
//   hexadecimal, a multiple of four digits long and decodes to printable text is
//   taken to be in the swapped hexadecimal form.
// - Every value goes through encodeDescriptionValue, so "|" and "%" in names are safe.
#include "devices/drives_vfs.h"

#include "foundation/config.h"
#include "foundation/debug_log.h"
#include "foundation/description_value.h"
#include "foundation/i18n.h"
#include "foundation/text.h"
#include "platform/mounts.h"
#include "platform/sysfs.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kBlanks = " \t";

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::vector<std::string> sortedUnique(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

bool isPrintable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Plain serials are kept as they are; the swapped hexadecimal form is decoded
// only when nothing else makes sense of the text.
std::string serialText(const std::string& serial) {
  const bool hexadecimal = !serial.empty() && serial.size() % 4 == 0 &&
                           std::all_of(serial.begin(), serial.end(), [](char c) { return hexDigitValue(c) >= 0; });
  if (hexadecimal) {
    std::string decoded = decodeHexSerial(serial);
    if (!decoded.empty() && isPrintable(decoded)) return decoded;
  }
  return sanitizeDeviceText(serial);
}

std::string serialAndRevision(const platform::BlockDeviceInfo& disk) {
  const std::string serial = serialText(disk.serial);
  const std::string revision = sanitizeDeviceText(disk.revision);
  if (!serial.empty() && !revision.empty()) return serial + "-" + revision;
  return serial.empty() ? revision : serial;
}

// The mount table is read once per listing; every device is looked up in it.
class MountMap {
 public:
  MountMap() {
    if (!platform::readMountTable(table_)) *debugLog << "DrivesVFS(120): " << platform::mountInfoPath() << '\n';
  }

  // Where file systems on the device, or on anything built on it, are mounted,
  // in name order.
  std::vector<std::string> mountPoints(const platform::BlockDeviceInfo& device) const {
    std::vector<std::string> points;
    if (table_.empty()) return points;
    for (const platform::MountedFileSystem& entry : platform::mountsOn(makedev(device.major, device.minor), table_)) {
      points.push_back(entry.mountPoint);
    }
    return sortedUnique(std::move(points));
  }

  // The same without bind-mounted files and other mount points that are not
  // folders: what a user can open.
  std::vector<std::string> mountFolders(const platform::BlockDeviceInfo& device) const {
    std::vector<std::string> points = mountPoints(device);
    auto notFolder = [](const std::string& point) { return !g_file_test(point.c_str(), G_FILE_TEST_IS_DIR); };
    points.erase(std::remove_if(points.begin(), points.end(), notFolder), points.end());
    return points;
  }

 private:
  std::vector<platform::MountedFileSystem> table_;
};

std::string idOf(const platform::BlockDeviceInfo& device, const std::map<std::string, std::string>& stable) {
  auto found = stable.find(device.name);
  return found != stable.end() ? found->second : platform::devicePath(device.name);
}

// "|drive letters=/,/home|comment=Logical Drives: /, /home", or nothing.
std::string mountPairs(const std::vector<std::string>& points, bool withComment) {
  if (points.empty()) return std::string();
  std::string pairs = "|drive letters=" + encodeDescriptionValue(joined(points, ","));
  if (withComment) {
    pairs += "|comment=" + encodeDescriptionValue(std::string(_("Logical Drives")) + ": " + joined(points, ", "));
  }
  return pairs;
}

bool isListedDisk(const platform::BlockDeviceInfo& disk) {
  if (disk.isFloppy() || disk.major == 1) return false;
  if (disk.name.compare(0, 3, "ram") == 0 || disk.name.compare(0, 4, "zram") == 0) return false;
  if (disk.isLoop() && disk.backingFile.empty()) return false;
  return true;
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

DrivesVFS* DrivesVFS::create(Config* config) { return new DrivesVFS(config); }

DrivesVFS::DrivesVFS(Config* config) {
  if (!config) return;
  std::vector<std::string> pieces;
  split(config->value("Hidden Devices", ""), pieces, ',');
  for (const std::string& piece : pieces) {
    std::string id = trim(piece, kBlanks);
    if (!id.empty()) hiddenIds_.push_back(id);
  }
}

DrivesVFS::~DrivesVFS() = default;

bool DrivesVFS::isHidden(const std::string& id) const {
  return std::find(hiddenIds_.begin(), hiddenIds_.end(), id) != hiddenIds_.end();
}

bool DrivesVFS::list(const char* id, std::vector<std::string>* out) {
  const std::string path = id ? id : "";
  if (path.empty()) {
    listTopLevel(out);
    return true;
  }
  const bool isFolder = g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
  if (!isFolder && (!platform::blockDeviceNameOfPath(path).empty() ||
                    startsWithFolder(path, platform::devRoot()) || startsWithFolder(path, platform::byIdRoot()))) {
    return listDevice(path, out);
  }
  return listFolder(path, out);
}

bool DrivesVFS::hasChildren(const char* id) {
  const std::string path = id ? id : "";
  if (!path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
    if (!dir) return false;
    const bool any = g_dir_read_name(dir) != nullptr;
    g_dir_close(dir);
    return any;
  }
  std::vector<std::string> children;
  return list(id, &children) && !children.empty();
}

void DrivesVFS::listTopLevel(std::vector<std::string>* out) {
  const std::vector<platform::BlockDeviceInfo> devices = platform::listBlockDevices();
  const std::map<std::string, std::string> stable = platform::stableDevicePaths();
  const MountMap mounts;

  for (const platform::BlockDeviceInfo& disk : devices) {
    if (!isListedDisk(disk)) continue;
    const std::string id = idOf(disk, stable);
    if (isHidden(id)) {
      *debugLog << "DrivesVFS(159): " << id << '\n';
      continue;
    }
    if (disk.sizeBytes == 0 || !g_file_test(platform::devicePath(disk.name).c_str(), G_FILE_TEST_EXISTS)) {
      *debugLog << "DrivesVFS(166): " << id << '\n';
      continue;
    }
    std::string description = "type=drive|id=" + encodeDescriptionValue(id) + "|size=" + std::to_string(disk.sizeBytes);
    const std::string model = sanitizeDeviceText(disk.model);
    if (!model.empty()) description += "|model=" + encodeDescriptionValue(model);
    const std::string serial = serialAndRevision(disk);
    if (!serial.empty()) description += "|serial=" + encodeDescriptionValue(serial);
    description += mountPairs(mounts.mountFolders(disk), true);
    out->push_back(description);
  }

  for (const platform::BlockDeviceInfo& floppy : devices) {
    if (!floppy.isFloppy()) continue;
    const std::string id = platform::devicePath(floppy.name);
    if (isHidden(id)) {
      *debugLog << "DrivesVFS(216): " << id << '\n';
      continue;
    }
    if (!platform::deviceOpensForReading(id)) {
      *debugLog << "DrivesVFS(220): " << id << '\n';
      continue;
    }
    out->push_back("type=floppy|id=" + encodeDescriptionValue(id) + "|size=" + std::to_string(floppy.sizeBytes) +
                   mountPairs(mounts.mountFolders(floppy), false));
  }

  std::vector<std::string> points;
  for (const platform::BlockDeviceInfo& disk : devices) {
    for (const std::string& point : mounts.mountPoints(disk)) points.push_back(point);
  }
  for (const std::string& point : sortedUnique(std::move(points))) {
    if (isHidden(point)) {
      *debugLog << "DrivesVFS(235): " << point << '\n';
      continue;
    }
    GStatBuf status;
    int error = 0;
    if (g_stat(point.c_str(), &status) != 0) {
      error = errno;
    } else if (!S_ISDIR(status.st_mode)) {
      error = ENOTDIR;
    }
    if (error != 0) {
      *debugLog << "DrivesVFS(239): " << point << ' ' << g_strerror(error) << '\n';
      continue;
    }
    out->push_back("type=directory|id=" + encodeDescriptionValue(point) + "|name=" +
                   encodeDescriptionValue(std::string(_("Logical Drive")) + " " + point));
  }
}

bool DrivesVFS::listDevice(const std::string& id, std::vector<std::string>* out) {
  const std::string name = platform::blockDeviceNameOfPath(id);
  if (name.empty()) {
    *debugLog << "DrivesVFS(254): " << id << '\n';
    return false;
  }
  const std::vector<platform::BlockDeviceInfo> devices = platform::listBlockDevices();
  auto disk = std::find_if(devices.begin(), devices.end(),
                           [&](const platform::BlockDeviceInfo& device) { return device.name == name; });
  // Partitions, floppies and anything else that is not a disk hold nothing.
  if (disk == devices.end()) return true;

  const std::map<std::string, std::string> stable = platform::stableDevicePaths();
  const MountMap mounts;
  for (const platform::BlockDeviceInfo& partition : disk->partitions) {
    const std::string partitionId = idOf(partition, stable);
    if (!g_file_test(platform::devicePath(partition.name).c_str(), G_FILE_TEST_EXISTS)) {
      *debugLog << "DrivesVFS(268): " << partitionId << '\n';
      continue;
    }
    out->push_back("type=partition|id=" + encodeDescriptionValue(partitionId) + "|size=" +
                   std::to_string(partition.sizeBytes) + mountPairs(mounts.mountFolders(partition), false));
  }
  return true;
}

bool DrivesVFS::listFolder(const std::string& id, std::vector<std::string>* out) {
  GError* error = nullptr;
  GDir* dir = g_dir_open(id.c_str(), 0, &error);
  if (!dir) {
    *debugLog << "DrivesVFS(365): " << id << ' ' << (error ? error->message : "") << '\n';
    g_clear_error(&error);
    return false;
  }
  // Names need not be UTF-8; they are shown and sorted by their display form
  // but opened by their own bytes.
  struct Entry {
    std::string name;
    std::string shown;
    std::string key;
  };
  std::vector<Entry> entries;
  while (const char* name = g_dir_read_name(dir)) {
    Entry entry;
    entry.name = name;
    gchar* shown = g_filename_display_name(name);
    entry.shown = shown;
    g_free(shown);
    gchar* key = g_utf8_collate_key(entry.shown.c_str(), -1);
    entry.key = key;
    g_free(key);
    entries.push_back(std::move(entry));
  }
  g_dir_close(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.name < b.name;
  });

  for (const Entry& entry : entries) {
    gchar* full = g_build_filename(id.c_str(), entry.name.c_str(), nullptr);
    const std::string path = full;
    g_free(full);
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    g_object_unref(file);
    if (!info) {
      *debugLog << "DrivesVFS(391): " << path << ' ' << (error ? error->message : "") << '\n';
      g_clear_error(&error);
      continue;
    }
    // Links are followed, so a link that is still a link leads nowhere.
    const GFileType type = g_file_info_get_file_type(info);
    if (type == G_FILE_TYPE_SYMBOLIC_LINK) {
      *debugLog << "DrivesVFS(391): " << path << ' ' << g_strerror(ENOENT) << '\n';
      g_object_unref(info);
      continue;
    }
    std::string description = "type=";
    if (type == G_FILE_TYPE_DIRECTORY) {
      description += "directory";
    } else {
      const goffset size = std::max<goffset>(0, g_file_info_get_size(info));
      description += "file|size=" + std::to_string(static_cast<uint64_t>(size));
    }
    g_object_unref(info);
    description += "|id=" + encodeDescriptionValue(path) + "|name=" + encodeDescriptionValue(entry.shown);
    out->push_back(description);
  }
  return true;
}

std::string sanitizeDeviceText(const std::string& text) {
  std::string clean = text;
  for (char& c : clean) {
    if (c < 0x20 || c > 0x7E) c = '.';
  }
  return trim(clean, kBlanks);
}

std::string decodeHexSerial(const std::string& text) {
  std::string decoded;
  size_t position = 0;
  while (text.size() - position >= 4) {
    const int high = hexByteValue(text[position], text[position + 1]);
    const int low = hexByteValue(text[position + 2], text[position + 3]);
    if (high < 0 || low < 0) break;
    decoded += static_cast<char>(low);
    decoded += static_cast<char>(high);
    position += 4;
  }
  if (position < text.size()) *debugLog << "DevicesInfo(95): " << text << '\n';
  return trim(decoded, kBlanks);
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int hexByteValue(char high, char low) {
  const int a = hexDigitValue(high);
  const int b = hexDigitValue(low);
  if (a < 0 || b < 0) return -1;
  return a * 16 + b;
}
