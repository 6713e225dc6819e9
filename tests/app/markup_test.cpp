/*
 * Checks how arbitrary bytes are made fit for markup: invalid UTF-8 is replaced, special
 * characters are escaped, and tags are stripped again for plain reading.
 */
#include "app/markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ValidUtf8, EachOffendingByteBecomesOneQuestionMark) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  // "a\xff" is split from "b" because a hex escape would take the b as another digit; the embedded
  // NUL needs the explicit length 6.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a?b"},
      {std::string("nul\0in", 6), "nul?in"},
      {"\xc3\xa9t\xc3", "\xc3\xa9t?"},          // a sequence cut at the end
      {"\xe2\x82" "x\xe2\x82\xac", "??x\xe2\x82\xac"},  // a broken one, then the euro sign
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(gtk::validUtf8(c.bytes), c.shown);
}

TEST(MarkupEscape, NamesAndPathsCannotBreakTheMarkup) {
  EXPECT_EQ(gtk::markupEscape("<b>a & b</b>"), "&lt;b&gt;a &amp; b&lt;/b&gt;");
  EXPECT_EQ(gtk::markupEscape("caf\xff"), "caf?");
  EXPECT_TRUE(gtk::isValidMarkup(gtk::markupEscape("x < y & \"z\" \xfe")));
  EXPECT_FALSE(gtk::isValidMarkup("a < b"));
  EXPECT_FALSE(gtk::isValidMarkup("bad \xff bytes"));
}

TEST(VisibleText, IsTheTextWithoutTagsOrTheWholeTextWhenItDoesNotParse) {
  EXPECT_EQ(gtk::visibleText("<span foreground='red'>Warning</span>: x"), "Warning: x");
  EXPECT_EQ(gtk::visibleText("a < b"), "a < b");
  EXPECT_EQ(gtk::visibleText("<b></b>"), "");
}

}  // namespace
