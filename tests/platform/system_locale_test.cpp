#include "platform/system_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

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
  ScopedEnv language("LANGUAGE", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  ScopedEnv lang("LANG", nullptr);
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.lcAll);
    EXPECT_EQ(platform::systemLocaleName(), c.expected) << c.lcAll;
  }
}

}  // namespace
