// The patterns and folders files that ship in lib/, as the build copies them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "carving/found_files_tree.h"
#include "carving/pattern.h"
#include "devices/fixtures.h"
#include "support/scoped_resource_folder.h"
#include "test_modules.h"

namespace {

// Every type name a module of the program may set; each must reach a folder.
const std::vector<std::string> kModuleTypes = {"jpeg", "mpo", "png", "gif", "bmp", "arj", "lzh", "rar", "zip",
                                              "ole", "doc", "xls", "ppt", "fla", "pub", "vsd", "mpp", "vsmacros",
                                              "rpt", "suo", "msi", "dbx", "wmf", "html", "xml", "mpeg", "mts", "mxf",
                                              "mp3", "wma", "wmv", "mov", "mp4", "avi", "wav", "rmi", "ani", "riff",
                                              // the TIFF module's types
                                              "tiff", "tif", "nef", "mrw", "mos", "orf", "cr2", "dcr", "dng",
                                              "kdc", "k25", "pef", "arw", "sr2", "srf",
                                              // the CIFF, RAF and X3F modules' types
                                              "crw", "raf", "x3f"};

std::vector<cbr::Pattern> shippedPatterns(cbr::FileModules& modules) {
  const std::string path = ScopedResourceFolder::file("cbr.files");
  test_modules::addMissingModules(modules, path, CountedPointer<cbr::FileModule>(new test_modules::StandInModule));
  std::vector<cbr::Pattern> patterns;
  cbr::loadPatternsFile(path, &modules, patterns);
  return patterns;
}

TEST(ShippedFiles, SignaturesAreThePublishedOnes) {
  ScopedResourceFolder resources;
  cbr::FileModules modules;
  const std::vector<cbr::Pattern> patterns = shippedPatterns(modules);
  const std::map<std::string, std::string> published = {
      {"jpeg", "\xFF\xD8\xFF"},      // start of image, then a marker
      {"png", "\x89PNG\r\n\x1A\n"},  // PNG file signature
      {"gif", "GIF8"},               // GIF87a / GIF89a
      {"bmp", "BM"},                 // BITMAPFILEHEADER bfType
      {"zip", "PK\x03\x04"},           // local file header
      {"rar", std::string("Rar!\x1A\x07\x00", 7)},  // marker block
      {"arj", "\x60\xEA"},             // header id
  };
  std::set<std::string> seen;
  for (const cbr::Pattern& pattern : patterns) {
    const auto expected = published.find(pattern.type());
    if (expected == published.end()) continue;
    seen.insert(pattern.type());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pattern.bytes()), pattern.length()), expected->second);
    EXPECT_EQ(pattern.offset(), 0);
    EXPECT_EQ(pattern.scanModule(), modules.find(pattern.type()));
    EXPECT_EQ(pattern.analyzeModule(), modules.find(pattern.type()));
    EXPECT_GE(pattern.maxSize(), 16u << 20) << pattern.type();
  }
  EXPECT_EQ(seen.size(), published.size());
}

// Every found file of a module's type, or of a pattern's own type, lies in a folder
// of the folders file that the tree shows: none ends in "Other", none is unreachable.
TEST(ShippedFiles, EveryTypeReachesAFolder) {
  ScopedResourceFolder resources;
  cbr::FileModules modules;
  std::vector<std::string> types = kModuleTypes;
  for (const cbr::Pattern& pattern : shippedPatterns(modules)) types.push_back(pattern.type());

  std::vector<cbr::FoundFile> files;
  for (size_t i = 0; i < types.size(); ++i) {
    cbr::FoundFile file;
    file.setOffset(i * 512);
    file.setSize(1);
    file.setType(types[i]);
    files.push_back(file);
  }
  CountedPointer<Driver> driver(new Driver(CountedPointer<dt::Reader>(new fixtures::MemoryReader({})), 512));
  tree::cbr::MapImpl map(driver, nullptr, &files);
  const tree::Node* root = map.getNode(map.rootAddress());
  ASSERT_NE(root, nullptr);
  const std::vector<tree::Element> topFolders = root->elements();
  ASSERT_EQ(topFolders.back().name(), "Other");
  EXPECT_EQ(map.getNode(topFolders.back().address())->elementCount(), 0u);
  size_t placed = 0;
  for (size_t t = 0; t + 1 < topFolders.size(); ++t) {
    for (const tree::Element& folder : map.getNode(topFolders[t].address())->elements()) {
      placed += map.getNode(folder.address())->elementCount();
    }
  }
  EXPECT_EQ(placed, files.size());
}

}  // namespace
