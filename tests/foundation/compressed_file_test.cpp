/*
 * Checks the compressed file format from both sides: two little-endian length words and a zlib
 * stream, with the whole file chained by XORing bytes with their successors. The fixture's helpers
 * undo or apply the chaining, so tests can inspect what the writer stored or hand the reader
 * deliberately broken contents. Python's zlib serves as the independent reference for the stream.
 * The remaining tests cover buffer capacity, failure reasons and the choice of a new name when the
 * wanted one is taken.
 */
#include "foundation/compressed_file.h"

#include "foundation/byte_order.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "support/command.h"
#include "support/temp_dir.h"

namespace {

std::string bytesOf(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class CompressedFileTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.file(name); }

  std::string readRaw(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void writeRaw(const std::string& file, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a caller reads it back.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The stored file with the chaining undone.
  std::string plainFile(const std::string& file) const {
    std::string bytes = readRaw(file);
    // For an empty file, &bytes[0] still points at the string's terminator, and the length 0 keeps
    // the call from changing anything.
    chainXorBackward(&bytes[0], static_cast<uint32_t>(bytes.size()));
    return bytes;
  }
  // Stores already plain container bytes, chaining them as the writer does.
  void writePlainFile(const std::string& file, std::string bytes) const {
    chainXorForward(&bytes[0], static_cast<uint32_t>(bytes.size()));
    writeRaw(file, bytes);
  }

  // What Python's zlib makes of the payload at level 9.
  std::string pythonCompress(const std::string& payload) const {
    const std::string input = path("python_input");
    writeRaw(input, payload);
    // Error output is dropped, so a missing python3 yields an empty string. A real result is not
    // empty even for an empty payload, because a zlib stream has a header and a checksum; the
    // caller can therefore take empty as the sign to skip.
    return commandOutput(
        "python3 -c 'import sys, zlib; "
        "sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], \"rb\").read(), 9))' '" +
        input + "' 2>/dev/null");
  }

  TempDir dir_{"compressed_file_test"};
};

std::string bytes0To255() {
  std::string payload;
  for (int i = 0; i < 256; ++i) payload += static_cast<char>(i);
  return payload;
}

// A linear congruential generator with a fixed seed, so a failure can be repeated. It uses the top
// byte because the low bits of such a generator repeat after short periods.
std::string pseudoRandom(size_t size) {
  std::string payload;
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    payload += static_cast<char>(state >> 24);
  }
  return payload;
}

}  // namespace

