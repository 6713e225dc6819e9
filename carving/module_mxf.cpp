#include "carving/module_mxf.h"

#include <cstdint>
#include <cstring>

namespace cbr {
namespace {

constexpr uint64_t kKeyBytes = 16;
constexpr uint8_t kKeyPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
// Bytes 4-5 and 8-12 of the keys of partition packs and of the random index pack;
// byte 13 tells which (6 and 7 are the registry's designator and version).
constexpr uint8_t kPackGroup[2] = {0x02, 0x05};
constexpr uint8_t kPackItem[5] = {0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr uint8_t kHeaderPartition = 0x02;
constexpr uint8_t kRandomIndex = 0x11;
// Sizes stay below this, so that the scanner can add the file's offset to one.
constexpr uint64_t kLargest = uint64_t(INT64_MAX);

bool isPack(const uint8_t* key, uint8_t kind) {
  return std::memcmp(key + 4, kPackGroup, sizeof kPackGroup) == 0 &&
         std::memcmp(key + 8, kPackItem, sizeof kPackItem) == 0 && key[13] == kind;
}

}  // namespace

bool FileModuleMxf::scan(const uint8_t* data, uint32_t available) {
  return available >= 4 && std::memcmp(data, kKeyPrefix, 4) == 0;
}

bool FileModuleMxf::analyze(dt::Reader& window, FoundFile& file) {
  const uint64_t size = window.size();
  uint64_t pos = 0;
  // Every triplet moves pos on by at least 17 bytes and its key must lie inside the
  // window, so the walk ends.
  while (pos + kKeyBytes <= size) {
    uint8_t key[kKeyBytes];
    if (!window.read(pos, key, kKeyBytes)) return false;
    if (std::memcmp(key, kKeyPrefix, sizeof kKeyPrefix) != 0) break;
    if (pos != 0 && isPack(key, kHeaderPartition)) break;
    const bool lastPack = isPack(key, kRandomIndex);
    uint8_t form;
    if (!window.read(pos + kKeyBytes, &form, 1)) return false;
    uint64_t valueAt = pos + kKeyBytes + 1;
    uint64_t length = form;
    if (form >= 0x80) {
      // The long forms: 81 to 88 give the count of big-endian length bytes.
      const uint32_t count = form - 0x80u;
      if (count < 1 || count > 8) return false;
      uint8_t bytes[8];
      if (!window.read(valueAt, bytes, count)) return false;
      length = 0;
      for (uint32_t i = 0; i < count; ++i) length = length << 8 | bytes[i];
      valueAt += count;
    }
    if (valueAt > kLargest || length > kLargest - valueAt) return false;
    pos = valueAt + length;
    if (lastPack) break;
  }
  if (pos == 0) return false;  // not even one triplet
  file.reset();
  file.setType("mxf");
  file.setSize(pos);
  return true;
}

}  // namespace cbr
