#include "carving/module_tiff.h"

#include "carving/module_jpeg.h"
#include "devices/composite_readers.h"
#include "foundation/byte_order.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace cbr {
namespace {

constexpr uint32_t kMaxEntries = 1000;
constexpr uint64_t kEntryBytes = 12;
constexpr uint64_t kMaxSubDirectoryList = 1024;
constexpr uint64_t kMaxCountArray = 65536;
constexpr uint64_t kMaxText = 64;

enum FieldType : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kIfd = 13 };

// Sizes of TIFF 6.0's field types 1 to 12; type 13 (IFD) is how libtiff writes
// sub-directory pointers, a LONG in all but name. 0 marks an invalid type.
uint64_t fieldSize(uint16_t type) {
  static constexpr uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizeof sizes ? sizes[type] : 0;
}

bool isLong(uint16_t type) { return type == kLong || type == kIfd; }

struct Order {
  bool little;
  uint16_t u16(const uint8_t* p) const { return little ? readLittleEndian16(p, 0) : readBigEndian16(p, 0); }
  uint32_t u32(const uint8_t* p) const { return little ? readLittleEndian32(p, 0) : readBigEndian32(p, 0); }
};

// One 12-byte entry, decoded.
struct Entry {
  const uint8_t* raw;
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint64_t bytes;  // type size times count, which cannot wrap in 64 bits
  uint32_t value;  // the value field as a 32-bit number
  // The first value when it lies inside the entry (SHORT in the first two bytes).
  uint32_t inlineValue(const Order& order) const { return type == kShort ? order.u16(raw + 8) : value; }
};

Entry decode(const uint8_t* raw, const Order& order) {
  Entry e{raw, order.u16(raw), order.u16(raw + 2), order.u32(raw + 4), 0, order.u32(raw + 8)};
  e.bytes = fieldSize(e.type) * e.count;
  return e;
}

// A stored number that must fit a preview field: values of 2^31 and more would
// read as negative and fail.
bool toField(uint64_t value, int32_t& field) {
  if (value > uint64_t(INT32_MAX)) return false;
  field = int32_t(value);
  return true;
}

// The SHORT or LONG values of an entry, from the entry or from where it points; an
// empty list when there are none, too many, or they cannot be read.
std::vector<uint32_t> readValues(dt::Reader& window, const Entry& e, const Order& order, uint64_t maxBytes) {
  std::vector<uint32_t> values;
  if ((e.type != kShort && !isLong(e.type)) || e.count == 0 || e.bytes > maxBytes) return values;
  std::vector<uint8_t> raw(e.bytes);
  if (e.bytes <= 4) {
    std::memcpy(raw.data(), e.raw + 8, e.bytes);
  } else if (!window.read(e.value, raw.data(), raw.size())) {
    return values;
  }
  const uint64_t step = fieldSize(e.type);
  for (uint64_t at = 0; at < raw.size(); at += step) {
    values.push_back(step == 2 ? order.u16(&raw[at]) : order.u32(&raw[at]));
  }
  return values;
}

// The entries of a directory whose count must lie in [minEntries, 1000], counted
// into the end and read in one piece; `extra` more bytes (the next pointer) with them.
bool readEntries(dt::Reader& window, uint64_t& position, const Order& order, TiffWalk& walk, uint32_t minEntries,
                 uint64_t extra, std::vector<uint8_t>& entries, uint32_t& n) {
  uint8_t count[2];
  if (!window.read(position, count, 2)) return false;
  n = order.u16(count);
  if (n < minEntries || n > kMaxEntries) return false;
  position += 2;
  const uint64_t length = kEntryBytes * n + extra;
  if (!walk.extendEnd(position + length)) return false;
  entries.resize(length);
  return length == 0 || window.read(position, entries.data(), length);
}

// Counts the data of an entry that lies outside it.
bool countData(const Entry& e, TiffWalk& walk) { return e.bytes <= 4 || walk.extendEnd(uint64_t(e.value) + e.bytes); }

