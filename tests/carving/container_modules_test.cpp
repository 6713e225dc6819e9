// The ASF, MOV and RIFF modules on containers built byte by byte: the bounds of
// their walks and what decides the type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carving/module_asf.h"
#include "carving/module_mov.h"
#include "carving/module_riff.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::join;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Lowest byte first, as the ASF and RIFF fields hold their numbers: le(1004, 4) gives EC 03 00 00.
// A count above 8 would shift a 64-bit value by its whole width, which is undefined.
Bytes le(uint64_t value, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
  return out;
}

// Highest byte first for the MOV atoms: be(24, 4) gives 00 00 00 18.
Bytes be(uint64_t value, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
  return out;
}

const Bytes kHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFileGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kStreamGuid = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Differs from kHeaderGuid in the first byte alone, so only a comparison that includes that byte
// tells the two apart.
const Bytes kDescriptionGuid = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kAudio = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Bytes kVideo = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// The size field counts the whole object: 16 bytes of GUID, 8 of the size itself, then the data.
Bytes asfObject(const Bytes& guid, const Bytes& data) { return join({guid, le(24 + data.size(), 8), data}); }

// 56 bytes come before the zero filling: the 24-byte object header, 16 zero bytes and two 8-byte
// fields. The object is thus 104 bytes long, a length the Rejected test relies on for its patch
// offset.
Bytes fileProperties(uint64_t fileSize, uint64_t fileTime) {
  return asfObject(kFileGuid, join({Bytes(16, 0), le(fileSize, 8), le(fileTime, 8), Bytes(104 - 56, 0)}));
}

Bytes streamProperties(const Bytes& type) { return asfObject(kStreamGuid, join({type, Bytes(78 - 40, 0)})); }

// The length is passed apart from the title, so a test can claim more bytes than the object holds.
Bytes description(uint16_t titleLength, const Bytes& title) {
  return asfObject(kDescriptionGuid, join({le(titleLength, 2), Bytes(8, 0), title}));
}

// A header object around the objects, `total` bytes in all with the data behind it.
Bytes asfFile(const std::vector<Bytes>& objects, uint64_t total, int64_t countChange = 0) {
  Bytes body;
  for (const Bytes& object : objects) body.insert(body.end(), object.begin(), object.end());
  // The fixed part is 16 + 8 + 4 + 2 = 30 bytes, and the header's size includes it. countChange
  // falsifies only the object count; the objects and their sizes stay as they are.
  Bytes file = join(
      {kHeaderGuid, le(30 + body.size(), 8), le(uint64_t(int64_t(objects.size()) + countChange), 4), {1, 2}, body});
  file.resize(total, 0x5A);
  return file;
}

// Noise follows the file, so its expected size has to come from its own fields and not from where
// the source stops.
module_fixtures::Outcome run(cbr::FileModule& module, const Bytes& file, uint64_t window = module_fixtures::kMaxSize) {
  return module_fixtures::runModule(module, join({file, module_fixtures::seededNoise(1024, 3)}), 0, window);
}

// In units of 100 ns since 1601: 12,622,780,800 s less the 11,644,473,600 s up to 1970 leaves
// 978,307,200, the Unix time expected below.
constexpr uint64_t kTime2001 = 126227808000000000ull;  // 2001-01-01 00:00:00 UTC

// One video stream makes the file wmv even with an audio stream behind it; audio alone gives wma.
// The second file puts its stream before the file properties, so the order of the objects must not
// matter.
TEST(AsfModule, TypeSizeTitleAndTime) {
  cbr::FileModuleAsf module;
  const Bytes title = {'C', 0, 'l', 0, 'i', 0, 'p', 0, 0, 0};
  const Bytes wmv = asfFile(
      {fileProperties(5000, kTime2001), streamProperties(kVideo), streamProperties(kAudio), description(10, title)},
      5000);
  const module_fixtures::Outcome outcome = run(module, wmv);
  ASSERT_TRUE(outcome.accepted);
  EXPECT_TRUE(outcome.scanned);
  EXPECT_EQ(outcome.file.size(), 5000u);
  EXPECT_EQ(outcome.file.type(), "wmv");
  EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), "Clip");
  EXPECT_EQ(outcome.file.getInt32(cbr::found_key::kTime, -1), 978307200);

  const module_fixtures::Outcome wma = run(module, asfFile({streamProperties(kAudio), fileProperties(4000, 0)}, 4000));
  ASSERT_TRUE(wma.accepted);
  EXPECT_EQ(wma.file, module_fixtures::record(4000, "wma"));
}

