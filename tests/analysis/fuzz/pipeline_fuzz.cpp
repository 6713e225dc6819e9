// Feeds arbitrary bytes, as a small source held in memory, through the whole road
// from a source to recovered files: the deep scan with both scanners, the analysis
// into candidates and a layout, the tree of every offered candidate and of the files
// found by content, and for each tree the report walk and the recover walk into a
// scratch folder. Errors the program reports (std::runtime_error) end a step; any
// other exception, a crash, a leak or a hang is a finding.
// Input: a 1-byte header, then the source (a last partial sector is padded with
// zeros). Header bits: 1 the source uses partition tables, 2 "Filter Invalid File
// Systems" off. Recovery stops (as by Cancel) after 16 MiB of data per tree, so a
// damaged size cannot fill the disk; sparse runs cost nothing and are not counted.
#include "analysis/analyzer.h"
#include "devices/reader.h"
#include "foundation/debug_log.h"
#include "foundation/preferences.h"
#include "foundation/streambuf_null.h"
#include "support/scoped_resource_folder.h"
#include "support/temp_dir.h"
#include "tree/coalescing_recoverer.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/report_walker.h"
#include "tree/tree_walks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kRecoverCap = 16 << 20;

class MemorySource : public dt::Reader {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { setSize(bytes_.size()); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    if (length != 0) std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Hands data on until the cap, then stops the walk as a Cancel would.
class CappedRecoverer : public tree::Recoverer {
 public:
  explicit CappedRecoverer(tree::Recoverer& sink) : sink_(sink) {}
  void enterDirectory(const std::string& name, const std::vector<std::string>& parentPath) override {
    sink_.enterDirectory(name, parentPath);
  }
  void beginFile(const tree::FileInfo& info, const std::vector<std::string>& directoryPath) override {
    sink_.beginFile(info, directoryPath);
  }
  void write(const void* data, uint32_t length) override {
    written_ += length;
    if (written_ > kRecoverCap) throw InterruptedException();
    sink_.write(data, length);
  }
  void writeZeros(uint64_t length) override { sink_.writeZeros(length); }
  void endFile() override { sink_.endFile(); }

 private:
  tree::Recoverer& sink_;
  uint64_t written_ = 0;
};

// The report walk, then every file tagged and recovered into the folder.
void walkTree(tree::Map& map, const std::string& folder) {
  const int flags = 0;
  tree::ParserFilter filter(&map, &flags);
  filter.run(nullptr);
  std::ostringstream listing;
  tree::ParserReport report(&map, &listing, true, nullptr);
  report.run();
  tree::ParserSelect select(&map, "");
  select.run(tree::topPosition, true, nullptr);

  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ostringstream recoverReport;
  tree::RecovererCopyOff sink(folder, folder, 0);
  tree::CoalescingRecoverer coalescing(sink);
  CappedRecoverer capped(coalescing);
  tree::ParserRecover recover(&map, &recoverReport, &capped, nullptr);
  recover.run();
}

// Builds the tree of the state's choice and walks it; the program's own errors end it.
void buildAndWalk(Analyzer& analyzer, const std::string& folder) {
  try {
    if (!analyzer.buildMap()) return;
    CountedPointer<tree::Map> map = analyzer.state().map();
    if (map.get()) walkTree(*map, folder);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScopedResourceFolder resources;
  static StreambufNull discard;
  static std::ostream quiet(&discard);
  // Recovered files go into a private folder, removed when the fuzzer exits.
  static const TempDir scratch("quarvik-pipeline-fuzz");
  debugLog = &quiet;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> image(data + 1, data + size);
  image.resize((image.size() + kSector - 1) / kSector * kSector, 0);

  Preferences::instance().setFilterInvalidFileSystems((flags & 2) == 0);
  CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(new MemorySource(std::move(image))), kSector));
  driver->attributes().setByte(drive_key::kUsesPartitionTables, (flags & 1) ? 1 : 0);

  const std::string out = scratch.path() + "/out";
  {
    Analyzer analyzer(nullptr);
    ScanState& state = analyzer.state();
    state.setDriver(driver);
    analyzer.scan(0, driver->sectorCount(), nullptr);
    try {
      analyzer.analyzeDrive();
    } catch (const std::runtime_error&) {
      // No layout: only the files found by content are offered.
    }
    for (int n = 0; const FSCandidate* candidate = nthSelectedFileSystem(state.layout(), n); ++n) {
      state.setSelectedFileSystem(candidate);
      buildAndWalk(analyzer, out + "/" + std::to_string(n));
    }
    state.setSelectedFileSystem(nullptr);
    buildAndWalk(analyzer, out + "/found");
  }
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  return 0;
}
