#pragma once
// Helpers for device tests: files of given bytes, their md5 sums from md5sum, and
// readers over memory that record what they were asked.
#include "devices/reader.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures {

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The md5 of the bytes as md5sum prints it (32 hex digits), or "" on failure.
inline std::string md5OfBuffer(const void* data, size_t length) {
  TempDir dir;
  const std::string path = dir.file("buffer");
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  writeFile(path, std::vector<uint8_t>(bytes, bytes + length));
  return md5sumOf(path);
}

// Bytes whose value tells their position (and the source they came from).
inline std::vector<uint8_t> patternBytes(uint64_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  for (uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 71 + (i >> 8)) & 0xFF);
  return bytes;
}

// One read a MemoryReader was asked for.
struct ReadCall {
  uint64_t offset;
  uint64_t length;
  bool operator==(const ReadCall& other) const { return offset == other.offset && length == other.length; }
};

inline std::ostream& operator<<(std::ostream& out, const ReadCall& call) {
  return out << '{' << call.offset << ", " << call.length << '}';
}

// A reader over bytes in memory that records every read and can be told to fail.
// Reads outside its bytes fail, as a device's would.
class MemoryReader : public dt::Reader {
 public:
  explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { setSize(bytes_.size()); }
  // A reader of that many bytes that cannot deliver any: only its calls count.
  static MemoryReader* ofSize(uint64_t size) {
    MemoryReader* reader = new MemoryReader({});
    reader->setSize(size);
    reader->virtualOnly_ = true;
    return reader;
  }

  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    calls.push_back({offset, length});
    if (failing || !dt::rangeFits(offset, length, size())) return false;
    if (virtualOnly_)
      std::memset(buffer, 0, length);
    else if (length > 0)
      std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

  std::vector<ReadCall> calls;
  bool failing = false;

 private:
  std::vector<uint8_t> bytes_;
  bool virtualOnly_ = false;
};

}  // namespace fixtures
