// The image modules against files that real tools wrote: each file lies at a sector
// among seeded noise, followed by another file of its type, and must come out exactly
// as it went in; cut short, it must never claim bytes it was not given.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "carving/file_module.h"
#include "jpeg_fixtures.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::madeBy;

struct ToolCase {
  const char* name;
  const char* module;  // as the patterns file names it
  const char* type;    // the type the module must give
  // The file; a test that cannot use its tools skips.
  std::function<Bytes(const TempDir&)> make;
};

// ctest names each case by this.
void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

bool haveTools() {
  for (const char* tool : {"convert", "cjpeg", "djpeg", "exiftool", "gifsicle"}) {
    if (!haveTool(tool)) return false;
  }
  return true;
}

// ImageMagick's built-in pictures: "logo:" is 640x480 (JPEGs of it run over many
// 4,096-byte blocks), "rose:" 70x46.
std::function<Bytes(const TempDir&)> tool(const std::string& command, const std::string& name) {
  return [=](const TempDir& dir) { return madeBy(dir, command, name); };
}

// A stereo pair or a picture with a large preview, the frames from ImageMagick.
// exiftool reads the index we wrote: the second picture's type as `secondType` says,
// its bytes where we put them (exiftool calls a large preview PreviewImage).
std::function<Bytes(const TempDir&)> multiPicture(std::vector<uint32_t> attributes, bool little,
                                                  std::string secondType) {
  return [=](const TempDir& dir) {
    std::vector<Bytes> frames = {madeBy(dir, "convert logo: -quality 70 a.jpg", "a.jpg"),
                                 madeBy(dir, "convert logo: -resize 50% -quality 60 b.jpg", "b.jpg")};
    const Bytes file = jpeg_fixtures::multiPictureFile(frames, attributes, little);
    const std::string path = shellQuote(dir.file("m.jpg"));
    fixtures::writeFile(dir.file("m.jpg"), file);
    EXPECT_EQ(runChecked("exiftool -s3 -NumberOfImages -MPImage2:MPImageType " + path), "2\n" + secondType + "\n");
    runChecked("exiftool -b -MPImage2 -PreviewImage " + path + " > " + shellQuote(dir.file("second.jpg")));
    EXPECT_EQ(module_fixtures::readBytes(dir.file("second.jpg")), frames[1]);
    return file;
  };
}

// Fill bytes before every marker of a progressive JPEG with restart markers; djpeg
// must decode it to the same pixels as the original.
Bytes withFill(const TempDir& dir) {
  const Bytes original = madeBy(dir, "convert logo: ppm:- | cjpeg -progressive -restart 1 -outfile o.jpg", "o.jpg");
  fixtures::writeFile(dir.file("f.jpg"), jpeg_fixtures::withFillBytes(original, 3));
  runChecked("cd " + shellQuote(dir.path()) +
             " && djpeg -pnm o.jpg > o.ppm && djpeg -pnm f.jpg > f.ppm && cmp o.ppm f.ppm");
  return module_fixtures::readBytes(dir.file("f.jpg"));
}

