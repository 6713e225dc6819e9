#pragma once
// The user's settings for one run. They are never saved: every start begins
// from the defaults chosen by the user-interface language.
#include <cstdint>
#include <string>

// One row of the drive-language presets: a name shown translated and the five
// charsets it fills in at once.
struct DriveLanguagePreset {
  const char* name;
  const char* oemCharset;
  const char* codepage;
  const char* arjName;
  const char* id3v1;
  const char* id3v2;
};

// Five rows, ended by a row of nulls.
extern const DriveLanguagePreset driveLanguagePresets[];

// The preset row for a user-interface language code: "de" European, "ja"
// Japanese, "ru" Russian, "zh" and any "zh_XX" Chinese, anything else English.
int presetRowForLanguage(const std::string& code);

class Preferences {
 public:
  // Built on first use from the defaults and the preset row of Locale::language.
  static Preferences& instance();
  // Rebuilds the instance from the defaults, as a fresh start would.
  static void resetForTests();

  ~Preferences() = default;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // Fills the charsets from one row of driveLanguagePresets (out-of-range rows are ignored).
  void applyPreset(int row);

  bool filterInvalidFileSystems() const { return filterInvalidFileSystems_; }
  void setFilterInvalidFileSystems(bool value) { filterInvalidFileSystems_ = value; }

  bool stackTraceAtException() const { return stackTraceAtException_; }
  void setStackTraceAtException(bool value) { stackTraceAtException_ = value; }

  // 0: a failed block is read again sector by sector; 1: the whole block is reported.
  int32_t readErrorMode() const { return readErrorMode_; }
  void setReadErrorMode(int32_t value) { readErrorMode_ = value; }

  const std::string& temporaryDirectory() const { return temporaryDirectory_; }
  void setTemporaryDirectory(const std::string& value) { temporaryDirectory_ = value; }

  const std::string& temporaryDirectoryLabel() const { return temporaryDirectoryLabel_; }
  void setTemporaryDirectoryLabel(const std::string& value) { temporaryDirectoryLabel_ = value; }

  // Also becomes the code page of 8.3 names on the scanned disk.
  const std::string& oemCharset() const { return oemCharset_; }
  void setOemCharset(const std::string& name);

  // A code page number as text; also sets the destination file-name charset to "CP" + number.
  const std::string& destinationCodepage() const { return destinationCodepage_; }
  void setDestinationCodepage(const std::string& number);

  // Output files are split into volumes of this size; 0 never splits.
  uint64_t fileSizeLimit() const { return fileSizeLimit_; }
  void setFileSizeLimit(uint64_t value) { fileSizeLimit_ = value; }

 private:
  Preferences();

  bool filterInvalidFileSystems_ = true;
  bool stackTraceAtException_ = false;
  int32_t readErrorMode_ = 0;
  std::string temporaryDirectory_;
  std::string temporaryDirectoryLabel_;
  std::string oemCharset_;
  std::string destinationCodepage_;
  uint64_t fileSizeLimit_ = 2147483647;
};
