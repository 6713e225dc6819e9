#include "analysis/deep_scan.h"

#include "analysis/scanner_listener.h"
#include "carving/content_scanner.h"
#include "carving/file_module.h"
#include "devices/sector_stream.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "scan/sector_scanner.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace {

constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;
constexpr unsigned kReadAheadChunks = 3;
constexpr uint64_t kSectorBytes = 512;

// Reads the content scanner and its modules make beside the sector stream: each
// polls for Cancel first. What the stream has read ahead is taken from it, so a
// file measured as the scan passes it costs no second read of the source; the rest
// is read under the stream's lock on the source.
class ReaderIC : public dt::Reader, public UsesInterfaceCallback {
 public:
  ReaderIC(dt::Reader& source, std::mutex& lock) : source_(source), lock_(lock) { setSize(source.size()); }
  void setStream(::Reader* stream) { stream_ = stream; }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    check();
    if (stream_ && length != 0 && stream_->copyReadAhead(offset, buffer, length)) return true;
    std::lock_guard<std::mutex> hold(lock_);
    return source_.read(offset, buffer, length);
  }
  const uint8_t* view(uint64_t offset, uint64_t wanted, uint64_t& got) override {
    check();
    return stream_ ? stream_->viewReadAhead(offset, wanted, got) : nullptr;
  }

 private:
  dt::Reader& source_;
  std::mutex& lock_;
  ::Reader* stream_ = nullptr;
};

// The sector scanner that also hands each sector to the content scanner.
class ScScannerWithCbr : public ScScanner {
 public:
  ScScannerWithCbr(ScanResults* results, uint32_t startLba, cbr::Scanner& content)
      : ScScanner(results, kBlockSectors, uint32_t(kSectorBytes), startLba, kLookahead), content_(content) {}
  // The tail of the window is given to the structure recognisers alone: after a
  // Cancel no module may run again, and a finished range was flushed already.
  ~ScScannerWithCbr() override {
    contentOn_ = false;
    flush();
  }

  void processSector(const uint8_t* sector, uint32_t lba, uint32_t available) override {
    ScScanner::processSector(sector, lba, available);
    if (contentOn_) content_.scanSector(uint64_t(lba) * kSectorBytes, sector, available * uint32_t(kSectorBytes));
  }
  void stopContent() { contentOn_ = false; }

 private:
  cbr::Scanner& content_;
  bool contentOn_ = true;
};

// Appends every found file and shows their number.
class FoundFilesCallback : public cbr::Scanner::Callback {
 public:
  FoundFilesCallback(std::vector<cbr::FoundFile>& found, InterfaceCallback* progress)
      : found_(found), progress_(progress) {}
  void fileFound(const cbr::FoundFile& file) override {
    found_.push_back(file);
    if (progress_) progress_->setValue(kScanEventFoundFiles, found_.size());
  }

 private:
  std::vector<cbr::FoundFile>& found_;
  InterfaceCallback* progress_;
};

}  // namespace

uint64_t scannableSectors(const Driver& driver) { return std::min(driver.sectorCount(), kScanLimitSectors); }

bool scanRangeCut(uint64_t sourceSectors, uint64_t start, uint64_t count) {
  if (count == 0 || start >= sourceSectors) return false;
  const uint64_t end = std::min(sourceSectors, count > sourceSectors - start ? sourceSectors : start + count);
  return end > kScanLimitSectors;
}

const char* scanLimitNote() {
  return _("Only the first 2 TiB (2^32 sectors) of the source were scanned; the rest cannot be scanned.");
}

void dropFoundFilesFrom(std::vector<cbr::FoundFile>& found, uint64_t lba) {
  const uint64_t offset = lba > UINT64_MAX / kSectorBytes ? UINT64_MAX : lba * kSectorBytes;
  while (!found.empty() && found.back().offset() >= offset) found.pop_back();
}

uint64_t deepScan(Driver& driver, ScanResults& results, std::vector<cbr::FoundFile>& found,
                  const DeepScanRequest& request) {
  // The window holds 512-byte sectors; a source of other sectors would overrun it.
  if (driver.sectorSize() != kSectorBytes) throw std::runtime_error("DeepScan(93)");
  const uint64_t last = scannableSectors(driver);
  if (request.start >= last) {
    if (request.start >= kScanLimitSectors) *debugLog << "DeepScan(96): start " << request.start << " beyond 2^32\n";
    return 0;
  }
  const uint64_t count = std::min(request.count, last - request.start);
  if (count < request.count && last == kScanLimitSectors) {
    *debugLog << "DeepScan(101): range cut at sector 2^32, " << count << " of " << request.count << " sectors\n";
  }

  cbr::FileModules modules;
  std::mutex sourceLock;
  ReaderIC moduleReader(*driver.reader(), sourceLock);
  moduleReader.setCallback(request.progress);
  cbr::Scanner content(moduleReader, &modules);
  FoundFilesCallback callback(found, request.progress);
  // Loaded before anything is dropped: a broken patterns file loses nothing.
  content.init(request.patternsPath, &callback);
  if (request.beforeChanges) request.beforeChanges();
  dropFoundFilesFrom(found, request.start);

  uint64_t handled = 0;
  {
    ScScannerWithCbr scanner(&results, uint32_t(request.start), content);
    scanner.setCallback(request.progress);
    reportScanCounts(results, &scanner);
    if (request.progress) request.progress->setValue(kScanEventFoundFiles, found.size());

    ScannerListener listener(scanner);
    Reader stream(&driver, &listener, request.ui,
                  _("We recommend that you clone this drive to another drive before attempting recovery of your files."));
    stream.setCallback(request.progress);
    stream.setReadAhead(kReadAheadChunks, &sourceLock);
    moduleReader.setStream(&stream);
    bool finished = false;
    try {
      stream.read(request.start, count);
      scanner.flush();
      finished = true;
    } catch (const InterruptedException&) {
      scanner.stopContent();
    }
    moduleReader.setStream(nullptr);
    // The pending file closes at the end of the requested range, also after a Cancel.
    content.finish((request.start + count) * kSectorBytes);
    scanner.setCallback(nullptr);
    if (finished) {
      handled = count;
    } else {
      const uint64_t contentEnd = content.scannedEnd() / kSectorBytes;
      handled = contentEnd > request.start ? std::min(contentEnd - request.start, listener.sectorsRead()) : 0;
    }
  }
  return handled;
}
