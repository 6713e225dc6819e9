// Feeds arbitrary bytes, as a source, to the content scanner with the shipped
// patterns file and the program's modules (modules still to come stand in as a
// module that measures a file by a size field). The sectors go through a window of
// read blocks as in the deep scan, each block in a buffer that ends where the window
// ends, and one chosen sector of the source cannot be read.
// Input: a 4-byte header, then the source (a last partial sector is padded with
// zeros). Header: block sectors (1 + byte 0 % 64), look-ahead (byte 1 % 8), the bad
// sector (bytes 2-3, little-endian; beyond the source: none).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/content_scanner.h"
#include "foundation/byte_order.h"
#include "foundation/debug_log.h"
#include "foundation/streambuf_null.h"
#include "scan_feed.h"
#include "support/scoped_resource_folder.h"
#include "test_modules.h"

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr uint64_t kSector = 512;

class SourceWithBadSector : public dt::Reader {
 public:
  SourceWithBadSector(const std::vector<uint8_t>& bytes, uint64_t badSector) : bytes_(bytes), bad_(badSector) {
    setSize(bytes.size());
  }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    if (length != 0 && offset / kSector <= bad_ && bad_ <= (offset + length - 1) / kSector) return false;
    if (length != 0) std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  uint64_t bad_;
};

// Offsets ascend, start on sectors and lie in the range.
class Checker : public cbr::Scanner::Callback {
 public:
  explicit Checker(uint64_t end) : end_(end) {}
  void fileFound(const cbr::FoundFile& file) override {
    if (file.offset() % kSector != 0 || file.offset() < last_ || file.offset() >= end_) __builtin_trap();
    last_ = file.offset();
  }

 private:
  uint64_t end_;
  uint64_t last_ = 0;
};

cbr::FileModules& modules() {
  static cbr::FileModules* table = [] {
    auto* made = new cbr::FileModules;
    test_modules::addMissingModules(*made, ScopedResourceFolder::file("cbr.files"),
                                    CountedPointer<cbr::FileModule>(new test_modules::StandInModule));
    return made;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScopedResourceFolder resources;
  static StreambufNull discard;
  static std::ostream quiet(&discard);
  debugLog = &quiet;
  if (size < kHeaderBytes) return 0;
  const uint64_t blockSectors = 1 + data[0] % 64;
  const uint64_t lookahead = data[1] % 8;
  const uint64_t badSector = readLittleEndian16(data, 2);
  data += kHeaderBytes;
  size -= kHeaderBytes;

  const uint64_t sectors = (size + kSector - 1) / kSector;
  std::vector<uint8_t> image(sectors * kSector, 0);
  if (size) std::memcpy(image.data(), data, size);
  SourceWithBadSector source(image, badSector);
  cbr::Scanner scanner(source, &modules());
  Checker checker(sectors * kSector);
  scanner.init(ScopedResourceFolder::file("cbr.files"), &checker);
  scan_feed::feedSectors(scanner, image, 0, sectors, blockSectors, lookahead);
  return 0;
}
