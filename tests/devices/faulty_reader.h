#pragma once
// A source in memory with chosen bad sectors: any read touching one of them fails,
// as a disk with damaged sectors does. It records every read it was asked for.
#include "devices/reader.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

class FaultyReader : public dt::Reader {
 public:
  struct Call {
    uint64_t offset;
    uint64_t length;
    bool ok;
  };

  // A source of sectorCount sectors whose byte i is (i * 7 + i / 512) & 255, so
  // no two neighbouring sectors look alike and none looks like the fill text.
  FaultyReader(uint64_t sectorCount, uint64_t sectorSize, std::set<uint64_t> badSectors = {})
      : data_(sectorCount * sectorSize), sectorSize_(sectorSize), bad_(std::move(badSectors)) {
    for (uint64_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<unsigned char>(i * 7 + i / 512);
    setSize(data_.size());
  }

  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    const bool ok = dt::rangeFits(offset, length, size()) && !touchesBad(offset, length);
    calls_.push_back(Call{offset, length, ok});
    if (ok && length != 0) std::memcpy(buffer, data_.data() + offset, length);
    return ok;
  }

  void setBadSectors(std::set<uint64_t> badSectors) { bad_ = std::move(badSectors); }
  const unsigned char* sector(uint64_t lba) const { return data_.data() + lba * sectorSize_; }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  bool touchesBad(uint64_t offset, uint64_t length) const {
    if (length == 0) return false;
    const uint64_t first = offset / sectorSize_;
    const uint64_t last = (offset + length - 1) / sectorSize_;
    const auto it = bad_.lower_bound(first);
    return it != bad_.end() && *it <= last;
  }

  std::vector<unsigned char> data_;
  uint64_t sectorSize_;
  std::set<uint64_t> bad_;
  std::vector<Call> calls_;
};
