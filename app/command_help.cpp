// F1 Help and Software Support: the help page of what the main window shows,
// and the support topic.
#include "app/commands.h"
#include "app/help.h"
#include "app/main_frame.h"

void helpCommand(MainFrame& frame) { showHelp(frame.window(), frame.helpTopic()); }

void supportCommand(MainFrame& frame) { showHelp(frame.window(), "support"); }
