#pragma once
// The notice shown when the system goes down while the program runs: the
// program's name in large red letters, above every other window, for five
// seconds; then it goes by itself.
#include <gtk/gtk.h>

#include <string>

namespace gtk {

// The translated request to quit the program first, the name filled in.
std::string shutdownNoticeText(const std::string& programName);
// The same as the notice's markup, the name escaped.
std::string shutdownNoticeMarkup(const std::string& programName);

// Shows a new notice centred on the screen and kept above other windows; it is
// destroyed five seconds after it appeared, unless it is gone already. Each call
// opens a notice of its own.
GtkWidget* showShutdownNotice(const std::string& markup);

}  // namespace gtk
