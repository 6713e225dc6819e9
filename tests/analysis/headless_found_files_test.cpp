// Files laid among noise on a source without any file system come back through the
// headless road, found by their content, byte for byte.
#include "analysis/headless_recovery.h"

#include "carving/archive_fixtures.h"
#include "devices/fixtures.h"

#include "devices/reader_file.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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
std::vector<uint8_t> bytesOf(const std::string& path) {
  const std::string bytes = readAll(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::map<std::string, int> digestsBelow(const std::string& folder) {
  std::map<std::string, int> digests;
  const std::string listing = commandOutput("find " + shellQuote(folder) + " -type f -exec md5sum {} +");
  size_t begin = 0;
  for (size_t end; (end = listing.find('\n', begin)) != std::string::npos; begin = end + 1) {
    if (end - begin >= 32) ++digests[listing.substr(begin, 32)];
  }
  return digests;
}

// Files of one family, made in a folder by tools or built byte by byte.
struct Family {
  const char* name;
  std::vector<std::string> names;
  std::function<void(const TempDir&)> make;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

// Archives hold text, so that no sector inside them looks like a file of its own.
void makeArchives(const TempDir& dir) {
  runChecked("cd " + shellQuote(dir.path()) +
             " && seq 1 900 > a.txt && seq 5 5000 > b.txt"
             " && zip -q a.zip a.txt b.txt && zip -q - b.txt | cat > b.zip && arj a -y c.arj a.txt b.txt >/dev/null");
  const std::vector<archive_fixtures::Entry> entries = {
      {"a.txt", bytesOf(dir.file("a.txt"))}, {"b.txt", bytesOf(dir.file("b.txt"))}};
  fixtures::writeFile(dir.file("d.lzh"), archive_fixtures::lzhArchive(entries, 1));
  fixtures::writeFile(dir.file("e.rar"), archive_fixtures::rarArchive(entries));
}

// A compound document made by gsf, a DBX store and a placeable metafile built byte by
// byte, an HTML page and an XML document (each ending in a line break, which counts).
void makeDocuments(const TempDir& dir) {
  runChecked("cd " + shellQuote(dir.path()) +
             " && head -c 7000 /dev/zero | tr '\\0' w > WordDocument && gsf createole a.doc WordDocument >/dev/null 2>&1");
  // A store of 1,200 bytes: the class id at 8, the size at 124.
  std::string dbx = std::string("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"
                                "\x4F\xA3\x09\xD4\x05\x00\x00\x00\x05\x00\x00\x00", 28);
  dbx += std::string(96, '\0') + std::string("\xB0\x04\x00\x00", 4) + std::string(1072, 'm');
  // A memory metafile of 500 words after the placeable header: 1,022 bytes.
  std::string wmf = std::string("\xD7\xCD\xC6\x9A", 4) + std::string(18, '\0') +
                    std::string("\x01\x00\x09\x00\x00\x03\xF4\x01\x00\x00", 10) + std::string(990, '\0');
  std::ofstream(dir.file("b.dbx"), std::ios::binary) << dbx;
  std::ofstream(dir.file("c.wmf"), std::ios::binary) << wmf;
  std::ofstream(dir.file("d.html"), std::ios::binary) << "<html><body>page</body></html>\r\n";
  std::ofstream(dir.file("e.xml"), std::ios::binary) << "<?xml version=\"1.0\"?>\n<data id=\"1\">x</data>\n";
  EXPECT_NE(runChecked("file -b " + shellQuote(dir.file("b.dbx"))).find("~ 1200 bytes"), std::string::npos);
  EXPECT_NE(runChecked("file -b " + shellQuote(dir.file("c.wmf"))).find("metafile"), std::string::npos);
}

// A TIFF from ImageMagick, and camera raw files that no Debian tool writes, laid out as their formats say: a
// Fujifilm header giving the raw data's place and length, a Sigma file ending in its
// directory section and a pointer to it, a Canon heap whose table the last four
// bytes point at.
void makeCameraFiles(const TempDir& dir) {
  runChecked("cd " + shellQuote(dir.path()) + " && convert -size 64x48 gradient:blue-white -compress lzw f.tif");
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
  std::ofstream(dir.file("g.raf"), std::ios::binary) << raf;
  std::ofstream(dir.file("h.x3f"), std::ios::binary) << x3f;
  std::ofstream(dir.file("i.crw"), std::ios::binary) << crw;
}

const std::vector<Family>& families() {
  static const std::vector<Family> list = {
      // Pictures made by ImageMagick.
      {"Pictures",
       {"a.jpg", "b.png", "c.gif", "d.bmp", "e.jpg"},
       [](const TempDir& dir) {
         runChecked("cd " + shellQuote(dir.path()) +
                    " && convert -size 96x64 plasma:fractal -seed 7 a.jpg"
                    " && convert -size 80x80 gradient:red-blue b.png"
                    " && convert -size 40x30 pattern:checkerboard c.gif"
                    " && convert -size 33x17 gradient:green-yellow -type truecolor d.bmp"
                    " && convert -size 120x90 plasma:fractal -seed 9 -interlace JPEG e.jpg");
       }},
      {"Archives", {"a.zip", "b.zip", "c.arj", "d.lzh", "e.rar"}, makeArchives},
      {"Documents", {"a.doc", "b.dbx", "c.wmf", "d.html", "e.xml"}, makeDocuments},
      {"Camera", {"f.tif", "g.raf", "h.x3f", "i.crw"}, makeCameraFiles},
  };
  return list;
}

// Lays the files of the folder one after another, each starting on a sector among
// seeded noise, into an image in the folder; counts their digests into originals.
std::string layAmongNoise(const TempDir& dir, const std::vector<std::string>& names,
                          std::map<std::string, int>& originals) {
  std::mt19937 random(1218);
  std::string image;
  auto noise = [&](size_t sectors) {
    for (size_t i = 0; i < sectors * kSector; ++i) image.push_back(char(random()));
  };
  noise(7);
  for (const std::string& name : names) {
    const std::string bytes = readAll(dir.file(name));
    EXPECT_FALSE(bytes.empty()) << name;
    image += bytes;
    originals[md5sumOf(dir.file(name))]++;
    // Noise right after the file's end, then on to the next sector.
    noise(3);
    image.resize((image.size() + kSector - 1) / kSector * kSector, '\0');
  }
  const std::string path = dir.file("noise.img");
  std::ofstream(path, std::ios::binary) << image;
  return path;
}

CountedPointer<Driver> openImage(const std::string& path) {
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  EXPECT_TRUE(file->open(path));
  return CountedPointer<Driver>(new Driver(reader, 512));
}

class HeadlessFoundFilesTest : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    GetParam().make(dir_);
    image_ = layAmongNoise(dir_, GetParam().names, originals_);
  }

  CountedPointer<Driver> openDriver() const { return openImage(image_); }

  TempDir dir_;
  std::string image_;
  std::map<std::string, int> originals_;
};

TEST_P(HeadlessFoundFilesTest, EveryFileComesBackWholeFromTheFoundFilesTree) {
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

std::string familyName(const testing::TestParamInfo<Family>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Families, HeadlessFoundFilesTest, testing::ValuesIn(families()), familyName);

// One image with files of every module, found in one deep scan: each file comes back
// byte for byte. (A frame inside an audio track that starts on a sector may be found
// as a stream of its own, so only that every original is there is asked.)
TEST(HeadlessAllModules, OneImageWithEveryKindOfFileGivesEachBack) {
  for (const char* tool : {"ffmpeg", "lame", "convert", "zip", "arj", "gsf"}) {
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  TempDir dir;
  std::vector<std::string> names;
  for (const Family& family : families()) {
    family.make(dir);
    names.insert(names.end(), family.names.begin(), family.names.end());
  }
  const std::string video = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=10 -t 2 ";
  const std::string audio = "ffmpeg -nostdin -v error -y -f lavfi -i sine -t 2 ";
  // MXF takes standard frame sizes and rates only.
  const std::string stream =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video ";
  // A tagged MP3 of eight seconds: a stream is taken from 64 KiB on.
  runChecked("cd " + shellQuote(dir.path()) + " && ffmpeg -nostdin -v error -y -f lavfi -i sine -t 8 w.wav" +
             " && lame --quiet -b 128 --tt Mixed w.wav m.mp3 && " +
             audio + "-c:a wmav2 n.wma && " + video + "-c:v mpeg4 -movflags +faststart o.mp4 && " + video +
             "-c:v mpeg4 p.mov && " + video + "-c:v mpeg4 q.avi && " + stream + "-f vob r.vob && " +
             "printf '\\0\\0\\1\\271' >> r.vob && " + stream + "-f mpegts -mpegts_m2ts_mode 1 s.m2ts && " +
             stream + "t.mxf");
  names.insert(names.end(), {"m.mp3", "n.wma", "o.mp4", "p.mov", "q.avi", "w.wav", "r.vob", "s.m2ts", "t.mxf"});
  std::map<std::string, int> originals;
  const std::string image = layAmongNoise(dir, names, originals);
  std::map<std::string, std::string> nameOf;
  for (const std::string& name : names) nameOf[md5sumOf(dir.file(name))] = name;

  TempDir out;
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openImage(image), out.path(), false, summary, error, HeadlessTrees::kFoundFiles))
      << error;
  EXPECT_EQ(summary.errorFiles, 0);
  const std::map<std::string, int> recovered = digestsBelow(out.file("found"));
  for (const auto& [digest, count] : originals) {
    const auto found = recovered.find(digest);
    EXPECT_TRUE(found != recovered.end() && found->second >= count) << nameOf[digest];
  }
  EXPECT_GE(summary.foundFiles, names.size());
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

  TempDir out;
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openImage(path), out.path(), false, summary, error, HeadlessTrees::kFoundFiles))
      << error;
  EXPECT_EQ(summary.foundFiles, names.size());
  EXPECT_EQ(summary.errorFiles, 0);
  EXPECT_EQ(digestsBelow(out.file("found")), originals);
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
  std::map<std::string, int> originals;
  const std::string path = layAmongNoise(
      dir, {"a.mp3", "c.wmv", "b.mp3", "d.wma", "e.mp4", "f.mov", "g.avi", "h.wav", "i.jpg"}, originals);

  TempDir out;
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openImage(path), out.path(), false, summary, error, HeadlessTrees::kFoundFiles))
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
