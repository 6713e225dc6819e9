// The JPEG walk. Marker segments carry their length, so the walk jumps from one to
// the next; the entropy-coded data behind a start of scan carries none and is read
// in blocks up to the next marker.
#include "carving/module_jpeg.h"

#include "carving/module_routines.h"
#include "foundation/byte_order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cbr {
namespace {

constexpr uint8_t kMarkerStart = 0xFF;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kApp2 = 0xE2;
constexpr uint64_t kBlockBytes = 4096;
constexpr uint64_t kLargestBlockBytes = 256 * 1024;

// The multi-picture index: the "MPF" header, the byte-order mark and a directory
// whose third entry, at a fixed place when the directory follows the header, is the
// picture list. Writers keep it well below 1,024 bytes.
constexpr int64_t kMpfSmallest = 50;
constexpr int64_t kMpfLargest = 1024;
constexpr uint32_t kMpfByteOrder = 4;  // the list's offsets count from here
constexpr uint32_t kMpfEntryTag = 38;
constexpr uint32_t kMpfEntryType = 40;
constexpr uint32_t kMpfEntryCount = 42;
constexpr uint32_t kMpfEntryValue = 46;
constexpr uint16_t kMpEntryTag = 0xB002;
constexpr uint16_t kUndefinedType = 7;
constexpr uint32_t kMpEntryBytes = 16;
// A picture's type class (bits 16-23 of its attribute): 1 is a large preview of the
// first picture, 2 a frame of a stereo, panorama or multi-angle set, 3 the primary.
constexpr uint32_t kMultiFrameClass = 2;

// Entropy-coded data writes an FF data byte as FF 00 and may hold restart markers
// (FF D0-D7); neither ends the data.
bool isDataAfterFF(uint8_t byte) { return byte == 0x00 || (byte >= 0xD0 && byte <= 0xD7); }

// Reads on from pos, in blocks, to the next marker and leaves pos just behind its
// code. A marker is FF, any number of FF fill bytes, then its code. In entropy-coded
// data (inScan) the bytes before the first FF are data, and so are FF 00 and FF D0-D7;
// outside it pos stands on fill bytes, and the first byte other than FF is the code.
// False when the window ends first or a read fails.
bool findMarker(dt::Reader& window, uint64_t& pos, bool inScan, uint8_t& code, std::vector<uint8_t>& scratch) {
  // The entropy-coded data is most of a picture and is searched as fast as memory
  // goes: where the window's source holds the bytes already (read ahead by the scan),
  // they are searched where they lie. Otherwise they are read into the scratch block
  // in blocks that grow while the search goes on: a marker is usually a few bytes
  // away, but the end of the entropy-coded data is most of a picture away, and
  // reading that in small pieces costs a read call each.
  uint64_t blockBytes = kBlockBytes;
  // Carried from block to block, so that a marker split between two is still found.
  bool afterFF = !inScan;
  while (pos < window.size()) {
    uint64_t length = 0;
    const uint8_t* block = window.view(pos, window.size() - pos, length);
    if (!block) {
      if (scratch.size() < kLargestBlockBytes) scratch.resize(kLargestBlockBytes);
      length = std::min(blockBytes, window.size() - pos);
      if (!window.read(pos, scratch.data(), length)) return false;
      block = scratch.data();
      blockBytes = std::min(blockBytes * 2, kLargestBlockBytes);
    }
    const uint8_t* const end = block + length;
    for (const uint8_t* at = block; at < end; ++at) {
      if (!afterFF) {
        at = static_cast<const uint8_t*>(std::memchr(at, kMarkerStart, size_t(end - at)));
        if (!at) break;
        afterFF = true;
        continue;
      }
      const uint8_t byte = *at;
      if (byte == kMarkerStart) continue;
      if (inScan && isDataAfterFF(byte)) {
        afterFF = false;
        continue;
      }
      code = byte;
      pos += uint64_t(at - block) + 1;
      return true;
    }
    pos += length;
  }
  return false;
}

// The marker at pos, which must begin there; pos ends behind its code.
bool readMarker(dt::Reader& window, uint64_t& pos, uint8_t& code, std::vector<uint8_t>& scratch) {
  uint8_t marker[2];
  if (!window.read(pos, marker, sizeof marker) || marker[0] != kMarkerStart) return false;
  pos += sizeof marker;
  if (marker[1] != kMarkerStart) {
    code = marker[1];
    return true;
  }
  return findMarker(window, pos, false, code, scratch);
}

bool accept(FoundFile& file, const char* type, uint64_t size) {
  file.reset();
  file.setType(type);
  file.setSize(size);
  return true;
}

}  // namespace

