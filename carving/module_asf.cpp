/*
 * Recognises an ASF file by the start of its header object's GUID and works out size, kind, title
 * and time from that header alone. After scan has matched the signature, analyze steps from object
 * to object by their stored sizes and gathers its findings in local variables; objects of other
 * kinds are stepped over. The record is written only once the walk has ended with both a size and
 * a stream kind, so a rejected file leaves it untouched.
 */
#include "carving/module_asf.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carving/module_routines.h"
#include "foundation/byte_order.h"
#include "foundation/content_charsets.h"

namespace cbr {
namespace {

using Guid = uint8_t[16];

// As stored: the first three groups little-endian, the last two as written.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kAudioStreams[] = {
    {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B},
    {0xF8, 0x69, 0x94, 0xE0, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr Guid kVideoStreams[] = {
    {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B},
    {0xBC, 0x19, 0xEF, 0xC0, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};

constexpr uint64_t kSignatureBytes = 12;
constexpr uint64_t kObjectHeader = 24;  // GUID and 64-bit size
constexpr uint64_t kFirstObject = 30;
constexpr uint64_t kMaxHeader = 1024000;
constexpr uint64_t kMinFileProperties = 104;
constexpr uint64_t kMinStreamProperties = 78;
constexpr uint64_t kMinContentDescription = 34;
// The five lengths and the longest title taken: 10 + 1024 bytes.
constexpr uint64_t kDescriptionRead = 1034;
constexpr uint64_t kTitleOffset = 10;  // behind the five lengths
constexpr uint64_t kMaxTitleBytes = 1024;

bool same(const uint8_t* a, const Guid& b) { return std::memcmp(a, b, sizeof(Guid)) == 0; }

template <size_t N>
bool oneOf(const uint8_t* guid, const Guid (&list)[N]) {
  return std::any_of(list, list + N, [&](const Guid& g) { return same(guid, g); });
}

}  // namespace

bool FileModuleAsf::scan(const uint8_t* data, uint32_t available) {
  return available >= kSignatureBytes && std::memcmp(data, kHeaderObject, kSignatureBytes) == 0;
}

bool FileModuleAsf::analyze(dt::Reader& window, FoundFile& file) {
  // Starts behind the GUID: 8 bytes of size, 4 of count and 2 that are not looked at, which ends
  // at offset 30, where the first object stands.
  uint8_t header[14];
  if (!window.read(16, header, sizeof header)) return false;
  const uint64_t headerSize = readLittleEndian64(header, 0);
  const uint32_t count = readLittleEndian32(header, 8);
  if (headerSize < kFirstObject || headerSize > kMaxHeader) return false;

  std::string type;
  std::string title;
  uint64_t fileSize = 0;
  int32_t time = -1;
  uint64_t pos = kFirstObject;
  // Each object moves pos on by at least 24 bytes inside the header, so the walk
  // ends within the header's bounded size whatever the count says.
  for (uint32_t i = 0; i < count; ++i) {
    if (!dt::rangeFits(pos, kObjectHeader, headerSize)) return false;
    uint8_t object[kObjectHeader];
    if (!window.read(pos, object, sizeof object)) return false;
    const uint64_t objectSize = readLittleEndian64(object, 16);
    // Compared with the bytes left rather than added to pos, because a huge stored size could wrap
    // the sum. It also keeps pos from ever passing headerSize.
    if (objectSize < kObjectHeader || objectSize > headerSize - pos) return false;
    if (same(object, kFileProperties)) {
      if (objectSize < kMinFileProperties) return false;
      uint8_t properties[16];
      // Bytes 40 to 55 of the object, within its least size of 104: the file size, then the time.
      if (!window.read(pos + 40, properties, sizeof properties)) return false;
      fileSize = readLittleEndian64(properties, 0);
      // Not even the header object: no size at all.
      if (fileSize < headerSize || fileSize > window.size()) return false;
      time = fileTimeToTime(readLittleEndian64(properties, 8));
    } else if (same(object, kStreamProperties)) {
      if (objectSize < kMinStreamProperties) return false;
      uint8_t streamType[16];
      if (!window.read(pos + kObjectHeader, streamType, sizeof streamType)) return false;
      // Audio only fills an empty type while video overwrites it, so a file with both is "wmv" in
      // whichever order its streams come.
      if (oneOf(streamType, kAudioStreams) && type.empty()) type = "wma";
      if (oneOf(streamType, kVideoStreams)) type = "wmv";
    } else if (same(object, kContentDescription)) {
      if (objectSize < kMinContentDescription) return false;
      // At least 10, since the object has 34 bytes or more, so the subtraction of kTitleOffset
      // below cannot wrap. An object of 60 bytes gives 36 here and so at most 26 title bytes.
      const uint64_t length = std::min(kDescriptionRead, objectSize - kObjectHeader);
      std::vector<uint8_t> description(length);
      if (!window.read(pos + kObjectHeader, description.data(), length)) return false;
      // The title cannot run past its own object.
      const uint64_t titleBytes =
          std::min({uint64_t(readLittleEndian16(description.data(), 0)), kMaxTitleBytes, length - kTitleOffset});
      // Two bytes would be the terminating zero alone; from 4 on there is at least one character
      // before it.
      if (titleBytes > 3) {
        // The last character is the terminating zero.
        title = convertToUtf8(reinterpret_cast<const char*>(description.data() + kTitleOffset), int32_t(titleBytes - 2),
                              "UTF16");
      }
    }
    pos += objectSize;
  }
  // An accepted size is at least headerSize, so 0 can only mean that no file properties were met.
  if (fileSize == 0 || type.empty()) return false;
  file.reset();
  file.setSize(fileSize);
  file.setType(type);
  if (!title.empty()) file.set(found_key::kName, limitNameLength(title));
  // File properties have been read by now, so -1 here comes from the conversion and leaves the
  // record without a time.
  if (time != -1) file.setInt32(found_key::kTime, time);
  return true;
}

}  // namespace cbr
