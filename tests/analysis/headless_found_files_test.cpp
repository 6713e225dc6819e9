// Files laid among noise on a source without any file system come back through the
// headless road, found by their content, byte for byte.
#include "analysis/headless_recovery.h"

#include "devices/reader_file.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kSector = 512;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// md5 of every regular file below the folder, with how often it occurs.
std::map<std::string, int> digestsBelow(const std::string& folder) {
  std::map<std::string, int> digests;
  const std::string listing = commandOutput("find " + shellQuote(folder) + " -type f -exec md5sum {} +");
  size_t begin = 0;
  for (size_t end; (end = listing.find('\n', begin)) != std::string::npos; begin = end + 1) {
    if (end - begin >= 32) ++digests[listing.substr(begin, 32)];
  }
  return digests;
}

class HeadlessFoundFilesTest : public ::testing::Test {
 public:
  // Pictures made by ImageMagick, each starting on a sector among seeded noise.
  void SetUp() override {
    const std::vector<std::string> names = {"a.jpg", "b.png", "c.gif", "d.bmp", "e.jpg"};
    runChecked("cd " + shellQuote(dir_.path()) +
               " && convert -size 96x64 plasma:fractal -seed 7 a.jpg"
               " && convert -size 80x80 gradient:red-blue b.png"
               " && convert -size 40x30 pattern:checkerboard c.gif"
               " && convert -size 33x17 gradient:green-yellow -type truecolor d.bmp"
               " && convert -size 120x90 plasma:fractal -seed 9 -interlace JPEG e.jpg");
    lay(names);
  }

  // The files of the folder, each starting on a sector among seeded noise.
  void lay(const std::vector<std::string>& names) {
    std::mt19937 random(1218);
    std::string image;
    auto noise = [&](size_t sectors) {
      for (size_t i = 0; i < sectors * kSector; ++i) image.push_back(char(random()));
    };
    noise(7);
    for (const std::string& name : names) {
      const std::string bytes = readAll(dir_.file(name));
      ASSERT_FALSE(bytes.empty()) << name;
      image += bytes;
      originals_[md5sumOf(dir_.file(name))]++;
      // Noise right after the file's end, then on to the next sector.
      noise(3);
      image.resize((image.size() + kSector - 1) / kSector * kSector, '\0');
    }
    image_ = dir_.file("noise.img");
    std::ofstream(image_, std::ios::binary) << image;
  }

  CountedPointer<Driver> openDriver() const {
    auto* file = new dt::ReaderFile;
    CountedPointer<dt::Reader> reader(file);
    EXPECT_TRUE(file->open(image_));
    return CountedPointer<Driver>(new Driver(reader, 512));
  }

  TempDir dir_;
  std::string image_;
  std::map<std::string, int> originals_;
};

void expectEveryFileBack(HeadlessFoundFilesTest& test) {
  for (const HeadlessTrees trees : {HeadlessTrees::kAll, HeadlessTrees::kFoundFiles}) {
    SCOPED_TRACE(trees == HeadlessTrees::kAll ? "all trees" : "found files only");
    TempDir out;
    HeadlessSummary summary;
    std::string error;
    ASSERT_TRUE(recoverHeadless(test.openDriver(), out.path(), false, summary, error, trees)) << error;
    EXPECT_EQ(summary.offered, 0u);
    EXPECT_EQ(summary.foundFiles, test.originals_.size());
    EXPECT_EQ(summary.errorFiles, 0);
    EXPECT_EQ(digestsBelow(out.file("found")), test.originals_) << commandOutput("find " + shellQuote(out.path()) + " -type f -exec ls -l {} +");
    EXPECT_NE(readAll(out.file("found.txt")).find("Directory of"), std::string::npos);
  }
}

TEST_F(HeadlessFoundFilesTest, EveryPictureComesBackWholeFromTheFoundFilesTree) { expectEveryFileBack(*this); }

// A compound document made by gsf, a DBX store and a placeable metafile built byte by
// byte, an HTML page and an XML document (each ending in a line break, which counts).
class HeadlessDocumentsTest : public HeadlessFoundFilesTest {
 public:
  void SetUp() override {
    if (!haveTool("gsf")) GTEST_SKIP() << "gsf missing";
    runChecked("cd " + shellQuote(dir_.path()) +
               " && head -c 7000 /dev/zero | tr '\\0' w > WordDocument && gsf createole a.doc WordDocument >/dev/null 2>&1");
    // A store of 1,200 bytes: the class id at 8, the size at 124.
    std::string dbx = std::string("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"
                                  "\x4F\xA3\x09\xD4\x05\x00\x00\x00\x05\x00\x00\x00", 28);
    dbx += std::string(96, '\0') + std::string("\xB0\x04\x00\x00", 4) + std::string(1072, 'm');
    // A memory metafile of 500 words after the placeable header: 1,022 bytes.
    std::string wmf = std::string("\xD7\xCD\xC6\x9A", 4) + std::string(18, '\0') +
                      std::string("\x01\x00\x09\x00\x00\x03\xF4\x01\x00\x00", 10) + std::string(990, '\0');
    std::ofstream(dir_.file("b.dbx"), std::ios::binary) << dbx;
    std::ofstream(dir_.file("c.wmf"), std::ios::binary) << wmf;
    std::ofstream(dir_.file("d.html"), std::ios::binary) << "<html><body>page</body></html>\r\n";
    std::ofstream(dir_.file("e.xml"), std::ios::binary) << "<?xml version=\"1.0\"?>\n<data id=\"1\">x</data>\n";
    EXPECT_NE(runChecked("file -b " + shellQuote(dir_.file("b.dbx"))).find("~ 1200 bytes"), std::string::npos);
    EXPECT_NE(runChecked("file -b " + shellQuote(dir_.file("c.wmf"))).find("metafile"), std::string::npos);
    lay({"a.doc", "b.dbx", "c.wmf", "d.html", "e.xml"});
  }
};

TEST_F(HeadlessDocumentsTest, EveryDocumentComesBackWholeFromTheFoundFilesTree) { expectEveryFileBack(*this); }

}  // namespace
