#pragma once
// The image of a saved scan: the record of what was scanned, the evidence of the
// sector scan and the files found by content, as one byte string that the
// compressed container stores. Integers are little-endian; "coded" integers of 8,
// 16 or 32 bits are written as that width unless the value does not fit below its
// all-ones value, which is then written followed by the value in 8 bytes.
//
// A saved scan comes from a file, so it is hostile: every length is tested against
// what is left before anything is read, nothing is sized from a count in the file,
// and what the recognisers could never have found is refused.
#include "carving/found_file.h"
#include "scan/scan_results.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The one version this program writes and reads.
constexpr uint64_t kScanImageVersion = 4;
// Lengths in the container are 32-bit.
constexpr uint64_t kMaxScanImageBytes = UINT32_MAX;

// Appends integers and bytes to a string, up to a limit: once a write would pass
// it, nothing more is appended and overflowed() tells, so an image too large to be
// saved is never built whole in memory.
class Serializer {
 public:
  Serializer(std::string* out, uint64_t limit) : out_(out), limit_(limit) {}

  void writeU8(uint8_t value) { writeLittleEndian(value, 1); }
  void writeU16(uint16_t value) { writeLittleEndian(value, 2); }
  void writeU32(uint32_t value) { writeLittleEndian(value, 4); }
  void writeU64(uint64_t value) { writeLittleEndian(value, 8); }
  void writeBool(bool value) { writeU8(value ? 1 : 0); }
  void append(const void* bytes, uint64_t length);

  bool overflowed() const { return overflowed_; }

 private:
  void writeLittleEndian(uint64_t value, unsigned bytes);

  std::string* out_;
  uint64_t limit_;
  bool overflowed_ = false;
};

void writeCodedU8(Serializer& out, uint64_t value);
void writeCodedU16(Serializer& out, uint64_t value);
void writeCodedU32(Serializer& out, uint64_t value);

// Reads integers and bytes from an image it does not own. A read of n bytes first
// tests n against what is left (n > size - position, which cannot wrap) and throws
// ScanImageError "Unserializer" when the image is too short.
class Unserializer {
 public:
  Unserializer(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint8_t readU8();
  uint16_t readU16();
  uint32_t readU32();
  uint64_t readU64();
  bool readBool() { return readU8() != 0; }
  // The next n bytes, stepped over.
  const uint8_t* take(uint64_t n);

  uint64_t position() const { return position_; }

 private:
  void need(uint64_t n) const;
  uint64_t readLittleEndian(unsigned bytes);

  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

uint64_t readCodedU8(Unserializer& in);
uint64_t readCodedU16(Unserializer& in);
uint64_t readCodedU32(Unserializer& in);

// A damaged, truncated or hostile image; what() says what was wrong.
class ScanImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a saved scan holds, parsed into objects of its own.
struct ScanImage {
  std::string description;  // the identity of the scanned source
  uint64_t scannedFrom = 0;
  uint64_t scannedCount = 0;
  ScanResults results;
  std::vector<cbr::FoundFile> foundFiles;
};

// The image of a scan. False when it does not fit the format: longer than
// maxBytes, or a count beyond 32 bits; `image` then holds a part of it.
bool writeScanImage(const std::string& description, uint64_t scannedFrom, uint64_t scannedCount,
                    const ScanResults& results, const std::vector<cbr::FoundFile>& foundFiles, std::string& image,
                    uint64_t maxBytes = kMaxScanImageBytes);

// Parses a whole image into `out`, which should be fresh. Throws ScanImageError for
// a version other than 4, an image that ends early, and anything the scanners could
// not have found: a boot record of another kind or with a cluster size its
// recogniser never passes, an unknown FAT kind or special-record kind, a run of no
// sectors or one past sector 2^32, FILE records of other than 1, 2, 4 or 8 sectors,
// an unreadable block that is no whole number of ranges, found files out of order,
// off a sector boundary or at or past sector 2^32, or a scanned range past 64 bits.
// Bytes after the last found file are ignored.
void parseScanImage(const uint8_t* data, uint64_t size, ScanImage& out);
