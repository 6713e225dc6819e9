// The MP3, ASF, MOV and RIFF modules against files that sox, lame, eyeD3 and ffmpeg
// wrote: each file lies at a sector among seeded noise, followed by a second copy,
// and must come out exactly as it went in, with the title its tags hold; cut short,
// it must never claim bytes it was not given.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "carving/file_module.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::madeBy;

struct MediaCase {
  const char* name;
  const char* module;  // as the patterns file names it
  const char* type;
  const char* title;    // the "name" the file must get; empty: none
  const char* command;  // writes f.<extension> into the folder
  const char* file;
};

constexpr uint64_t kLargestAvailable = 259 * 512;

void PrintTo(const MediaCase& c, std::ostream* out) { *out << c.name; }

bool haveTools() {
  for (const char* tool : {"ffmpeg", "ffprobe", "sox", "lame", "eyeD3", "mpg123", "mediainfo"}) {
    if (!haveTool(tool)) return false;
  }
  return true;
}

#define FFMPEG "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine -t 4 "
#define TONE(rate) "sox -n -r " rate " -c 2 w.wav synth 12 sine 440 && "

const std::vector<MediaCase>& mediaCases() {
  static const std::vector<MediaCase> cases = {
      {"Mp3LameMpeg1", "mp3", "mp3", "Lame title", TONE("44100") "lame --quiet -b 128 --tt 'Lame title' w.wav f.mp3",
       "f.mp3"},
      {"Mp3LameMpeg2", "mp3", "mp3", "Half rate", TONE("22050") "lame --quiet -b 64 --tt 'Half rate' w.wav f.mp3",
       "f.mp3"},
      {"Mp3LameNoTag", "mp3", "mp3", "", TONE("48000") "lame --quiet -b 160 w.wav f.mp3", "f.mp3"},
      {"Mp3FfmpegId3v24Utf8", "mp3", "mp3", "Çà et là",
       "ffmpeg -v error -y -f lavfi -i sine -t 10 -ar 32000 -c:a libmp3lame -b:a 96k -id3v2_version 4 "
       "-metadata title='Çà et là' f.mp3",
       "f.mp3"},
      {"Mp3EyeD3", "mp3", "mp3", "Tagged later",
       TONE("44100") "lame --quiet -b 128 w.wav f.mp3 && eyeD3 -Q --to-v2.4 -t 'Tagged later' f.mp3 >/dev/null",
       "f.mp3"},
      {"Wmv", "asf", "wmv", "Clip", FFMPEG "-c:v wmv2 -c:a wmav2 -metadata title=Clip f.wmv", "f.wmv"},
      {"Wma", "asf", "wma", "Song",
       "ffmpeg -v error -y -f lavfi -i sine -t 6 -c:a wmav2 -metadata title=Song "
       "-metadata creation_time=2020-05-01T10:00:00Z f.wma",
       "f.wma"},
      {"Mp4FastStart", "mov", "mp4", "", FFMPEG "-c:v mpeg4 -c:a aac -movflags +faststart f.mp4", "f.mp4"},
      {"Mp4Fragmented", "mov", "mp4", "", FFMPEG "-c:v mpeg4 -c:a aac -movflags frag_keyframe+empty_moov f.mp4",
       "f.mp4"},
      {"Mov", "mov", "mov", "", FFMPEG "-c:v mpeg4 -c:a aac f.mov", "f.mov"},
      {"ThreeGp", "mov", "mp4", "", "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -t 4 -c:v h263 f.3gp",
       "f.3gp"},
      {"Wav", "riff", "wav", "", "ffmpeg -v error -y -f lavfi -i sine -t 2 f.wav", "f.wav"},
      {"Avi", "riff", "avi", "", FFMPEG "-c:v mpeg4 -c:a mp2 f.avi", "f.avi"},
  };
  return cases;
}

class MediaExactEnds : public module_fixtures::ExactEndsTest<MediaCase> {
 protected:
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, sox, lame, eyeD3, mpg123 or mediainfo is missing";
    prepare(madeBy(dir_, GetParam().command, GetParam().file), 65536, GetParam().module);
  }
};

TEST_P(MediaExactEnds, FileAmongNoiseComesOutWhole) {
  const MediaCase& c = GetParam();
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_, file_}, 4321);
  for (uint64_t offset : source.offsets) {
    const module_fixtures::Outcome outcome = module_fixtures::runModule(*module_, source.bytes, offset);
    // The scanner hands a sector over with at most 259 sectors behind it; a frame
    // chain followed through all that must not have run into the noise.
    const uint64_t available = std::min<uint64_t>(kLargestAvailable, source.bytes.size() - offset);
    EXPECT_TRUE(module_->scan(source.bytes.data() + offset, uint32_t(available)));
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.file.size(), file_.size());
    EXPECT_EQ(outcome.file.type(), c.type);
    EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), c.title);
  }
  // The creation time ffmpeg was told, as the file properties hold it.
  if (std::string(c.name) == "Wma") {
    EXPECT_EQ(
        module_fixtures::runModule(*module_, source.bytes, source.offsets[0]).file.getInt32(cbr::found_key::kTime, -1),
        1588327200);
  }
  // The oracles read the same file: its size as mediainfo has it, its title as ffprobe does.
  const std::string path = shellQuote(dir_.file(c.file));
  EXPECT_EQ(runChecked("mediainfo --Inform='General;%FileSize%' " + path), std::to_string(file_.size()) + "\n");
  if (*c.title) {
    EXPECT_EQ(runChecked("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " + path),
              std::string(c.title) + "\n");
  }
}

TEST_P(MediaExactEnds, WindowOfTheFilesSizeAndOneLess) {
  const module_fixtures::Source source = module_fixtures::layAmongNoise({file_}, 99);
  module_fixtures::expectExactWindowAndOneLess(*module_, source, file_.size(), GetParam().type);
}

TEST_P(MediaExactEnds, CutShortNeverClaimsMore) {
  module_fixtures::expectCutShortNeverClaimsMore(*module_, file_, 300, 61);
}

std::string caseName(const testing::TestParamInfo<MediaCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Tools, MediaExactEnds, testing::ValuesIn(mediaCases()), caseName);

// MPEG-2.5 (11,025 Hz and below) is not among the versions the module takes, and
// mpg123 agrees that the file is a playable stream.
TEST(Mp3Fixtures, Mpeg25IsRejected) {
  if (!haveTools()) GTEST_SKIP() << "sox or lame is missing";
  TempDir dir;
  const Bytes file = madeBy(dir, TONE("11025") "lame --quiet -b 32 -t w.wav f.mp3", "f.mp3");
  runChecked("mpg123 -q -t " + shellQuote(dir.file("f.mp3")));
  cbr::FileModules modules;
  const module_fixtures::Outcome outcome = module_fixtures::runAlone(*modules.find("mp3"), file);
  EXPECT_FALSE(outcome.scanned);
  EXPECT_FALSE(outcome.accepted);
}

}  // namespace
