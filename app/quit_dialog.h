#pragma once
// How the program ends: the question before quitting and, in desktop mode
// (the program is the whole desktop), the offer to shut down or restart.
#include <gtk/gtk.h>

#include <string>

class Config;

namespace gtk {

// Exit codes of the process.
constexpr int kExitQuit = 0;
constexpr int kExitShutDown = 100;
constexpr int kExitRestart = 101;
constexpr int kStayRunning = -1;  // what quitDialog gives when the user stays

// Reads "Desktop", "Program Name", "Program Path", "Quit Icons" and "Quit Text".
int quitDialog(GtkWindow* parent, const Config& configuration);

// One large button of the desktop-mode dialog, with the icon scaled to 48
// pixels when the file loads, moved into `box` yet answering the dialog.
void addQuitButton(GtkDialog* dialog, GtkWidget* box, const char* label, const std::string& iconPath,
                   int response);

}  // namespace gtk
