#pragma once
// A disk, partition or image file opened for raw sector transfers. Regular files
// stand in for disks in tests and fake machines: their size is the file's length
// and their sector size 512.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class BlockDevice {
 public:
  BlockDevice() = default;
  ~BlockDevice();
  BlockDevice(const BlockDevice&) = delete;
  BlockDevice& operator=(const BlockDevice&) = delete;

  // Read-only, or read-write and exclusive (the kernel then refuses while a file
  // system or another exclusive opener holds the device). On false errno says why.
  bool open(const std::string& path, bool forWriting);
  // False (errno set) when the descriptor could not be closed cleanly.
  bool close();
  bool isOpen() const { return fd_ >= 0; }
  void swap(BlockDevice& other);

  bool isBlockDevice() const { return isBlock_; }
  // The device's number (st_rdev); 0 for a regular file.
  dev_t deviceNumber() const { return device_; }

  // Length in bytes and logical sector size. On false errno says why.
  bool querySize(uint64_t& size, uint64_t& sectorSize) const;

  bool readAt(uint64_t offset, void* buffer, size_t length) const;
  bool writeAt(uint64_t offset, const void* data, size_t length) const;
  bool sync() const;
  // Asks the kernel to read the partition table again (whole disks only).
  bool rereadPartitionTable() const;

 private:
  int fd_ = -1;
  bool isBlock_ = false;
  dev_t device_ = 0;
};

// The system's message for errno, in the user's language.
std::string systemErrorText();

}  // namespace platform
