/*
 * Runs the trim, split and hex helpers over literal inputs and compares the returned or filled
 * strings. Table rows are checked in loops with non-fatal expectations, so a failing row prints
 * its input and the next ones still run. split and appendHexByte write into an object the caller
 * passes in, and content already there has to survive.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TextTrim, RemovesSetCharactersFromBothEndsOnly) {
  struct Case {
    const char* text;
    const char* set;
    const char* expected;
  };
  const Case cases[] = {
      {"  a b  ", " ", "a b"},
      {"\t\r\n key \n", " \t\r\n", "key"},
      {"xxabcxx", "x", "abc"},
      {"abc", "x", "abc"},
      {"", " ", ""},
      {"    ", " ", ""},       // only set characters
      {" \t \t", "\t ", ""},
      {"a", "", "a"},          // empty set keeps everything
      {"-a-", "-", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.text, c.set), c.expected) << "text '" << c.text << "' set '" << c.set << "'";
  }
}

TEST(TextSplit, KeepsEmptyPiecesAndAlwaysAppendsTheLast) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // A text with n separators gives n + 1 pieces, so the three commas of ",,," give four.
  const Case cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
      {",,,", {"", "", "", ""}},
      {"abc", {"abc"}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    split(c.text, out, ',');
    EXPECT_EQ(out, c.pieces) << "text '" << c.text << "'";
  }
}

TEST(TextSplit, AppendsToWhatTheListAlreadyHolds) {
  std::vector<std::string> out = {"old"};
  split("x|y", out, '|');
  EXPECT_EQ(out, (std::vector<std::string>{"old", "x", "y"}));
}

TEST(TextHex, ByteTextIsTwoUpperCaseDigits) {
  EXPECT_EQ(hexByte(0x00), "00");
  EXPECT_EQ(hexByte(0x0A), "0A");
  EXPECT_EQ(hexByte(0xAB), "AB");
  EXPECT_EQ(hexByte(0xFF), "FF");

  std::string text = "x=";
  appendHexByte(text, 0x7E);
  EXPECT_EQ(text, "x=7E");
}

TEST(TextHex, ListJoinsBytesWithCommaAndBlank) {
  const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
  // The count limits the output, not the array: 2 leaves out the third byte, and no separator
  // follows the last one printed.
  EXPECT_EQ(hexList(bytes, 2), "0x0A, 0xFF");
  EXPECT_EQ(hexList(bytes, 1), "0x0A");
  EXPECT_EQ(hexList(bytes, 3), "0x0A, 0xFF, 0x00");
  EXPECT_EQ(hexList(bytes, 0), "");
}
