// Feeds arbitrary bytes to the sector scanner, over results a saved scan could hold.
// Input: a 24-byte header, then the sectors (a last partial sector is padded with
// zeros). Header: block sectors, look-ahead, start LBA, then a directory run
// (LBA, sectors) and a record run (LBA, sectors per record, count) already in the
// results, as a hostile saved scan would bring them.
#include "foundation/byte_order.h"
#include "scan/sector_scanner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 24;
constexpr uint32_t kSectorSize = 512;

struct Header {
  uint32_t blockSectors;
  uint32_t lookahead;
  uint32_t startLba;
  uint32_t directoryLba;
  uint32_t directorySectors;
  uint32_t recordLba;
  uint16_t sectorsPerRecord;
  uint32_t recordCount;
};

Header readHeader(const uint8_t* data) {
  Header h;
  h.blockSectors = 1 + data[0] % 32;
  h.lookahead = data[1] % 10;
  h.startLba = readLittleEndian32(data, 2);
  h.directoryLba = readLittleEndian32(data, 6);
  h.directorySectors = readLittleEndian32(data, 10);
  h.recordLba = readLittleEndian32(data, 14);
  h.sectorsPerRecord = readLittleEndian16(data, 18);
  h.recordCount = readLittleEndian16(data, 20) | (uint32_t(data[22]) << 16) | (uint32_t(data[23]) << 24);
  return h;
}

void preload(ScanResults& results, const Header& h) {
  DirectoryRun directoryRun;
  directoryRun.sectors = h.directorySectors;
  directoryRun.continues = true;
  results.directoryRuns[h.directoryLba].directoryRun = directoryRun;
  FileRecordRun recordRun;
  recordRun.sectorsPerRecord = h.sectorsPerRecord;
  recordRun.count = h.recordCount;
  results.recordRuns[h.recordLba].recordRun = recordRun;
  results.unreadable.addSector(h.directoryLba);
  results.unreadable.commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const Header h = readHeader(data);
  data += kHeaderBytes;
  size -= kHeaderBytes;

  const uint32_t sectors = uint32_t((size + kSectorSize - 1) / kSectorSize);
  std::vector<uint8_t> image(size_t(sectors) * kSectorSize, 0);
  if (size) std::memcpy(image.data(), data, size);
  // Sectors up to the last 32-bit LBA, wherever the scan starts.
  const uint32_t first = uint32_t(std::min<uint64_t>(h.startLba, (uint64_t(1) << 32) - sectors));

  // Through the window, as a scan reads.
  {
    ScanResults results;
    preload(results, h);
    ScScanner scanner(&results, h.blockSectors, kSectorSize, first, h.lookahead);
    for (uint32_t i = 0; i < sectors;) {
      const uint32_t count = std::min(h.blockSectors, sectors - i);
      std::memcpy(scanner.buffer(), image.data() + size_t(i) * kSectorSize, size_t(count) * kSectorSize);
      scanner.collect(first + i, count);
      i += count;
    }
  }

  // Each sector with exactly the bytes that follow it, so that any read past what
  // a recogniser was given lands outside the allocation.
  if (sectors != 0) {
    ScanResults results;
    ScScanner scanner(&results, 1, kSectorSize, first, 0);
    const size_t exactBytes = size_t(sectors) * kSectorSize;
    uint8_t* exact = new uint8_t[exactBytes];
    std::memcpy(exact, image.data(), exactBytes);
    for (uint32_t i = 0; i < sectors; ++i) scanner.processSector(exact + size_t(i) * kSectorSize, first + i, sectors - i);
    delete[] exact;
  }
  return 0;
}
