// Times the tree of FAT volumes whose folders nest one inside the other, at several
// depths: building the tree (as the analysis does, with a progress sink attached),
// walking it to count and tag, and the recover walk down to the one file at the
// bottom into a sink that keeps nothing. The time per folder should stay flat as the
// depth grows. Each volume is written byte by byte to a temporary file first.
//
// Then flat folders: the tree of files found by content with every file in one
// folder, all of them tagged and recovered into a folder on the tmpfs /dev/shm (the
// recover walk untags each file it wrote). The time per entry should stay flat as
// the folder grows. The files are empty, so that a million of them fit in memory;
// the copying of data is what recover_bench measures.
//   tree_bench [FOLDERS...] [--flat ENTRIES...]
//      (default: 5000 10000 20000 40000 --flat 10000 100000 1000000)
#include "../tests/tree/nested_fat_volume.h"
#include "carving/found_files_tree.h"
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "foundation/ofilebuf.h"
#include "foundation/pointers.h"
#include "foundation/resource_folder.h"
#include "scan/boot_sector.h"
#include "scan/sector_scanner.h"
#include "tree/coalescing_recoverer.h"
#include "tree/create_map.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/tree_walks.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ostream>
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

// The bytes in a temporary file; empty when it cannot be written.
std::string writeImage(const std::vector<uint8_t>& volume) {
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

// A driver over the bytes; null when they cannot be written or read.
CountedPointer<Driver> openImage(const std::vector<uint8_t>& bytes) {
  const std::string image = writeImage(bytes);
  if (image.empty()) return CountedPointer<Driver>();
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  const bool opened = file->open(image);
  g_unlink(image.c_str());
  if (!opened) return CountedPointer<Driver>();
  return CountedPointer<Driver>(new Driver(reader, 512));
}

bool run(uint32_t folders) {
  CountedPointer<Driver> driver = openImage(nested_fat_volume::build(folders));
  if (!driver.get()) {
    std::fprintf(stderr, "cannot write a volume of %u folders\n", folders);
    return false;
  }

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

constexpr char kTmpfs[] = "/dev/shm";

// Removes a folder and everything below it; false when anything stays.
bool removeTree(const std::string& path) {
  GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
  if (!dir) return g_remove(path.c_str()) == 0;
  bool ok = true;
  while (const gchar* name = g_dir_read_name(dir)) {
    const std::string child = path + G_DIR_SEPARATOR_S + name;
    if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
      ok = removeTree(child) && ok;
    } else if (g_remove(child.c_str()) != 0) {
      ok = false;
    }
  }
  g_dir_close(dir);
  return g_rmdir(path.c_str()) == 0 && ok;
}

// A tree of files found by content whose entries all lie in one folder (Images,
// JPEG): empty files with distinct names, so the sink never has to number a name.
CountedPointer<tree::Map> flatTree(uint32_t entries, const CountedPointer<Driver>& driver,
                                   UnreadableSectors* unreadable) {
  std::vector<cbr::FoundFile> files(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    files[i].setOffset(uint64_t(i) * 512);
    files[i].setSize(0);
    files[i].setType("jpeg");
  }
  return CountedPointer<tree::Map>(new tree::cbr::MapImpl(driver, unreadable, &files));
}

bool runFlat(uint32_t entries) {
  // The found files lie beyond this one-sector source; being empty, they read nothing.
  CountedPointer<Driver> driver = openImage(std::vector<uint8_t>(512, 0));
  if (!driver.get()) {
    std::fprintf(stderr, "cannot write a source image\n");
    return false;
  }
  UnreadableSectors unreadable;

  Clock::time_point start = Clock::now();
  CountedPointer<tree::Map> map = flatTree(entries, driver, &unreadable);
  const double build = secondsSince(start);

  start = Clock::now();
  tree::ParserSelect(map.get(), "").run(tree::topPosition, true, nullptr);
  const double tag = secondsSince(start);
  tree::ParserStatistics tagged;
  tree::ParserInformation(map.get()).run(&tagged, true, nullptr);

  const std::string pattern = std::string(kTmpfs) + "/tree-bench-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!g_mkdtemp(folder.data())) {
    std::fprintf(stderr, "cannot make a folder in %s: %s\n", kTmpfs, g_strerror(errno));
    return false;
  }
  const std::string root = folder.data();
  const std::string destination = root + "/recovered";
  const std::string reportPath = root + "/recovered.txt";
  std::string failure;
  double recover = 0;
  uint64_t recovered = 0;
  int errors = 0;
  tree::ParserStatistics left;
  ofilebuf reportFile;
  if (g_mkdir(destination.c_str(), 0755) != 0) {
    failure = "cannot make " + destination + ": " + g_strerror(errno);
  } else if (!reportFile.openNew(reportPath.c_str())) {
    failure = "cannot open " + reportPath + ": " + g_strerror(errno);
  } else {
    try {
      std::ostream report(&reportFile);
      start = Clock::now();
      {
        tree::RecovererCopyOff sink(destination, destination, 0);
        tree::CoalescingRecoverer coalescing(sink);
        tree::ParserRecover walk(map.get(), &report, &coalescing, nullptr);
        walk.run();
        recovered = walk.recoveredCounts().files;
        errors = walk.errorFileCount();
      }
      report.flush();
      if (!reportFile.close() || !report) failure = "cannot write " + reportPath + ": " + g_strerror(errno);
      recover = secondsSince(start);
      tree::ParserInformation(map.get()).run(&left, true, nullptr);
    } catch (const std::exception& error) {
      failure = std::string("the recovery failed: ") + error.what();
    }
  }
  if (!removeTree(root)) std::fprintf(stderr, "could not remove all of %s: %s\n", root.c_str(), g_strerror(errno));
  if (!failure.empty()) {
    std::fprintf(stderr, "%u entries: %s\n", entries, failure.c_str());
    return false;
  }
  std::printf(
      "%8u entries (%llu tagged): build %7.3f s, tag %7.3f s (%5.2f us/entry), recover %7.3f s "
      "(%5.2f us/entry), %llu written, %d with errors, %llu left tagged\n",
      entries, (unsigned long long)tagged.selected.files, build, tag, tag * 1e6 / entries, recover,
      recover * 1e6 / entries, (unsigned long long)recovered, errors, (unsigned long long)left.selected.files);
  return true;
}

