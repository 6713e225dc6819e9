/*
 * Gives byte-granular reads and 512-byte-granular writes on a device whose own sectors may be
 * larger. A successful open fixes size, sector size and cache buffer for the calls that follow.
 * Reads copy from one cached window and refill it as they advance; when a refill fails, its range
 * is marked suspect and read in pieces of the size asked for. Writes bypass the cache and empty
 * it, going straight to the device or through a read-modify-write of partly covered sectors.
 * Closing syncs a written device before releasing it.
 */
#include "devices/reader_device.h"

#include "foundation/debug_log.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "platform/mounts.h"

#include <errno.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace dt {

// std::min takes its arguments by reference, so kCacheCapacity needs a definition with storage and
// not just the value in the class.
const uint64_t ReaderDevice::kSectorSize;
const uint64_t ReaderDevice::kCacheSectors;
const uint64_t ReaderDevice::kCacheCapacity;

namespace {

// Larger logical sectors than this are unheard of; the cache must hold whole ones.
const uint64_t kLargestSectorSize = 65536;

// Subtracting 1 flips the lowest set bit and the zeros below it, so the AND is 0 only for a single
// set bit: 4096 & 4095 is 0, 4608 & 4607 is 4096. Zero would pass that test and is excluded first.
bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The mounts that make writing to `path` unsafe; empty for image files.
std::vector<platform::MountedFileSystem> mountsBlocking(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return {};
  std::vector<platform::MountedFileSystem> table;
  if (!platform::readMountTable(table)) {
    // The exclusive open still keeps mounted file systems out.
    *debugLog << "ReaderDevice(129): " << platform::mountInfoPath() << ' ' << platform::systemErrorText() << '\n';
    return {};
  }
  // st_rdev is the device the node stands for; st_dev would be the file system that holds the
  // node.
  return platform::mountsOn(info.st_rdev, table);
}

}  // namespace

// The rounding further down relies on what is accepted here: with the size a whole number of
// device sectors, rounding an offset inside the device up to a sector boundary cannot pass its
// end.
bool queryDeviceSize(const platform::BlockDevice& device, uint64_t& size, uint64_t& sectorSize) {
  if (!device.querySize(size, sectorSize)) {
    *debugLog << "Utils(31): " << platform::systemErrorText() << '\n';
    return false;
  }
  // Presenting 512-byte sectors needs a power of two the cache can hold whole.
  if (size == 0 || sectorSize < ReaderDevice::kSectorSize || sectorSize > kLargestSectorSize ||
      !isPowerOfTwo(sectorSize) || size % sectorSize != 0) {
    *debugLog << "Utils(71): " << size << ' ' << sectorSize << '\n';
    return false;
  }
  return true;
}

ReaderDevice::ReaderDevice() = default;

// During destruction the virtual flush() inside close() resolves to this class's version, not to
// an override in a derived class.
ReaderDevice::~ReaderDevice() { close(); }

std::string ReaderDevice::openFailureText(int error) {
  std::string text = g_strerror(error);
  if (error == EACCES || error == EPERM)
    text += std::string(". ") + _("Reading a disk needs root rights or membership of the \"disk\" group.");
  return text;
}

// Everything that can fail works on locals, and members other than openError_ change only after
// the last check, so a failed open leaves an earlier device usable.
bool ReaderDevice::open(const std::string& path, bool readOnly) {
  openError_.clear();
  if (!readOnly) {
    const std::vector<platform::MountedFileSystem> mounts = mountsBlocking(path);
    for (const platform::MountedFileSystem& mount : mounts)
      *debugLog << "ReaderDevice(120): " << path << " is mounted on " << mount.mountPoint << '\n';
    if (!mounts.empty()) {
      openError_ = formatPlaceholders(_("%1 is in use: a file system on it is mounted on %2."), path,
                                      mounts.front().mountPoint);
      return false;
    }
  }

  platform::BlockDevice device;
  if (!device.open(path, !readOnly)) {
    // errno is turned into text before the log line, whose output could change it.
    openError_ = openFailureText(errno);
    *debugLog << "ReaderDevice(71): " << path << ' ' << openError_ << '\n';
    return false;
  }
  uint64_t size = 0, sectorSize = 0;
  if (!queryDeviceSize(device, size, sectorSize)) {
    *debugLog << "ReaderDevice(77): " << path << '\n';
    openError_ = _("The size of the device cannot be determined.");
    return false;
  }
  void* block = nullptr;
  // sysconf gives -1 when it cannot tell; 4096 then serves as the alignment, which posix_memalign
  // requires to be a power of two.
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (posix_memalign(&block, pageSize > 0 ? size_t(pageSize) : 4096, kCacheCapacity) != 0) {
    *debugLog << "ReaderDevice(85)\n";
    openError_ = platform::systemErrorText();
    return false;
  }
  // From here the buffer is owned, and released with free() as posix_memalign memory must be.
  std::unique_ptr<char, FreeBlock> cache(static_cast<char*>(block));

  // Stays kOther for an image file or a device without a known partition number; close() then
  // skips re-reading the partition table.
  Kind kind = kOther;
  unsigned partition = 0;
  if (!device.isBlockDevice()) {
    *debugLog << "ReaderDevice(101): " << path << " not a block device\n";
  } else if (!platform::partitionNumberOf(device.deviceNumber(), partition)) {
    *debugLog << "ReaderDevice(101): " << path << " not found in sysfs\n";
  } else {
    *debugLog << "ReaderDevice(105): DeviceNumber: " << major(device.deviceNumber()) << ':'
              << minor(device.deviceNumber()) << "\n  PartitionNumber: " << partition << "\n  SectorSize: " << sectorSize
              << '\n';
    kind = partition != 0 ? kPartition : kWholeDisk;
  }

  // Must come before the swap: it syncs and releases the earlier device and resets the members
  // that are filled in next.
  close();
  device_.swap(device);
  path_ = path;
  kind_ = kind;
  deviceSectorSize_ = sectorSize;
  cache_ = std::move(cache);
  cacheLength_ = 0;
  cacheStart_ = 0;
  suspectStart_ = suspectEnd_ = 0;
  written_ = false;
  setSize(size);
  return true;
}