bool FileModuleJpeg::scan(const uint8_t* data, uint32_t available) {
  return available >= 3 && data[0] == kMarkerStart && data[1] == 0xD8 && data[2] == kMarkerStart;
}

bool FileModuleJpeg::analyze(dt::Reader& window, FoundFile& file) {
  uint64_t pos = 2;  // behind the start of image
  uint8_t code = 0;
  if (!readMarker(window, pos, code, scratch_)) return false;
  // Every turn moves pos on by at least the segment's length field, and every read
  // must lie in the window, so the walk ends.
  for (;;) {
    if (code == kEndOfImage) return accept(file, "jpeg", trailerEnd(window, pos));
    // Every other marker is taken to carry a length, which counts itself.
    uint8_t field[2];
    if (!window.read(pos, field, sizeof field)) return false;
    const uint64_t length = readBigEndian16(field, 0);
    if (length < sizeof field) return false;
    const uint64_t payload = pos + sizeof field;
    pos += length;
    if (code == kStartOfScan) {
      if (!findMarker(window, pos, true, code, scratch_)) return false;
      continue;
    }
    MpfEnd mpf;
    if (code == kApp2 && readMpfEnd(window, payload, int64_t(length - sizeof field), mpf)) {
      return accept(file, mpf.multiFrame ? "mpo" : "jpeg", trailerEnd(window, mpf.end));
    }
    if (!readMarker(window, pos, code, scratch_)) return false;
  }
}

bool FileModuleJpeg::readMpfEnd(dt::Reader& window, uint64_t payload, int64_t length, MpfEnd& result) {
  if (length < kMpfSmallest || length > kMpfLargest) return false;
  std::vector<uint8_t> index(static_cast<size_t>(length));
  if (!window.read(payload, index.data(), index.size())) return false;
  if (std::memcmp(index.data(), "MPF\0", 4) != 0) return false;
  bool littleEndian;
  if (std::memcmp(index.data() + kMpfByteOrder, "II*\0", 4) == 0) {
    littleEndian = true;
  } else if (std::memcmp(index.data() + kMpfByteOrder, "MM\0*", 4) == 0) {
    littleEndian = false;
  } else {
    return false;
  }
  const auto read16 = [&](uint64_t at) {
    return littleEndian ? readLittleEndian16(index.data(), uint32_t(at)) : readBigEndian16(index.data(), uint32_t(at));
  };
  const auto read32 = [&](uint64_t at) {
    return littleEndian ? readLittleEndian32(index.data(), uint32_t(at)) : readBigEndian32(index.data(), uint32_t(at));
  };
  if (read16(kMpfEntryTag) != kMpEntryTag || read16(kMpfEntryType) != kUndefinedType) return false;
  const uint64_t listBytes = read32(kMpfEntryCount);
  if (listBytes % kMpEntryBytes != 0) return false;
  // Entry i stands at 4 + list offset + 16 i in the payload (the offset counts from the
  // byte-order mark), and the fields read (attribute, size, data offset) are its first
  // 12 bytes, so list offset + list bytes bounds them. In 64 bits: a huge count must
  // not wrap the sum back into the payload.
  const uint64_t list = read32(kMpfEntryValue);
  if (list + listBytes > uint64_t(length)) return false;

  // Ends are counted from the payload; a picture at data offset 0 is this one.
  uint64_t lastEnd = 0;
  bool multiFrame = false;
  for (uint64_t entry = kMpfByteOrder + list; entry < kMpfByteOrder + list + listBytes; entry += kMpEntryBytes) {
    const uint32_t attribute = read32(entry);
    const uint64_t size = read32(entry + 4);
    const uint64_t offset = read32(entry + 8);
    if (((attribute >> 16) & 0xFF) == kMultiFrameClass) multiFrame = true;
    if (offset != 0) lastEnd = std::max(lastEnd, kMpfByteOrder + offset + size);
  }
  // The last picture must end behind the index that lists it, and the window is the
  // most this file may claim (which also keeps the sum below from wrapping).
  if (lastEnd <= uint64_t(length) || lastEnd > window.size() - payload) return false;
  result.end = payload + lastEnd;
  result.multiFrame = multiFrame;
  return true;
}

}  // namespace cbr
