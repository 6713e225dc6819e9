#include "foundation/preferences.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/charsets.h"
#include "foundation/content_charsets.h"
#include "foundation/date_time.h"
#include "foundation/file_system.h"
#include "foundation/locale.h"
#include "support/language.h"

namespace {


// The preferences change process-wide charsets; put them back afterwards.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shortNames_ = shortNameCodePage();
    fileNames_ = getFileNameCharset();
    arj_ = cbr::Charsets::instance().arjName();
    id3v1_ = cbr::Charsets::instance().id3v1();
    id3v2_ = cbr::Charsets::instance().id3v2();
  }
  void TearDown() override {
    useLanguage("en");
    resetDateStyle();
    Preferences::resetForTests();
    setShortNameCodePage(shortNames_);
    setFileNameCharset(fileNames_);
    cbr::Charsets::instance().setArjName(arj_);
    cbr::Charsets::instance().setId3v1(id3v1_);
    cbr::Charsets::instance().setId3v2(id3v2_);
  }

 private:
  std::string shortNames_, fileNames_, arj_, id3v1_, id3v2_;
};

TEST(DriveLanguagePresetTest, LanguageCodesChooseTheirRow) {
  struct Case {
    const char* code;
    int row;
  };
  const std::vector<Case> cases = {
      {"de", 1}, {"ja", 2}, {"ru", 3}, {"zh_CH", 4}, {"zh", 4}, {"zh_TW", 4}, {"zh_CN", 4},
      {"en", 0}, {"en_US", 0}, {"de_DE", 0}, {"ja_JP", 0}, {"zhx", 0}, {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presetRowForLanguage(c.code), c.row) << c.code;
    EXPECT_NE(driveLanguagePresets[c.row].name, nullptr);
  }
  // Five rows, then the row of nulls that ends the table.
  EXPECT_STREQ(driveLanguagePresets[4].name, "Chinese");
  EXPECT_EQ(driveLanguagePresets[5].name, nullptr);
  EXPECT_EQ(driveLanguagePresets[5].id3v2, nullptr);
}

TEST_F(PreferencesTest, StartsFromThePresetOfTheLanguage) {
  struct Case {
    const char* language;
    const char* oem;
    const char* codepage;
    int32_t codepageNumber;
    const char* arj;
    const char* id3v1;
    const char* id3v2;
  };
  const std::vector<Case> cases = {
      {"ja", "CP932", "932", 932, "CP932", "CP932", "EUC_JP"},
      {"ru", "CP866", "866", 866, "CP866", "CP1251", "CP1251"},
      {"de", "CP850", "850", 850, "CP850", "CP850", "ISO8859-15"},
      {"zh_TW", "CP950", "950", 950, "CP950", "CP950", "CP950"},
      {"en_US", "CP437", "437", 437, "CP437", "CP437", "ISO8859-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    useLanguage(c.language);
    Preferences::resetForTests();
    const Preferences& preferences = Preferences::instance();
    EXPECT_EQ(preferences.oemCharset(), c.oem);
    EXPECT_EQ(preferences.destinationCodepage(), c.codepage);
    EXPECT_EQ(shortNameCodePage(), c.oem);
    EXPECT_EQ(shortNameCodePageNumber(), c.codepageNumber);
    EXPECT_EQ(getFileNameCharset(), std::string("CP") + c.codepage);
    EXPECT_EQ(cbr::Charsets::instance().arjName(), c.arj);
    EXPECT_EQ(cbr::Charsets::instance().id3v1(), c.id3v1);
    EXPECT_EQ(cbr::Charsets::instance().id3v2(), c.id3v2);
  }
}

TEST_F(PreferencesTest, DefaultsOfEveryStart) {
  useLanguage("en");
  Preferences& preferences = Preferences::instance();
  preferences.setReadErrorMode(1);
  preferences.setFileSizeLimit(0);
  preferences.setFilterInvalidFileSystems(false);
  Preferences::resetForTests();

  const Preferences& fresh = Preferences::instance();
  EXPECT_TRUE(fresh.filterInvalidFileSystems());
  EXPECT_FALSE(fresh.stackTraceAtException());
  EXPECT_EQ(fresh.readErrorMode(), 0);
  EXPECT_EQ(fresh.fileSizeLimit(), 2147483647u);
  EXPECT_EQ(fresh.temporaryDirectory(), tempDirectory());
  EXPECT_EQ(fresh.temporaryDirectoryLabel(), "Temporary Directory");
  EXPECT_EQ(fresh.oemCharset(), "CP437");
  EXPECT_EQ(getFileNameCharset(), "CP437");
}

TEST_F(PreferencesTest, CharsetSettersReachTheNameConversions) {
  Preferences& preferences = Preferences::instance();
  preferences.setOemCharset("cp852");
  EXPECT_EQ(shortNameCodePage(), "cp852");
  EXPECT_EQ(shortNameCodePageNumber(), 852);
  preferences.setDestinationCodepage("1251");
  EXPECT_EQ(preferences.destinationCodepage(), "1251");
  EXPECT_EQ(getFileNameCharset(), "CP1251");

  // A preset from the dialog overrides them all; a row past the table changes nothing.
  preferences.applyPreset(3);
  EXPECT_EQ(preferences.oemCharset(), "CP866");
  EXPECT_EQ(cbr::Charsets::instance().id3v1(), "CP1251");
  preferences.applyPreset(5);
  preferences.applyPreset(-1);
  EXPECT_EQ(preferences.oemCharset(), "CP866");
  EXPECT_EQ(getFileNameCharset(), "CP866");
}

}  // namespace
