// Quit: asks first (warning about a scan not saved), then leaves with the exit
// code the answer chose.
#include <string>

#include "app/commands.h"
#include "app/main_frame.h"
#include "app/markup.h"
#include "app/quit_dialog.h"
#include "app/scan_session.h"
#include "foundation/config.h"
#include "foundation/i18n.h"

void quitCommand(MainFrame& frame) {
  std::string quitText;
  if (frame.session().hasUnsavedScan()) {
    quitText = std::string("<span foreground='red'>") + gtk::markupEscape(_("Warning")) + ":</span> " +
               gtk::markupEscape(_("scan file is not saved"));
  }
  // Always replaced, so a value from the configuration file is never shown.
  frame.configuration().set("Quit Text", quitText, false);
  const int answer = gtk::quitDialog(frame.window(), frame.configuration());
  if (answer != gtk::kStayRunning) frame.leave(answer);
}
