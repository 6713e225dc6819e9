#include "carving/module_raf.h"

#include "foundation/byte_order.h"

#include <cstring>

namespace cbr {
namespace {

constexpr uint64_t kHeaderBytes = 108;

}  // namespace

bool FileModuleRaf::scan(const uint8_t* data, uint32_t available) {
  return available >= 16 && std::memcmp(data, "FUJIFILMCCD-RAW ", 16) == 0;
}

bool FileModuleRaf::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t header[kHeaderBytes];
  if (!window.read(0, header, sizeof header)) return false;
  // Version "02" files hold the raw data's length once per half of the sensor.
  const uint64_t copies = header[60] == '0' && header[61] == '2' ? 2 : 1;
  const uint64_t end = readBigEndian32(header, 100) + copies * readBigEndian32(header, 104);
  // An end inside the header is no file's end.
  if (end < kHeaderBytes || end > window.size()) return false;
  file.reset();
  file.setType("raf");
  file.setSize(end);
  file.setByte(found_key::kRaw, 1);
  file.setInt32(found_key::kThumbnailOffset, int32_t(readBigEndian32(header, 84)));
  file.setInt32(found_key::kThumbnailSize, int32_t(readBigEndian32(header, 88)));
  file.setInt32(found_key::kThumbnailCompression, 6);
  return true;
}

}  // namespace cbr
