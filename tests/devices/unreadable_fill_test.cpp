#include "devices/unreadable_fill.h"

#include "support/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lengths around whole copies, one sector, a page and a chunk of 256 sectors plus a bit.
const std::vector<uint64_t> kLengths = {0, 1, 5, 11, 12, 13, 24, 30, 512, 4096, 131072 + 7};

// The fill for the largest length, made by python, so every shorter fill is its prefix.
std::string referenceFill() {
  static const std::string fill = commandOutput(
      "python3 -c \"import sys; sys.stdout.write(('(unreadable)' * 20000)[:131079])\"");
  return fill;
}

TEST(UnreadableFill, WritesRepeatedTextWithLastCopyCutAndNothingBeyond) {
  const std::string reference = referenceFill();
  ASSERT_EQ(reference.size(), 131079u);
  for (const uint64_t length : kLengths) {
    SCOPED_TRACE(length);
    std::string buffer(length + 16, '#');
    tree::fillUnreadable(&buffer[0], length);
    EXPECT_EQ(buffer.substr(0, length), reference.substr(0, length));
    EXPECT_EQ(buffer.substr(length), std::string(16, '#'));
  }
}

TEST(UnreadableFill, RecognisesExactlyTheFill) {
  for (const uint64_t length : kLengths) {
    SCOPED_TRACE(length);
    std::string buffer(length, '\0');
    tree::fillUnreadable(&buffer[0], length);
    EXPECT_TRUE(tree::isUnreadableFill(buffer.data(), length));
    if (length == 0 || length > 4096) continue;
    // Any one byte changed anywhere, also in the cut last copy, makes it ordinary data.
    for (uint64_t i = 0; i < length; ++i) {
      std::string changed = buffer;
      changed[i] ^= 0x20;
      EXPECT_FALSE(tree::isUnreadableFill(changed.data(), length)) << "byte " << i;
    }
  }
}

TEST(UnreadableFill, RejectsLookAlikes) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string rotated;
  for (int i = 0; i < 43; ++i) rotated += "unreadable)(";
  std::string sector(512, '\0');
  tree::fillUnreadable(&sector[0], sector.size());
  const std::vector<Case> cases = {
      {"same period, out of phase", rotated.substr(0, 512)},
      {"zeros", std::string(512, '\0')},
      {"text once then zeros", std::string("(unreadable)") + std::string(500, '\0')},
      {"fill of another length at its end", sector.substr(0, 500) + sector.substr(0, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.bytes.size(), 512u);
    EXPECT_FALSE(tree::isUnreadableFill(c.bytes.data(), c.bytes.size()));
  }
}

}  // namespace
