#include "analysis/clone_target.h"

#include "analysis/source_media.h"
#include "analysis/storage_identity.h"
#include "devices/driver.h"
#include "foundation/description_value.h"
#include "foundation/file_system.h"
#include "foundation/free_space.h"
#include "platform/mounts.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// FAT keeps a file's size in 32 bits on the disk.
constexpr long kMsdosMagic = 0x4d44;
constexpr uint64_t kFatLargestFile = 0xFFFFFFFFull;
constexpr long kFuseMagic = 0x65735546;

// A block device as the disk it lies on and the sector where it starts there.
struct DiskPlace {
  dev_t disk = 0;
  uint64_t start = 0;
};

bool diskPlaceOf(const std::string& path, DiskPlace& place) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return false;
  return platform::diskPlaceOf(info.st_rdev, place.disk, place.start);
}

// start + lba, or false when it passes 64 bits (no such disk exists).
bool addSectors(uint64_t start, uint64_t lba, uint64_t& sum) {
  if (lba > UINT64_MAX - start) return false;
  sum = start + lba;
  return true;
}

bool isFatType(const std::string& type) {
  return type == "vfat" || type == "msdos" || type == "fuse.fusefat" || type == "fusefat";
}

}  // namespace

bool cloneTargetOnSource(const Driver* source, const DescriptionList* list, const std::string& destinationDescription) {
  if (!source) return false;
  const SourceMedia media(source->attributes().get(drive_key::kOptions, ""), list);
  std::string id;
  getDescriptionValue(destinationDescription.c_str(), "id", id);
  // holds() also answers for an image file not made yet, by the folder it goes into.
  if (!id.empty() && media.holds(id)) return true;
  return media.overlaps(SourceMedia(destinationDescription, nullptr));
}

bool cloneAreasOverlap(const std::string& sourceId, uint64_t sourceLba, const std::string& destinationId,
                       uint64_t destinationLba, uint64_t count) {
  if (storageIdentityOf(sourceId).sameAs(storageIdentityOf(destinationId)))
    return rangesOverlap(sourceLba, destinationLba, count);
  DiskPlace source, destination;
  if (!diskPlaceOf(sourceId, source) || !diskPlaceOf(destinationId, destination) || source.disk != destination.disk)
    return false;
  uint64_t a = 0, b = 0;
  if (!addSectors(source.start, sourceLba, a) || !addSectors(destination.start, destinationLba, b)) return false;
  return rangesOverlap(a, b, count);
}

uint64_t largestFileAt(const std::string& path) {
  const std::string folder = nearestExistingFolder(path);
  struct stat info;
  if (folder.empty() || stat(folder.c_str(), &info) != 0) return UINT64_MAX;
  struct statfs system;
  const bool known = statfs(folder.c_str(), &system) == 0;
  if (known && long(system.f_type) == kMsdosMagic) return kFatLargestFile;
  // A FAT volume served through FUSE is known by its type in the mount table.
  std::vector<platform::MountedFileSystem> table;
  if (platform::readMountTable(table)) {
    for (const platform::MountedFileSystem& entry : table) {
      if (entry.device == info.st_dev && isFatType(entry.fsType)) return kFatLargestFile;
    }
  }
  // Other FUSE file systems do not tell their limit: the writes will.
  if (known && long(system.f_type) == kFuseMagic) return UINT64_MAX;
  const long bits = pathconf(folder.c_str(), _PC_FILESIZEBITS);
  // The bits hold the size as a signed number.
  if (bits <= 1 || bits >= 64) return UINT64_MAX;
  return (uint64_t(1) << (bits - 1)) - 1;
}

uint64_t fileDestinationCapacity(const std::string& path, uint64_t fileSizeLimit) {
  const uint64_t largest = largestFileAt(path);
  return fileSizeLimit == 0 ? largest : std::min(largest, fileSizeLimit);
}

bool fileSystemHoldsFile(const std::string& path, uint64_t endByte, uint64_t* needed, uint64_t* available) {
  struct stat info;
  const uint64_t size = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
  if (endByte <= size) return true;
  const uint64_t growth = endByte - size;
  const FreeSpace space = freeSpaceAt(path);
  if (space.fits(growth)) return true;
  if (needed) *needed = growth;
  if (available) *available = space.bytes;
  return false;
}
