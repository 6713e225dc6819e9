/*
 * Checks how the user interface language is chosen from the environment and the language folders
 * present, how a file is then looked up in that language's folder with English as the fallback,
 * and how resource paths are joined. Locale and ResourceFolder are shared instances that outlive a
 * test, so the tests put a usable state back when they end; otherwise later ones would run with
 * their language or path.
 */
#include "foundation/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "foundation/resource_folder.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs Locale::init over `folder` as if the user's environment named `localeName`
// (null: the C locale).
void initLocaleAs(const char* localeName, const std::string& folder) {
  // LANGUAGE outranks LC_ALL when a message language is chosen, so setting LC_ALL alone would let
  // a value from the tester's own environment win.
  ScopedEnv language("LANGUAGE", localeName);
  ScopedEnv all("LC_ALL", localeName ? localeName : "C");
  Locale::instance().init(folder);
}

class LocaleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leave an English user interface behind for the tests that follow.
    initLocaleAs("en", folder_.path());
    resetDateStyle();
  }

  void makeLanguages(const std::vector<std::string>& names) {
    // create_directories accepts folders that already exist and makes missing parents, so
    // "de/help" may be listed with or without "de".
    for (const std::string& name : names) fs::create_directories(fs::path(folder_.path()) / name);
  }
  std::string pathIn(const std::string& language, const std::string& name) const {
    return (fs::path(folder_.path()) / language / name).string();
  }

  TempDir folder_{"locale-test"};
};

TEST_F(LocaleTest, InitChoosesLanguageFromEnvironmentAndFolders) {
  struct Case {
    const char* localeName;  // null: the C locale
    std::vector<std::string> folders;
    const char* language;
    const char* log;
  };
  // The full name is tried first, then the part before the underscore, then English, and each miss
  // logs the name that had no folder. With only de and en present, pt_BR therefore logs pt_BR and
  // then pt before it ends at en.
  const std::vector<Case> cases = {
      {"de_DE", {"de_DE", "de", "en"}, "de_DE", ""},
      {"de_DE", {"de", "en"}, "de", "Locale(44): de_DE\n"},
      {"pt_BR", {"de", "en"}, "en", "Locale(44): pt_BR\nLocale(50): pt\n"},
      // A bare code stays the language although it has no folder.
      {"fr", {"de", "en"}, "fr", "Locale(44): fr\n"},
      {"ja", {"ja", "en"}, "ja", ""},
      {nullptr, {"de", "en"}, "en", "Locale(40)\n"},
      {"POSIX", {"de", "en"}, "en", "Locale(40)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.localeName ? c.localeName : "(C)");
    std::error_code ignored;
    // Each case needs an empty folder: de_DE left over from the first case would also satisfy the
    // second, which expects the step down to de.
    fs::remove_all(folder_.path(), ignored);
    fs::create_directories(folder_.path());
    makeLanguages(c.folders);

    LogCapture log;
    initLocaleAs(c.localeName, folder_.path());
    EXPECT_EQ(Locale::instance().language(), c.language);
    EXPECT_EQ(Locale::instance().folder(), folder_.path());
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST_F(LocaleTest, LocalizePathFindsFilesAndFoldersOfTheLanguage) {
  makeLanguages({"de", "de/help", "en"});
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before it is looked up.
  std::ofstream(pathIn("de", "splash.png")) << "picture";
  initLocaleAs("de_DE", folder_.path());
  ASSERT_EQ(Locale::instance().language(), "de");

  // Started only after init, which logs the missing de_DE folder; the lookups themselves must log
  // nothing.
  LogCapture log;
  EXPECT_EQ(Locale::instance().localizePath("splash.png"), pathIn("de", "splash.png"));
  EXPECT_EQ(Locale::instance().localizePath("help"), pathIn("de", "help"));
  EXPECT_EQ(log.text(), "");
}

TEST_F(LocaleTest, LocalizePathFallsBackToEnglishWithoutTestingIt) {
  makeLanguages({"de", "en"});
  initLocaleAs("fr", folder_.path());
  // The language stays fr without a folder of its own, so both lookups below miss, and each logs
  // the French path it tried.
  ASSERT_EQ(Locale::instance().language(), "fr");

  LogCapture log;
  // Neither file exists: the English path comes back all the same.
  EXPECT_EQ(Locale::instance().localizePath("splash.png"), pathIn("en", "splash.png"));
  EXPECT_EQ(Locale::instance().localizePath("readme.txt"), pathIn("en", "readme.txt"));
  EXPECT_EQ(log.text(), "Locale(63): " + pathIn("fr", "splash.png") + "\n" + "Locale(63): " +
                            pathIn("fr", "readme.txt") + "\n");
}

TEST(ResourceFolderTest, FilePathJoinsWithTheNativeSeparator) {
  ResourceFolder& folder = ResourceFolder::instance();
  const std::string saved = folder.path();
  folder.set("/opt/quarvik/lib");
  EXPECT_EQ(folder.filePath("images/drive.png"), "/opt/quarvik/lib/images/drive.png");
  folder.set("/opt/quarvik/lib/");
  // A separator at the end of the folder is not doubled, so both ways of setting it give a single
  // slash before the file.
  EXPECT_EQ(folder.filePath("cbr.directories"), "/opt/quarvik/lib/cbr.directories");
  folder.set(saved);
}

}  // namespace
