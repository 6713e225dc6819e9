#include "wizard/scan_file_dialogs.h"

#include <string>

#include "analysis/saved_scan.h"
#include "app/file_chooser.h"
#include "app/markup.h"
#include "app/ui_interface.h"
#include "foundation/format.h"
#include "foundation/i18n.h"

namespace gtk {

int saveScanWithDialog(FileChooser& chooser, Interface& ui, ScanState& state, bool ask) {
  if (ask) {
    const std::string question =
        std::string(_("Saving a scan allows you to Load the saved scan from the Destination without having to rescan "
                      "the Source again. This would be useful if you exited the program and re-entered it later to "
                      "recover data.")) +
        "\n\n" + _("Do you want to save the scan to a file?");
    if (ui.message(true, markupEscape(question), false, nullptr) & FrTreeInterface::kNotYesMask) return 1;
  }
  // No replace question: a taken name is never replaced but numbered, as the box says.
  if (!chooser.saveFile(ui.parentWindow(), "Scan.bin", nullptr, false)) return 0;
  // A taken name is never replaced: the scan goes under the next numbered name, and
  // the box names the file it is really in.
  std::string saved;
  if (!saveScan(chooser.fileName(), state, &ui, &saved)) return 0;
  gchar* shown = g_filename_display_name(saved.c_str());
  const std::string text =
      formatPlaceholders(_("The scan has been saved as %1."), std::string(shown)) + "\n\n" +
      _("Saving a scan allows you to load the saved scan without having to rescan the Source again. This would be "
        "useful if you exited the program and re-entered it later to recover data.");
  g_free(shown);
  ui.inform(true, markupEscape(text), false, nullptr);
  return 1;
}

int loadScanWithDialog(FileChooser& chooser, Interface& ui, ScanState& state) {
  if (!chooser.openFile(ui.parentWindow(), nullptr)) return 0;
  return loadScan(chooser.fileName(), state, &ui) ? 1 : 0;
}

}  // namespace gtk
