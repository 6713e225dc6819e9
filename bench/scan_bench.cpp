// Runs the deep scan over a disk image (the sector stream reading ahead, the sector
// scanner and the content scanner in one pass) and prints the stream's throughput
// alone, the deep scan's, their ratio, the sector scanner's own throughput, the
// content scanner's cost per sector measured alone and what was found. The image is
// read once first so the timed passes come from the page cache. With --candidates the candidate file
// systems found in the results are printed afterwards, before and after the filters,
// then the disk layout made of them and the sector changes its repairs propose.
//   scan_bench [--candidates] IMAGE
#include "analysis/deep_scan.h"
#include "carving/content_scanner.h"
#include "carving/file_module.h"
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "devices/sector_stream.h"
#include "foundation/pointers.h"
#include "foundation/resource_folder.h"
#include "scan/candidate_driver.h"
#include "scan/candidate_filters.h"
#include "scan/disk_layout.h"
#include "scan/sector_scanner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;
constexpr uint64_t kScanLimit = uint64_t(1) << 32;  // scan results hold 32-bit sectors
constexpr int kPasses = 5;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double megabytesPerSecond(uint64_t bytes, double seconds) { return seconds > 0 ? double(bytes) / 1e6 / seconds : 0; }

// Takes the chunks and does nothing with them: the cost of the read path alone.
class IdleListener : public Reader::Listener {
 public:
  IdleListener() : buffer_(size_t(kBlockSectors) * kSectorSize) {}
  void* buffer() override { return buffer_.data(); }
  void onData(uint64_t, uint64_t) override {}

 private:
  std::vector<unsigned char> buffer_;
};

// Reads straight into the scanner's window and times the scanner's part.
class ScannerListener : public Reader::Listener {
 public:
  explicit ScannerListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  void onData(uint64_t lba, uint64_t count) override {
    const Clock::time_point start = Clock::now();
    scanner_.collect(uint32_t(lba), uint32_t(count));
    scannerSeconds += secondsSince(start);
  }
  double scannerSeconds = 0;

 private:
  ScScanner& scanner_;
};

// Hands every sector of each chunk to the content scanner alone and times its part.
class ContentListener : public Reader::Listener {
 public:
  explicit ContentListener(cbr::Scanner& scanner) : scanner_(scanner), buffer_(size_t(kBlockSectors) * kSectorSize) {}
  void* buffer() override { return buffer_.data(); }
  void onData(uint64_t lba, uint64_t count) override {
    const Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < count; ++i) {
      scanner_.scanSector((lba + i) * kSectorSize, buffer_.data() + i * kSectorSize,
                          uint32_t((count - i) * kSectorSize));
    }
    seconds += secondsSince(start);
  }
  double seconds = 0;

 private:
  cbr::Scanner& scanner_;
  std::vector<uint8_t> buffer_;
};

// Null receiver: the content scanner's cost without keeping records.
class Discard : public cbr::Scanner::Callback {
  void fileFound(const cbr::FoundFile&) override {}
};

