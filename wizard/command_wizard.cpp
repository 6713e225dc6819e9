#include "wizard/browser_commands.h"

#include "analysis/scan_state.h"
#include "app/main_frame.h"
#include "app/scan_session.h"
#include "foundation/i18n.h"
#include "scan/fs_candidate.h"
#include "wizard/run_wizard_pages.h"
#include "wizard/wizard_page_drives.h"
#include "wizard/wizard_page_scanner.h"
#include "wizard/wizard_page_select_fs.h"

void wizardCommand(MainFrame& frame) {
  ScanState& state = frame.session().state();
  const Driver* sourceBefore = state.driverPointer().get();
  const tree::Map* treeBefore = state.map().get();
  bool completed = false;
  {
    gtk::Wizard wizard(frame.window());
    // What the scans raise meanwhile sits on top of the wizard.
    gtk::InterfaceParentScope scope(frame.ui(), wizard.getWindow());
    gtk::WizardPageDrives source(&wizard, gtk::WizardPageDrives::kMainSource, &frame.destination(),
                                 &frame.descriptions(), frame.drives(), false);
    gtk::WizardPageScanner scanner(&wizard, &frame.session().analyzer(), &frame.destination(), &frame.fileChooser(),
                                   &frame.ui());
    gtk::WizardPageSelectFs fileSystems(&wizard, &frame.session().analyzer(), &frame.destination(), true);
    gtk::WizardPage* pages[] = {&source, &scanner, &fileSystems};
    completed = gtk::runWizardPages(3, pages);
  }
  // The wizard is gone: its area shows the window again before the browser is built.
  frame.repaintNow();
  // A browser reads its tree's source and checks output paths against the scan
  // state's source: once either changed, the old browser goes.
  if (!completed && frame.hasView() && (state.driverPointer().get() != sourceBefore || state.map().get() != treeBefore))
    frame.showView(nullptr);
  if (completed) {
    frame.installView();
    frame.ui().inform(false,
                      _("Tip: use &lt;space&gt; button or right mouse click menu to check/uncheck directories and "
                        "files for recovery."),
                      false, nullptr);
  } else if (nthSelectedFileSystem(state.layout(), 0)) {
    frame.ui().inform(false, _("To avoid having to rescan the Source Drive, use Select Partition from the Menu Bar."),
                      false, nullptr);
  }
  frame.updateSensitivity();
}
