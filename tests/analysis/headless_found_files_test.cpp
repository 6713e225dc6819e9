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
 protected:
  // Pictures made by ImageMagick, each starting on a sector among seeded noise.
  void SetUp() override {
    const std::vector<std::string> names = {"a.jpg", "b.png", "c.gif", "d.bmp", "e.jpg", "f.tif",
                                            "g.raf", "h.x3f", "i.crw"};
    runChecked("cd " + shellQuote(dir_.path()) +
               " && convert -size 96x64 plasma:fractal -seed 7 a.jpg"
               " && convert -size 80x80 gradient:red-blue b.png"
               " && convert -size 40x30 pattern:checkerboard c.gif"
               " && convert -size 33x17 gradient:green-yellow -type truecolor d.bmp"
               " && convert -size 120x90 plasma:fractal -seed 9 -interlace JPEG e.jpg"
               " && convert -size 64x48 gradient:blue-white -compress lzw f.tif");
    writeCameraRawFiles();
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

  // Camera raw files that no Debian tool writes, laid out as their formats say: a
  // Fujifilm header giving the raw data's place and length, a Sigma file ending in its
  // directory section and a pointer to it, a Canon heap whose table the last four
  // bytes point at.
  void writeCameraRawFiles() {
    std::mt19937 random(42);
    auto noise = [&](size_t length) {
      std::string bytes;
      for (size_t i = 0; i < length; ++i) bytes.push_back(char(random() % 200 + 1));
      return bytes;
    };
    auto le = [](uint32_t value, size_t bytes) {
      std::string out;
      for (size_t k = 0; k < bytes; ++k) out.push_back(char(value >> (8 * k)));
      return out;
    };
    std::string raf = std::string("FUJIFILMCCD-RAW 0201").append(40, '\0') + "01" + std::string(22, '\0');
    raf += std::string("\0\0\0\x70\0\0\0\x10", 8) + std::string(8, '\0') + std::string("\0\0\0\x80\0\0\x03\0", 8);
    raf += noise(0x80 + 0x300 - raf.size());
    std::string x3f = "FOVb" + noise(3000);
    const uint32_t section = uint32_t(x3f.size());
    x3f += "SECd" + std::string(4, '\0') + le(1, 4) + noise(12) + le(section, 4);
    std::string crw = "II" + le(26, 4) + "HEAPCCDR" + noise(520000);
    const uint32_t table = uint32_t(crw.size());
    crw += le(2, 2) + le(0x2005, 2) + le(500000, 4) + le(0, 4) + le(0x2008, 2) + le(1000, 4) + le(500000, 4);
    crw += le(table - 26, 4);
    std::ofstream(dir_.file("g.raf"), std::ios::binary) << raf;
    std::ofstream(dir_.file("h.x3f"), std::ios::binary) << x3f;
    std::ofstream(dir_.file("i.crw"), std::ios::binary) << crw;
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

TEST_F(HeadlessFoundFilesTest, EveryPictureComesBackWholeFromTheFoundFilesTree) {
  for (const HeadlessTrees trees : {HeadlessTrees::kAll, HeadlessTrees::kFoundFiles}) {
    SCOPED_TRACE(trees == HeadlessTrees::kAll ? "all trees" : "found files only");
    TempDir out;
    HeadlessSummary summary;
    std::string error;
    ASSERT_TRUE(recoverHeadless(openDriver(), out.path(), false, summary, error, trees)) << error;
    EXPECT_EQ(summary.offered, 0u);
    EXPECT_EQ(summary.foundFiles, originals_.size());
    EXPECT_EQ(summary.errorFiles, 0);
    EXPECT_EQ(digestsBelow(out.file("found")), originals_);
    EXPECT_NE(readAll(out.file("found.txt")).find("Directory of"), std::string::npos);
  }
}

}  // namespace