TEST(CompressedFileChain, ForwardAndBackwardAreInverse) {
  // These are the first ten plain bytes of a file with a 256-byte payload: the length twice, then
  // 0x78 0xDA. Forward turns 0x78 into 0x78 ^ 0xDA = 0xA2; going back needs the successor's plain
  // value, 0xA2 ^ 0xDA = 0x78.
  std::string bytes = bytesOf({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x78, 0xDA});
  chainXorForward(&bytes[0], static_cast<uint32_t>(bytes.size()));
  // Every byte but the last XORs in its original successor.
  EXPECT_EQ(bytes, bytesOf({0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x78, 0xA2, 0xDA}));
  chainXorBackward(&bytes[0], static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(bytes, bytesOf({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x78, 0xDA}));

  // A single byte has no successor and stays as it is; with length 0 even a null pointer must be
  // accepted.
  std::string one = "A";
  chainXorForward(&one[0], 1);
  chainXorBackward(&one[0], 1);
  EXPECT_EQ(one, "A");
  chainXorForward(nullptr, 0);
  chainXorBackward(nullptr, 0);
}

TEST(CompressedFileCapacity, ComputedInSixtyFourBitsAndNeverBelowZlibsBound) {
  const uint32_t lengths[] = {0, 1, 999, 1000, 65536, 100000000, 0xFFFFFFFFu};
  for (uint32_t length : lengths) {
    // Widening before the addition matters: for 0xFFFFFFFF the sum is 4299262274, which 32 bits
    // would cut to 4294978.
    const uint64_t expected = uint64_t(length) + length / 1000 + 12;
    EXPECT_GE(compressedCapacity(length), expected) << length;
    EXPECT_GE(compressedCapacity(length), compressBound(length)) << length;
  }
  // Would wrap to a few megabytes in 32 bits.
  EXPECT_EQ(compressedCapacity(0xFFFFFFFFu) > 0xFFFFFFFFull, true);
}

TEST_F(CompressedFileTest, StoresExactlyPythonsZlibStreamBehindTheLengths) {
  const std::string payloads[] = {"", "a", bytes0To255(), std::string(100000, 'z') + "end",
                                  pseudoRandom(5000)};
  for (const std::string& payload : payloads) {
    SCOPED_TRACE("payload of " + std::to_string(payload.size()) + " bytes");
    const std::string expectedStream = pythonCompress(payload);
    if (expectedStream.empty()) GTEST_SKIP() << "python3 is not available";

    const std::string file = path(("data" + std::to_string(payload.size()) + ".qz").c_str());
    ASSERT_TRUE(writeCompressedFile(file.c_str(), payload.data(),
                                    static_cast<uint32_t>(payload.size())));
    const std::string plain = plainFile(file);
    ASSERT_GE(plain.size(), 8u);
    EXPECT_EQ(readLittleEndian32(plain.data(), 0), payload.size());
    EXPECT_EQ(readLittleEndian32(plain.data(), 4), payload.size());
    EXPECT_EQ(plain.substr(8), expectedStream);

    // The old content shows that a successful read replaces the output instead of appending to it.
    std::string out = "previous";
    ASSERT_TRUE(readCompressedFile(file.c_str(), out));
    EXPECT_EQ(out, payload);
  }
}

TEST_F(CompressedFileTest, KnownStartOfA256BytePayload) {
  const std::string payload = bytes0To255();
  const std::string file = path("known.qz");
  ASSERT_TRUE(writeCompressedFile(file.c_str(), payload.data(), 256));
  // Only nine raw bytes can be fixed here: the tenth, 0xDA, is XORed with the next stream byte,
  // whereas in the chain test it was the last byte and stayed plain.
  EXPECT_EQ(readRaw(file).substr(0, 9),
            bytesOf({0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x78, 0xA2}));
  EXPECT_EQ(plainFile(file).substr(0, 10),
            bytesOf({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x78, 0xDA}));
}

TEST_F(CompressedFileTest, HighlyCompressibleDataWithinTheLengthLimitIsRead) {
  // Zeros compress close to deflate's maximum ratio, so this stays near the
  // plausibility limit on the stated length.
  const std::string payload(4 * 1024 * 1024, '\0');
  const std::string file = path("zeros.qz");
  ASSERT_TRUE(writeCompressedFile(file.c_str(), payload.data(),
                                  static_cast<uint32_t>(payload.size())));
  std::string out;
  ASSERT_TRUE(readCompressedFile(file.c_str(), out));
  EXPECT_EQ(out, payload);
}

TEST_F(CompressedFileTest, BrokenFilesAreRefusedWithTheReasonAndLeaveTheOutputAlone) {
  const std::string payload = pseudoRandom(300) + std::string(300, 'q');
  const std::string good = path("good.qz");
  ASSERT_TRUE(writeCompressedFile(good.c_str(), payload.data(),
                                  static_cast<uint32_t>(payload.size())));
  const std::string plain = plainFile(good);
  const std::string stream = plain.substr(8);
  // Changes both words alike, so that the comparison between them passes and the case reaches the
  // checks on the data itself.
  auto withLength = [&](uint32_t length) {
    std::string stated = plain;
    writeLittleEndian32(&stated[0], 0, length);
    writeLittleEndian32(&stated[0], 4, length);
    return stated;
  };

  struct Case {
    const char* name;
    std::string plainBytes;
    const char* why;
  };
  std::vector<Case> cases;
  {
    std::string damaged = plain;
    damaged[damaged.size() - 1] ^= 0x01;  // last byte of the Adler-32
    cases.push_back({"damaged checksum", damaged, "The file is damaged."});
  }
  {
    std::string differing = plain;
    // Only the second word changes, to 601 against 600 in the first, while the stream stays
    // intact.
    writeLittleEndian32(&differing[0], 4, static_cast<uint32_t>(payload.size()) + 1);
    cases.push_back({"differing length words", differing, "The file is damaged."});
  }
  cases.push_back({"payload longer than the stated length", withLength(10),
                   "The file is damaged: it holds more data than it states."});
  cases.push_back({"payload shorter than the stated length", withLength(uint32_t(payload.size()) + 1000),
                   "The file is damaged: it holds less data than it states."});
  // The Adler-32 takes the last four bytes, so cutting five also removes a byte of the deflate
  // data.
  cases.push_back({"cut stream", plain.substr(0, plain.size() - 5), "The file is damaged: its data end early."});
  // Both words agree on length 0, but no zlib stream follows. Even an empty payload needs one.
  cases.push_back({"eight zero bytes", std::string(8, '\0'), "The file is damaged: its data end early."});
  cases.push_back({"seven bytes", plain.substr(0, 7), "The file is damaged."});
  cases.push_back({"empty file", "", "The file is damaged."});
  {
    // A stated length of 4 GiB over a few bytes of data must not be allocated.
    std::string huge = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) + stream;
    cases.push_back({"stated length 0xFFFFFFFF", huge,
                     "The file is damaged: it states more data than it can hold."});
  }
  // One more than 1032 times the stream size plus 1024: a 320-byte stream would give 331265. The
  // check has to compare with the bytes present, not with a fixed maximum.
  cases.push_back({"stated length just above the limit", withLength(uint32_t(stream.size() * 1032 + 1024) + 1),
                   "The file is damaged: it states more data than it can hold."});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("broken.qz");
    if (c.plainBytes.empty()) {
      writeRaw(file, "");
    } else {
      writePlainFile(file, c.plainBytes);
    }
    // The marker shows that a failed read leaves no partial data behind, even when the fault lies
    // at the very end of the stream.
    std::string out = "untouched";
    std::string why;
    EXPECT_FALSE(readCompressedFile(file.c_str(), out, UINT32_MAX, &why));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(why, c.why);
  }
}

