#pragma once
// Makes a language the user interface's for the tests that follow.
#include "foundation/date_time.h"
#include "foundation/locale.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

// Runs Locale::init as if the environment named `code`, with a language folder of
// that name, and forgets the cached date style.
inline void useLanguage(const char* code) {
  TempDir folder("language");
  std::filesystem::create_directories(folder.file(code));
  {
    ScopedEnv language("LANGUAGE", code);
    ScopedEnv all("LC_ALL", code);
    Locale::instance().init(folder.path());
  }
  ASSERT_EQ(Locale::instance().language(), code);
  resetDateStyle();
}
