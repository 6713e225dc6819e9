/*
 * Checks what the program settles from its arguments, its own path, its configuration file and the
 * Locale entry. The configuration tests write a real file beside an imagined program path and read
 * the result back from a Config. The locale test goes further and changes the environment and the
 * C locale of the whole process, so it has to undo both.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "support/scoped_env.h"
#include "support/scoped_resource_folder.h"
#include "support/temp_dir.h"

namespace {

// The scan skips argument 0 and wants "dbg=" at the very start, so "--dbg=x" does not count. An
// empty target is still a target, distinct from null.
TEST(DebugTarget, TheLastDbgArgumentWins) {
  struct Case {
    std::vector<const char*> arguments;
    const char* target;  // null: none given
  };
  const Case cases[] = {
      {{"quarvik"}, nullptr},
      {{"quarvik", "dbg=a.log", "dbg=null"}, "null"},
      {{"quarvik", "dbg=stderr", "other", "--dbg=x"}, "stderr"},
      {{"quarvik", "dbg="}, ""},
      {{"dbg=ignored-as-program-name"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The cast only matches the argv type; the pointers still refer to string literals, which must
    // not be written to.
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    const char* target = debugTargetFromArguments(static_cast<int>(argv.size()), argv.data());
    if (!c.target) {
      EXPECT_EQ(target, nullptr) << c.arguments.back();
    } else {
      ASSERT_NE(target, nullptr);
      EXPECT_STREQ(target, c.target);
    }
  }
}

TEST(ConfigurationFile, IsNamedAfterTheProgramWithoutItsLastExtension) {
  EXPECT_EQ(configurationPath("/opt/tools", "/opt/tools/app.beta.exe"), "/opt/tools/app.beta.cfg");
  EXPECT_EQ(configurationPath("/opt/tools", "/opt/tools/quarvik"), "/opt/tools/quarvik.cfg");
}

class ProgramConfiguration : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::ofstream(folder.file("app.beta.cfg")) << text;
  }
  TempDir folder;
  Config configuration;
};

TEST_F(ProgramConfiguration, AProgramPathLineEndsTheReadingAndTheFolderStays) {
  // Reading stops at the Program Path line: its value gives way to the real folder, and Quit Text
  // after it is never stored.
  write("Program Name: Q\n` a comment\nDesktop: 1\nProgram Path: /elsewhere\nQuit Text: never\n");
  loadProgramConfiguration(configuration, folder.file("app.beta.exe"));
  EXPECT_EQ(configuration.value("Program Name", ""), "Q");
  EXPECT_EQ(configuration.intValue("Desktop", 0), 1);
  EXPECT_EQ(configuration.value("Program Path", ""), folder.path());
  EXPECT_FALSE(configuration.contains("Quit Text"));
  EXPECT_EQ(configuration.value("Program Revision", ""), kProgramRevision);
}

TEST_F(ProgramConfiguration, ARevisionFromTheFileIsKeptAndAMissingFileIsNoFailure) {
  write("Program Revision: r2\n");
  loadProgramConfiguration(configuration, folder.file("app.beta.exe"));
  EXPECT_EQ(configuration.value("Program Revision", ""), "r2");

  // A new Config is needed, since the first one already holds "r2" and would hide the default
  // revision.
  Config fresh;
  loadProgramConfiguration(fresh, folder.file("missing"));
  EXPECT_EQ(fresh.value("Program Path", ""), folder.path());
  EXPECT_EQ(fresh.value("Program Revision", ""), kProgramRevision);
}

TEST(LocaleSetting, GermanReachesTheEnvironmentAndTheCatalogue) {
  // With all four variables cleared, what the test finds afterwards can only come from
  // applyLocaleSetting.
  ScopedEnv language("LANGUAGE", nullptr);
  ScopedEnv all("LC_ALL", nullptr);
  // A machine set to the C locale, where gettext would ignore LANGUAGE.
  ScopedEnv lang("LANG", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  Config configuration;
  applyLocaleSetting(configuration);
  EXPECT_EQ(std::getenv("LANGUAGE"), nullptr) << "no Locale, no change";

  configuration.set("Locale", "de", false);
  applyLocaleSetting(configuration);
  ASSERT_NE(std::getenv("LANGUAGE"), nullptr);
  EXPECT_STREQ(std::getenv("LANGUAGE"), "de");
  ASSERT_NE(std::getenv("LC_ALL"), nullptr);
  // "de" itself where that locale is installed, else the C locale in UTF-8.
  EXPECT_TRUE(std::string(std::getenv("LC_ALL")) == "de" || std::string(std::getenv("LC_ALL")) == "C.UTF-8")
      << std::getenv("LC_ALL");

  // The catalogue compiled at build time into lib/locale answers in German.
  ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
  const std::string languages = shippedResourceFolder() + "/locale";
  bindtextdomain(kTextDomain, languages.c_str());
  // The expected text holds an "ö" in UTF-8; without this, gettext would convert to the charset of
  // the active locale.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  EXPECT_STREQ(dgettext(kTextDomain, "Question"), "Frage");
  EXPECT_STREQ(dgettext(kTextDomain, "Do you want to quit the program?"), "Möchten Sie das Programm beenden?");
  // The ScopedEnv objects cover only the environment, so the C locale is put back by hand.
  setlocale(LC_ALL, "C");
}

}  // namespace
