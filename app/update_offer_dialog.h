#pragma once
// The question whether to install a newer version: its version, a button for
// its release notes and the version in use, answered Yes or No.
#include <gtk/gtk.h>

#include <string>

struct UpdateInfo;

namespace gtk {

// GTK_RESPONSE_YES when the user wants the new version; GTK_RESPONSE_NO, or
// another response when the dialog was closed or went with its parent.
int askToInstallUpdate(GtkWindow* parent, const UpdateInfo& info, const std::string& currentVersion);

// True for an address the release-notes button may hand to the desktop: http or https.
bool isWebAddress(const std::string& address);

}  // namespace gtk
