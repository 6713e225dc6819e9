// Files laid among noise are found by the content scanner, shown in the found-files
// tree with the shipped folders file, and go through the tree's walks unchanged:
// filter, tagging, counts, report and recovery to a folder, where every file comes
// back byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "carving/content_scanner.h"
#include "carving/found_files_tree.h"
#include "devices/fixtures.h"
#include "scan_feed.h"
#include "support/command.h"
#include "support/scoped_resource_folder.h"
#include "support/temp_dir.h"
#include "test_modules.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/report_walker.h"
#include "tree/tree_walks.h"

namespace {

constexpr uint64_t kSector = 512;

class Recorder : public cbr::Scanner::Callback {
 public:
  void fileFound(const cbr::FoundFile& file) override { files.push_back(file); }
  std::vector<cbr::FoundFile> files;
};

struct Laid {
  uint64_t sector;
  std::vector<uint8_t> bytes;
  std::string recoveredPath;  // below the destination
};

TEST(FoundFilesWalks, ScannedFilesAreRecoveredWhole) {
  ScopedResourceFolder resources;
  TempDir dir;
  std::vector<Laid> laid = {
      {7, test_modules::tmodFile(5000, "jpeg", "Holiday"), "Images/JPEG/Holiday.jpeg"},
      {17, test_modules::tmodFile(700, "png"), "Images/PNG/17.png"},
      {300, test_modules::tmodFile(70000, "gif"), "Images/GIF/300.gif"},
      {437, test_modules::tmodFile(512, "xyz"), "Other/437.xyz"},
      {1020, test_modules::tmodFile(1300, "jpeg", "Holiday"), "Images/JPEG/Holiday-1.jpeg"},
  };
  std::mt19937 random(5);
  std::vector<uint8_t> image(1024 * kSector);
  for (uint8_t& b : image) b = uint8_t(random());
  for (const Laid& l : laid)
    std::copy(l.bytes.begin(), l.bytes.end(), image.begin() + std::ptrdiff_t(l.sector * kSector));
  const std::string imagePath = dir.file("disk.img");
  fixtures::writeFile(imagePath, image);

  // The scan, with a patterns file of the TMOD signature only.
  cbr::FileModules modules;
  modules.add("tmod", CountedPointer<cbr::FileModule>(new test_modules::TmodModule));
  const std::string patterns = dir.file("cbr.files");
  std::ofstream(patterns) << "Type: tmod\nPattern: TMOD\nScan File Module: tmod\nAnalyze File Module: tmod\n";
  auto* memory = new fixtures::MemoryReader(image);
  CountedPointer<dt::Reader> source(memory);
  Recorder recorder;
  {
    cbr::Scanner scanner(*memory, &modules);
    scanner.init(patterns, &recorder);
    scan_feed::feedSectors(scanner, image, 0, 1024);
  }
  ASSERT_EQ(recorder.files.size(), laid.size());

  CountedPointer<Driver> driver(new Driver(source, kSector));
  UnreadableSectors unreadable;
  CountedPointer<tree::Map> map(new tree::cbr::MapImpl(driver, &unreadable, &recorder.files));
  const int flags = tree::kDefaultFilter;
  tree::ParserFilter(map.get(), &flags).run(nullptr);
  tree::ParserSelect(map.get(), "").run(tree::topPosition, true, nullptr);
  tree::ParserStatistics counts;
  tree::ParserInformation(map.get()).run(&counts, false, nullptr);
  EXPECT_EQ(counts.selected.files, laid.size());
  EXPECT_EQ(counts.selected.bytes, 5000u + 700 + 70000 + 512 + 1300);

  std::ostringstream listing;
  tree::ParserReport(map.get(), &listing, true, nullptr).run();
  EXPECT_NE(listing.str().find("Directory of \\Images\\GIF"), std::string::npos) << listing.str();
  // The detailed line gives the file's first sector as address and as sector.
  EXPECT_NE(listing.str().find("300.gif                               70000        300 /        300 Valid"),
            std::string::npos)
      << listing.str();

  const std::string destination = dir.file("found");
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  std::ostringstream report;
  tree::RecovererCopyOff sink(destination, destination, 0);
  tree::ParserRecover walk(map.get(), &report, &sink, nullptr);
  walk.run();
  EXPECT_EQ(walk.errorFileCount(), 0);
  EXPECT_EQ(sink.createdFiles().size(), laid.size());
  for (const Laid& l : laid) {
    const std::string original = dir.file("original");
    fixtures::writeFile(original, l.bytes);
    EXPECT_EQ(commandStatus("cmp -s " + shellQuote(original) + " " + shellQuote(destination + "/" + l.recoveredPath)),
              0)
        << l.recoveredPath;
  }
}

}  // namespace
