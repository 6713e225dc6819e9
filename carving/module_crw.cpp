#include "carving/module_crw.h"

#include "foundation/byte_order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cbr {
namespace {

constexpr uint64_t kHeaderBytes = 26;   // where the root heap starts
constexpr uint64_t kFirstSearch = 500000;
constexpr uint64_t kSecondSearch = 65536;
constexpr uint64_t kBlockBytes = 65536;
// The longest table (2 + 8 entries of 10 bytes) and its pointer, kept from the block
// before so that a table across two blocks is still seen.
constexpr uint64_t kKeptBytes = 85;
constexpr uint64_t kEntryBytes = 10;

constexpr uint16_t kRawData = 0x2005;
constexpr uint16_t kJpegImage = 0x2007;
constexpr uint16_t kThumbnail = 0x2008;

}  // namespace

bool FileModuleCrw::scan(const uint8_t* data, uint32_t available) {
  if (available < 14 || std::memcmp(data + 6, "HEAPCCDR", 8) != 0) return false;
  return std::memcmp(data, "II\x1A\x00\x00\x00", 6) == 0 || std::memcmp(data, "MM\x00\x00\x00\x1A", 6) == 0;
}

bool FileModuleCrw::findHeapEnd(dt::Reader& window, uint64_t start, uint64_t end, FoundFile& file, bool little) {
  if (start < kKeptBytes || start >= end) return false;
  auto u16 = [little](const uint8_t* p) { return little ? readLittleEndian16(p, 0) : readBigEndian16(p, 0); };
  auto u32 = [little](const uint8_t* p) { return little ? readLittleEndian32(p, 0) : readBigEndian32(p, 0); };
  // On the heap: 64 KiB and the kept bytes.
  std::vector<uint8_t> buffer(kKeptBytes + kBlockBytes);
  if (!window.read(start - kKeptBytes, buffer.data(), kKeptBytes)) return false;
  // Each block moves start on by n >= 1 until it reaches end.
  for (;;) {
    const uint64_t n = std::min(kBlockBytes, end - start);
    if (!window.read(start, &buffer[kKeptBytes], n)) return false;
    const uint64_t base = start - kKeptBytes;  // the window position of buffer[0]
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t pointerAt = start + i - 3;
      const uint64_t table = uint64_t(u32(&buffer[pointerAt - base])) + kHeaderBytes;
      if (pointerAt < table + 22 || pointerAt > table + 82) continue;
      const uint64_t count = u16(&buffer[table - base]);
      if (table + 2 + kEntryBytes * count != pointerAt) continue;
      bool passed = true, raw = false;
      int64_t previewOffset = -1, previewSize = -1;
      for (uint64_t k = 0; k < count && passed; ++k) {
        const uint8_t* entry = &buffer[table + 2 + kEntryBytes * k - base];
        const uint16_t tag = u16(entry);
        const uint32_t size = u32(entry + 2);
        const uint32_t offset = u32(entry + 6);
        // Every piece lies in the heap before its table; the sum cannot wrap in 64 bits.
        passed = uint64_t(offset) + size + kHeaderBytes <= table;
        raw = raw || tag == kRawData;
        if (tag == kThumbnail || (tag == kJpegImage && previewOffset == -1)) {
          previewOffset = offset;
          previewSize = size;
        }
      }
      if (!passed || !raw) continue;
      file.reset();
      file.setType("crw");
      file.setSize(pointerAt + 4);
      file.setByte(found_key::kRaw, 1);
      if (previewOffset != -1) {
        file.setInt32(found_key::kThumbnailOffset, int32_t(previewOffset + int64_t(kHeaderBytes)));
        file.setInt32(found_key::kThumbnailSize, int32_t(previewSize));
        file.setInt32(found_key::kThumbnailCompression, 6);
      }
      return true;
    }
    start += n;
    if (start >= end) return false;
    std::memmove(buffer.data(), &buffer[n], kKeptBytes);
  }
}

bool FileModuleCrw::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t order;
  if (!window.read(0, &order, 1)) return false;
  const bool little = order == 'I';
  if (!findHeapEnd(window, kFirstSearch, window.size(), file, little)) return false;
  const uint64_t first = file.size();
  FoundFile later;
  if (findHeapEnd(window, first, std::min(window.size(), first + kSecondSearch), later, little)) file = later;
  return true;
}

}  // namespace cbr