TEST_F(CompressedFileTest, MissingFileAndUnwritablePathFail) {
  std::string out = "untouched";
  std::string why;
  EXPECT_FALSE(readCompressedFile(path("missing.qz").c_str(), out, UINT32_MAX, &why));
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(why, g_strerror(ENOENT));
  // On Linux a folder can be opened for reading, so a successful open alone would not reveal it.
  // The reason is therefore a text of its own, not one taken from errno.
  EXPECT_FALSE(readCompressedFile(dir_.path().c_str(), out, UINT32_MAX, &why));
  EXPECT_EQ(why, "It is not a regular file.");
  EXPECT_FALSE(writeCompressedFile(path("no/such/folder/x.qz").c_str(), "abc", 3));
  // Callers read errno after the failure, so nothing the writer does on its way out may overwrite
  // it.
  EXPECT_EQ(errno, ENOENT);
}

// A file that has the name (a disk image, an older scan) is never replaced: the new
// file takes the next numbered name and says which.
TEST_F(CompressedFileTest, ATakenNameIsKeptAndTheFileGoesBesideIt) {
  const std::string taken = path("Scan.bin");
  writeRaw(taken, "an image being recovered");
  std::string written;
  ASSERT_TRUE(writeCompressedFile(taken.c_str(), "payload", 7, &written));
  // The number goes before the extension. The caller must use this returned path, since the one it
  // asked for still names the older file.
  EXPECT_EQ(written, path("Scan-1.bin"));
  EXPECT_EQ(readRaw(taken), "an image being recovered");
  std::string out;
  ASSERT_TRUE(readCompressedFile(written.c_str(), out));
  EXPECT_EQ(out, "payload");

  // The output path is filled in even when the wanted name was free, so callers need not tell the
  // two cases apart.
  std::string free;
  ASSERT_TRUE(writeCompressedFile(path("free.bin").c_str(), "x", 1, &free));
  EXPECT_EQ(free, path("free.bin"));
}
