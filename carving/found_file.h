#pragma once
// A file found by its content: where it starts on the source, how long it is, and
// the few attributes its format gave away. The record is a value: the content
// scanner fills it, the scan keeps a list of them, saved scans store them, and the
// found-files tree shows them.
#include "foundation/attribute_list.h"

#include <cstdint>
#include <string>

namespace cbr {

// Attribute keys, exact and case-sensitive. Integers use AttributeList's typed
// forms (1 or 4 bytes, little-endian).
namespace found_key {
inline constexpr char kType[] = "t";        // text: the type name, lower case; also the file's extension
inline constexpr char kName[] = "name";     // text, UTF-8: a name found inside the file
inline constexpr char kTime[] = "time";     // 4 bytes: seconds since 1970 UTC; absent means none
inline constexpr char kRaw[] = "raw";       // 1 byte, always 1: a camera raw image
inline constexpr char kThumbnailOffset[] = "thumbnail_offset";  // 4 bytes, from the file's first byte
inline constexpr char kThumbnailSize[] = "thumbnail_size";      // 4 bytes
inline constexpr char kThumbnailCompression[] = "thumbnail_compression";  // 4 bytes: 6 is JPEG
inline constexpr char kThumbnailWidth[] = "thumbnail_width";              // 4 bytes
inline constexpr char kThumbnailHeight[] = "thumbnail_height";            // 4 bytes
inline constexpr char kThumbnailBitsPerSample[] = "thumbnail_bits_per_sample";  // 4 bytes
inline constexpr char kThumbnailSamples[] = "thumbnail_samples";                // 4 bytes
}  // namespace found_key

class FoundFile : public AttributeList {
 public:
  static constexpr uint64_t kNotSet = ~uint64_t{0};
  // The value of a missing or unusable "time".
  static constexpr int32_t kNoTime = -1;

  // Offset and size not set, no attributes.
  FoundFile() { reset(); }

  void reset();

  // Byte offset of the first byte on the whole source (a multiple of 512).
  uint64_t offset() const { return offset_; }
  void setOffset(uint64_t offset) { offset_ = offset; }
  uint64_t size() const { return size_; }
  void setSize(uint64_t size) { size_ = size; }

  // The "t" text; empty when absent.
  std::string type() const;
  // Replaces "t", which moves to the end of the attribute string.
  void setType(const std::string& type);
  // The "time" value; kNoTime when absent or not 4 bytes long.
  int32_t time() const;

  const AttributeList& attributes() const { return *this; }
  // Replaces the whole encoded attribute string (a loaded scan brings it).
  void setAttributes(const std::string& encoded) { setEncoded(encoded); }

  bool operator==(const FoundFile& other) const {
    return offset_ == other.offset_ && size_ == other.size_ && encoded() == other.encoded();
  }
  bool operator!=(const FoundFile& other) const { return !(*this == other); }

 private:
  uint64_t offset_;
  uint64_t size_;
};

}  // namespace cbr
