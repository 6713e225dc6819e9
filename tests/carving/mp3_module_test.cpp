// The MP3 module on streams built byte by byte: frame headers, the frame chain's
// bounds, ID3v2 headers and frames, and which title names the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carving/module_mp3.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::join;

// 144 * 128,000 / 44,100 is 417.96, and the fraction is dropped. The header bytes written by
// frames() encode this rate and bitrate without padding, so the constant and those bytes must
// change together.
constexpr uint32_t kFrame = 417;  // MPEG-1, 128 kbit/s, 44,100 Hz

Bytes frames(size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    // The fill is the frame's own index, so for the counts used here (up to 200) no payload byte
    // is 0xFF and none can pass for the start of a frame.
    Bytes frame(kFrame, uint8_t(i));
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Seven bits go into each byte, highest first, so the top bit stays clear: 1,024 becomes 00 00 08
// 00. Bits above the 28th are dropped.
Bytes syncsafe(uint32_t value) {
  return {uint8_t((value >> 21) & 0x7F), uint8_t((value >> 14) & 0x7F), uint8_t((value >> 7) & 0x7F),
          uint8_t(value & 0x7F)};
}

// A text frame of a version 4 tag: encoding byte, then the text.
Bytes textFrame(const std::string& id, uint8_t encoding, const Bytes& text) {
  // The size counts the encoding byte but not the ten-byte frame header, hence the + 1. The two
  // zeros before the encoding are the frame's flags.
  return join({bytesOf(id), syncsafe(uint32_t(text.size() + 1)), {0, 0, encoding}, text});
}

// The stored size covers body and padding, not the ten header bytes: a 14-byte body with 20 bytes
// of padding stores 34 and takes 44 bytes.
Bytes id3v2Tag(uint8_t version, const Bytes& body, size_t padding = 0) {
  const Bytes padded = join({body, Bytes(padding, 0)});
  return join({bytesOf("ID3"), {version, 0, 0}, syncsafe(uint32_t(padded.size())), padded});
}

Bytes id3v1Tag(const std::string& title) {
  Bytes tag = join({bytesOf("TAG"), bytesOf(title)});
  // Zeros fill the tag to its fixed 128 bytes; the title starts at byte 3.
  tag.resize(128, 0);
  return tag;
}

module_fixtures::Outcome run(const Bytes& file) {
  cbr::FileModuleMp3 module;
  // Noise follows the file, so the module has to find the end itself and cannot take it from the
  // window's size.
  return module_fixtures::runAlone(module, join({file, module_fixtures::seededNoise(2048, 5)}));
}

TEST(Mp3Module, FrameLengths) {
  struct Case {
    Bytes header;
    bool accepted;
    uint32_t length;
  };
  // The accepted rows vary one thing each: 48,000 Hz gives 144 * 128,000 / 48,000 = 384, the
  // padding bit adds one byte to 417, and MPEG-2 at 64 kbit/s and 24,000 Hz gives 72 * 64,000 /
  // 24,000 = 192.
  const std::vector<Case> cases = {
      {{0xFF, 0xFB, 0x90, 0x00}, true, 417}, {{0xFF, 0xFB, 0x94, 0x00}, true, 384},
      {{0xFF, 0xFB, 0x92, 0x00}, true, 418}, {{0xFF, 0xF3, 0x84, 0x00}, true, 192},
      {{0xFF, 0xFB, 0xF0, 0x00}, false, 0},  // bitrate index 15
      {{0xFF, 0xFB, 0x9C, 0x00}, false, 0},  // sampling-rate index 3
      {{0xFF, 0xE3, 0x90, 0x00}, false, 0},  // MPEG-2.5
      {{0xFF, 0xEB, 0x90, 0x00}, false, 0},  // version bits 01
      {{0xFF, 0xFB, 0x90, 0x02}, false, 0},  // emphasis 10
      {{0xFF, 0xFD, 0x90, 0x00}, false, 0},  // Layer II
  };
  for (const Case& c : cases) {
    uint32_t length = 0;
    EXPECT_EQ(cbr::mpegAudioFrameLength(c.header.data(), length), c.accepted) << int(c.header[1]) << int(c.header[2]);
    if (c.accepted) {
      EXPECT_EQ(length, c.length);
    }
  }
}

// 157 frames are 65,469 bytes, just under 65,536; one more makes 65,886.
TEST(Mp3Module, ShortestStreamIsOver64KiB) {
  EXPECT_FALSE(run(frames(157)).accepted);
  const module_fixtures::Outcome outcome = run(frames(158));
  ASSERT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.file, module_fixtures::record(158 * kFrame, "mp3"));
}

TEST(Mp3Module, ScanFollowsTheChainAsFarAsHeadersFit) {
  Bytes bytes = join({frames(1), Bytes(600, 0x55)});
  cbr::FileModuleMp3 module;
  // The second header would occupy bytes 417 to 420. Given 422 bytes, scan sees 0x55 there and
  // refuses; given 421, it does not judge that header yet.
  EXPECT_FALSE(module.scan(bytes.data(), 422));
  EXPECT_TRUE(module.scan(bytes.data(), 421));
  const Bytes tagged = id3v2Tag(3, {});
  // A tag alone satisfies scan, even with no frame behind it; analyze decides about the audio.
  EXPECT_TRUE(module.scan(join({tagged, Bytes(600, 0)}).data(), 512));
}