TEST(AsfModule, Rejected) {
  cbr::FileModuleAsf module;
  Bytes wrapping = asfFile({fileProperties(5000, 0), streamProperties(kAudio)}, 5000, 5);
  // The second object claims more than the header holds: the walk cannot go round.
  const Bytes huge = le(0xFFFFFFFFFFFFFF00ull, 8);
  // Offset 150 is the size field of the second object: 30 bytes of fixed header, 104 of file
  // properties, 16 of GUID. The count claims 7 objects, so it does not end the walk before this
  // one.
  std::copy(huge.begin(), huge.end(), wrapping.begin() + 30 + 104 + 16);
  // Each entry spoils one thing in an otherwise accepted layout. The header that a file size of
  // 100 contradicts takes 30 + 104 + 78 = 212 bytes.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"no stream", asfFile({fileProperties(5000, 0)}, 5000)},
      {"no file properties", asfFile({streamProperties(kAudio)}, 5000)},
      {"file size 0", asfFile({fileProperties(0, 0), streamProperties(kAudio)}, 5000)},
      {"file smaller than its header", asfFile({fileProperties(100, 0), streamProperties(kAudio)}, 5000)},
      {"file beyond the window", asfFile({fileProperties(50000000, 0), streamProperties(kAudio)}, 5000)},
      {"object wraps", wrapping},
      {"count beyond the objects", asfFile({fileProperties(5000, 0), streamProperties(kAudio)}, 5000, 1000)},
  };
  for (const auto& c : cases) {
    const module_fixtures::Outcome outcome = run(module, c.second);
    EXPECT_FALSE(outcome.accepted) << c.first;
    EXPECT_EQ(outcome.file, module_fixtures::record(-1, "")) << c.first;
  }
}

// The 2,000 is cut to the 8 bytes present, and the last two-byte unit is given up as if it were
// the terminator, hence "Abc" and not "Abcd". The objects behind must still be reached through the
// object's own size.
TEST(AsfModule, TitleBoundedByItsObject) {
  cbr::FileModuleAsf module;
  // A title length of 2,000 in an object whose title holds 8 bytes, then a stream.
  const Bytes file = asfFile(
      {description(2000, {'A', 0, 'b', 0, 'c', 0, 'd', 0}), streamProperties(kAudio), fileProperties(3000, 0)}, 3000);
  const module_fixtures::Outcome outcome = run(module, file);
  ASSERT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.file.get(cbr::found_key::kName, ""), "Abc");
}

// The size counts the 8-byte header, so it must be at least 8 or the resize cuts into the header.
Bytes atom(const std::string& type, uint32_t size) {
  Bytes out = join({be(size, 4), bytesOf(type)});
  out.resize(size, 0x33);
  return out;
}

// A 32-bit size of 1 announces a 64-bit size behind the type, which makes the header 16 bytes. For
// sizes below 16 the header is still written whole, so only the field is wrong.
Bytes largeAtom(const std::string& type, uint64_t size) {
  Bytes out = join({be(1, 4), bytesOf(type), be(size, 8)});
  out.resize(size < 16 ? 16 : size, 0x44);
  return out;
}

// The major brand stays "isom"; the argument is the first compatible brand, at offset 16. "qt  "
// there is enough to turn the expected type into mov.
Bytes ftyp(const std::string& brand) {
  return join({be(24, 4), bytesOf("ftyp"), bytesOf("isom"), be(0, 4), bytesOf(brand), bytesOf("mp41")});
}

