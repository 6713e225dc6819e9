#include "foundation/compressed_file.h"

#include "foundation/byte_order.h"
#include "foundation/file_system.h"
#include "foundation/new_file.h"

#include <zlib.h>

#include <cerrno>
#include <memory>
#include <new>

namespace {

constexpr uint32_t kHeaderSize = 8;

// Deflate cannot expand data by more than about 1032 times, so a stated length
// beyond this cannot be genuine; refusing it keeps a damaged header from
// asking for gigabytes.
uint64_t largestPlausibleLength(uint64_t compressedSize) { return compressedSize * 1032 + 1024; }

}  // namespace

void chainXorForward(void* buffer, uint32_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i + 1 < length; ++i) bytes[i] ^= bytes[i + 1];
}

void chainXorBackward(void* buffer, uint32_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t i = length < 2 ? 0 : length - 1; i > 0; --i) bytes[i - 1] ^= bytes[i];
}

uint64_t compressedCapacity(uint32_t length) {
  const uint64_t capacity = uint64_t(length) + length / 1000 + 12;
  const uint64_t bound = compressBound(length);
  return bound > capacity ? bound : capacity;
}

bool writeCompressedFile(const char* path, const void* bytes, uint32_t length, std::string* written) {
  static const Bytef nothing = 0;
  if (!path || !bytes) {
    if (!path || length != 0) {
      errno = EINVAL;
      return false;
    }
    bytes = &nothing;
  }
  const uint64_t capacity = compressedCapacity(length);
  std::unique_ptr<Bytef[]> buffer(new (std::nothrow) Bytef[kHeaderSize + capacity]);
  if (!buffer) {
    errno = ENOMEM;
    return false;
  }

  uLongf compressedSize = capacity;
  if (compress2(buffer.get() + kHeaderSize, &compressedSize, static_cast<const Bytef*>(bytes),
                length, 9) != Z_OK) {
    errno = EIO;
    return false;
  }
  const uint64_t fileSize = kHeaderSize + uint64_t(compressedSize);
  // The chaining works on 32-bit lengths; only an incompressible payload of
  // nearly 4 GiB could exceed that.
  if (fileSize > UINT32_MAX) {
    errno = EFBIG;
    return false;
  }

  writeLittleEndian32(buffer.get(), 0, length);
  writeLittleEndian32(buffer.get(), 4, length);
  chainXorForward(buffer.get(), static_cast<uint32_t>(fileSize));
  std::string name = path;
  if (!writeNewFile(name, buffer.get(), size_t(fileSize))) return false;
  if (written) *written = name;
  return true;
}

bool readCompressedFile(const char* path, std::string& out, uint64_t maxFileBytes) {
  try {
    std::string file;
    if (!readRegularFile(path, maxFileBytes, file)) return false;
    if (file.size() < kHeaderSize || file.size() > UINT32_MAX) return false;

    chainXorBackward(&file[0], static_cast<uint32_t>(file.size()));
    const uint32_t length = readLittleEndian32(file.data(), 0);
    if (readLittleEndian32(file.data(), 4) != length) return false;
    const uint64_t compressedSize = file.size() - kHeaderSize;
    if (length > largestPlausibleLength(compressedSize)) return false;

    // One spare byte so the pointer handed to zlib is valid for an empty payload.
    std::string payload(uint64_t(length) + 1, '\0');
    uLongf payloadSize = length;
    if (uncompress(reinterpret_cast<Bytef*>(&payload[0]), &payloadSize,
                   reinterpret_cast<const Bytef*>(file.data()) + kHeaderSize,
                   compressedSize) != Z_OK) {
      return false;
    }
    // A stream shorter than the stated length counts as what it holds.
    payload.resize(payloadSize);
    out.swap(payload);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