// A camera's fixed trailer: 2,060 bytes whose last 8 read "cbipcbbl".
Bytes withTrailer(const TempDir& dir) {
  Bytes file = madeBy(dir, "convert rose: t.jpg", "t.jpg");
  Bytes trailer(2060, 0x11);
  const char mark[] = "cbipcbbl";
  std::copy(mark, mark + 8, trailer.end() - 8);
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

const std::vector<ToolCase>& toolCases() {
  using namespace jpeg_fixtures;
  static const std::vector<ToolCase> cases = {
      {"JpegConvertBaseline", "jpeg", "jpeg", tool("convert logo: -quality 85 f.jpg", "f.jpg")},
      {"JpegConvertProgressive", "jpeg", "jpeg", tool("convert logo: -interlace Plane f.jpg", "f.jpg")},
      {"JpegCjpegBaseline", "jpeg", "jpeg", tool("convert logo: ppm:- | cjpeg -quality 75 -outfile f.jpg", "f.jpg")},
      {"JpegCjpegProgressive", "jpeg", "jpeg",
       tool("convert logo: ppm:- | cjpeg -progressive -outfile f.jpg", "f.jpg")},
      {"JpegCjpegRestartRows", "jpeg", "jpeg", tool("convert logo: ppm:- | cjpeg -restart 1 -outfile f.jpg", "f.jpg")},
      {"JpegCjpegRestartBlocks", "jpeg", "jpeg",
       tool("convert logo: ppm:- | cjpeg -progressive -restart 3B -outfile f.jpg", "f.jpg")},
      {"JpegExifThumbnail", "jpeg", "jpeg",
       tool("convert logo: f.jpg && convert rose: t.jpg && exiftool -q -overwrite_original '-ThumbnailImage<=t.jpg' "
            "f.jpg"
            " && test \"$(exiftool -s3 -ThumbnailLength f.jpg)\" = \"$(stat -c %s t.jpg)\"",
            "f.jpg")},
      {"JpegFillBytes", "jpeg", "jpeg", withFill},
      {"JpegCameraTrailer", "jpeg", "jpeg", withTrailer},
      {"MpoStereoLittleEndian", "jpeg", "mpo",
       multiPicture({kRepresentative | kDisparity, kDisparity}, true, "Multi-frame Disparity")},
      {"MpoPanoramaBigEndian", "jpeg", "mpo",
       multiPicture({kRepresentative | kPanorama, kPanorama}, false, "Multi-frame Panorama")},
      {"JpegLargePreview", "jpeg", "jpeg",
       multiPicture({kRepresentative | kPrimary, kLargeThumbnail}, false, "Large Thumbnail (VGA equivalent)")},
      {"JpegFullHdPreview", "jpeg", "jpeg",
       multiPicture({kRepresentative | kPrimary, kLargeThumbnailHd}, true, "Large Thumbnail (full HD equivalent)")},
      {"PngConvert", "png", "png", tool("convert logo: f.png", "f.png")},
      {"PngInterlacedWithText", "png", "png",
       tool("convert rose: -set comment 'made for a test' -interlace PNG f.png", "f.png")},
      {"GifConvert", "gif", "gif", tool("convert logo: f.gif", "f.gif")},
      {"GifConvertAnimated", "gif", "gif", tool("convert -delay 10 rose: logo: -loop 0 f.gif", "f.gif")},
      {"GifsicleCommentInterlaced", "gif", "gif",
       tool("convert rose: r.gif && gifsicle --comment 'made for a test' --interlace r.gif > f.gif", "f.gif")},
      {"GifsicleLocalColourTable", "gif", "gif",
       tool("convert rose: r.gif && convert logo: -resize 50% -colors 16 s.gif && "
            "gifsicle --no-warnings --merge r.gif s.gif > f.gif",
            "f.gif")},
      {"BmpConvert", "bmp", "bmp", tool("convert rose: f.bmp", "f.bmp")},
      {"BmpConvertVersion3", "bmp", "bmp", tool("convert logo: BMP3:f.bmp", "f.bmp")},
      {"BmpConvertVersion2", "bmp", "bmp", tool("convert rose: BMP2:f.bmp", "f.bmp")},
  };
  return cases;
}

// The file of the same type that follows the one measured.
Bytes nextFile(const TempDir& dir, const std::string& module) {
  const std::string name = "next." + std::string(module == "jpeg" ? "jpg" : module);
  return madeBy(dir, "convert rose: -flip " + name, name);
}

class ExactEnds : public module_fixtures::ExactEndsTest<ToolCase> {
 protected:
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "ImageMagick, libjpeg-turbo-progs, exiftool or gifsicle is missing";
    prepare(GetParam().make(dir_), 26, GetParam().module);
  }
};

TEST_P(ExactEnds, FileAmongNoiseComesOutWhole) {
  const ToolCase& c = GetParam();
  const Bytes next = nextFile(dir_, c.module);
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_, next}, 1234);
  const uint64_t offset = source.offsets[0];

  const module_fixtures::Outcome outcome = module_fixtures::runModule(*module_, source.bytes, offset);
  EXPECT_TRUE(outcome.scanned);
  ASSERT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.file.size(), file_.size());
  // The type and nothing else: no name, no time.
  EXPECT_EQ(outcome.file, module_fixtures::record(int64_t(file_.size()), c.type));
  ASSERT_LE(outcome.file.size(), source.bytes.size() - offset);
  EXPECT_TRUE(Bytes(source.bytes.begin() + offset, source.bytes.begin() + offset + outcome.file.size()) == file_);

  // The file that follows is measured on its own.
  const module_fixtures::Outcome second = module_fixtures::runModule(*module_, source.bytes, source.offsets[1]);
  ASSERT_TRUE(second.accepted);
  EXPECT_EQ(second.file.size(), next.size());
}

TEST_P(ExactEnds, WindowOfTheFilesSizeAndOneLess) {
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_, nextFile(dir_, GetParam().module)}, 99);
  module_fixtures::expectExactWindowAndOneLess(*module_, source, file_.size(), GetParam().type);
}

TEST_P(ExactEnds, CutShortNeverClaimsMore) { module_fixtures::expectCutShortNeverClaimsMore(*module_, file_, 600, 97); }

std::string caseName(const testing::TestParamInfo<ToolCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Tools, ExactEnds, testing::ValuesIn(toolCases()), caseName);

}  // namespace