TEST(MovModule, AtomWalk) {
  cbr::FileModuleMov module;
  struct Case {
    const char* name;
    Bytes file;
    int64_t size;  // below 0: rejected
    const char* type;
  };
  // An accepted size is the sum of the atoms walked, so 24 + 2000 gives 2024. An atom of size 0
  // adds just its header: 24 + 1200 + 8 = 1232. The "too small" file has two good atoms but only
  // 1000 bytes in all.
  const std::vector<Case> cases = {
      {"mp4 by brand", join({ftyp("iso5"), atom("mdat", 2000)}), 2024, "mp4"},
      {"brand in any case", join({ftyp("ISOM"), atom("mdat", 2000)}), 2024, "mp4"},
      {"QuickTime", join({ftyp("qt  "), atom("mdat", 2000)}), 2024, "mov"},
      {"fragmented", join({ftyp("iso6"), atom("moov", 800), atom("moof", 500), atom("mdat", 900), atom("mfra", 100)}),
       2324, "mp4"},
      {"segment atoms",
       join({ftyp("iso6"), atom("moov", 800), atom("sidx", 44), atom("styp", 24), atom("emsg", 30), atom("prft", 32),
             atom("ssix", 40), atom("moof", 300), atom("mdat", 400)}),
       1694, "mp4"},
      {"meta is no movie atom", join({ftyp("heic"), atom("meta", 3000)}), -1, ""},
      {"one atom", atom("mdat", 3000), -1, ""},
      {"too small", join({ftyp("mp42"), atom("mdat", 976)}), -1, ""},
      {"size 0 ends after its header", join({ftyp("mp42"), atom("free", 1200), be(0, 4), bytesOf("mdat")}), 1232,
       "mp4"},
      {"size 5", join({ftyp("mp42"), be(5, 4), bytesOf("mdat"), Bytes(2000, 0)}), -1, ""},
      {"64-bit size 0", join({ftyp("mp42"), largeAtom("mdat", 0), Bytes(2000, 0)}), -1, ""},
      {"64-bit size 15", join({ftyp("mp42"), largeAtom("mdat", 15), Bytes(2000, 0)}), -1, ""},
      {"64-bit size", join({ftyp("mp42"), largeAtom("mdat", 3000)}), 3024, "mp4"},
      {"beyond the window", join({ftyp("mp42"), atom("mdat", 2000)}), -1, ""},
  };
  for (const Case& c : cases) {
    // The case is picked by its name, so renaming it in the table would drop the cut. Its window
    // is 2023 bytes, one short of the file's end.
    const bool cut = std::string(c.name) == "beyond the window";
    const module_fixtures::Outcome outcome = run(module, c.file, cut ? c.file.size() - 1 : module_fixtures::kMaxSize);
    EXPECT_EQ(outcome.file, module_fixtures::record(c.size, c.type)) << c.name;
  }
}

// The size field leaves out the 8 bytes of tag and size. The sum size + 8 is 32-bit, so a size
// above 0xFFFFFFF7 would wrap to a tiny buffer; the wrapping case is joined by hand.
Bytes riff(const std::string& form, uint32_t size, const std::string& tail = "") {
  Bytes out = join({bytesOf("RIFF"), le(size, 4), bytesOf(form)});
  out.resize(size + 8, 0x21);
  return join({out, bytesOf(tail)});
}

TEST(RiffModule, EndsAndTypes) {
  cbr::FileModuleRiff module;
  const Bytes junk = join({bytesOf("JUNK"), le(100, 4), Bytes(100, 0)});
  // 1004 covers the form and 1000 data bytes, so each such chunk takes 1012 bytes; the junk chunk
  // takes 108.
  const Bytes avix = join({bytesOf("RIFF"), le(1004, 4), bytesOf("AVIX"), Bytes(1000, 0)});
  struct Case {
    const char* name;
    Bytes file;
    uint64_t window;
    int64_t size;
    const char* type;
  };
  const uint64_t all = module_fixtures::kMaxSize;
  // A following chunk counts only if it fits whole: a window of 1115 drops the junk that would end
  // at 1116 but keeps the 1008 bytes before it. The first chunk must fit itself, so 1007 rejects
  // the file. In 32 bits 0xFFFFFFFC + 8 would be 4, an end that must not pass as a small file.
  const std::vector<Case> cases = {
      {"wave", riff("WAVE", 1000), all, 1008, "wav"},
      {"junk behind", join({riff("WAVE", 1000), junk}), all, 1116, "wav"},
      {"junk beyond the window", join({riff("WAVE", 1000), junk}), 1115, 1008, "wav"},
      {"junk of a wrapping size", join({riff("WAVE", 1000), bytesOf("JUNK"), le(0xFFFFFFFF, 4)}), all, 1008, "wav"},
      {"AVI with its AVIX chunks", join({riff("AVI ", 1000), avix, avix, junk}), all, 1008 + 2 * 1012 + 108, "avi"},
      {"AVIX beyond the window", join({riff("AVI ", 1000), avix, avix}), 1008 + 1012 + 1011, 1008 + 1012, "avi"},
      {"MIDI", riff("RMID", 500), all, 508, "rmi"},
      {"cursor", riff("ACON", 500), all, 508, "ani"},
      {"other form", riff("CDXA", 500), all, 508, "riff"},
      {"end wraps", join({bytesOf("RIFF"), le(0xFFFFFFFC, 4), bytesOf("WAVE"), Bytes(500, 0)}), all, -1, ""},
      {"beyond the window", riff("WAVE", 1000), 1007, -1, ""},
  };
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome = run(module, c.file, c.window);
    EXPECT_EQ(outcome.file, module_fixtures::record(c.size, c.type)) << c.name;
  }
}

}  // namespace
