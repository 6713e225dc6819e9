// Files found by content on a source with unreadable sectors, along the deep scan's
// path: the sector stream with its read-error policy hands every sector to the
// sector scanner, which records the unreadable ones, and to the content scanner,
// whose modules read the source through their window. No file is lost: one holding
// an unreadable sector is kept with the size that could be measured and marked, so
// it is recovered with errors; one beside an unreadable sector outside it comes out
// whole and unmarked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "carving/content_scanner.h"
#include "carving/file_module.h"
#include "carving/found_files_tree.h"
#include "devices/driver.h"
#include "devices/sector_stream.h"
#include "module_fixtures.h"
#include "scan/sector_scanner.h"
#include "support/scoped_resource_folder.h"
#include "tree/fat_tree_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::kSector;
using module_fixtures::madeBy;

constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;
// Noise sectors before the first file and behind each file.
constexpr uint64_t kGapSectors = 8;

// A source in memory whose chosen sectors fail every read that touches them, as a
// failing disk's do.
class BadSectorsReader : public dt::Reader {
 public:
  BadSectorsReader(const Bytes& bytes, std::set<uint64_t> bad) : bytes_(bytes), bad_(std::move(bad)) {
    setSize(bytes_.size());
  }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    if (length == 0) return true;
    const auto bad = bad_.lower_bound(offset / kSector);
    if (bad != bad_.end() && *bad <= (offset + length - 1) / kSector) return false;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }

 private:
  Bytes bytes_;
  std::set<uint64_t> bad_;
};

// The deep scan's sector scanner: each sector goes to the recognisers, then to the
// content scanner.
class ScannerWithContent : public ScScanner {
 public:
  ScannerWithContent(ScanResults* results, cbr::Scanner& content)
      : ScScanner(results, kBlockSectors, uint32_t(kSector), 0, kLookahead), content_(content) {}
  void processSector(const uint8_t* sector, uint32_t lba, uint32_t available) override {
    ScScanner::processSector(sector, lba, available);
    content_.scanSector(uint64_t(lba) * kSector, sector, available * uint32_t(kSector));
  }

 private:
  cbr::Scanner& content_;
};

class ChunksToScanner : public Reader::Listener {
 public:
  explicit ChunksToScanner(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  void onData(uint64_t lba, uint64_t count) override { scanner_.collect(uint32_t(lba), uint32_t(count)); }

 private:
  ScScanner& scanner_;
};

class Recorder : public cbr::Scanner::Callback {
 public:
  void fileFound(const cbr::FoundFile& file) override { files.push_back(file); }
  std::vector<cbr::FoundFile> files;
};

// How much of a file the scan can know.
enum class Measured {
  kWhole,             // its structure leads past the unreadable sector to its end
  kThroughBadSector,  // its structure is lost in the unreadable sector
};

struct LaidFile {
  const char* label;
  std::function<Bytes(const TempDir&)> make;
  const char* type;
  // Where its unreadable sector lies, in sectors from its first one; none when null.
  std::function<uint64_t(const Bytes&)> badSector;
  Measured measured;
  // One sector of the noise behind the file is unreadable too.
  bool badSectorBehind;
};

std::function<Bytes(const TempDir&)> tool(const std::string& command, const std::string& name) {
  return [=](const TempDir& dir) { return madeBy(dir, command, name); };
}

uint64_t middleSector(const Bytes& file) { return file.size() / kSector / 2; }

// The sector holding the second local header: the walk from header to header meets it.
uint64_t secondLocalHeaderSector(const Bytes& file) {
  static const uint8_t kLocal[] = {'P', 'K', 3, 4};
  const auto at = std::search(file.begin() + 1, file.end(), std::begin(kLocal), std::end(kLocal));
  EXPECT_NE(at, file.end());
  return uint64_t(at - file.begin()) / kSector;
}

// JPEGs are walked through their entropy-coded data in blocks, GIFs through every
// sub-block, ZIP archives from header to header; the last JPEG ends a few sectors
// before an unreadable one, inside the blocks its walk reads.
const std::vector<LaidFile>& laidFiles() {
  static const std::vector<LaidFile> files = {
      {"jpeg", tool("convert logo: -quality 85 f.jpg", "f.jpg"), "jpeg", middleSector, Measured::kWhole, false},
      {"gif", tool("convert logo: f.gif", "f.gif"), "gif", middleSector, Measured::kThroughBadSector, false},
      {"zip", tool("seq 1 20000 > a.txt && convert rose: b.bmp && zip -q f.zip a.txt b.bmp", "f.zip"), "zip",
       secondLocalHeaderSector, Measured::kThroughBadSector, false},
      {"jpeg beside a bad sector", tool("convert logo: -resize 50% -quality 90 f.jpg", "f.jpg"), "jpeg", nullptr,
       Measured::kWhole, true},
  };
  return files;
}

class FoundFilesBadSectors : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveTool("convert") || !haveTool("zip")) GTEST_SKIP() << "ImageMagick or zip is missing";
  }

  // Scans the whole source as the deep scan does.
  void scan(const Bytes& image, const std::set<uint64_t>& bad) {
    driver_ = CountedPointer<Driver>(new Driver(CountedPointer<dt::Reader>(new BadSectorsReader(image, bad)), kSector));
    cbr::Scanner content(*driver_->reader(), &modules_);
    content.init(ScopedResourceFolder::file("cbr.files"), &found_);
    {
      ScannerWithContent scanner(&results_, content);
      ChunksToScanner listener(scanner);
      Reader stream(driver_.get(), &listener, nullptr, "");
      stream.read(0, image.size() / kSector);
      scanner.flush();
    }
    content.finish(image.size());
  }

  ScopedResourceFolder resources_;
  TempDir dir_;
  cbr::FileModules modules_;
  CountedPointer<Driver> driver_;
  ScanResults results_;
  Recorder found_;
};

