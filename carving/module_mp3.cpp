/*
 * Recognizes Layer III audio and measures it by hopping from frame to frame, each header giving
 * the distance to the next. A leading ID3v2 tag is stepped over first, and the first thing that is
 * neither a frame nor padding behind that tag ends the walk, after a trailing tag has been counted
 * if it fits. Tags met on the way offer titles, the longest of which becomes the file's name.
 * Failing to read an ID3v2 title does not reject the file, because the tag's size alone moves the
 * walk on.
 */
#include "carving/module_mp3.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "carving/module_routines.h"
#include "foundation/byte_order.h"
#include "foundation/content_charsets.h"

namespace cbr {
namespace {

// Layer III bitrates in bits per second by bitrate index; 0 marks "free" and "bad".
constexpr int32_t kMpeg1Bitrates[16] = {0,      32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                        112000, 128000, 160000, 192000, 224000, 256000, 320000, 0};
constexpr int32_t kMpeg2Bitrates[16] = {0,     8000,  16000, 24000,  32000,  40000,  48000,  56000,
                                        64000, 80000, 96000, 112000, 128000, 144000, 160000, 0};
// MPEG-2 runs at half these rates, which the halved samples per frame make up for.
constexpr int32_t kSampleRates[4] = {44100, 48000, 32000, 0};

constexpr uint32_t kId3HeaderBytes = 10;
constexpr uint32_t kId3ReadBytes = 14;  // the header and an extended header's size
constexpr uint32_t kId3v1Bytes = 128;
constexpr uint32_t kId3v1TitleBytes = 30;
constexpr int32_t kMaxTagRead = 16384;
constexpr uint64_t kResyncBytes = 2048;
constexpr uint64_t kMinStream = 65536;

// "ID3" and a major version we know: 2 (skipped), 3 or 4.
bool isId3v2Start(const uint8_t* bytes) { return std::memcmp(bytes, "ID3", 3) == 0 && bytes[3] >= 2 && bytes[3] <= 4; }

// The longer title wins and the earlier one keeps a tie, so a title cut to the 30 bytes of an
// ID3v1 tag does not replace a fuller one, and an empty candidate replaces nothing.
void offerTitle(const std::string& candidate, std::string& title) {
  if (candidate.size() > title.size()) title = candidate;
}

// The text up to its first zero byte.
int32_t untilZero(const uint8_t* text, int32_t length) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(text, 0, size_t(length)));
  return zero ? int32_t(zero - text) : length;
}

}  // namespace

bool mpegAudioFrameLength(const uint8_t* header, uint32_t& length) {
  const uint32_t h = readLittleEndian32(header, 0);
  // Read little-endian, the low byte is the first one and must be FF. In the second byte the mask
  // keeps the three remaining sync bits and the two layer bits, which must be 01 for Layer III;
  // the version and protection bits stay free.
  if ((h & 0xE6FF) != 0xE2FF) return false;
  const uint32_t version = (header[1] >> 3) & 3;
  if (version != 3 && version != 2) return false;
  const int32_t bitrate = (version == 3 ? kMpeg1Bitrates : kMpeg2Bitrates)[header[2] >> 4];
  const int32_t rate = kSampleRates[(header[2] >> 2) & 3];
  if (bitrate == 0 || rate == 0) return false;
  if ((header[3] & 3) == 2) return false;
  // 128,000 bits per second at 44,100 Hz give 144 * 128000 / 44100 = 417 bytes, or 418 with the
  // padding bit. The lowest rates in the tables still give 24 bytes, so a walk over frames always
  // advances.
  const int32_t frame = 144 * bitrate / rate + ((header[2] >> 1) & 1);
  if (frame <= 0) return false;
  length = uint32_t(frame);
  return true;
}

