/*
 * Checks looking up a key in descriptions made of key=value pairs joined by '|', and the percent
 * encoding that lets a value hold the separator itself. findDescriptionValue gives a pointer into
 * the description, while getDescriptionValue hands out the decoded text. The round trip joins both
 * halves: what encodeDescriptionValue writes has to come back unchanged.
 */
#include "foundation/description_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(GetDescriptionValue, FindsKeysAtPairStarts) {
  struct Case {
    const char* description;
    const char* key;
    bool found;
    std::string value;
  };
  // A key counts only at the start or right after a '|', so in "x=id=7|id=8" the search for id
  // passes over the inner id=7 and gives 8. Decoding turns %7C, in either case, and %25 back in a
  // single pass: %257C ends as %7C, not as '|'.
  const std::vector<Case> cases = {
      {"pid=3|id=5", "id", true, "5"},
      {"pid=3|id=5", "x", false, ""},
      {"pid=3|id=5", "pid", true, "3"},
      {"id=1|id=2", "id", true, "1"},
      {"type=file|id=/a=b|size=4", "id", true, "/a=b"},
      {"a=1|b=", "b", true, ""},
      {"ab=1", "a", false, ""},
      {"id|id=4", "id", true, "4"},
      {"x=id=7|id=8", "id", true, "8"},
      {"", "id", false, ""},
      {"|id=9", "id", true, "9"},
      {"id=/tmp/a%7Cb%25c|x=1", "id", true, "/tmp/a|b%c"},
      {"id=%7c%41%2%", "id", true, "|%41%2%"},
      {"id=%257C", "id", true, "%7C"},
  };
  for (const Case& c : cases) {
    // A failed lookup has to empty the output, not leave the old text.
    std::string value = "stale";
    EXPECT_EQ(getDescriptionValue(c.description, c.key, value), c.found) << c.description << " " << c.key;
    EXPECT_EQ(value, c.value) << c.description << " " << c.key;
  }
  std::string value = "stale";
  EXPECT_FALSE(getDescriptionValue(nullptr, "id", value));
  EXPECT_EQ(value, "");
}

TEST(FindDescriptionValue, PointsJustAfterTheEquals) {
  const char* description = "pid=3|id=5";
  EXPECT_EQ(findDescriptionValue(description, "id"), description + std::strlen("pid=3|id="));
  EXPECT_EQ(findDescriptionValue(description, "pid"), description + 4);
  EXPECT_EQ(findDescriptionValue(description, "d"), nullptr);
  EXPECT_EQ(findDescriptionValue(description, nullptr), nullptr);
}

TEST(DescriptionValueEncoding, AnyFileNameSurvivesARoundTrip) {
  const std::vector<std::string> names = {"/plain/path", "/a|b", "/100%", "/x%7Cy", "/%25|%", "", "|||"};
  for (const std::string& name : names) {
    const std::string encoded = encodeDescriptionValue(name);
    EXPECT_EQ(encoded.find('|'), std::string::npos);
    const std::string description = "type=file|id=" + encoded + "|size=1";
    std::string value;
    ASSERT_TRUE(getDescriptionValue(description.c_str(), "id", value));
    EXPECT_EQ(value, name);
  }
}

}  // namespace
