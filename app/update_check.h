#pragma once
// The update check at start-up: fetch the feed, offer a newer version, download
// its installer into a private folder, verify its size and signature, and
// start it. Every failure is only logged; the program then goes on.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "app/update_http.h"

class Config;

struct UpdateSettings {
  std::string feedAddress;     // empty: no check
  std::string currentVersion;  // "<Program Name> <Program Revision>"
  std::string publicKeyPath;   // the Ed25519 key in PEM; empty: none configured
  HttpDeadlines deadlines;
  // Runs once the download's private folder exists, before the file is made.
  std::function<void(const std::string& folder)> downloadFolderMade;
};

// "Update URL", the version text, and "Update Key" (a file of the resource folder).
UpdateSettings updateSettingsFrom(const Config& configuration);

// True when a verified installer was started and the program should end.
bool runUpdateCheck(GtkWindow* parent, const UpdateSettings& settings);