// The bytes 00 00 02 01 give 2 * 128 + 1 = 257. High bits are not masked off here;
// parseId3v2Header checks for them before it calls this.
uint32_t syncsafeToInt(const uint8_t* b) {
  return (uint32_t(b[0]) << 21) | (uint32_t(b[1]) << 14) | (uint32_t(b[2]) << 7) | uint32_t(b[3]);
}

bool isId3FrameIdChar(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'); }

// Needs all 14 bytes, since an extended header's size is read from bytes 10 to 13. The 28-bit size
// plus header and footer, 10 bytes each, fits an int32_t.
bool parseId3v2Header(const uint8_t* b, int32_t& tagSize, int32_t& dataStart) {
  if (b[4] == 0xFF || (b[5] & 0x0F) != 0) return false;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return false;
  tagSize = int32_t(syncsafeToInt(b + 6)) + int32_t(kId3HeaderBytes);
  if (b[5] & 0x10) tagSize += int32_t(kId3HeaderBytes);
  dataStart = int32_t(kId3HeaderBytes);
  // Version 2 has no extended header: its flag 0x40 means compression.
  if ((b[5] & 0x40) && b[3] != 2) {
    if ((b[10] | b[11] | b[12] | b[13]) & 0x80) return false;
    const int32_t extended = int32_t(syncsafeToInt(b + 10));
    if (extended <= 5) return false;
    dataStart = int32_t(kId3HeaderBytes) + extended;
  }
  return true;
}

bool FileModuleMp3::scan(const uint8_t* data, uint32_t available) {
  if (available < 4) return false;
  if (isId3v2Start(data)) return true;
  uint64_t off = 0;
  // Each header inside the sample must be valid, so a longer sample makes a chance match less
  // likely. With exactly 4 bytes only the first header is tested.
  do {
    uint32_t length = 0;
    if (!mpegAudioFrameLength(data + off, length)) return false;
    off += length;
  } while (off + 4 < available);
  return true;
}

bool FileModuleMp3::readId3v2Title(dt::Reader& window, uint64_t tagPos, int32_t tagSize, int32_t dataStart,
                                   uint8_t version, std::string& title) {
  if (version == 2) return false;
  if (int64_t(dataStart) + 11 >= int64_t(tagSize)) return false;
  const int32_t n = tagSize - dataStart;
  // A larger tag, such as one with a big picture, gives no title but is still stepped over by
  // analyze.
  if (n > kMaxTagRead) return false;
  std::vector<uint8_t> tag(static_cast<size_t>(n));
  if (!window.read(tagPos + uint64_t(dataStart), tag.data(), tag.size())) return false;
  int64_t k = 0;
  for (;;) {
    if (k + int64_t(kId3HeaderBytes) > n) return false;
    const uint8_t* frame = tag.data() + k;
    // Version 3 stores plain frame sizes, version 4 syncsafe ones.
    const int64_t d = version == 3 ? int64_t(readBigEndian32(frame, 4)) : int64_t(syncsafeToInt(frame + 4));
    // A zero size is where padding begins, so the search ends there. Refusing it also guarantees
    // that a frame has its encoding byte. The sum is taken in 64 bits because a version 3 size can
    // use all 32.
    if (d == 0 || k + d + int64_t(kId3HeaderBytes) > n) return false;
    if (!std::all_of(frame, frame + 4, isId3FrameIdChar)) return false;
    if ((frame[8] & 0x8F) != 0 || (frame[9] & 0xB0) != 0) return false;
    if (std::memcmp(frame, "TIT2", 4) == 0) break;
    k += d + int64_t(kId3HeaderBytes);
  }
  const uint8_t* frame = tag.data() + k;
  const uint8_t encoding = frame[10];
  // Other encoding bytes leave charset null and the text empty, which offerTitle ignores.
  const char* charset = nullptr;
  if (encoding == 0) charset = Charsets::instance().id3v2().c_str();
  if (encoding == 3) charset = "UTF-8";
  std::string text;
  if (charset) {
    const int64_t d = version == 3 ? int64_t(readBigEndian32(frame, 4)) : int64_t(syncsafeToInt(frame + 4));
    const uint8_t* bytes = frame + 11;
    text = convertToUtf8(reinterpret_cast<const char*>(bytes), untilZero(bytes, int32_t(d - 1)), charset);
  }
  offerTitle(text, title);
  return true;
}

bool FileModuleMp3::readId3v1Title(dt::Reader& window, uint64_t tagPos, std::string& title) {
  uint8_t field[kId3v1TitleBytes];
  if (!window.read(tagPos + 3, field, sizeof field)) return false;
  int32_t length = int32_t(sizeof field);
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) --length;
  // A blank title is no failure: analyze still has to count the tag's 128 bytes.
  if (length == 0) return true;
  offerTitle(convertToUtf8(reinterpret_cast<const char*>(field), length, Charsets::instance().id3v1().c_str()), title);
  return true;
}

