#include "carving/module_arj.h"

#include "carving/module_routines.h"
#include "foundation/byte_order.h"
#include "foundation/content_charsets.h"

#include <algorithm>
#include <cstring>

namespace cbr {
namespace {

constexpr uint8_t kIdFirst = 0x60;
constexpr uint8_t kIdSecond = 0xEA;
constexpr uint8_t kMainHeaderType = 2;
// Bounds of a basic header's size.
constexpr uint32_t kLeastHeader = 32;
constexpr uint32_t kLargestHeader = 2600;
// The id, the size and the CRC around a basic header's H bytes.
constexpr uint64_t kHeaderOverhead = 8;
constexpr uint64_t kMainHeaderBytes = 260;
constexpr uint32_t kHostOsOffset = 7;
constexpr uint32_t kTimeOffset = 16;
// An archive written on Unix stores Unix seconds where others store a DOS stamp.
constexpr uint8_t kHostUnix = 2;

bool isUsableHeaderSize(uint32_t size) { return size >= kLeastHeader && size <= kLargestHeader; }

// The stored name without its ".ARJ" (any case), or empty when it has none.
std::string archiveName(const uint8_t* header, uint64_t length) {
  const uint64_t first = uint64_t(header[4]) + 4;
  if (first >= length) return std::string();
  const uint8_t* begin = header + first;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(begin, 0, length - first));
  if (zero == nullptr) return std::string();
  const uint64_t nameLength = uint64_t(zero - begin);
  if (nameLength < 5) return std::string();
  const uint8_t* ending = zero - 4;
  if (ending[0] != '.' || (ending[1] | 0x20) != 'a' || (ending[2] | 0x20) != 'r' || (ending[3] | 0x20) != 'j') {
    return std::string();
  }
  return convertToUtf8(reinterpret_cast<const char*>(begin), int32_t(nameLength - 4),
                       Charsets::instance().arjName().c_str());
}

}  // namespace

bool FileModuleArj::scan(const uint8_t* data, uint32_t available) {
  return available > 10 && data[0] == kIdFirst && data[1] == kIdSecond && data[10] == kMainHeaderType;
}

bool FileModuleArj::skipExtendedHeaders(dt::Reader& window, uint64_t& pos) {
  // Every extended header moves pos on by at least 2 bytes and each size must be read
  // inside the window, so the loop ends.
  for (;;) {
    uint8_t size[2];
    if (!window.read(pos, size, sizeof size)) return false;
    pos += sizeof size;
    const uint64_t length = readLittleEndian16(size, 0);
    if (length == 0) return true;
    if (!advance(pos, length + 4)) return false;
  }
}

bool FileModuleArj::walkHeaders(dt::Reader& window, uint64_t& pos) {
  // Each header moves pos on by at least kLeastHeader + 10 bytes and must begin
  // inside the window, so the walk ends.
  for (;;) {
    uint8_t head[4];
    if (!window.read(pos, head, sizeof head)) return false;
    if (head[0] != kIdFirst || head[1] != kIdSecond) return false;
    const uint32_t size = readLittleEndian16(head, 2);
    if (size == 0) {
      pos += sizeof head;
      return true;
    }
    if (!isUsableHeaderSize(size)) return false;
    uint8_t packed[4];
    if (!window.read(pos + kTimeOffset, packed, sizeof packed)) return false;
    uint64_t next = pos + size + kHeaderOverhead;
    if (!skipExtendedHeaders(window, next)) return false;
    if (!advance(next, readLittleEndian32(packed, 0))) return false;
    pos = next;
  }
}

bool FileModuleArj::analyze(dt::Reader& window, FoundFile& file) {
  // A small archive at the source's end has a window shorter than the usual read.
  const uint64_t length = std::min(kMainHeaderBytes, window.size());
  uint8_t header[kMainHeaderBytes];
  if (length < kTimeOffset + 4 || !window.read(0, header, length)) return false;
  const uint32_t size = readLittleEndian16(header, 2);
  if (!isUsableHeaderSize(size)) return false;
  uint64_t pos = size + kHeaderOverhead;
  if (!skipExtendedHeaders(window, pos)) return false;
  const uint64_t afterMain = pos;
  walkHeaders(window, pos);
  // Not even a file header or an end marker behind the main header: no archive.
  if (pos <= afterMain) return false;

  file.reset();
  file.setSize(pos);
  file.setType("arj");
  const std::string name = archiveName(header, length);
  if (!name.empty()) file.set(found_key::kName, name);
  const uint32_t stamp = readLittleEndian32(header, kTimeOffset);
  const int32_t time =
      header[kHostOsOffset] == kHostUnix ? static_cast<int32_t>(stamp) : dosDateTimeToTime(stamp);
  if (time != FoundFile::kNoTime) file.setInt32(found_key::kTime, time);
  return true;
}

}  // namespace cbr
