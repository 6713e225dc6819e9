// Times the tree of FAT volumes whose folders nest one inside the other, at several
// depths: building the tree (as the analysis does, with a progress sink attached),
// walking it to count and tag, and the recover walk down to the one file at the
// bottom into a sink that keeps nothing. The time per folder should stay flat as the
// depth grows. Each volume is written byte by byte to a temporary file first.
//   tree_bench [FOLDERS...]      (default: 5000 10000 20000 40000)
#include "../tests/tree/nested_fat_volume.h"
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "foundation/pointers.h"
#include "scan/boot_sector.h"
#include "scan/sector_scanner.h"
#include "tree/create_map.h"
#include "tree/recover_walk.h"
#include "tree/tree_walks.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class DiscardingSink : public tree::Recoverer {
 public:
  void beginFile(const tree::FileInfo&, const std::vector<std::string>&) override {}
  void write(const void*, uint32_t) override {}
  void endFile() override {}
};

// The volume in a temporary file; empty when it cannot be written.
std::string writeVolume(uint32_t folders) {
  const std::vector<uint8_t> volume = nested_fat_volume::build(folders);
  gchar* path = nullptr;
  const int fd = g_file_open_tmp("tree-bench-XXXXXX.img", &path, nullptr);
  if (fd < 0) return std::string();
  std::string result = path;
  g_free(path);
  close(fd);
  if (!g_file_set_contents(result.c_str(), reinterpret_cast<const gchar*>(volume.data()), gssize(volume.size()),
                           nullptr)) {
    g_unlink(result.c_str());
    return std::string();
  }
  return result;
}

bool scanWhole(Driver& driver, ScanResults& results) {
  ScScanner scanner(&results, 256, uint32_t(driver.sectorSize()), 0, 3);
  for (uint64_t lba = 0; lba < driver.sectorCount();) {
    const uint32_t count = uint32_t(std::min<uint64_t>(scanner.blockSectors(), driver.sectorCount() - lba));
    if (!driver.read(lba, count, scanner.buffer())) return false;
    scanner.collect(uint32_t(lba), count);
    lba += count;
  }
  return true;
}

bool run(uint32_t folders) {
  const std::string image = writeVolume(folders);
  if (image.empty()) {
    std::fprintf(stderr, "cannot write a volume of %u folders\n", folders);
    return false;
  }
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  const bool opened = file->open(image);
  g_unlink(image.c_str());
  if (!opened) return false;
  CountedPointer<Driver> driver(new Driver(reader, 512));

  uint8_t boot[512];
  FS_PARAMS params;
  params.fsCode = FS_PARAMS::kFat;
  ScanResults results;
  if (!driver->read(0, 1, boot) || !fatFsParamsFromBootSector(0, boot, params.fat) || !scanWhole(*driver, results)) {
    std::fprintf(stderr, "the volume of %u folders cannot be read\n", folders);
    return false;
  }

  Clock::time_point start = Clock::now();
  CountedPointer<tree::Map> map = tree::createMap(driver, params, results, true, nullptr);
  const double build = secondsSince(start);
  if (!map.get()) return false;

  start = Clock::now();
  tree::ParserStatistics counted;
  tree::ParserInformation(map.get()).run(&counted, false, nullptr);
  tree::ParserSelect(map.get(), "").run(tree::topPosition, true, nullptr);
  const double walks = secondsSince(start);

  start = Clock::now();
  DiscardingSink sink;
  std::ostringstream report;
  tree::ParserRecover(map.get(), &report, &sink, nullptr).run();
  const double recover = secondsSince(start);

  std::printf("%8u folders (%llu found): build %8.3f s (%6.2f us/folder), count+tag %7.3f s, recover walk %7.3f s\n",
              folders, (unsigned long long)counted.all.folders, build, build * 1e6 / folders, walks, recover);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> depths;
  for (int i = 1; i < argc; ++i) {
    const long value = std::strtol(argv[i], nullptr, 10);
    if (value < 1 || value > long(nested_fat_volume::kMaxFolders)) {
      std::fprintf(stderr, "usage: %s [FOLDERS...], each 1 to %u\n", argv[0], nested_fat_volume::kMaxFolders);
      return 2;
    }
    depths.push_back(uint32_t(value));
  }
  if (depths.empty()) depths = {5000, 10000, 20000, 40000};
  for (uint32_t folders : depths) {
    if (!run(folders)) return 1;
  }
  return 0;
}