bool onTmpfs(const char* folder) {
  struct statfs info;
  return statfs(folder, &info) == 0 && info.f_type == TMPFS_MAGIC;
}

bool parseCount(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < long(low) || value > long(high)) return false;
  out = uint32_t(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr uint32_t kMostEntries = 10000000;
  std::vector<uint32_t> depths;
  std::vector<uint32_t> flat;
  bool flatArguments = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--flat") == 0) {
      flatArguments = true;
      continue;
    }
    uint32_t value = 0;
    const bool valid = flatArguments ? parseCount(argv[i], 1, kMostEntries, value)
                                     : parseCount(argv[i], 1, nested_fat_volume::kMaxFolders, value);
    if (!valid) {
      std::fprintf(stderr, "usage: %s [FOLDERS...] [--flat ENTRIES...], folders 1 to %u, entries 1 to %u\n", argv[0],
                   nested_fat_volume::kMaxFolders, kMostEntries);
      return 2;
    }
    (flatArguments ? flat : depths).push_back(value);
  }
  if (argc == 1) {
    depths = {5000, 10000, 20000, 40000};
    flat = {10000, 100000, 1000000};
  }
  for (uint32_t folders : depths) {
    if (!run(folders)) return 1;
  }
  if (flat.empty()) return 0;
  if (!onTmpfs(kTmpfs)) {
    std::fprintf(stderr, "%s is not a tmpfs\n", kTmpfs);
    return 1;
  }
  ResourceFolder::instance().set(programFolder() + "/lib");
  for (uint32_t entries : flat) {
    if (!runFlat(entries)) return 1;
  }
  return 0;
}