bool ReaderDevice::flush() {
  if (!isOpen()) return true;
  if (!device_.sync()) {
    // Kept across the logging because the caller reads errno after a false result.
    const int error = errno;
    *debugLog << "ReaderDevice(340): fsync " << path_ << ' ' << platform::systemErrorText() << '\n';
    errno = error;
    return false;
  }
  return true;
}

void ReaderDevice::close() {
  if (isOpen()) {
    if (written_) {
      // The result is dropped here, so a caller that must know whether the data arrived calls
      // flush() itself before closing. The sync also has to precede the partition table being read
      // again.
      flush();
      // The kernel keeps the old partitions until told to look again.
      if (kind_ == kWholeDisk && !device_.rereadPartitionTable())
        *debugLog << "ReaderDevice(350): BLKRRPART " << path_ << ' ' << platform::systemErrorText() << '\n';
    }
    if (!device_.close())
      *debugLog << "ReaderDevice(345): close " << path_ << ' ' << platform::systemErrorText() << '\n';
  }
  cache_.reset();
  path_.clear();
  kind_ = kOther;
  deviceSectorSize_ = 0;
  cacheLength_ = 0;
  cacheStart_ = 0;
  suspectStart_ = suspectEnd_ = 0;
  written_ = false;
  setSize(0);
}

bool ReaderDevice::readDevice(uint64_t offset, void* buffer, uint64_t length) {
  if (!device_.readAt(offset, buffer, length)) {
    *debugLog << "ReaderDevice(312): " << offset << ' ' << length << ' ' << platform::systemErrorText() << '\n';
    return false;
  }
  return true;
}

// Returns how many bytes it could supply from offset on, 0 when the window does not hold that
// offset. With a window of 131072 bytes at 4096, a request for 512 bytes at 135000 gets the last
// 168.
uint64_t ReaderDevice::copyFromCache(uint64_t offset, void* buffer, uint64_t length) const {
  // The comparison with cacheStart_ comes first because the unsigned subtraction after it would
  // wrap.
  if (cacheLength_ == 0 || offset < cacheStart_ || offset - cacheStart_ >= cacheLength_) return 0;
  const uint64_t count = std::min(cacheLength_ - (offset - cacheStart_), length);
  std::memcpy(buffer, cache_.get() + (offset - cacheStart_), count);
  return count;
}

ReaderDevice::FillResult ReaderDevice::fillCache(uint64_t offset) {
  const uint64_t start = offset - offset % deviceSectorSize_;
  if (start >= size()) {
    *debugLog << "ReaderDevice(268): " << start << ' ' << size() << '\n';
    return kPastEnd;
  }
  // Near the end of the device the window is shorter, but still whole device sectors: the capacity
  // of 131072 is a multiple of each accepted sector size.
  const uint64_t count = std::min(kCacheCapacity, size() - start);
  if (start >= suspectStart_ && start < suspectEnd_) return kFillFailed;  // known to hold a bad sector
  if (!readDevice(start, cache_.get(), count)) {
    // The failed read may have overwritten part of the buffer, so the old window cannot be kept
    // either.
    cacheLength_ = 0;
    suspectStart_ = start;
    suspectEnd_ = start + count;
    *debugLog << "ReaderDevice(275): " << start << ' ' << count << '\n';
    return kFillFailed;
  }
  cacheLength_ = count;
  cacheStart_ = start;
  return kFilled;
}

