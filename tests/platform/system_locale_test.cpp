/*
 * Checks that the locale name taken from LC_ALL loses its codeset, de_DE.UTF-8 giving de_DE, and
 * that C and POSIX give an empty name.
 */
#include "platform/system_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include "support/scoped_env.h"

namespace {

TEST(SystemLocale, TakesLanguageAndCountryWithoutCodeset) {
  struct Case {
    const char* lcAll;
    const char* expected;
  } cases[] = {
      {"de_DE.UTF-8", "de_DE"},
      {"ja_JP.eucJP", "ja_JP"},
      {"ru_RU", "ru_RU"},
      {"fr", "fr"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
  };
  // The language settings of the machine running the test must not sway the result.
  ScopedEnv language("LANGUAGE", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  ScopedEnv lang("LANG", nullptr);
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.lcAll);
    EXPECT_EQ(platform::systemLocaleName(), c.expected) << c.lcAll;
  }
}

}  // namespace