// The file the tree shows at this first sector, or null.
const tree::Element* elementAt(tree::cbr::MapImpl& map, uint64_t firstSector) {
  // The folders' nodes are numbered from 0 on, "Other" last.
  for (uint64_t folder = 0; const tree::Node* node = map.getNode(folder); ++folder) {
    for (const tree::Element& element : node->elements()) {
      if (!element.hasFlag(tree::DIRECTORY) && element.address() == firstSector) return &element;
    }
  }
  return nullptr;
}

TEST_F(FoundFilesBadSectors, EveryFileIsKeptAndOnlyThoseHoldingABadSectorAreMarked) {
  std::vector<Bytes> files;
  std::vector<uint64_t> firstSectors;
  std::set<uint64_t> bad;
  uint64_t sector = kGapSectors;
  for (const LaidFile& laid : laidFiles()) {
    Bytes file = laid.make(dir_);
    ASSERT_GT(file.size(), 8 * kSector) << laid.label;
    const uint64_t sectors = (file.size() + kSector - 1) / kSector;
    firstSectors.push_back(sector);
    if (laid.badSector) bad.insert(sector + laid.badSector(file));
    if (laid.badSectorBehind) bad.insert(sector + sectors + 2);
    files.push_back(std::move(file));
    sector += sectors + kGapSectors;
  }
  Bytes image = module_fixtures::seededNoise(sector * kSector, 2024);
  for (size_t i = 0; i < files.size(); ++i) {
    std::copy(files[i].begin(), files[i].end(), image.begin() + std::ptrdiff_t(firstSectors[i] * kSector));
  }

  scan(image, bad);
  for (uint64_t s : bad) EXPECT_TRUE(results_.unreadable.overlaps(uint32_t(s), 1)) << s;

  tree::cbr::MapImpl map(driver_, &results_.unreadable, &found_.files);
  for (size_t i = 0; i < files.size(); ++i) {
    const LaidFile& laid = laidFiles()[i];
    SCOPED_TRACE(laid.label);
    const auto at = std::find_if(found_.files.begin(), found_.files.end(),
                                 [&](const cbr::FoundFile& f) { return f.offset() == firstSectors[i] * kSector; });
    if (at == found_.files.end()) {
      ADD_FAILURE() << "not found";
      continue;
    }
    EXPECT_EQ(at->type(), laid.type);
    const uint64_t size =
        laid.measured == Measured::kWhole ? files[i].size() : (laid.badSector(files[i]) + 1) * kSector;
    EXPECT_EQ(at->size(), size);

    const tree::Element* element = elementAt(map, firstSectors[i]);
    if (!element) {
      ADD_FAILURE() << "not in the tree";
      continue;
    }
    const bool holdsBadSector = laid.badSector != nullptr;
    EXPECT_EQ(element->hasFlag(tree::HAS_UNREADABLE), holdsBadSector);
    fat_tree_fixtures::MemoryRecoverer sink;
    EXPECT_EQ(map.recoverFile(&sink, {}, *element), !holdsBadSector);
    if (!holdsBadSector) {
      EXPECT_TRUE(sink.data == std::string(files[i].begin(), files[i].end()));
    }
  }
}

}  // namespace
