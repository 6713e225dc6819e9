#include "foundation/preferences.h"

#include <memory>

#include "foundation/charsets.h"
#include "foundation/content_charsets.h"
#include "foundation/file_system.h"
#include "foundation/i18n.h"
#include "foundation/locale.h"

const DriveLanguagePreset driveLanguagePresets[] = {
    {N_("English"), "CP437", "437", "CP437", "CP437", "ISO8859-1"},
    {N_("European"), "CP850", "850", "CP850", "CP850", "ISO8859-15"},
    {N_("Japanese"), "CP932", "932", "CP932", "CP932", "EUC_JP"},
    {N_("Russian"), "CP866", "866", "CP866", "CP1251", "CP1251"},
    {N_("Chinese"), "CP950", "950", "CP950", "CP950", "CP950"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

enum PresetRow { kEnglish = 0, kEuropean = 1, kJapanese = 2, kRussian = 3, kChinese = 4 };

int presetRowCount() {
  int count = 0;
  while (driveLanguagePresets[count].name) ++count;
  return count;
}

std::unique_ptr<Preferences>& storage() {
  static std::unique_ptr<Preferences> preferences;
  return preferences;
}

}  // namespace

int presetRowForLanguage(const std::string& code) {
  if (code == "de") return kEuropean;
  if (code == "ja") return kJapanese;
  if (code == "ru") return kRussian;
  // Chinese locales come as "zh" or "zh_TW", "zh_CN", ...; "zh_CH" is kept as well.
  if (code == "zh" || code.compare(0, 3, "zh_") == 0) return kChinese;
  return kEnglish;
}

Preferences::Preferences()
    : temporaryDirectory_(tempDirectory()), temporaryDirectoryLabel_(_("Temporary Directory")) {
  applyPreset(presetRowForLanguage(Locale::instance().language()));
}

Preferences& Preferences::instance() {
  std::unique_ptr<Preferences>& preferences = storage();
  if (!preferences) preferences.reset(new Preferences());
  return *preferences;
}

void Preferences::resetForTests() {
  std::unique_ptr<Preferences>& preferences = storage();
  preferences.reset();
  preferences.reset(new Preferences());
}

void Preferences::applyPreset(int row) {
  if (row < 0 || row >= presetRowCount()) return;
  const DriveLanguagePreset& preset = driveLanguagePresets[row];
  setOemCharset(preset.oemCharset);
  setDestinationCodepage(preset.codepage);
  cbr::Charsets& charsets = cbr::Charsets::instance();
  charsets.setArjName(preset.arjName);
  charsets.setId3v1(preset.id3v1);
  charsets.setId3v2(preset.id3v2);
}

void Preferences::setOemCharset(const std::string& name) {
  oemCharset_ = name;
  setShortNameCodePage(name);
}

void Preferences::setDestinationCodepage(const std::string& number) {
  destinationCodepage_ = number;
  setFileNameCharset("CP" + number);
}
