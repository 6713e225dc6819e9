#pragma once
// A disk, partition or floppy of the machine (a Linux block device), read through
// a cache of 256 sectors filled from aligned offsets, so callers may read any byte
// range. Devices with 4096-byte logical sectors are presented as 512-byte sectors.
#include "devices/reader.h"

#include <cstdint>
#include <string>

namespace dt {

class ReaderDevice : public Reader, public Writer {
 public:
  ReaderDevice();
  ~ReaderDevice() override;
  ReaderDevice(const ReaderDevice&) = delete;
  ReaderDevice& operator=(const ReaderDevice&) = delete;

  // readOnly false opens exclusively and is refused while a partition of the
  // device is mounted. An open object switches only when the new device opened.
  bool open(const std::string& path, bool readOnly);
  void close();

  bool read(uint64_t offset, void* buffer, uint64_t length) override;
  bool write(uint64_t offset, const void* data, uint64_t length) override;
  // (implementation details belong to the implementer of this class)
};

}  // namespace dt