bool ReaderDevice::readAskedSectors(uint64_t offset, uint64_t length) {
  // Only the device sectors of the request that the failed fill would have held,
  // so one bad sector does not cost its good neighbours.
  const uint64_t start = offset - offset % deviceSectorSize_;
  const uint64_t windowEnd = start + std::min(kCacheCapacity, size() - start);
  // Capping the length before adding keeps the read inside the buffer and the sum from wrapping.
  uint64_t end = offset + std::min(length, windowEnd - offset);
  // The outer remainder adds nothing to an aligned end. With 4096-byte sectors, 100 bytes at 5000
  // end at 5100, which becomes 8192, so the single sector from 4096 is read.
  end += (deviceSectorSize_ - end % deviceSectorSize_) % deviceSectorSize_;
  if (!readDevice(start, cache_.get(), end - start)) {
    // For example, after a failed fill of 0 to 131072, a failed 512-byte request at 8192 on
    // 512-byte sectors moves the suspect start to 8704.
    cacheLength_ = 0;
    // A scan goes on past the bad range; what follows it may still be bad, so the
    // rest of the window keeps being read a request at a time.
    if (end >= suspectEnd_)
      suspectStart_ = suspectEnd_ = 0;
    else
      suspectStart_ = std::max(suspectStart_, end);
    return false;
  }
  cacheStart_ = start;
  cacheLength_ = end - start;
  return true;
}

bool ReaderDevice::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!isOpen()) {
    *debugLog << "ReaderDevice(190): not open\n";
    return false;
  }
  char* out = static_cast<char*>(buffer);
  // A request may begin in the current window and run beyond it. From an empty cache, 200000 bytes
  // at 0 take one fill giving 131072 bytes and a second giving the other 68928.
  uint64_t copied = copyFromCache(offset, out, length);
  offset += copied;
  out += copied;
  length -= copied;
  while (length > 0) {
    const FillResult filled = fillCache(offset);
    if (filled == kPastEnd || (filled == kFillFailed && !readAskedSectors(offset, length))) {
      *debugLog << "ReaderDevice(196): " << offset << '\n';
      return false;
    }
    copied = copyFromCache(offset, out, length);
    // Without progress the loop would never end.
    if (copied == 0) {
      *debugLog << "ReaderDevice(201): " << offset << ' ' << length << '\n';
      return false;
    }
    offset += copied;
    out += copied;
    length -= copied;
  }
  return true;
}

bool ReaderDevice::write(uint64_t offset, const void* data, uint64_t length) {
  if (offset % kSectorSize != 0 || length % kSectorSize != 0 || length > kCacheCapacity) {
    *debugLog << "ReaderDevice(219): " << offset << ' ' << length << ' ' << kSectorSize << ' ' << kCacheCapacity
              << '\n';
    // Set after logging, so that the log output cannot replace it.
    errno = EINVAL;
    return false;
  }
  if (!isOpen() || !rangeFits(offset, length, size())) {
    *debugLog << "ReaderDevice(221): " << offset << ' ' << length << ' ' << size() << '\n';
    errno = ENOSPC;
    return false;
  }
  // An empty write leaves the cache valid and does not mark the device as written.
  if (length == 0) return true;
  // The cache no longer shows the device, and a rewritten sector may read again.
  cacheLength_ = 0;
  suspectStart_ = suspectEnd_ = 0;
  // Set before the attempt, since a write that fails may still have changed some sectors and
  // close() should sync them.
  written_ = true;
  if (offset % deviceSectorSize_ == 0 && length % deviceSectorSize_ == 0)
    return writeDeviceSectors(offset, data, length);
  return writeThroughDeviceSectors(offset, data, length);
}

bool ReaderDevice::writeDeviceSectors(uint64_t offset, const void* data, uint64_t length) {
  if (!device_.writeAt(offset, data, length)) {
    const int error = errno;
    *debugLog << "ReaderDevice(235): " << offset << ' ' << length << ' ' << platform::systemErrorText() << '\n';
    errno = error;
    return false;
  }
  return true;
}

// With 4096-byte sectors, 1024 bytes at 3584 give head 0 and tail 8192: both sectors are read, the
// data is laid over them at 3584, and 8192 bytes go back.
bool ReaderDevice::writeThroughDeviceSectors(uint64_t offset, const void* data, uint64_t length) {
  // The device takes only whole sectors of its own size: read the partly
  // covered first and last ones, put the new 512-byte sectors in, write it all.
  const uint64_t head = offset - offset % deviceSectorSize_;
  const uint64_t end = offset + length;
  const uint64_t tail = end + (deviceSectorSize_ - end % deviceSectorSize_) % deviceSectorSize_;
  std::vector<char> span(tail - head);
  const bool readHead = head < offset;
  // When head and tail fall in the same device sector, the head read has already fetched it.
  const bool readTail = end < tail && !(readHead && tail - deviceSectorSize_ == head);
  // Both reads finish before anything is written, so a failure here leaves the device unchanged.
  if ((readHead && !readDevice(head, span.data(), deviceSectorSize_)) ||
      (readTail && !readDevice(tail - deviceSectorSize_, span.data() + span.size() - deviceSectorSize_,
                               deviceSectorSize_))) {
    const int error = errno;
    *debugLog << "ReaderDevice(231): " << offset << ' ' << length << ' ' << deviceSectorSize_ << '\n';
    errno = error;
    return false;
  }
  std::memcpy(span.data() + (offset - head), data, length);
  return writeDeviceSectors(head, span.data(), span.size());
}

}  // namespace dt
