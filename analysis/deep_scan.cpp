#include "analysis/deep_scan.h"

#include "carving/content_scanner.h"
#include "carving/file_module.h"
#include "devices/sector_stream.h"
#include "foundation/i18n.h"
#include "scan/sector_scanner.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;
constexpr unsigned kReadAheadChunks = 3;
constexpr uint64_t kSectorBytes = 512;
constexpr uint64_t kScanLimit = uint64_t(1) << 32;  // scan results hold 32-bit sectors

// Reads the content scanner and its modules make beside the sector stream: each
// polls for Cancel first, and all share the stream's lock on the source.
class ReaderIC : public dt::Reader, public UsesInterfaceCallback {
 public:
  ReaderIC(dt::Reader& source, std::mutex& lock) : source_(source), lock_(lock) { setSize(source.size()); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    check();
    std::lock_guard<std::mutex> hold(lock_);
    return source_.read(offset, buffer, length);
  }

 private:
  dt::Reader& source_;
  std::mutex& lock_;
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

class ScannerListener : public Reader::Listener {
 public:
  explicit ScannerListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  void onData(uint64_t lba, uint64_t count) override {
    scanner_.collect(uint32_t(lba), uint32_t(count));
    sectorsRead_ += count;
  }
  // A chunk read ahead is scanned where it lies.
  void onDataAt(uint64_t lba, uint64_t count, const void* data, uint64_t) override {
    scanner_.collectFrom(uint32_t(lba), uint32_t(count), static_cast<const uint8_t*>(data));
    sectorsRead_ += count;
  }
  uint64_t sectorsRead() const { return sectorsRead_; }

 private:
  ScScanner& scanner_;
  uint64_t sectorsRead_ = 0;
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

void dropFoundFilesFrom(std::vector<cbr::FoundFile>& found, uint64_t lba) {
  const uint64_t offset = lba > UINT64_MAX / kSectorBytes ? UINT64_MAX : lba * kSectorBytes;
  while (!found.empty() && found.back().offset() >= offset) found.pop_back();
}

uint64_t deepScan(Driver& driver, ScanResults& results, std::vector<cbr::FoundFile>& found,
                  const DeepScanRequest& request) {
  const uint64_t last = std::min(driver.sectorCount(), kScanLimit);
  if (request.start >= last) return 0;
  const uint64_t count = std::min(request.count, last - request.start);

  cbr::FileModules modules;
  std::mutex sourceLock;
  ReaderIC moduleReader(*driver.reader(), sourceLock);
  moduleReader.setCallback(request.progress);
  cbr::Scanner content(moduleReader, &modules);
  FoundFilesCallback callback(found, request.progress);
  // Loaded before anything is dropped: a broken patterns file loses nothing.
  content.init(request.patternsPath, &callback);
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
    bool finished = false;
    try {
      stream.read(request.start, count);
      scanner.flush();
      finished = true;
    } catch (const InterruptedException&) {
      scanner.stopContent();
    }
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
