/*
 * Runs a table of formats through splashTextMarkup and compares the finished markup.
 */
#include "app/splash_text.h"

#include <gtest/gtest.h>

namespace {

struct MarkupCase {
  const char* format;
  const char* value;
  const char* markup;
};

TEST(SplashText, TheValueGoesEscapedIntoTheFirstPlaceholderOnly) {
  // In "%%s %s" the doubled sign becomes a plain "%", so the value lands in the later placeholder;
  // other % sequences stay as written.
  const MarkupCase cases[] = {
      {"%s", "a<b>&c", "a&lt;b&gt;&amp;c"},
      {"<b>%s</b> and %s", "v", "<b>v</b> and %s"},
      {"%d %x 100%% %", "v", "%d %x 100% %"},
      {"no value", "v", "no value"},
      {"%%s %s", "v", "%s v"},
      {"", "v", ""},
      // A format that is no markup is shown as it reads.
      {"<b>%s", "v", "&lt;b&gt;v"},
  };
  for (const MarkupCase& entry : cases) {
    EXPECT_EQ(gtk::splashTextMarkup(entry.format, entry.value), entry.markup) << entry.format;
  }
}

}  // namespace
