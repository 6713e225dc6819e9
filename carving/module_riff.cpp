#include "carving/module_riff.h"

#include <cstring>

#include "foundation/byte_order.h"

namespace cbr {
namespace {

constexpr uint64_t kChunkHeader = 8;
constexpr uint64_t kRiffHeader = 12;  // "RIFF", size, form

const char* typeOfForm(const uint8_t* form) {
  if (std::memcmp(form, "AVI ", 4) == 0) return "avi";
  if (std::memcmp(form, "RMID", 4) == 0) return "rmi";
  if (std::memcmp(form, "WAVE", 4) == 0) return "wav";
  if (std::memcmp(form, "ACON", 4) == 0) return "ani";
  return "riff";
}

}  // namespace

bool FileModuleRiff::scan(const uint8_t* data, uint32_t available) {
  return available >= 4 && std::memcmp(data, "RIFF", 4) == 0;
}

bool FileModuleRiff::analyze(dt::Reader& window, FoundFile& file) {
  const uint64_t size = window.size();
  uint8_t header[8];
  if (!window.read(4, header, sizeof header)) return false;
  // 32-bit arithmetic as the format has it: a size that wraps is no file.
  const uint32_t riffEnd = readLittleEndian32(header, 0) + uint32_t(kChunkHeader);
  if (riffEnd < kRiffHeader || riffEnd > size) return false;
  const char* type = typeOfForm(header + 4);
  uint64_t end = riffEnd;

  uint8_t next[kRiffHeader];
  // A large AVI goes on in "RIFF...AVIX" chunks; each moves the end on by at least 12.
  if (std::strcmp(type, "avi") == 0) {
    while (end + kRiffHeader <= size && window.read(end, next, sizeof next) && std::memcmp(next, "RIFF", 4) == 0 &&
           std::memcmp(next + 8, "AVIX", 4) == 0) {
      const uint64_t extended = end + kChunkHeader + readLittleEndian32(next, 4);
      if (extended < end + kRiffHeader || extended > size) break;
      end = extended;
    }
  }
  // Some writers pad behind the RIFF chunk; in 64 bits the end can only grow.
  if (end + kChunkHeader <= size && window.read(end, next, kChunkHeader) && std::memcmp(next, "JUNK", 4) == 0) {
    const uint64_t padded = end + kChunkHeader + readLittleEndian32(next, 4);
    if (padded <= size) end = padded;
  }
  file.reset();
  file.setType(type);
  file.setSize(end);
  return true;
}

}  // namespace cbr
