#include "carving/module_bmp.h"

#include "foundation/byte_order.h"

namespace cbr {
namespace {

constexpr uint64_t kSizeField = 2;
// The 14-byte file header and the 12-byte information header of the oldest form.
constexpr uint64_t kSmallestFile = 26;

}  // namespace

bool FileModuleBmp::scan(const uint8_t* data, uint32_t available) {
  return available >= 8 && data[0] == 'B' && data[1] == 'M' && data[6] == 0 && data[7] == 0;
}

bool FileModuleBmp::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t field[4];
  if (!window.read(kSizeField, field, sizeof field)) return false;
  const uint64_t size = readLittleEndian32(field, 0);
  if (size < kSmallestFile || size > window.size()) return false;
  file.reset();
  file.setSize(size);
  file.setType("bmp");
  return true;
}

}  // namespace cbr
