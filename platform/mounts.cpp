/*
 * Finds the mounted file systems that depend on a block device by joining two sources: the
 * mountinfo table, parsed into entries, and the sysfs tree, walked from a device to its partitions
 * and holders. mountsOn() brings them together: it collects the stacked device numbers first, then
 * keeps the entries whose own number, or whose source node's number, is among them. Nothing is
 * cached, so each walk reads sysfs anew, while the mount table is whatever the caller passes in.
 */
#include "platform/mounts.h"

#include "platform/system_roots.h"

#include <glib.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// A machine has a few hundred block devices at most; the walk stops well above.
const size_t kMaxStackedDevices = 4096;

std::string numberText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// Nine digits at most keep the result at or below 999999999, which a 32-bit unsigned holds without
// overflow. Signs and blanks are refused, and `value` is untouched on failure.
bool parseUnsigned(const std::string& text, unsigned& value) {
  if (text.empty() || text.size() > 9) return false;
  unsigned result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + unsigned(c - '0');
  }
  value = result;
  return true;
}

// "MAJ:MIN", as in mountinfo and in the sysfs "dev" files.
bool parseDeviceNumber(const std::string& text, dev_t& device) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  unsigned high, low;
  if (!parseUnsigned(text.substr(0, colon), high) || !parseUnsigned(text.substr(colon + 1), low)) return false;
  device = makedev(high, low);
  return true;
}

// "\040" becomes (0 << 6) | (4 << 3) | 0 = 32, a blank. The first digit stops at 3 so that the
// value fits a byte ("\377" is 255). A backslash without three such digits after it is copied as
// it stands.
std::string unescapeOctal(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        result += char(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
        i += 3;
        continue;
      }
    }
    result += text[i];
  }
  return result;
}

// Adjacent separators give empty parts and an empty text gives one empty part, so the parts number
// one more than the separators.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool readTextFile(const std::string& path, std::string& text) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return false;
  text.assign(contents, length);
  g_free(contents);
  return true;
}

