#include "carving/module_gif.h"

#include <cstring>

namespace cbr {
namespace {

constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kPlainTextLabel = 0x01;

// The screen descriptor's packed field, behind the 6-byte signature and the width and
// height; after it come the background colour and the aspect ratio.
constexpr uint64_t kScreenPacked = 10;
// An image descriptor's packed field, behind the separator and its position and size.
constexpr uint64_t kImagePacked = 9;

// The bytes of the colour table that a packed field announces (none without bit 7).
uint64_t colourTableBytes(uint8_t packed) { return (packed & 0x80) ? uint64_t(3) << ((packed & 7) + 1) : 0; }

bool readByte(dt::Reader& window, uint64_t pos, uint8_t& byte) { return window.read(pos, &byte, 1); }

}  // namespace

bool FileModuleGif::scan(const uint8_t* data, uint32_t available) {
  return available >= 6 && std::memcmp(data, "GIF8", 4) == 0 &&
         (std::memcmp(data + 4, "7a", 2) == 0 || std::memcmp(data + 4, "9a", 2) == 0);
}

bool FileModuleGif::skipSubBlocks(dt::Reader& window, uint64_t& pos) {
  // Each sub-block moves pos on by at least one byte, and each size byte must be
  // read inside the window, so the chain ends.
  for (;;) {
    uint8_t size;
    if (!readByte(window, pos, size)) return false;
    pos += uint64_t(size) + 1;
    if (size == 0) return true;
  }
}

bool FileModuleGif::skipImage(dt::Reader& window, uint64_t& pos) {
  uint8_t packed;
  if (!readByte(window, pos + kImagePacked, packed)) return false;
  // The packed field, the local colour table and the LZW code size.
  pos += kImagePacked + 1 + colourTableBytes(packed) + 1;
  return skipSubBlocks(window, pos);
}

bool FileModuleGif::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t packed;
  if (!readByte(window, kScreenPacked, packed)) return false;
  uint64_t pos = kScreenPacked + 3 + colourTableBytes(packed);
  // Every block moves pos on by at least one byte and starts with a byte read inside
  // the window, so the walk ends.
  for (;;) {
    uint8_t block;
    if (!readByte(window, pos, block)) return false;
    if (block == kTrailer) {
      file.reset();
      file.setType("gif");
      file.setSize(pos + 1);
      return true;
    }
    if (block == kImageSeparator) {
      if (!skipImage(window, pos)) return false;
      continue;
    }
    if (block != kExtensionIntroducer) return false;
    uint8_t labelAndSize[2];
    if (!window.read(pos + 1, labelAndSize, sizeof labelAndSize)) return false;
    const uint8_t label = labelAndSize[0];
    const uint8_t size = labelAndSize[1];
    ++pos;  // on the label
    // Skip the label and the fixed first block, up to the sub-blocks that follow. A
    // comment has no fixed block: its sub-blocks start right behind the label.
    if (label == kApplicationLabel && (size == 11 || size == 252)) {
      pos += uint64_t(size) + 2;
    } else if (label == kCommentLabel) {
      pos += 1;
    } else if (label == kGraphicControlLabel && size == 4) {
      pos += 6;
    } else if (label == kPlainTextLabel && size == 12) {
      pos += 14;
    } else {
      return false;
    }
    if (!skipSubBlocks(window, pos)) return false;
  }
}

}  // namespace cbr