// The candidate search over the results, printed as the analysis logs it: the whole
// collection, then the selected copy that passed the filters.
void printCandidates(ScanResults& results, Driver& driver) {
  const Clock::time_point start = Clock::now();
  CreateFSCollectionParameters params(&results, &driver, candidateWindowSectors(driver));
  FSCollection collection;
  CreateFSCollection(collection, params);
  const double searchSeconds = secondsSince(start);
  FSCollection filtered;
  filterCandidates(filtered, collection, &driver);
  markSelectedCandidates(filtered);

  std::printf("candidate search: %10.3f s, %zu candidates, %zu after filters\n", searchSeconds, collection.size(),
              filtered.size());
  std::fflush(stdout);
  std::cout << "*** CreateFSCollection ***\n";
  printFSCollection(std::cout, collection, &driver);
  std::cout << "*** End of CreateFSCollection ***\n";
  std::cout << "*** CreateFSCollection after filters ***\n";
  printFSCollection(std::cout, filtered, &driver);
  std::cout << "*** End of CreateFSCollection after filters ***\n";

  // The layout as the analysis builds it, and what applying it would change; the
  // changes are only listed, nothing is written.
  try {
    DLayout layout;
    const uint32_t lastLba = uint32_t(std::min(driver.sectorCount(), kScanLimit) - 1);
    CreateDLayout(layout, DLayoutParameters(&filtered, lastLba, driver.usesPartitionTables(), true));
    std::cout << "*** CreateDLayout ***\n";
    printDLayout(std::cout, layout);
    std::cout << "*** End of CreateDLayout ***\n";
    std::vector<SectorChange> changes;
    std::ostringstream report;
    ApplyDLayout(layout, &driver, changes, report, driver.usesPartitionTables());
    std::cout << "*** ApplyDLayout ***\n" << report.str() << "*** End of ApplyDLayout ***\n";
    std::cout << "proposed sector changes: " << changes.size() << '\n';
    for (const SectorChange& change : changes) std::cout << "  " << change.title << '\n';
  } catch (const std::runtime_error& error) {
    std::cout << "disk layout failed: " << error.what() << '\n';
  }
  std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
  bool candidates = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--candidates") == 0) {
      candidates = true;
    } else if (!path) {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: %s [--candidates] IMAGE\n", argv[0]);
    return 2;
  }
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  if (!file->open(path)) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  Driver driver(reader, kSectorSize);
  const uint64_t sectors = std::min(driver.sectorCount(), kScanLimit);
  const uint64_t bytes = sectors * kSectorSize;
  if (sectors == 0) {
    std::fprintf(stderr, "%s holds no whole sector\n", path);
    return 1;
  }

  {
    IdleListener warm;
    Reader(&driver, &warm, nullptr, "").read(0, sectors);
  }

  // Passes over a cached image take tens of milliseconds: the best of a few, taken
  // in turns, keeps a busy machine from deciding the ratio.
  double streamSeconds = 1e30;
  double deepSeconds = 1e30;
  ScanResults results;
  std::vector<cbr::FoundFile> found;
  ResourceFolder::instance().set(programFolder() + "/lib");
  const std::string patterns = ResourceFolder::instance().filePath("cbr.files");
  for (int pass = 0; pass < kPasses; ++pass) {
    IdleListener idle;
    Reader streamAlone(&driver, &idle, nullptr, "");
    Clock::time_point start = Clock::now();
    streamAlone.read(0, sectors);
    streamSeconds = std::min(streamSeconds, secondsSince(start));

    // The deep scan: both scanners in one pass, reading ahead.
    results = ScanResults();
    found.clear();
    start = Clock::now();
    DeepScanRequest request;
    request.count = sectors;
    request.patternsPath = patterns;
    deepScan(driver, results, found, request);
    deepSeconds = std::min(deepSeconds, secondsSince(start));
  }

  // The sector scanner alone, fed by the stream.
  double scannerSeconds = 0;
  {
    ScanResults scratch;
    ScScanner scanner(&scratch, kBlockSectors, kSectorSize, 0, kLookahead);
    ScannerListener listener(scanner);
    Reader stream(&driver, &listener, nullptr, "");
    stream.read(0, sectors);
    scannerSeconds = listener.scannerSeconds;
    const Clock::time_point flushStart = Clock::now();
    scanner.flush();
    scannerSeconds += secondsSince(flushStart);
  }

  // The content scanner alone, fed by the stream.
  double contentSeconds = 0;
  {
    cbr::FileModules modules;
    cbr::Scanner content(*driver.reader(), &modules);
    Discard discard;
    content.init(patterns, &discard);
    ContentListener listener(content);
    Reader stream(&driver, &listener, nullptr, "");
    stream.read(0, sectors);
    content.finish(bytes);
    contentSeconds = listener.seconds;
  }

  const double stream = megabytesPerSecond(bytes, streamSeconds);
  const double deep = megabytesPerSecond(bytes, deepSeconds);
  std::printf("image:            %s, %llu sectors (%.1f MB)\n", path, (unsigned long long)sectors, bytes / 1e6);
  std::printf("stream alone:     %10.1f MB/s\n", stream);
  std::printf("deep scan:        %10.1f MB/s\n", deep);
  std::printf("ratio:            %10.3f\n", stream > 0 ? deep / stream : 0.0);
  std::printf("sector scanner:   %10.1f MB/s alone\n", megabytesPerSecond(bytes, scannerSeconds));
  std::printf("content scanner:  %10.1f ns per sector alone\n", contentSeconds * 1e9 / double(sectors));
  std::printf("found files:      %zu\n", found.size());

  uint64_t records = 0;
  for (const auto& entry : results.recordRuns) records += entry.second.recordRun.count;
  uint64_t unreadableSectors = 0;
  for (const SectorRange& range : results.unreadable.ranges()) unreadableSectors += range.count;
  std::printf("partition tables: %zu\n", results.partitionTables.size());
  std::printf("boot sectors:     %zu\n", results.bootSectors.size());
  std::printf("FAT starts:       %zu\n", results.fatStarts.size());
  std::printf("directory runs:   %zu\n", results.directoryRuns.size());
  std::printf("special records:  %zu\n", results.specialRecords.size());
  std::printf("record runs:      %zu (%llu FILE records)\n", results.recordRuns.size(), (unsigned long long)records);
  std::printf("unreadable:       %zu ranges (%llu sectors)\n", results.unreadable.size(),
              (unsigned long long)unreadableSectors);
  if (candidates) printCandidates(results, driver);
  return 0;
}
