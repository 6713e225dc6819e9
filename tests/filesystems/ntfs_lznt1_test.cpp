#include "filesystems/ntfs/lznt1.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A chunk header: stored size and the compressed flag (with the usual signature bits).
void appendChunk(Bytes& stream, bool compressed, const Bytes& data) {
  const uint16_t header = uint16_t((compressed ? 0xB000 : 0x3000) | (data.size() - 1));
  stream.push_back(uint8_t(header));
  stream.push_back(uint8_t(header >> 8));
  stream.insert(stream.end(), data.begin(), data.end());
}

void appendToken(Bytes& chunk, uint16_t token) {
  chunk.push_back(uint8_t(token));
  chunk.push_back(uint8_t(token >> 8));
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Decoded {
  bool ok;
  std::string text;
  uint32_t inPos;
  std::string log;
};

Decoded decode(const Bytes& stream, uint32_t capacity = 8192) {
  LogCapture log;
  // The output is exactly capacity bytes so ASan sees any write past it.
  std::vector<uint8_t> out(capacity);
  uint32_t outPos = 0;
  uint32_t inPos = 0;
  const bool ok = ntfs::lznt1Decompress(Array(out.data(), uint32_t(out.size())), outPos,
                                        ConstArray(stream.data(), uint32_t(stream.size())), inPos);
  return {ok, std::string(out.begin(), out.begin() + outPos), inPos, log.text()};
}

const Bytes kEnd = {0, 0};

TEST(NtfsLznt1Test, DecodesHandMadeChunks) {
  struct Case {
    const char* name;
    Bytes chunk;  // compressed chunk data
    std::string expected;
  };
  Bytes sixteen = bytesOf("0123456789abcdef");
  // 16 literals, then offset 16 length 4 still in 12 length bits.
  Bytes at16 = {0x00};
  at16.insert(at16.end(), sixteen.begin(), sixteen.begin() + 8);
  at16.push_back(0x00);
  at16.insert(at16.end(), sixteen.begin() + 8, sixteen.end());
  at16.push_back(0x01);
  appendToken(at16, uint16_t((15 << 12) | (4 - 3)));
  // 17 bytes produced: 11 length bits; offset 17 length 5.
  Bytes at17 = at16;
  at17.pop_back();
  at17.pop_back();
  at17.pop_back();
  at17.push_back(0x02);
  at17.push_back('g');
  appendToken(at17, uint16_t((16 << 11) | (5 - 3)));
  // Beyond 2048 bytes produced only 4 length bits are left: one literal, a run of
  // 2100 copies of it, a literal 'y', then offset 2 length 10 reaches back over it.
  Bytes far = {0x0A, 'x'};
  appendToken(far, uint16_t(2100 - 3));
  far.push_back('y');
  appendToken(far, uint16_t(((2 - 1) << 4) | (10 - 3)));
  const std::string farText = std::string(2101, 'x') + "y" + "xyxyxyxyxy";

  Bytes literals = {0x00, 'a', 'b', 'c'};
  Bytes repeated = {0x08, 'a', 'b', 'c'};
  appendToken(repeated, uint16_t(((3 - 1) << 12) | (9 - 3)));
  Bytes overlapping = {0x02, 'z'};
  appendToken(overlapping, uint16_t(7 - 3));  // offset 1: the byte repeats
  // A second tag byte after eight tokens.
  Bytes twoTags = {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01};
  appendToken(twoTags, uint16_t(((8 - 1) << 12) | (3 - 3)));

  const std::vector<Case> cases = {
      {"literals", literals, "abc"},
      {"back-reference", repeated, "abcabcabcabc"},
      {"overlapping copy", overlapping, "zzzzzzzz"},
      {"second tag byte", twoTags, "abcdefghabc"},
      {"12 length bits at 16 bytes", at16, "0123456789abcdef0123"},
      {"11 length bits at 17 bytes", at17, "0123456789abcdefg01234"},
      {"4 length bits beyond 2048 bytes", far, farText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    appendChunk(stream, true, c.chunk);
    stream.insert(stream.end(), kEnd.begin(), kEnd.end());
    Decoded d = decode(stream);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text, c.expected);
    EXPECT_EQ(d.inPos, stream.size());
    EXPECT_EQ(d.log, "");
  }
}

TEST(NtfsLznt1Test, ChunksFollowOneAnother) {
  Bytes stream;
  Bytes plain(4096);
  for (size_t k = 0; k < plain.size(); ++k) plain[k] = uint8_t(k * 7 + 1);
  appendChunk(stream, false, plain);  // stored as is
  appendChunk(stream, true, {0x00, 'e', 'n', 'd'});
  stream.insert(stream.end(), kEnd.begin(), kEnd.end());
  Decoded d = decode(stream);
  EXPECT_TRUE(d.ok);
  ASSERT_EQ(d.text.size(), 4099u);
  EXPECT_EQ(Bytes(d.text.begin(), d.text.begin() + 4096), plain);
  EXPECT_EQ(d.text.substr(4096), "end");
}

TEST(NtfsLznt1Test, InputEndingWithoutEndMarkKeepsItsOutput) {
  Bytes stream;
  appendChunk(stream, true, {0x00, 'a', 'b'});
  Decoded d = decode(stream);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.text, "ab");
  EXPECT_EQ(d.log, "NtfsCompression(61)\n");
}

