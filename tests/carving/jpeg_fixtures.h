#pragma once
// JPEG pieces built byte by byte: the multi-picture index of CIPA DC-007 (no Debian
// tool writes one) and fill bytes before markers (which the standard allows and no
// encoder writes), applied to JPEG frames that real tools made.
#include "foundation/byte_order.h"
#include "module_fixtures.h"

#include <cstdint>
#include <vector>

namespace jpeg_fixtures {

using module_fixtures::Bytes;

// Picture types: the low 24 bits of a picture's attribute.
constexpr uint32_t kPrimary = 0x030000;         // the primary picture of a set of previews
constexpr uint32_t kLargeThumbnail = 0x010001;  // a VGA-sized preview of the primary
constexpr uint32_t kLargeThumbnailHd = 0x010002;
constexpr uint32_t kPanorama = 0x020001;
constexpr uint32_t kDisparity = 0x020002;  // a frame of a stereo picture
constexpr uint32_t kRepresentative = 0x20000000;

// One entry of the picture list. The data offset counts from the byte-order mark;
// the first picture, the file itself, has offset 0.
struct Picture {
  uint32_t attribute;
  uint32_t size;
  uint32_t offset;
};

// The index's size before its list, and the list's offset from the byte-order mark.
constexpr uint64_t kIndexHead = 54;
constexpr uint32_t kListOffset = 50;
constexpr uint64_t kEntryBytes = 16;

inline void put16(Bytes& out, bool little, uint16_t value) {
  const uint8_t bytes[2] = {uint8_t(little ? value : value >> 8), uint8_t(little ? value >> 8 : value)};
  out.insert(out.end(), bytes, bytes + 2);
}

inline void put32(Bytes& out, bool little, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (little ? 8 * i : 24 - 8 * i)));
}

// One directory entry: tag, type, count, value.
inline void putField(Bytes& out, bool little, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  put16(out, little, tag);
  put16(out, little, type);
  put32(out, little, count);
  put32(out, little, value);
}

// The APP2 payload of a multi-picture index: "MPF", the byte-order mark, the offset
// of the first directory (8, right behind), a directory of three entries (version,
// number of pictures, picture list), no next directory, then the list.
inline Bytes mpfPayload(const std::vector<Picture>& pictures, bool little) {
  Bytes out = {'M', 'P', 'F', 0};
  const uint8_t mark[4] = {uint8_t(little ? 'I' : 'M'), uint8_t(little ? 'I' : 'M'), uint8_t(little ? 0x2A : 0),
                           uint8_t(little ? 0 : 0x2A)};
  out.insert(out.end(), mark, mark + 4);
  put32(out, little, 8);
  put16(out, little, 3);
  putField(out, little, 0xB000, 7, 4, little ? 0x30303130 : 0x30313030);  // "0100"
  putField(out, little, 0xB001, 4, 1, uint32_t(pictures.size()));
  putField(out, little, 0xB002, 7, uint32_t(pictures.size() * kEntryBytes), kListOffset);
  put32(out, little, 0);
  for (const Picture& picture : pictures) {
    put32(out, little, picture.attribute);
    put32(out, little, picture.size);
    put32(out, little, picture.offset);
    put32(out, little, 0);  // no dependent pictures
  }
  return out;
}

inline Bytes app2Segment(const Bytes& payload) {
  Bytes out = {0xFF, 0xE2, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A multi-picture file: the first frame with an index of all frames put behind its
// first segment (the JFIF header the tools write), then the other frames as they are.
inline Bytes multiPictureFile(const std::vector<Bytes>& frames, const std::vector<uint32_t>& attributes, bool little) {
  const Bytes& first = frames.at(0);
  const uint64_t insertAt = 4 + readBigEndian16(first.data(), 4);
  const uint64_t segment = 4 + kIndexHead + kEntryBytes * frames.size();
  const uint64_t mark = insertAt + 8;
  std::vector<Picture> pictures = {{attributes.at(0), uint32_t(first.size() + segment), 0}};
  uint64_t pos = first.size() + segment;
  for (size_t i = 1; i < frames.size(); ++i) {
    pictures.push_back({attributes.at(i), uint32_t(frames[i].size()), uint32_t(pos - mark)});
    pos += frames[i].size();
  }
  Bytes out(first.begin(), first.begin() + insertAt);
  const Bytes index = app2Segment(mpfPayload(pictures, little));
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), first.begin() + insertAt, first.end());
  for (size_t i = 1; i < frames.size(); ++i) out.insert(out.end(), frames[i].begin(), frames[i].end());
  return out;
}

inline bool isRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// The JPEG with `count` fill bytes (FF) before every marker but the start of image:
// before each segment, each restart marker in the entropy-coded data and the end of
// image.
inline Bytes withFillBytes(const Bytes& jpeg, size_t count) {
  const Bytes fill(count, 0xFF);
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t i = 2;
  while (i + 1 < jpeg.size()) {
    const uint8_t code = jpeg[i + 1];
    out.insert(out.end(), fill.begin(), fill.end());
    if (code == 0xD9 || i + 3 >= jpeg.size()) break;
    const size_t segmentEnd = i + 2 + readBigEndian16(jpeg.data(), uint32_t(i + 2));
    out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + segmentEnd);
    i = segmentEnd;
    if (code != 0xDA) continue;
    // Entropy-coded data: FF 00 is a data byte, FF D0-D7 a restart marker.
    while (i + 1 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] != 0 && !isRestart(jpeg[i + 1]))) {
      if (jpeg[i] == 0xFF && isRestart(jpeg[i + 1])) out.insert(out.end(), fill.begin(), fill.end());
      if (jpeg[i] == 0xFF) out.push_back(jpeg[i++]);
      out.push_back(jpeg[i++]);
    }
  }
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

}  // namespace jpeg_fixtures
