// The TIFF module's signature test, the analysis that starts and ends the walk, the
// size rules some cameras need, the choice of the preview, and the MRW container.
#include "carving/module_tiff.h"

#include "devices/composite_readers.h"
#include "foundation/byte_order.h"

#include <cstring>

namespace cbr {
namespace {

// The comparison is exact, so a longer model name that starts the same does not count. The answer
// matters twice: choosePreview then excludes no main image, and analyze rounds the end up to 16
// bytes.
bool isCanonEos1D(const std::string& model) { return model == "Canon EOS-1D" || model == "Canon EOS-1DS"; }

// A value that is already a multiple stays as it is: with 16, 112 gives 127 / 16 * 16 = 112, while
// 113 gives 128.
uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// One side is widened before the multiplication, so the product of two 32-bit sides does not
// overflow.
int64_t pixels(const ThumbnailInfo& t) { return int64_t(t.width) * t.height; }

// In TIFF, compression 1 means none, and 6 and 7 are the two JPEG schemes. Uncompressed data
// qualifies only as three samples of 8 bits.
bool isPreferred(const ThumbnailInfo& t) {
  return (t.compression == 1 && t.samples == 3 && t.bitsPerSample == 8) || t.compression == 6 || t.compression == 7;
}

// The preview the found file describes: the smallest preferred candidate, else the
// smallest candidate; the full-size image (the largest) is none, except in the
// EOS-1D's files, whose images are all previews.
const ThumbnailInfo* choosePreview(const TiffWalk& walk) {
  const std::vector<ThumbnailInfo>& all = walk.thumbnails;
  // The list's size matches no index, so it stands for "no main image" until the loop below finds
  // one.
  size_t main = all.size();
  if (!isCanonEos1D(walk.model)) {
    int64_t largest = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      // The strict comparison makes the first of several equally large images the main one; the
      // others stay candidates.
      if (pixels(all[i]) > largest) {
        largest = pixels(all[i]);
        main = i;
      }
    }
  }
  const ThumbnailInfo* preferred = nullptr;
  const ThumbnailInfo* any = nullptr;
  for (size_t i = 0; i < all.size(); ++i) {
    const ThumbnailInfo& t = all[i];
    // Both choices are made in one pass. Given 4000x3000, a preferred 1600x1200 and a 160x120 that
    // is kept but not preferred, the first is main, `any` ends at the third and `preferred` at the
    // second, which is returned.
    if (i == main || t.isBadUncompressed()) continue;
    if (any == nullptr || pixels(t) < pixels(*any)) any = &t;
    if (isPreferred(t) && (preferred == nullptr || pixels(t) < pixels(*preferred))) preferred = &t;
  }
  // The pointer leads into walk.thumbnails, so that list must not change while it is in use. It is
  // null when no candidate is left.
  return preferred != nullptr ? preferred : any;
}

// Files of some cameras run on past what their directories reference.
void sizeTails(TiffWalk& walk) {
  if (walk.make.compare(0, 4, "SONY") == 0 && walk.model == "DSLR-A330") {
    // An end of 100000 becomes 131072. If that lies beyond the window, extendEnd refuses and the
    // end stays at 100000.
    walk.extendEnd(roundUp(walk.end, 65536));
  } else if (walk.make.compare(0, 7, "OLYMPUS") == 0) {
    // These sizes are minimums: an end that the directories already pushed further is kept.
    if (walk.model.compare(0, 4, "C505") == 0) walk.extendEnd(7457792);
    if (walk.model.compare(0, 4, "C506") == 0) walk.extendEnd(7646208);
    if (walk.model.compare(0, 4, "C808") == 0) walk.extendEnd(12091780);
  }
}

// Accepts just the two standard headers and leaves `little` untouched on failure. It serves the
// TIFF part inside an MRW file; the variants that scan also takes are refused there.
bool tiffByteOrder(const uint8_t* header, bool& little) {
  if (std::memcmp(header, "II\x2A\x00", 4) == 0) {
    little = true;
  } else if (std::memcmp(header, "MM\x00\x2A", 4) == 0) {
    little = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool FileModuleTiff::scan(const uint8_t* data, uint32_t available) {
  // Some headers hold zero bytes, even as their first, so they are compared as four raw bytes and
  // not as C strings.
  static const char* const kHeaders[] = {"II\x2A\x00", "MM\x00\x2A", "\x00MRM", "\x00MRI", "IIRO", "MMOR", "IIRS"};
  if (available < 4) return false;
  for (const char* header : kHeaders) {
    if (std::memcmp(data, header, 4) == 0) return true;
  }
  return false;
}

bool FileModuleTiff::analyze(dt::Reader& window, FoundFile& file) {
  uint8_t header[8];
  if (!window.read(0, header, sizeof header)) return false;
  // Of the headers scan accepts, only the MRW ones begin with a zero byte; their fourth byte, M or
  // I, gives the byte order.
  if (header[0] == 0) return analyzeMrw(window, file, header[3] == 'I');
  // The first two letters suffice, since the camera variants IIRO, IIRS and MMOR follow the same
  // convention.
  const bool little = header[0] == 'I' && header[1] == 'I';
  uint64_t position = little ? readLittleEndian32(header, 4) : readBigEndian32(header, 4);
  TiffWalk walk(window.size());
  if (!walk.extendEnd(sizeof header)) return false;
  // The directory budget ends a chain that loops.
  do {
    if (!walkDirectory(window, position, little, walk, &position)) return false;
  } while (position != 0);

  if (walk.make == "Canon") {
    // The rounding has to come before the tail test, which looks for its bytes exactly at the
    // current end.
    if (isCanonEos1D(walk.model)) walk.extendEnd(roundUp(walk.end, 16));
    static const uint8_t kCanonTail[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00};
    const uint64_t end = walk.end;
    uint8_t tail[8];
    // A tail that is absent or does not fit leaves the size alone. One that is present adds 160
    // bytes counted from its own start, and the candidate is rejected if the window cannot hold
    // them.
    if (dt::rangeFits(end, sizeof tail, window.size()) && window.read(end, tail, sizeof tail) &&
        std::memcmp(tail, kCanonTail, sizeof tail) == 0 && !walk.extendEnd(end + 160)) {
      return false;
    }
  }
  walk.extendEnd(trailerEnd(window, walk.end));
  return finish(walk, file);
}

bool FileModuleTiff::finish(TiffWalk& walk, FoundFile& file) {
  const ThumbnailInfo* preview = choosePreview(walk);
  file.reset();
  const char* raw = rawExtension(walk.make.c_str(), walk.model.c_str());
  // Any known make marks the file as raw, even where its type name is "tif"; "tiff" is left for
  // makes that are not in the table.
  if (raw != nullptr) {
    file.setType(raw);
    file.setByte(found_key::kRaw, 1);
  } else {
    file.setType("tiff");
  }
  // Must run before the size is stored. It changes only walk.end, so `preview` stays valid.
  sizeTails(walk);
  file.setSize(walk.end);
  if (preview != nullptr) {
    file.setInt32(found_key::kThumbnailOffset, preview->offset);
    file.setInt32(found_key::kThumbnailSize, preview->size);
    file.setInt32(found_key::kThumbnailCompression, preview->compression);
    file.setInt32(found_key::kThumbnailWidth, preview->width);
    file.setInt32(found_key::kThumbnailHeight, preview->height);
    file.setInt32(found_key::kThumbnailBitsPerSample, preview->bitsPerSample);
    file.setInt32(found_key::kThumbnailSamples, preview->samples);
  }
  return true;
}

// Goes through the blocks first, because they give the image's dimensions and the place of the
// embedded TIFF part, then walks one directory of that part. The directory's successor in `next`
// is not followed.
bool FileModuleTiff::analyzeMrw(dt::Reader& window, FoundFile& file, bool little) {
  auto u16 = [little](const uint8_t* p) { return little ? readLittleEndian16(p, 0) : readBigEndian16(p, 0); };
  auto u32 = [little](const uint8_t* p) { return little ? readLittleEndian32(p, 0) : readBigEndian32(p, 0); };
  uint8_t word[4];
  if (!window.read(4, word, 4)) return false;
  // The stored length leaves out the 8 bytes before the first block: 1000 puts the end of the
  // blocks at 1008.
  const uint64_t blockEnd = uint64_t(u32(word)) + 8;
  if (blockEnd > window.size()) return false;

  int64_t width = -1, height = -1, bits = -1;
  uint64_t tiffStart = 0;
  bool haveTiff = false;
  // Every block moves pos on by at least its 8-byte header.
  for (uint64_t pos = 8; pos < blockEnd;) {
    uint8_t block[8];
    if (!window.read(pos, block, sizeof block)) return false;
    if (std::memcmp(block, "\0PRD", 4) == 0) {
      uint8_t prd[9];
      // Skips the block's 8-byte header and 8 more bytes; height comes before width here.
      if (!window.read(pos + 16, prd, sizeof prd)) return false;
      height = u16(prd);
      width = u16(prd + 2);
      bits = prd[8];
      if (bits != 12 && bits != 16) return false;
    } else if (std::memcmp(block, "\0TTW", 4) == 0) {
      tiffStart = pos + 8;
      haveTiff = true;
    }
    pos += uint64_t(u32(block + 4)) + 8;
  }
  // A width read from 16 bits cannot be negative, so a negative one means that no PRD block was
  // seen.
  if (width < 0 || !haveTiff || tiffStart >= blockEnd) return false;

  uint8_t header[8];
  bool tiffLittle = false;
  if (!window.read(tiffStart, header, sizeof header) || !tiffByteOrder(header, tiffLittle)) return false;
  const uint64_t first = tiffLittle ? readLittleEndian32(header, 4) : readBigEndian32(header, 4);
  // Offsets in the TIFF part count from its own header, so the walk gets a reader whose position 0
  // is tiffStart.
  dt::ReaderReader tiff(&window);
  if (!tiff.setWindow(tiffStart, window.size())) return false;
  TiffWalk walk(tiff.size());
  // The raw data follows the MRM block; 16-bit factors cannot overflow 64 bits.
  const uint64_t rawBytes = uint64_t(width * height * bits / 8);
  // With blockEnd 50000, tiffStart 1000 and 3000 x 2000 pixels of 12 bits, the end is 49000 +
  // 9000000 = 9049000. setSize below adds tiffStart back, giving 9050000.
  if (!walk.extendEnd(blockEnd - tiffStart + rawBytes)) return false;
  walk.makerNoteAsCanon = true;
  uint64_t next = 0;
  if (!walkDirectory(tiff, first, tiffLittle, walk, &next)) return false;

  file.reset();
  file.setType("mrw");
  file.setSize(walk.end + tiffStart);
  file.setByte(found_key::kRaw, 1);
  if (walk.makerNotePreviewOffset != -1) {
    // The preview's offset also counts from the TIFF header; the found file needs it from the
    // start of the container, within 32 signed bits.
    const uint64_t offset = uint64_t(walk.makerNotePreviewOffset) + tiffStart;
    if (offset > uint64_t(INT32_MAX)) return false;
    file.setInt32(found_key::kThumbnailOffset, int32_t(offset));
    file.setInt32(found_key::kThumbnailSize, walk.makerNotePreviewLength);
    file.setInt32(found_key::kThumbnailCompression, 6);
  }
  return true;
}

}  // namespace cbr
