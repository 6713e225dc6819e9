// The PNG module on chunk chains built byte by byte.
#include "carving/module_png.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;
using module_fixtures::join;

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk: length, type, the data, and a CRC the module does not check.
Bytes chunk(const std::string& type, const Bytes& data, uint32_t length) {
  // Most significant byte first, as PNG stores it. The length is passed apart from the data so
  // that a chunk can claim more than it holds. A chunk takes 12 bytes besides its data.
  const Bytes lengthField = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  return join({lengthField, Bytes(type.begin(), type.end()), data, Bytes{0xDE, 0xAD, 0xBE, 0xEF}});
}

Bytes chunk(const std::string& type, const Bytes& data) { return chunk(type, data, uint32_t(data.size())); }

TEST(PngModule, ScanWantsTheWholeSignature) {
  cbr::FileModulePng module;
  EXPECT_TRUE(module.scan(kSignature.data(), uint32_t(kSignature.size())));
  // Flips one bit in each byte in turn, so a scan that skipped any position would accept one of
  // the copies. For the letters this only changes the case: P becomes p.
  for (size_t i = 0; i < kSignature.size(); ++i) {
    Bytes changed = kSignature;
    changed[i] ^= 0x20;
    EXPECT_FALSE(module.scan(changed.data(), uint32_t(changed.size()))) << i;
  }
  // All seven bytes are right, but the eighth is not available.
  EXPECT_FALSE(module.scan(kSignature.data(), 7));
}

TEST(PngModule, ChunkWalk) {
  const Bytes header = join({kSignature, chunk("IHDR", Bytes(13, 1))});
  // 33 bytes of header, then 312, 17 and 12 for the chunks: 374 in all, with IEND starting at 362.
  const Bytes png = join({header, chunk("IDAT", Bytes(300, 7)), chunk("tEXt", Bytes(5, 'a')), chunk("IEND", {})});
  struct Case {
    const char* name;
    Bytes file;
    uint64_t window;   // 0: the whole file
    int64_t expected;  // the size, or -1 for a rejection
  };
  // With the window cut by 4, IEND's length and type still fit but its CRC does not, and the file
  // is rejected. The claimed length 0xFFFFFFFF plus 12 would wrap to 11 in 32 bits and let the
  // walk go on inside the data.
  const std::vector<Case> cases = {
      {"EndsBehindIendsCrc", join({png, Bytes(100, 0x42)}), 0, int64_t(png.size())},
      {"IendTwelveBytesBeforeTheWindowsEnd", png, 0, int64_t(png.size())},
      {"IendEightBytesBeforeTheWindowsEnd", png, png.size() - 4, -1},
      {"NoIend", join({header, chunk("IDAT", Bytes(300, 7))}), 0, -1},
      {"ChunkLongerThanTheWindow", join({header, chunk("IDAT", Bytes(300, 7), 0xFFFFFFFF), chunk("IEND", {})}), 0, -1},
      {"UnknownChunkTypesAreWalked", join({header, chunk("zzZZ", Bytes(2, 0)), chunk("IEND", {})}), 0,
       int64_t(header.size() + 14 + 12)},
      {"HeaderCutShort", Bytes(kSignature.begin(), kSignature.end()), 0, -1},
  };
  // One module serves all rows, so a result must not depend on the file measured before.
  cbr::FileModulePng module;
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome =
        module_fixtures::runAlone(module, c.file, c.window ? c.window : module_fixtures::kMaxSize);
    EXPECT_EQ(outcome.accepted, c.expected >= 0) << c.name;
    EXPECT_EQ(outcome.file, module_fixtures::record(c.expected, "png")) << c.name;
  }
}

}  // namespace
