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
    const std::vector<std::string> names = {"a.jpg", "b.png", "c.gif", "d.bmp", "e.jpg"};
    runChecked("cd " + shellQuote(dir_.path()) +
               " && convert -size 96x64 plasma:fractal -seed 7 a.jpg"
               " && convert -size 80x80 gradient:red-blue b.png"
               " && convert -size 40x30 pattern:checkerboard c.gif"
               " && convert -size 33x17 gradient:green-yellow -type truecolor d.bmp"
               " && convert -size 120x90 plasma:fractal -seed 9 -interlace JPEG e.jpg");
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

// Streams that ffmpeg writes come back through the shipped patterns file each once:
// clips back to back are found one by one, and a stream's own signatures inside it
// start no further file.
TEST(HeadlessStreamFiles, EveryStreamComesBackWholeOnce) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
  TempDir dir;
  const std::string input = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video ";
  // ffmpeg ends no program stream with an end code: the vob gets one. The two MXF
  // clips lie back to back, the second on the sector behind the first's end.
  runChecked("cd " + shellQuote(dir.path()) + " && " + input + "-f vob a.vob && printf '\\0\\0\\1\\271' >> a.vob && " +
             input + "-f mpegts -mpegts_m2ts_mode 1 b.m2ts && " + input + "c.mxf && " + input + "-g 5 d.mxf && " +
             input + "-f mpeg2video e.m2v && printf '\\0\\0\\1\\267' >> e.m2v");
  const std::vector<std::string> names = {"a.vob", "b.m2ts", "c.mxf", "d.mxf", "e.m2v"};
  std::mt19937 random(1219);
  std::string image;
  auto noise = [&](size_t sectors) {
    for (size_t i = 0; i < sectors * kSector; ++i) image.push_back(char(random()));
  };
  noise(5);
  std::map<std::string, int> originals;
  for (const std::string& name : names) {
    const std::string bytes = readAll(dir.file(name));
    ASSERT_FALSE(bytes.empty()) << name;
    image += bytes;
    originals[md5sumOf(dir.file(name))]++;
    // The rest of the last sector is zeros; noise follows all but the first clip.
    image.resize((image.size() + kSector - 1) / kSector * kSector, '\0');
    if (name != "c.mxf") noise(3);
  }
  const std::string path = dir.file("noise.img");
  std::ofstream(path, std::ios::binary) << image;

  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  ASSERT_TRUE(file->open(path));
  TempDir out;
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(CountedPointer<Driver>(new Driver(reader, 512)), out.path(), false, summary, error,
                              HeadlessTrees::kFoundFiles))
      << error;
  EXPECT_EQ(summary.foundFiles, names.size());
  EXPECT_EQ(summary.errorFiles, 0);
  EXPECT_EQ(digestsBelow(out.file("found")), originals);
}

}  // namespace
