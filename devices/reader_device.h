#pragma once
// A disk, partition or floppy of the machine (a Linux block device), read through
// a cache of 256 sectors filled from aligned offsets, so callers may read any byte
// range. Devices with 4096-byte logical sectors are presented as 512-byte sectors.
#include "devices/reader.h"
#include "platform/block_device.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace dt {

class ReaderDevice : public Reader, public Writer {
 public:
  // What callers see: the sector size of every device, whatever it reports.
  static const uint64_t kSectorSize = 512;
  static const uint64_t kCacheSectors = 256;
  static const uint64_t kCacheCapacity = kCacheSectors * kSectorSize;

  enum Kind { kOther = 0, kWholeDisk = 1, kPartition = 2 };

  ReaderDevice();
  ~ReaderDevice() override;
  ReaderDevice(const ReaderDevice&) = delete;
  ReaderDevice& operator=(const ReaderDevice&) = delete;

  // readOnly false opens exclusively and is refused while the device, one of its
  // partitions or a device built on them is mounted; nothing is unmounted. An
  // open object switches only when the new device opened.
  bool open(const std::string& path, bool readOnly);
  // Flushes a written device (a failure is logged), re-reads the partition table
  // of a written whole disk, and releases everything.
  void close();
  // Writes the written data through to the device; false (and a log line) when
  // the device did not take it, so a clone is not reported as finished.
  bool flush() override;

  bool read(uint64_t offset, void* buffer, uint64_t length) override;
  // Whole 512-byte sectors at 512-byte offsets, at most 256 of them, inside the
  // device. On a device with larger sectors a partial device sector is read,
  // changed and written back.
  bool write(uint64_t offset, const void* data, uint64_t length) override;

  bool isOpen() const { return device_.isOpen(); }
  const std::string& path() const { return path_; }
  Kind kind() const { return kind_; }
  // The sector size the device reports (512 or 4096 for most disks).
  uint64_t deviceSectorSize() const { return deviceSectorSize_; }
  // Why the last open failed, in a few words for the user (empty after success).
  const std::string& openError() const { return openError_; }
  // The words for a device that the system refused to open with this error
  // number: a refusal of access also says who may read disks.
  static std::string openFailureText(int error);

 protected:
  // Reads `length` bytes at `offset`, both whole device sectors, straight from
  // the device. Every device read goes through here.
  virtual bool readDevice(uint64_t offset, void* buffer, uint64_t length);

 private:
  struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
  };
  enum FillResult { kFilled, kPastEnd, kFillFailed };

  FillResult fillCache(uint64_t offset);
  bool readAskedSectors(uint64_t offset, uint64_t length);
  uint64_t copyFromCache(uint64_t offset, void* buffer, uint64_t length) const;
  bool writeDeviceSectors(uint64_t offset, const void* data, uint64_t length);
  bool writeThroughDeviceSectors(uint64_t offset, const void* data, uint64_t length);
  bool syncWritten();

  platform::BlockDevice device_;
  std::string path_;
  Kind kind_ = kOther;
  uint64_t deviceSectorSize_ = 0;
  std::unique_ptr<char, FreeBlock> cache_;
  uint64_t cacheLength_ = 0;
  uint64_t cacheStart_ = 0;
  // Device range of a failed cache fill: read a request at a time, not refilled.
  uint64_t suspectStart_ = 0;
  uint64_t suspectEnd_ = 0;
  bool written_ = false;
  std::string openError_;
};

// Size and logical sector size of an open device; false (with a log line) when
// they cannot be learnt or do not fit together.
bool queryDeviceSize(const platform::BlockDevice& device, uint64_t& size, uint64_t& sectorSize);

}  // namespace dt
