/*
 * Compares Checksum's MD5 digests with those md5sumOf gives for files holding the same bytes. The
 * fixture writes the contents into its temporary folder, and the tests feed them to update between
 * reset(0) and hexDigest. Refused kinds and use before a successful reset are covered too.
 */
#include "foundation/checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/file_system.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace {

class ChecksumTest : public ::testing::Test {
 protected:
  std::string makeFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(writeWholeFile(path.c_str(), bytes.data(), bytes.size()));
    return path;
  }

  TempDir dir_{"quarvik-md5"};
};

TEST_F(ChecksumTest, Md5MatchesMd5sum) {
  std::string large;
  // The top byte of a wrapping 32-bit product gives varied bytes that are the same on every run: i
  // = 1 gives 0x9E, i = 2 gives 0x3C.
  for (uint32_t i = 0; i < 200000; ++i) large += static_cast<char>((i * 2654435761u) >> 24);
  const std::vector<std::string> contents = {"", std::string(1, '\0'), "abc", std::string(64, 'x'), large};
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string path = makeFile("f" + std::to_string(i), contents[i]);
    const std::string expected = md5sumOf(path);
    ASSERT_EQ(expected.size(), 32u);
    // 7 does not divide MD5's 64-byte block, so pieces straddle block ends; 65536 cuts the 200000
    // bytes into three full pieces and one of 3392.
    for (size_t piece : {size_t(1), size_t(7), size_t(65536)}) {
      Checksum checksum;
      ASSERT_TRUE(checksum.reset(0));
      for (size_t pos = 0; pos < contents[i].size(); pos += piece) {
        checksum.update(contents[i].data() + pos, std::min(piece, contents[i].size() - pos));
      }
      EXPECT_EQ(checksum.hexDigest(), expected) << "file " << i << " piece " << piece;
    }
  }
}

TEST_F(ChecksumTest, ResetKindsAndDigestWithoutChecksum) {
  const std::string emptyDigest = md5sumOf(makeFile("empty", ""));
  const std::string abcDigest = md5sumOf(makeFile("abc", "abc"));
  const std::string abcdefDigest = md5sumOf(makeFile("abcdef", "abcdef"));

  Checksum checksum;
  EXPECT_EQ(checksum.hexDigest(), "");
  checksum.update("ignored", 7);
  EXPECT_FALSE(checksum.reset(1));
  EXPECT_EQ(checksum.hexDigest(), "");

  ASSERT_TRUE(checksum.reset(0));
  checksum.update("abc", 3);
  // A refused reset must leave the running checksum as it was, so "abc" still counts.
  EXPECT_FALSE(checksum.reset(-1));
  EXPECT_EQ(checksum.hexDigest(), abcDigest);
  // Reading the digest does not end the checksum.
  checksum.update("def", 3);
  EXPECT_EQ(checksum.hexDigest(), abcdefDigest);

  ASSERT_TRUE(checksum.reset(0));
  EXPECT_EQ(checksum.hexDigest(), emptyDigest);
}

}  // namespace