TEST(Mp3Module, Id3v2Headers) {
  int32_t size = 0;
  int32_t start = 0;
  // The size bytes 07 76 mean 7 * 128 + 118 = 1,014, and the ten header bytes make it 1,024.
  Bytes header = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x07, 0x76, 0, 0, 0, 0};
  ASSERT_TRUE(cbr::parseId3v2Header(header.data(), size, start));
  EXPECT_EQ(size, 1024);
  EXPECT_EQ(start, 10);
  // With this flag set, the value in bytes 10 to 13 moves the start of the frames: 10 + 6 = 16. A
  // value of 5 is refused.
  header[5] = 0x40;
  header[13] = 6;
  ASSERT_TRUE(cbr::parseId3v2Header(header.data(), size, start));
  EXPECT_EQ(start, 16);
  header[13] = 5;
  EXPECT_FALSE(cbr::parseId3v2Header(header.data(), size, start));
  // The flag is cleared again so that only the size byte with its top bit set can cause the
  // refusal.
  header[5] = 0;
  header[8] = 0x80;
  EXPECT_FALSE(cbr::parseId3v2Header(header.data(), size, start));
}

TEST(Mp3Module, TitlesAndWhatTheTagsAdd) {
  // 160 frames are 66,720 bytes, enough to pass the minimum length without help from the tags.
  const Bytes audio = frames(160);
  // Seven characters after the byte order mark, one more than "Six ch", so this title would win by
  // length if it were a candidate.
  const Bytes utf16 = {0xFF, 0xFE, 'L', 0, 'o', 0, 'n', 0, 'g', 0, 'e', 0, 'r', 0, 'r', 0};
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";  // 400 bytes of "é"
  struct Case {
    const char* name;
    Bytes file;
    std::string title;
  };
  // The explicit length 8 keeps the zero byte and "zz" in the UTF-8 title. The last title is cut
  // to 254 bytes, 127 whole characters, because byte 255 would split one.
  const std::vector<Case> cases = {
      {"longer ID3v1 title wins",
       join({id3v2Tag(4, textFrame("TIT2", 0, bytesOf("Abc")), 20), audio, id3v1Tag("Abcdef")}), "Abcdef"},
      {"UTF-16 title gives no candidate", join({id3v2Tag(4, textFrame("TIT2", 1, utf16)), audio, id3v1Tag("Six ch")}),
       "Six ch"},
      {"UTF-8 title cut at its zero byte",
       join({id3v2Tag(4,
                      join({textFrame("TSSE", 0, bytesOf("x")),
                            textFrame("TIT2", 3, bytesOf(std::string("Caf\xC3\xA9\0zz", 8)))}),
                      10),
             audio}),
       "Caf\xC3\xA9"},
      {"Latin-1 title converted", join({id3v2Tag(4, textFrame("TIT2", 0, bytesOf("Caf\xE9"))), audio}), "Caf\xC3\xA9"},
      {"blank ID3v1 title keeps the ID3v2 one and counts",
       join({id3v2Tag(4, textFrame("TIT2", 0, bytesOf("Abc"))), audio, id3v1Tag(std::string(30, ' '))}), "Abc"},
      {"trailing ID3v2 tag counted", join({audio, id3v2Tag(4, textFrame("TIT2", 0, bytesOf("End")))}), "End"},
      {"version 2 tag skipped without its title",
       join({id3v2Tag(2, join({bytesOf("TT2"), {0, 0, 4, 0}, bytesOf("Abc")}), 30), audio}), ""},
      {"a frame header cut by the tag's end",
       join({id3v2Tag(4, join({textFrame("TPE1", 0, bytesOf("x")), {'T', 'I'}})), audio}), ""},
      {"padding behind the tag skipped",
       join({id3v2Tag(4, textFrame("TIT2", 0, bytesOf("Pad"))), Bytes(700, 0), audio}), "Pad"},
      {"a long title cut at a character", join({id3v2Tag(4, textFrame("TIT2", 3, bytesOf(longName))), audio}),
       longName.substr(0, 254)},
  };
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome = run(c.file);
    ASSERT_TRUE(outcome.accepted) << c.name;
    // Tags, padding and zero runs all belong to the file, so the size must equal everything joined
    // before the noise.
    EXPECT_EQ(outcome.file.size(), c.file.size()) << c.name;
    EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), c.title) << c.name;
  }
}

TEST(Mp3Module, RejectedStreams) {
  // Each case holds enough bytes to pass on length alone. In the last, 200 frames would suffice,
  // but stopping at the second zeros leaves 22 + 100 + 41,700 bytes, too few.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      // A tag that claims 100,000 bytes with no frame behind it.
      {"tag without audio", join({id3v2Tag(3, Bytes(100000, 0x20))})},
      {"broken leading tag", join({Bytes{'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0}, frames(200)})},
      {"second run of zeros ends the stream",
       join({id3v2Tag(4, textFrame("TIT2", 0, bytesOf("x"))), Bytes(100, 0), frames(100), Bytes(100, 0), frames(100)})},
  };
  for (const auto& c : cases) EXPECT_FALSE(run(c.second).accepted) << c.first;
}

}  // namespace
