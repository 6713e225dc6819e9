#include "foundation/compressed_file.h"

#include "foundation/byte_order.h"
#include "foundation/file_system.h"
#include "foundation/i18n.h"
#include "foundation/new_file.h"

#include <zlib.h>

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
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

namespace {

// Why a file could not be read whole: the read's own error, or what the file is.
std::string readFailure(const char* path, uint64_t maxFileBytes, int readErrno) {
  struct stat info;
  if (stat(path, &info) != 0) return g_strerror(errno);
  if (!S_ISREG(info.st_mode)) return _("It is not a regular file.");
  if (uint64_t(info.st_size) > maxFileBytes) return _("The file is too large.");
  return g_strerror(readErrno ? readErrno : EIO);
}

// Inflates the whole stream into `payload`, which grows only as the stream produces
// bytes and never past `length`. Empty when the stream is whole and gave exactly
// `length` bytes; otherwise what was wrong.
std::string inflateExactly(const Bytef* stream, uint64_t streamBytes, uint32_t length, std::string& payload) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return _("Not enough memory.");
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = uInt(streamBytes);  // at most 4 GiB - 8: the file size was checked
  constexpr uint64_t kChunk = 1 << 20;
  int status = Z_OK;
  while (status == Z_OK) {
    // One byte beyond the stated length is room enough to see a stream that is longer.
    const uint64_t room = std::min<uint64_t>(kChunk, uint64_t(length) + 1 - payload.size());
    const size_t used = payload.size();
    payload.resize(used + room);
    z.next_out = reinterpret_cast<Bytef*>(&payload[used]);
    z.avail_out = uInt(room);
    status = inflate(&z, Z_NO_FLUSH);
    payload.resize(used + (room - z.avail_out));
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends early
    if (payload.size() > length) break;
  }
  inflateEnd(&z);
  if (status == Z_MEM_ERROR) return _("Not enough memory.");
  if (payload.size() > length) return _("The file is damaged: it holds more data than it states.");
  // zlib wants more input only when the stream was cut; a wrong byte is a data error.
  if (status == Z_BUF_ERROR) return _("The file is damaged: its data end early.");
  if (status != Z_STREAM_END) return _("The file is damaged.");
  if (payload.size() != length) return _("The file is damaged: it holds less data than it states.");
  return std::string();
}

}  // namespace

bool readCompressedFile(const char* path, std::string& out, uint64_t maxFileBytes, std::string* why) {
  std::string failure;
  try {
    std::string file;
    errno = 0;
    if (!readRegularFile(path, maxFileBytes, file)) {
      failure = readFailure(path, maxFileBytes, errno);
    } else if (file.size() < kHeaderSize || file.size() > UINT32_MAX) {
      failure = _("The file is damaged.");
    } else {
      chainXorBackward(&file[0], static_cast<uint32_t>(file.size()));
      const uint32_t length = readLittleEndian32(file.data(), 0);
      const uint64_t compressedSize = file.size() - kHeaderSize;
      if (readLittleEndian32(file.data(), 4) != length) {
        failure = _("The file is damaged.");
      } else if (length > largestPlausibleLength(compressedSize)) {
        failure = _("The file is damaged: it states more data than it can hold.");
      } else {
        std::string payload;
        failure = inflateExactly(reinterpret_cast<const Bytef*>(file.data()) + kHeaderSize, compressedSize, length,
                                 payload);
        if (failure.empty()) {
          out.swap(payload);
          return true;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    failure = _("Not enough memory.");
  }
  if (why) *why = failure;
  return false;
}
