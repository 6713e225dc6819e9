#pragma once
// A source held in memory, for fuzz targets that need nothing more: reads outside
// its bytes fail, as a device's would.
#include "devices/reader.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

class BytesReader : public dt::Reader {
 public:
  explicit BytesReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { setSize(bytes_.size()); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    if (length != 0) std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};
