// The GIF module on block chains built byte by byte.
#include "carving/module_gif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::join;

// Signature and logical screen descriptor with this packed field, then its colour table.
Bytes header(uint8_t packed) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, packed, 0, 0};
  if (packed & 0x80) out.resize(out.size() + (size_t(3) << ((packed & 7) + 1)), 0x44);
  return out;
}

// An image: descriptor with this packed field, its local colour table, the LZW code
// size and two data sub-blocks.
Bytes image(uint8_t packed) {
  const Bytes descriptor = {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, packed};
  const Bytes table((packed & 0x80) ? size_t(3) << ((packed & 7) + 1) : 0, 0x55);
  return join({descriptor, table, Bytes{2, 3, 1, 2, 3, 1, 9, 0}});
}

// An extension: introducer, label, the first block of `size` bytes behind its size
// byte, then a sub-block whose bytes look like blocks, and the terminator.
Bytes extension(uint8_t label, uint8_t size) {
  return join({Bytes{0x21, label, size}, Bytes(size, 0x66), Bytes{2, 0x21, 0x3B, 0}});
}

// A comment: its text is sub-blocks right behind the label.
Bytes comment(const std::string& text) {
  return join({Bytes{0x21, 0xFE, uint8_t(text.size())}, Bytes(text.begin(), text.end()), Bytes{0}});
}

const Bytes kTrailer = {0x3B};

TEST(GifModule, ScanWantsAKnownVersion) {
  cbr::FileModuleGif module;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"GIF87a", true}, {"GIF89a", true}, {"GIF88a", false}, {"GIF89b", false}, {"GIF7a\0", false}, {"GIF8", false},
  };
  for (const auto& c : cases) {
    const Bytes exact(c.first.begin(), c.first.end());
    EXPECT_EQ(module.scan(exact.data(), uint32_t(exact.size())), c.second) << c.first;
  }
}

TEST(GifModule, BlockWalk) {
  struct Case {
    const char* name;
    Bytes file;
    bool accepted;  // then the size is the file's
  };
  const Bytes plain = header(0);
  const std::vector<Case> cases = {
      {"GlobalTableOf768Bytes", join({header(0xF7), image(0), kTrailer}), true},
      {"GlobalTableOf6Bytes", join({header(0x80), image(0), kTrailer}), true},
      {"LocalTableOf768Bytes", join({plain, image(0x87), kTrailer}), true},
      {"ReservedBitsDoNotChangeTheTable", join({plain, image(0x9F), kTrailer}), true},
      {"ApplicationBlockOf11", join({plain, extension(0xFF, 11), image(0), kTrailer}), true},
      {"ApplicationBlockOf252", join({plain, extension(0xFF, 252), kTrailer}), true},
      {"ApplicationBlockOf10", join({plain, extension(0xFF, 10), kTrailer}), false},
      {"GraphicControlOf4", join({plain, extension(0xF9, 4), image(0), kTrailer}), true},
      {"GraphicControlOf5", join({plain, extension(0xF9, 5), image(0), kTrailer}), false},
      {"PlainTextOf12", join({plain, extension(0x01, 12), kTrailer}), true},
      {"PlainTextOf13", join({plain, extension(0x01, 13), kTrailer}), false},
      {"Comment", join({plain, comment("made by hand"), kTrailer}), true},
      {"UnknownExtension", join({plain, extension(0x02, 4), kTrailer}), false},
      {"UnknownBlock", join({plain, Bytes{0x2D}, kTrailer}), false},
      {"NoTrailer", join({plain, image(0)}), false},
      {"SubBlocksCutShort", join({plain, Bytes{0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0, 2, 200, 1, 2}}), false},
      {"ScreenDescriptorCutShort", Bytes(plain.begin(), plain.begin() + 10), false},
  };
  cbr::FileModuleGif module;
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, c.file);
    EXPECT_EQ(outcome.accepted, c.accepted) << c.name;
    EXPECT_EQ(outcome.file, module_fixtures::record(c.accepted ? int64_t(c.file.size()) : -1, "gif")) << c.name;
  }
}

TEST(GifModule, SkipSubBlocks) {
  fixtures::MemoryReader window({9, 3, 1, 2, 3, 0, 7, 2, 1});
  uint64_t pos = 1;
  ASSERT_TRUE(cbr::FileModuleGif::skipSubBlocks(window, pos));
  EXPECT_EQ(pos, 6u);
  // A chain whose terminator lies outside the window.
  pos = 6;
  EXPECT_FALSE(cbr::FileModuleGif::skipSubBlocks(window, pos));
}

}  // namespace
