#pragma once
// The user-interface language and the folder holding one sub-folder per language.
#include <string>

class Locale {
 public:
  // Both texts stay empty until init runs.
  static Locale& instance();

  // Stores the folder and picks the language from the system's locale name
  // ("de_DE"): that name when the folder has a sub-folder of it, else the
  // part before '_', else "en".
  void init(const std::string& folder);

  const std::string& language() const { return language_; }
  const std::string& folder() const { return folder_; }

  // The file in the language's sub-folder when it exists there, else the
  // same name in the "en" sub-folder (not tested).
  std::string localizePath(const char* name) const;

 private:
  Locale() = default;
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;

  std::string language_;
  std::string folder_;
};
