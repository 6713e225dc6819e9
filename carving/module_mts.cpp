#include "carving/module_mts.h"

#include <cstring>

namespace cbr {
namespace {

constexpr uint64_t kPacket = 192;
constexpr uint64_t kHeaderAt = 4;  // behind the time stamp
constexpr uint8_t kSync = 0x47;
constexpr uint8_t kAssociationTable[4] = {0x47, 0x40, 0x00, 0x10};
constexpr uint8_t kServiceTable[4] = {0x47, 0x40, 0x11, 0x10};
constexpr uint8_t kNullPacket[4] = {0x47, 0x1F, 0xFF, 0x10};
// Shorter runs of packets are too likely to be chance.
constexpr uint64_t kSmallest = 65536;

}  // namespace

bool FileModuleMts::scan(const uint8_t* data, uint32_t available) {
  if (available < kHeaderAt + 4) return false;
  const uint8_t* header = data + kHeaderAt;
  return std::memcmp(header, kAssociationTable, 4) == 0 || std::memcmp(header, kServiceTable, 4) == 0;
}

bool FileModuleMts::analyze(dt::Reader& window, FoundFile& file) {
  const uint64_t size = window.size();
  uint64_t pos = kPacket;  // the first packet is the one the signature found
  // Every step moves pos on by one packet and needs that packet inside the window.
  while (pos + kPacket <= size) {
    uint8_t header[4];
    if (!window.read(pos + kHeaderAt, header, sizeof header)) return false;
    if (header[0] != kSync) break;
    pos += kPacket;
    if (std::memcmp(header, kNullPacket, 4) != 0) continue;
    // Null packets fill the end of a recording: the stream ends behind their run.
    while (pos + kPacket <= size) {
      if (!window.read(pos + kHeaderAt, header, sizeof header)) return false;
      if (std::memcmp(header, kNullPacket, 4) != 0) break;
      pos += kPacket;
    }
    break;
  }
  if (pos < kSmallest) return false;
  file.reset();
  file.setType("mts");
  file.setSize(pos);
  return true;
}

}  // namespace cbr