// A directory of the kinds other than the main one: at least one entry, no next
// pointer, every field type valid and every entry's data counted.
struct PlainDirectory {
  std::vector<uint8_t> bytes;
  std::vector<Entry> entries;  // pointing into bytes
};

bool openDirectory(dt::Reader& window, uint64_t position, const Order& order, TiffWalk& walk, PlainDirectory& d) {
  uint32_t n = 0;
  if (!walk.enterDirectory() || !readEntries(window, position, order, walk, 1, 0, d.bytes, n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    d.entries.push_back(decode(&d.bytes[i * kEntryBytes], order));
    if (fieldSize(d.entries.back().type) == 0 || !countData(d.entries.back(), walk)) return false;
  }
  return true;
}

// The end of the strips or tiles: the largest offset plus byte count. A directory
// may come first or the data in any order, so the last-read array says nothing;
// pairs past the window are left out, so this never rejects a file.
void countPieces(dt::Reader& window, const Order& order, TiffWalk& walk, const Entry* offsets, const Entry* counts) {
  if (offsets == nullptr || counts == nullptr) return;
  const std::vector<uint32_t> starts = readValues(window, *offsets, order, kMaxCountArray);
  const std::vector<uint32_t> lengths = readValues(window, *counts, order, kMaxCountArray);
  const size_t pieces = std::min(starts.size(), lengths.size());
  for (size_t i = 0; i < pieces; ++i) {
    const uint64_t end = uint64_t(starts[i]) + lengths[i];
    if (end <= walk.limit) walk.extendEnd(end);
  }
}

bool textTag(dt::Reader& window, const Entry& e, std::string& text) {
  if (e.type != kAscii || e.bytes < 5 || e.bytes > kMaxText) return false;
  std::string buffer(e.bytes, '\0');
  if (!window.read(e.value, buffer.data(), e.bytes)) return false;
  text = buffer.c_str();
  return true;
}

// Looks for the "MLT0" block that the Sony DSLR-A100 keeps at a fixed place, and
// counts the raw data it points at when that lies inside the window.
bool sonyA100Data(dt::Reader& window, const Entry& e, TiffWalk& walk) {
  // On the heap: this runs inside the recursion of sub-directories.
  std::vector<uint8_t> buffer(1024);
  if (!window.read(1024, buffer.data(), buffer.size())) return false;
  for (uint32_t at = 0; at <= 971; ++at) {
    if (std::memcmp(&buffer[at], "MLT0", 4) == 0) {
      walk.extendEnd(uint64_t(e.value) + readLittleEndian32(buffer.data(), at + 48));
      break;
    }
  }
  return true;
}

// A Kodak DC40 stores its preview's fields big-endian whatever the header says.
bool kodakDc40Fixup(dt::Reader& window, const uint8_t* const (&remembered)[5], ThumbnailInfo& t) {
  for (const uint8_t* entry : remembered) {
    if (entry == nullptr) return false;
  }
  // remembered: width, height, strip offsets, bits per sample, compression
  const int32_t samples = t.samples;
  t = unsetThumbnail();
  t.width = readBigEndian16(remembered[0], 10);
  t.height = readBigEndian16(remembered[1], 10);
  if (!toField(readBigEndian32(remembered[2], 8), t.offset)) return false;
  if (readBigEndian32(remembered[3], 4) > 2) {
    uint8_t bits[2];
    if (!window.read(readBigEndian32(remembered[3], 8), bits, 2)) return false;
    t.bitsPerSample = readLittleEndian16(bits, 0);
  } else {
    t.bitsPerSample = readBigEndian16(remembered[3], 10);
  }
  t.compression = readBigEndian16(remembered[4], 10);
  t.samples = samples;
  return true;
}

bool isFrameMarker(uint8_t marker) {
  // Every start of frame: C0-CF but for DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

ThumbnailInfo unsetThumbnail() { return ThumbnailInfo{-1, -1, -1, -1, -1, -1, -1}; }

TiffWalk::TiffWalk(uint64_t windowLimit) : limit(windowLimit) {}

bool TiffWalk::extendEnd(uint64_t position) {
  if (position <= end) return true;
  if (position > limit) return false;
  end = position;
  return true;
}

bool TiffWalk::enterDirectory() { return ++directoryCount <= kMaxDirectories; }

bool TiffWalk::addThumbnail(const ThumbnailInfo& t) {
  for (int32_t field : {t.offset, t.size, t.width, t.height, t.bitsPerSample, t.samples, t.compression}) {
    if (field == -1) return false;
  }
  if (thumbnails.size() >= kMaxThumbnails) return false;
  thumbnails.push_back(t);
  return true;
}

bool FileModuleTiff::readJpegFrame(dt::Reader& window, ThumbnailInfo& t) {
  if (t.offset < 0) return false;
  const uint64_t start = uint64_t(t.offset);
  // The frame header lies inside the preview's bytes when their length is known.
  const uint64_t stop = t.size >= 0 ? start + uint64_t(t.size) : window.size();
  uint8_t soi[2];
  if (!window.read(start, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  // Each segment moves q on by at least 4 bytes and q must stay before stop.
  for (uint64_t q = start + 2;;) {
    uint8_t header[4];
    if (q > stop || stop - q < 4 || !window.read(q, header, 4) || header[0] != 0xFF) return false;
    if (isFrameMarker(header[1])) {
      uint8_t frame[6];
      if (!window.read(q + 4, frame, 6)) return false;
      t.bitsPerSample = frame[0];
      t.height = readBigEndian16(frame, 1);
      t.width = readBigEndian16(frame, 3);
      t.samples = frame[5];
      return true;
    }
    if (header[1] == 0xDA) return true;
    const uint16_t length = readBigEndian16(header, 2);
    if (length < 2) return false;
    q += uint64_t(length) + 2;
  }
}

bool FileModuleTiff::walkDirectory(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk,
                                   uint64_t* next) {
  if (!walk.enterDirectory()) return false;
  const Order order{little};
  ThumbnailInfo t = unsetThumbnail();
  // Entries of width, height, strip offsets, bits per sample and compression.
  const uint8_t* remembered[5] = {};
  // The entries live on the heap: sub-directories recurse up to the directory budget.
  std::vector<uint8_t> entries;
  uint32_t n = 0;
  if (!readEntries(window, position, order, walk, 0, next != nullptr ? 4 : 0, entries, n)) return false;
  const Entry* stripOffsets = nullptr;
  const Entry* stripCounts = nullptr;
  const Entry* tileOffsets = nullptr;
  const Entry* tileCounts = nullptr;
  std::vector<Entry> decoded;
  decoded.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    decoded.push_back(decode(&entries[i * kEntryBytes], order));
    const Entry& e = decoded.back();
    if (e.tag == 0) continue;
    if (fieldSize(e.type) == 0) return false;
    const bool shortOrLong = e.type == kShort || isLong(e.type);
    bool counts = true;
    switch (e.tag) {
      case 0x0100:
      case 0x0101: {
        int32_t& field = e.tag == 0x0100 ? t.width : t.height;
        if (field != -1 || e.count != 1 || !shortOrLong) return false;
        if (!toField(e.inlineValue(order), field)) return false;
        remembered[e.tag == 0x0100 ? 0 : 1] = e.raw;
        break;
      }
      case 0x0102: {
        if (t.bitsPerSample != -1 || t.samples != -1 || e.type != kShort || e.count < 1) return false;
        if (e.bytes <= 4) {
          t.bitsPerSample = order.u16(e.raw + 8);
        } else {
          uint8_t first[2];
          if (!window.read(e.value, first, 2)) return false;
          t.bitsPerSample = order.u16(first);
        }
        if (!toField(e.count, t.samples)) return false;
        remembered[3] = e.raw;
        break;
      }
      case 0x0103:
        if (t.compression != -1 || e.type != kShort || e.count != 1) return false;
        t.compression = order.u16(e.raw + 8);
        remembered[4] = e.raw;
        break;
      case 0x010F:
      case 0x0110:
        if (!textTag(window, e, e.tag == 0x010F ? walk.make : walk.model)) return false;
        break;
      case 0x0111: {
        // libtiff writes two SHORT offsets inside the entry; the first is the one.
        const bool inlineOk = e.count == 1 || (e.type == kShort && e.count == 2);
        if (t.offset != -1 || !shortOrLong || (e.bytes <= 4 && !inlineOk)) return false;
        uint64_t first = e.inlineValue(order);
        if (e.bytes > 4) {
          uint8_t raw[4];
          if (!window.read(e.value, raw, fieldSize(e.type))) return false;
          first = e.type == kShort ? order.u16(raw) : order.u32(raw);
        }
        if (!toField(first, t.offset)) return false;
        remembered[2] = e.raw;
        stripOffsets = &e;
        counts = false;
        break;
      }
      case 0x0117: {
        // Multi-strip byte counts are SHORT as libtiff writes them, LONG elsewhere.
        if (t.size != -1 || !shortOrLong || e.count == 0 || (e.count > 1 && e.bytes > kMaxCountArray)) return false;
        uint64_t sum = 0;
        if (e.count == 1) {
          sum = e.inlineValue(order);
        } else {
          const std::vector<uint32_t> values = readValues(window, e, order, kMaxCountArray);
          if (values.empty()) return false;
          for (uint32_t value : values) sum += value;
        }
        if (!toField(sum, t.size)) return false;
        stripCounts = &e;
        break;
      }
      case 0x0144:
        tileOffsets = &e;
        break;
      case 0x0145:
        tileCounts = &e;
        break;
      case 0x0201:
        if (!isLong(e.type) || e.count != 1 || !toField(e.value, t.offset)) return false;
        break;
      case 0x0202:
        if (!isLong(e.type) || e.count != 1 || !toField(e.value, t.size)) return false;
        break;
      case 0x014A:
        if (!isLong(e.type)) return false;
        if (e.count >= 2) {
          if (e.bytes > kMaxSubDirectoryList) return false;
          const std::vector<uint32_t> positions = readValues(window, e, order, kMaxSubDirectoryList);
          if (positions.empty()) return false;
          for (uint32_t sub : positions) {
            if (!walkDirectory(window, sub, little, walk, nullptr)) return false;
          }
        } else if (walk.make.compare(0, 4, "SONY") == 0 && walk.model == "DSLR-A100") {
          if (!sonyA100Data(window, e, walk)) return false;
        } else if (e.count != 1 || !walkDirectory(window, e.value, little, walk, nullptr)) {
          return false;
        }
        break;
      case 0x85FF:
        if (!walk.make.empty()) return false;
        walk.make = "Leaf";
        break;
      case 0x8769:
        if (!isLong(e.type) || e.count != 1 || !walkExifDirectory(window, e.value, little, walk)) return false;
        break;
      case 0x8290:
        if (walk.make == "Kodak" &&
            (!isLong(e.type) || e.count != 1 || !walkKodakDirectory(window, e.value, little, walk))) {
          return false;
        }
        break;
      default:
        break;
    }
    if (counts && !countData(e, walk)) return false;
  }
  if (next != nullptr) *next = order.u32(&entries[kEntryBytes * n]);
  countPieces(window, order, walk, stripOffsets, stripCounts);
  countPieces(window, order, walk, tileOffsets, tileCounts);

  if (walk.make == "Eastman Kodak Company" && walk.model == "Digital Camera 40") {
    if (!kodakDc40Fixup(window, remembered, t)) return false;
  } else if (walk.make == "SONY" && walk.model == "DSC-F828" && t.offset == -1) {
    t.offset = 862144;
  }
  if (t.offset != -1 && (t.width == -1 || t.height == -1 || t.bitsPerSample == -1 || t.samples == -1)) {
    if (!readJpegFrame(window, t)) return false;
    t.compression = 6;
  }
  if (t.compression == -1) t.compression = 0;
  if (t.offset != -1) {
    if (t.offset < 0 || t.size < 0 || !walk.addThumbnail(t)) return false;
    // Preview positions are kept as 32-bit signed numbers: one that ends at 2^31 or
    // beyond cannot be described.
    const uint64_t previewEnd = uint64_t(t.offset) + uint64_t(t.size);
    if (previewEnd > uint64_t(INT32_MAX) || !walk.extendEnd(previewEnd)) return false;
  }
  return true;
}

bool FileModuleTiff::walkExifDirectory(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk) {
  PlainDirectory d;
  if (!openDirectory(window, position, Order{little}, walk, d)) return false;
  for (const Entry& e : d.entries) {
    if (e.count == 0) return false;
    if (e.tag != 0x927C) continue;
    if (walk.makerNoteAsCanon || walk.make == "Canon") {
      if (e.bytes <= 4 || !walkMakerNote(window, e.value, little, walk)) return false;
    } else if (walk.make == "SAMSUNG TECHWIN") {
      if (e.bytes <= 4) return false;
      uint8_t pair[8];
      if (!window.read(uint64_t(e.value) + 8, pair, 8)) return false;
      walk.extendEnd(uint64_t(readBigEndian32(pair, 0)) + readBigEndian32(pair, 4));
    }
  }
  return true;
}

bool FileModuleTiff::walkMakerNote(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk) {
  PlainDirectory d;
  if (!openDirectory(window, position, Order{little}, walk, d)) return false;
  int64_t previewOffset = -1;
  int64_t previewLength = -1;
  for (const Entry& e : d.entries) {
    if (!isLong(e.type)) continue;
    if (e.tag == 0x0081 && walk.jpegStreamsWalked.insert(e.value).second) {
      dt::ReaderReader stream(&window);
      if (!stream.setWindow(e.value, window.size())) return false;
      FoundFile jpeg;
      FileModuleJpeg measure;
      if (measure.analyze(stream, jpeg) && !walk.extendEnd(uint64_t(e.value) + jpeg.size())) return false;
    } else if (e.tag == 0x0088) {
      previewOffset = e.value;
    } else if (e.tag == 0x0089) {
      previewLength = e.value;
    }
  }
  if (previewOffset != -1 && previewLength == -1) return false;
  if (previewOffset != -1) {
    if (!toField(uint64_t(previewOffset), walk.makerNotePreviewOffset) ||
        !toField(uint64_t(previewLength), walk.makerNotePreviewLength)) {
      return false;
    }
  }
  return true;
}

bool FileModuleTiff::walkKodakDirectory(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk) {
  PlainDirectory d;
  if (!openDirectory(window, position, Order{little}, walk, d)) return false;
  // No tag has a meaning of its own here.
  return true;
}

}  // namespace cbr

// The signature test, the analysis that starts and ends the walk, the size rules
// some cameras need, the choice of the preview, and the MRW container.
namespace cbr {
namespace {

bool isCanonEos1D(const std::string& model) { return model == "Canon EOS-1D" || model == "Canon EOS-1DS"; }

uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

int64_t pixels(const ThumbnailInfo& t) { return int64_t(t.width) * t.height; }

bool isPreferred(const ThumbnailInfo& t) {
  return (t.compression == 1 && t.samples == 3 && t.bitsPerSample == 8) || t.compression == 6 || t.compression == 7;
}

// The preview the found file describes: the smallest preferred candidate, else the
// smallest candidate; the full-size image (the largest) is none, except in the
// EOS-1D's files, whose images are all previews.
const ThumbnailInfo* choosePreview(const TiffWalk& walk) {
  const std::vector<ThumbnailInfo>& all = walk.thumbnails;
  size_t main = all.size();
  if (!isCanonEos1D(walk.model)) {
    int64_t largest = 0;
    for (size_t i = 0; i < all.size(); ++i) {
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
    if (i == main || t.isBadUncompressed()) continue;
    if (any == nullptr || pixels(t) < pixels(*any)) any = &t;
    if (isPreferred(t) && (preferred == nullptr || pixels(t) < pixels(*preferred))) preferred = &t;
  }
  return preferred != nullptr ? preferred : any;
}

// Files of some cameras run on past what their directories reference.
void sizeTails(TiffWalk& walk) {
  if (walk.make.compare(0, 4, "SONY") == 0 && walk.model == "DSLR-A330") {
    walk.extendEnd(roundUp(walk.end, 65536));
  } else if (walk.make.compare(0, 7, "OLYMPUS") == 0) {
    if (walk.model.compare(0, 4, "C505") == 0) walk.extendEnd(7457792);
    if (walk.model.compare(0, 4, "C506") == 0) walk.extendEnd(7646208);
    if (walk.model.compare(0, 4, "C808") == 0) walk.extendEnd(12091780);
  }
}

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
  if (header[0] == 0) return analyzeMrw(window, file, header[3] == 'I');
  const bool little = header[0] == 'I' && header[1] == 'I';
  uint64_t position = little ? readLittleEndian32(header, 4) : readBigEndian32(header, 4);
  TiffWalk walk(window.size());
  if (!walk.extendEnd(sizeof header)) return false;
  // The directory budget ends a chain that loops.
  do {
    if (!walkDirectory(window, position, little, walk, &position)) return false;
  } while (position != 0);

  if (walk.make == "Canon") {
    if (isCanonEos1D(walk.model)) walk.extendEnd(roundUp(walk.end, 16));
    static const uint8_t kCanonTail[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00};
    const uint64_t end = walk.end;
    uint8_t tail[8];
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
  if (raw != nullptr) {
    file.setType(raw);
    file.setByte(found_key::kRaw, 1);
  } else {
    file.setType("tiff");
  }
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

bool FileModuleTiff::analyzeMrw(dt::Reader& window, FoundFile& file, bool little) {
  auto u16 = [little](const uint8_t* p) { return little ? readLittleEndian16(p, 0) : readBigEndian16(p, 0); };
  auto u32 = [little](const uint8_t* p) { return little ? readLittleEndian32(p, 0) : readBigEndian32(p, 0); };
  uint8_t word[4];
  if (!window.read(4, word, 4)) return false;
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
  if (width < 0 || !haveTiff || tiffStart >= blockEnd) return false;

  uint8_t header[8];
  bool tiffLittle = false;
  if (!window.read(tiffStart, header, sizeof header) || !tiffByteOrder(header, tiffLittle)) return false;
  const uint64_t first = tiffLittle ? readLittleEndian32(header, 4) : readBigEndian32(header, 4);
  dt::ReaderReader tiff(&window);
  if (!tiff.setWindow(tiffStart, window.size())) return false;
  TiffWalk walk(tiff.size());
  // The raw data follows the MRM block; 16-bit factors cannot overflow 64 bits.
  const uint64_t rawBytes = uint64_t(width * height * bits / 8);
  if (!walk.extendEnd(blockEnd - tiffStart + rawBytes)) return false;
  walk.makerNoteAsCanon = true;
  uint64_t next = 0;
  if (!walkDirectory(tiff, first, tiffLittle, walk, &next)) return false;

  file.reset();
  file.setType("mrw");
  file.setSize(walk.end + tiffStart);
  file.setByte(found_key::kRaw, 1);
  if (walk.makerNotePreviewOffset != -1) {
    const uint64_t offset = uint64_t(walk.makerNotePreviewOffset) + tiffStart;
    if (offset > uint64_t(INT32_MAX)) return false;
    file.setInt32(found_key::kThumbnailOffset, int32_t(offset));
    file.setInt32(found_key::kThumbnailSize, walk.makerNotePreviewLength);
    file.setInt32(found_key::kThumbnailCompression, 6);
  }
  return true;
}

}  // namespace cbr

// The type name of a TIFF-based camera raw file, decided by its make and model.
namespace cbr {
namespace {

constexpr uint32_t kExact = 1;

const ModelExtension kEastmanKodak[] = {
    {0, "KODAK DC20 DIGITAL CAMERA", "k25"},
    {0, "KODAK DC25 DIGITAL CAMERA", "k25"},
    {0, "Digital Camera 40", "kdc"},
    {0, "Kodak Digital Science DC50 Zoom Camera", "kdc"},
    {0, "Kodak DC120 ZOOM Digital Camera", "kdc"},
    {0, nullptr, nullptr},
};

const ModelExtension kKodak[] = {
    {0, "DCS315C", "tif"}, {0, "DCS330C", "tif"}, {0, "DCS420", "tif"},  {0, "DCS460A", "tif"},
    {0, "DCS460", "tif"},  {0, "DCS520C", "tif"}, {0, "DCS560C", "tif"}, {0, "DCS620C", "tif"},
    {0, "DCS620X", "tif"}, {0, "DCS660C", "tif"}, {0, "DCS660M", "tif"}, {0, "EOSDCS1", "tif"},
    {0, "EOSDCS3B", "tif"}, {0, "NC2000F", "tif"}, {0, nullptr, nullptr},
};

const ModelExtension kCanon[] = {
    {kExact, "Canon EOS-1D", "tif"},
    {kExact, "Canon EOS-1DS", "tif"},
    {0, "EOS D2000C", "tif"},
    {0, nullptr, nullptr},
};

const ModelExtension kSony[] = {
    {kExact, "DSC-R1", "sr2"},
    {0, "DSLR", "arw"},
    {0, nullptr, nullptr},
};

struct Maker {
  const char* make;
  const ModelExtension* models;  // null: every model has the default type
  const char* type;              // when no model row matches
};

const Maker kMakers[] = {
    {"Eastman Kodak Company", kEastmanKodak, "dcr"},
    {"Kodak", kKodak, "dcr"},
    {"Canon", kCanon, "cr2"},
    {"NIKON", nullptr, "nef"},
    {"PENTAX", nullptr, "pef"},
    {"SONY", kSony, "srf"},
    {"Leica", nullptr, "dng"},
    {"Leaf", nullptr, "mos"},
    {"RICOH", nullptr, "dng"},
    {"SAMSUNG", nullptr, "dng"},
    {"Phase One A/S", nullptr, "tif"},
    {"OLYMPUS", nullptr, "orf"},
};

}  // namespace

int hasPrefixNoCase(const char* prefix, const char* text) {
  const size_t length = std::strlen(prefix);
  return std::strlen(text) >= length && g_ascii_strncasecmp(prefix, text, length) == 0 ? 0 : 1;
}

const char* lookupModelExtension(const char* model, const ModelExtension* rows) {
  for (; rows->type != nullptr; ++rows) {
    const bool match = (rows->flags & kExact) != 0 ? std::strcmp(rows->model, model) == 0
                                                   : hasPrefixNoCase(rows->model, model) == 0;
    if (match) return rows->type;
  }
  return nullptr;
}

const char* rawExtension(const char* make, const char* model) {
  for (const Maker& maker : kMakers) {
    if (hasPrefixNoCase(maker.make, make) != 0) continue;
    const char* type = maker.models != nullptr ? lookupModelExtension(model, maker.models) : nullptr;
    return type != nullptr ? type : maker.type;
  }
  return nullptr;
}

}  // namespace cbr