bool FileModuleMp3::analyze(dt::Reader& window, FoundFile& file) {
  const uint64_t size = window.size();
  uint8_t head[kId3ReadBytes];
  if (!window.read(0, head, sizeof head)) return false;
  std::string title;
  uint64_t pos = 0;
  if (isId3v2Start(head)) {
    int32_t tagSize = 0;
    int32_t dataStart = 0;
    if (!parseId3v2Header(head, tagSize, dataStart)) return false;
    readId3v2Title(window, 0, tagSize, dataStart, head[3], title);
    pos = uint64_t(tagSize);
  }
  const uint64_t start = pos;
  uint64_t frames = 0;
  bool resynced = false;
  // Every step moves pos forward and the walk stops at the window's end.
  for (;;) {
    uint8_t bytes[kId3ReadBytes];
    if (!window.read(pos, bytes, 4)) break;
    uint32_t length = 0;
    if (mpegAudioFrameLength(bytes, length)) {
      // Only whole frames count, so the file never claims bytes it was not given.
      if (!dt::rangeFits(pos, length, size)) break;
      pos += length;
      ++frames;
      continue;
    }
    if (std::memcmp(bytes, "TAG", 3) == 0) {
      std::string v1Title;
      if (dt::rangeFits(pos, kId3v1Bytes, size) && readId3v1Title(window, pos, v1Title)) {
        offerTitle(v1Title, title);
        pos += kId3v1Bytes;
      }
      break;
    }
    if (isId3v2Start(bytes)) {
      // Only 4 bytes have been read here so far, while parseId3v2Header looks at 14.
      if (!window.read(pos, bytes, kId3ReadBytes)) break;
      int32_t tagSize = 0;
      int32_t dataStart = 0;
      if (parseId3v2Header(bytes, tagSize, dataStart) && dt::rangeFits(pos, uint64_t(tagSize), size)) {
        readId3v2Title(window, pos, tagSize, dataStart, bytes[3], title);
        pos += uint64_t(tagSize);
      }
      break;
    }
    // Padding behind a leading tag that the tag's size does not cover.
    if (!resynced && bytes[0] == 0 && pos > 0 && pos == start && pos + 1 < size) {
      resynced = true;
      const uint64_t searched = std::min<uint64_t>(kResyncBytes, size - pos - 1);
      std::vector<uint8_t> padding(searched);
      if (!window.read(pos + 1, padding.data(), searched)) break;
      const auto ff = std::find(padding.begin(), padding.end(), uint8_t(0xFF));
      if (ff == padding.end()) break;
      pos += 1 + uint64_t(ff - padding.begin());
      continue;
    }
    break;
  }
  // A tag without audio behind it is no song.
  if (frames == 0 || pos <= kMinStream) return false;
  file.reset();
  file.setType("mp3");
  file.setSize(pos);
  if (!title.empty()) file.set(found_key::kName, limitNameLength(title));
  return true;
}

}  // namespace cbr
