#include "carving/module_zip.h"

#include "carving/module_routines.h"
#include "foundation/byte_order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cbr {
namespace {

constexpr uint16_t kLocalHeader = 0x0403;
constexpr uint16_t kCentralHeader = 0x0201;
constexpr uint16_t kArchiveExtraData = 0x0806;
constexpr uint16_t kSignature = 0x0505;
constexpr uint16_t kZip64End = 0x0606;
constexpr uint16_t kZip64Locator = 0x0706;
constexpr uint16_t kEnd = 0x0605;

constexpr uint64_t kRecordHead = 8;
constexpr uint64_t kLocalHeaderBytes = 30;
constexpr uint64_t kCentralHeaderBytes = 46;
constexpr uint64_t kEndBytes = 22;
constexpr uint16_t kFlagDataDescriptor = 1 << 3;
// A size of all ones in a local header: the real one is in the Zip64 extra field.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;

// The search for the header behind data of unknown length: blocks that overlap by 3
// bytes so a signature across two blocks is seen.
constexpr uint64_t kSearchStride = 65536;
constexpr uint64_t kSearchBlock = kSearchStride + 3;
constexpr int kSearchBlocks = 160;

// Reads the 8 bytes of a record at pos: false when they cannot be read or do not
// begin "PK".
bool readRecord(dt::Reader& window, uint64_t pos, uint8_t* head, uint16_t& kind) {
  if (!window.read(pos, head, kRecordHead) || head[0] != 'P' || head[1] != 'K') return false;
  kind = readLittleEndian16(head, 2);
  return true;
}

// The distance from pos to the next local or central header (data followed by a data
// descriptor); false when none lies within the searched blocks.
bool distanceToNextHeader(dt::Reader& window, uint64_t pos, uint64_t& distance) {
  std::vector<uint8_t> block(kSearchBlock);
  for (int i = 0; i < kSearchBlocks; ++i) {
    const uint64_t start = pos + uint64_t(i) * kSearchStride;
    if (start >= window.size() || window.size() - start < 4) return false;
    const uint64_t length = std::min(kSearchBlock, window.size() - start);
    if (!window.read(start, block.data(), length)) return false;
    for (uint64_t j = 0; j + 4 <= length; ++j) {
      if (block[j] == 'P' && block[j + 1] == 'K' &&
          ((block[j + 2] == 3 && block[j + 3] == 4) || (block[j + 2] == 1 && block[j + 3] == 2))) {
        distance = start - pos + j;
        return true;
      }
    }
  }
  return false;
}

// The compressed size of a local header whose size fields hold all ones, from its
// Zip64 extra field (which holds the uncompressed size first when that one is all
// ones too). extraPos and extraLength locate the extra fields.
bool zip64CompressedSize(dt::Reader& window, uint64_t extraPos, uint32_t extraLength, bool uncompressedToo,
                         uint64_t& size) {
  std::vector<uint8_t> extra(extraLength);
  if (extraLength == 0 || !window.read(extraPos, extra.data(), extraLength)) return false;
  // Each field moves i on by at least 4 bytes inside the extra fields.
  for (uint32_t i = 0; extraLength - i >= 4;) {
    const uint32_t id = readLittleEndian16(extra.data(), i);
    const uint32_t length = readLittleEndian16(extra.data(), i + 2);
    i += 4;
    if (length > extraLength - i) return false;
    if (id == kZip64ExtraId) {
      const uint32_t at = uncompressedToo ? 8 : 0;
      if (length < at + 8) return false;
      size = readLittleEndian64(extra.data(), i + at);
      return true;
    }
    i += length;
  }
  return false;
}

// Moves pos behind a local header and its data.
bool skipLocalFile(dt::Reader& window, uint64_t& pos, const uint8_t* head) {
  uint8_t rest[kLocalHeaderBytes - kRecordHead];
  if (!window.read(pos + kRecordHead, rest, sizeof rest)) return false;
  uint8_t header[kLocalHeaderBytes];
  std::memcpy(header, head, kRecordHead);
  std::memcpy(header + kRecordHead, rest, sizeof rest);
  const uint16_t flags = readLittleEndian16(header, 6);
  const uint32_t nameLength = readLittleEndian16(header, 26);
  const uint32_t extraLength = readLittleEndian16(header, 28);
  const uint64_t extraPos = pos + kLocalHeaderBytes + nameLength;
  pos = extraPos + extraLength;

  uint64_t data = 0;
  if (flags & kFlagDataDescriptor) {
    if (!distanceToNextHeader(window, pos, data)) return false;
  } else {
    data = readLittleEndian32(header, 18);
    if (data == kZip64Marker &&
        !zip64CompressedSize(window, extraPos, extraLength, readLittleEndian32(header, 22) == kZip64Marker, data)) {
      return false;
    }
  }
  return advance(pos, data);
}

}  // namespace

bool FileModuleZip::scan(const uint8_t* data, uint32_t available) {
  return available >= 4 && data[0] == 'P' && data[1] == 'K' && data[2] == 3 && data[3] == 4;
}

bool FileModuleZip::analyze(dt::Reader& window, FoundFile& file) {
  uint64_t pos = 0;
  uint8_t head[kRecordHead];
  uint16_t kind = 0;
  // Every record moves pos on by at least 6 bytes and must be read inside the window,
  // so each walk below ends.
  if (!readRecord(window, pos, head, kind)) return false;
  while (kind == kLocalHeader) {
    if (!skipLocalFile(window, pos, head) || !readRecord(window, pos, head, kind)) return false;
  }
  if (kind == kArchiveExtraData) {
    if (!advance(pos, kRecordHead + readLittleEndian32(head, 4)) || !readRecord(window, pos, head, kind)) return false;
  }
  while (kind == kCentralHeader) {
    uint8_t rest[kCentralHeaderBytes - kRecordHead];
    if (!window.read(pos + kRecordHead, rest, 26)) return false;
    // rest holds the header from byte 8: the lengths at 28, 30 and 32 are at 20, 22, 24.
    pos += kCentralHeaderBytes + uint64_t(readLittleEndian16(rest, 20)) + readLittleEndian16(rest, 22) +
           readLittleEndian16(rest, 24);
    if (!readRecord(window, pos, head, kind)) return false;
  }
  if (kind == kSignature) {
    pos += 6 + uint64_t(readLittleEndian16(head, 4));
    if (!readRecord(window, pos, head, kind)) return false;
  }
  if (kind == kZip64End) {
    uint8_t high[4];
    if (!window.read(pos + kRecordHead, high, sizeof high)) return false;
    // 12 + a 64-bit length: a hostile length must not wrap pos back.
    const uint64_t recordSize = readLittleEndian32(head, 4) | (uint64_t(readLittleEndian32(high, 0)) << 32);
    if (!advance(pos, 12) || !advance(pos, recordSize) || !readRecord(window, pos, head, kind)) return false;
  }
  if (kind == kZip64Locator) {
    pos += 20;
    if (!readRecord(window, pos, head, kind)) return false;
  }
  if (kind != kEnd) return false;
  uint8_t rest[kEndBytes - kRecordHead];
  if (!window.read(pos + kRecordHead, rest, sizeof rest)) return false;
  file.reset();
  file.setType("zip");
  file.setSize(pos + kEndBytes + readLittleEndian16(rest, 12));
  return true;
}

}  // namespace cbr