bool readDeviceFile(const std::string& path, dev_t& device) {
  std::string text;
  if (!readTextFile(path, text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return parseDeviceNumber(text, device);
}

// For device 8:1 this is dev/block/8:1 under the sysfs root, which in sysfs is a link to the
// device's own folder.
std::string blockFolder(dev_t device) { return sysfsRoot() + "/dev/block/" + numberText(device); }

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  GDir* folder = g_dir_open(path.c_str(), 0, nullptr);
  if (!folder) return names;
  while (const gchar* name = g_dir_read_name(folder)) names.push_back(name);
  g_dir_close(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Partitions are subfolders of the disk's folder that have a "partition" file;
// holders are listed by name under holders/ and found again in class/block/.
std::vector<dev_t> partitionsAndHolders(dev_t device) {
  std::vector<dev_t> found;
  const std::string folder = blockFolder(device);
  for (const std::string& name : folderEntries(folder)) {
    const std::string part = folder + "/" + name;
    dev_t number;
    if (g_file_test((part + "/partition").c_str(), G_FILE_TEST_IS_REGULAR) && readDeviceFile(part + "/dev", number))
      found.push_back(number);
  }
  for (const std::string& name : folderEntries(folder + "/holders")) {
    dev_t number;
    // A holder whose number cannot be read is left out, and the others still count.
    if (readDeviceFile(sysfsRoot() + "/class/block/" + name + "/dev", number)) found.push_back(number);
  }
  return found;
}

bool contains(const std::vector<dev_t>& devices, dev_t device) {
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

}  // namespace

std::vector<MountedFileSystem> parseMountInfo(const std::string& text) {
  std::vector<MountedFileSystem> table;
  for (const std::string& line : splitOn(text, '\n')) {
    // id parent MAJ:MIN root mount-point options [optional fields...] - type source super-options
    const std::vector<std::string> fields = splitOn(line, ' ');
    // Six fixed fields, the "-" and the three fields after it make ten, the shortest complete
    // line.
    if (fields.size() < 10) continue;
    // The optional fields vary in number, so the "-" is searched for from index 6, the first place
    // it can stand.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Also catches a line without "-", where the search stopped at fields.size().
    if (separator + 2 >= fields.size()) continue;
    MountedFileSystem entry;
    if (!parseDeviceNumber(fields[2], entry.device)) continue;
    // Decoding has to follow the split: a blank decoded earlier would cut a path into two fields.
    entry.root = unescapeOctal(fields[3]);
    entry.mountPoint = unescapeOctal(fields[4]);
    entry.fsType = unescapeOctal(fields[separator + 1]);
    entry.source = unescapeOctal(fields[separator + 2]);
    table.push_back(entry);
  }
  return table;
}


// `table` is replaced only after the file was read; on failure it keeps its old content.
bool readMountTable(std::vector<MountedFileSystem>& table) {
  std::string text;
  if (!readTextFile(mountInfoPath(), text)) return false;
  table = parseMountInfo(text);
  return true;
}

std::vector<dev_t> devicesStackedOn(dev_t device) {
  // The list is both the queue and the result. A disk 8:0 whose partition 8:1 is held by 253:0
  // yields 8:0, 8:1, 253:0.
  std::vector<dev_t> devices{device};
  // Breadth first over a list that only grows by devices not yet in it, so a
  // cycle in a damaged or fake sysfs cannot keep the walk going.
  for (size_t next = 0; next < devices.size() && devices.size() < kMaxStackedDevices; ++next) {
    // The loop runs over a vector of its own, so appending to `devices` does not disturb it. The
    // limit is checked between devices, so one device's finds may carry the list past it.
    for (dev_t found : partitionsAndHolders(devices[next]))
      if (!contains(devices, found)) devices.push_back(found);
  }
  return devices;
}

bool partitionNumberOf(dev_t device, unsigned& number) {
  const std::string folder = blockFolder(device);
  // Without this test an unknown device would look like a whole disk, since both lack a
  // "partition" file.
  if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return false;
  std::string text;
  if (!readTextFile(folder + "/partition", text)) {
    number = 0;
    return true;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return parseUnsigned(text, number);
}

bool diskPlaceOf(dev_t device, dev_t& disk, uint64_t& startSector) {
  const std::string folder = blockFolder(device);
  if (!g_file_test((folder + "/partition").c_str(), G_FILE_TEST_EXISTS)) {
    disk = device;
    startSector = 0;
    return true;
  }
  // A partition's folder sits in its disk's folder, whose "dev" names the disk.
  std::string start;
  if (!readTextFile(folder + "/start", start)) return false;
  while (!start.empty() && (start.back() == '\n' || start.back() == ' ')) start.pop_back();
  guint64 sector = 0;
  // The parser accepts digits only, which is why the line end was stripped first.
  if (!g_ascii_string_to_unsigned(start.c_str(), 10, 0, G_MAXUINT64, &sector, nullptr)) return false;
  // The system follows the dev/block link before it applies "..", so this reaches the disk's
  // folder and not dev/block itself.
  if (!readDeviceFile(folder + "/../dev", disk)) return false;
  startSector = sector;
  return true;
}

std::vector<MountedFileSystem> mountsOn(dev_t device, const std::vector<MountedFileSystem>& table) {
  const std::vector<dev_t> devices = devicesStackedOn(device);
  std::vector<MountedFileSystem> found;
  for (const MountedFileSystem& entry : table) {
    bool match = contains(devices, entry.device);
    struct stat info;
    // Only absolute paths are looked up, so a source such as "tmpfs" costs no stat(). stat()
    // follows links, which lets a source given as a symbolic link match by the number of its
    // target. `info` is read only after stat() succeeded.
    if (!match && !entry.source.empty() && entry.source[0] == '/' && stat(entry.source.c_str(), &info) == 0 &&
        S_ISBLK(info.st_mode))
      match = contains(devices, info.st_rdev);
    if (match) found.push_back(entry);
  }
  return found;
}

}  // namespace platform
