/*
 * Checks that a list of component ids survives being joined into one text and split again, both
 * directly and after travelling through the components value of a description. A second test feeds
 * typed text to the splitter and pins down the exact text the joiner writes.
 */
#include "devices/component_ids.h"

#include "devices/description.h"
#include "foundation/description_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The ids written one after the other into a components value of a description,
// then read back as the opener reads them.
TEST(ComponentIdsTest, IdsWithCommaPercentAndBarComeBackWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"/images/a.img"},
      {"a,b", "c"},
      {",", "%", "|"},
      {"x%2C.img", "%25,%7C", "100%"},
      {"soft|drive", "/tmp/a b, c.img", "disk1"},
  };
  for (const std::vector<std::string>& ids : cases) {
    std::string text;
    for (const std::string& id : ids) text = appendComponentId(text, id);
    SCOPED_TRACE(text);
    EXPECT_EQ(splitComponentIds(text), ids);
    const std::string description = DescriptionBuilder().add("type", "jbod").add("components", text).text();
    std::string value;
    ASSERT_TRUE(getDescriptionValue(description.c_str(), "components", value));
    EXPECT_EQ(splitComponentIds(value), ids);
  }
}

// An empty item between commas is kept as an empty id, a%2cb stays one id because its escaped
// comma does not split, and a percent sign without two hex digits after it stays as typed.
TEST(ComponentIdsTest, TypedTextIsSplitAtCommasAndTrimmed) {
  const struct {
    const char* text;
    std::vector<std::string> ids;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {" a ,  b ", {"a", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {"a%2cb, 50%", {"a,b", "50%"}},
      {"%2", {"%2"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(splitComponentIds(test.text), test.ids);
  }
  EXPECT_EQ(appendComponentId("", "a,b"), "a%2Cb");
  EXPECT_EQ(appendComponentId("a%2Cb", "c"), "a%2Cb, c");
}

}  // namespace