TEST(NtfsLznt1Test, DamagedStreamsFailCleanly) {
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t capacity;
    std::string log;
  };
  Bytes oversized = {0x10, 0xB0, 0x00, 'a', 'b'};  // claims 17 bytes, holds 3
  Bytes early = {0x02, 0xB0, 0x01};                // a reference before any output
  appendToken(early, 0x0000);
  Bytes shortToken = {0x02, 0xB0, 0x02, 'a', 0x05};  // one byte of a token
  Bytes tooLong = {0x03, 0xB0, 0x02, 'a'};           // 1 + 20 bytes into 8 of room
  appendToken(tooLong, 20 - 3);
  Bytes uncompressedTooLong = {0x09, 0x30, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0};
  const std::vector<Case> cases = {
      {"size beyond the input", oversized, 64, "NtfsCompression(73)\n"},
      {"reference before the start", early, 64, "NtfsCompression(154)\nNtfsCompression(78)\n"},
      {"token cut short", shortToken, 64, "NtfsCompression(139)\nNtfsCompression(78)\n"},
      {"length beyond the output", tooLong, 8, "NtfsCompression(165)\nNtfsCompression(78)\n"},
      {"no input", {}, 64, "NtfsCompression(61)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.stream, c.capacity);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.log, c.log);
    EXPECT_LE(d.inPos, c.stream.size());
  }
  // An uncompressed chunk is cut at the end of the output.
  Decoded cut = decode(uncompressedTooLong, 4);
  EXPECT_EQ(cut.text, "0123");
}

TEST(NtfsLznt1Test, AReferenceReachesOnlyIntoItsOwnChunk) {
  Bytes stream;
  appendChunk(stream, true, {0x00, 'a', 'b', 'c'});
  Bytes second = {0x01};
  appendToken(second, uint16_t(((2 - 1) << 12) | 0));
  appendChunk(stream, true, second);
  stream.insert(stream.end(), kEnd.begin(), kEnd.end());
  Decoded d = decode(stream);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.text, "abc");
  EXPECT_EQ(d.log, "NtfsCompression(154)\nNtfsCompression(78)\n");
}

// Random streams, some with valid-looking headers, into outputs of random sizes: the
// decoder may fail but must stay inside both buffers (ASan checks) and its positions
// must stay inside them too.
TEST(NtfsLznt1Test, RandomInputStaysInsideItsBuffers) {
  std::mt19937 random(20261217);
  LogCapture log;
  for (int round = 0; round < 4000; ++round) {
    Bytes in(random() % 600);
    for (uint8_t& b : in) b = uint8_t(random());
    if (in.size() >= 2 && round % 2 == 0) {
      const uint16_t header = uint16_t(0xB000 | (random() % std::max<size_t>(in.size(), 1)));
      in[0] = uint8_t(header);
      in[1] = uint8_t(header >> 8);
    }
    std::vector<uint8_t> out(random() % 5000);
    uint32_t outPos = 0;
    uint32_t inPos = 0;
    ntfs::lznt1Decompress(Array(out.data(), uint32_t(out.size())), outPos, ConstArray(in.data(), uint32_t(in.size())),
                          inPos);
    ASSERT_LE(outPos, out.size());
    ASSERT_LE(inPos, in.size());
  }
}

}  // namespace
