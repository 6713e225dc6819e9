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

// Audio and video files that lame, eyeD3 and ffmpeg wrote, laid among noise with a
// picture, come back through the deep scan and the shipped patterns file.
TEST(HeadlessMediaFiles, EveryFileComesBackWhole) {
  for (const char* tool : {"ffmpeg", "sox", "lame", "eyeD3", "convert"}) {
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  TempDir dir;
  runChecked("cd " + shellQuote(dir.path()) +
             " && sox -n -r 44100 -c 2 w.wav synth 8 sine 440"
             " && lame --quiet -b 128 --tt 'First song' w.wav a.mp3"
             " && lame --quiet -b 128 w.wav b.mp3 && eyeD3 -Q -t 'Second song' b.mp3 >/dev/null"
             " && ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine -t 4"
             " -c:v wmv2 -c:a wmav2 c.wmv"
             " && ffmpeg -v error -f lavfi -i sine -t 6 -c:a wmav2 d.wma"
             " && ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 4 -c:v mpeg4 -movflags +faststart e.mp4"
             " && ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 4 -c:v mpeg4 f.mov"
             " && ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine -t 4"
             " -c:v mpeg4 -c:a mp2 g.avi"
             " && ffmpeg -v error -f lavfi -i sine -t 2 h.wav"
             " && convert -size 96x64 plasma:fractal -seed 7 i.jpg");
  std::mt19937 random(1219);
  std::string image;
  std::map<std::string, int> originals;
  auto noise = [&](size_t sectors) {
    for (size_t i = 0; i < sectors * kSector; ++i) image.push_back(char(random()));
  };
  noise(7);
  for (const char* name : {"a.mp3", "c.wmv", "b.mp3", "d.wma", "e.mp4", "f.mov", "g.avi", "h.wav", "i.jpg"}) {
    const std::string bytes = readAll(dir.file(name));
    ASSERT_FALSE(bytes.empty()) << name;
    image += bytes;
    originals[md5sumOf(dir.file(name))]++;
    noise(3);
    image.resize((image.size() + kSector - 1) / kSector * kSector, '\0');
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
  EXPECT_EQ(summary.errorFiles, 0);
  // A frame of a tagged MP3 that starts on a sector may also start a stream of its
  // own; every file written must still be there whole.
  const std::map<std::string, int> recovered = digestsBelow(out.file("found"));
  for (const auto& [digest, count] : originals) {
    const auto found = recovered.find(digest);
    ASSERT_NE(found, recovered.end()) << digest;
    EXPECT_EQ(found->second, count);
  }
  // The titles of the tags name the MP3 files.
  const std::string listing = commandOutput("find " + shellQuote(out.file("found")) + " -type f");
  EXPECT_NE(listing.find("First song"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Second song"), std::string::npos) << listing;
}

}  // namespace
