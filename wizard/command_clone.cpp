// The Clone command: a wizard of its own (the source, the destination, the copy)
// over a scan state, a device lister and a destination record made for it and
// thrown away afterwards, so the main window's source, scan, destination and
// browser stay as they were. Only the description list is shared.
#include <memory>
#include <string>

#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/main_frame.h"
#include "app/scan_session.h"
#include "app/ui_interface.h"
#include "devices/drives_vfs.h"
#include "wizard/browser_commands.h"
#include "wizard/run_wizard_pages.h"
#include "wizard/wizard.h"
#include "wizard/wizard_page_clone.h"
#include "wizard/wizard_page_drives.h"

namespace {

// What the command leaves for the main window to act on.
struct CloneOutcome {
  bool wrote = false;       // a copy was started onto the destination
  std::string destination;  // its description and selector path
  std::string treePath;
};

// Builds everything in order, runs the three pages and destroys it all in reverse
// order; mainState is the main window's, which a destination is also tested against.
CloneOutcome runCloneWizard(GtkWindow* parent, Config& configuration, DescriptionList& descriptions,
                            ScanState* mainState) {
  CloneOutcome outcome;
  gtk::Wizard wizard(parent);
  ScanState state;
  gtk::Interface ui(wizard.getWindow());
  const std::unique_ptr<DrivesVFS> lister(DrivesVFS::create(&configuration));
  Destination destination(&ui, &state, &descriptions, lister.get());
  gtk::WizardPageDrives source(&wizard, gtk::WizardPageDrives::kCloneSource, &destination, &descriptions,
                               lister.get(), false);
  gtk::WizardPageDrives target(&wizard, gtk::WizardPageDrives::kCloneDestination, &destination, &descriptions,
                               lister.get(), true);
  target.setOtherSourceState(mainState);
  gtk::WizardPageClone copy(&wizard, &state, &destination);
  gtk::WizardPage* pages[] = {&source, &target, &copy};
  gtk::runWizardPages(3, pages);
  outcome.wrote = copy.wroteToDestination();
  outcome.destination = destination.description();
  outcome.treePath = destination.treePath();
  return outcome;
}

}  // namespace

void cloneCommand(MainFrame& frame) {
  ScanState& mainState = frame.session().state();
  const CloneOutcome outcome =
      runCloneWizard(frame.ui().parentWindow(), frame.configuration(), frame.descriptions(), &mainState);
  const Driver* mainSource = mainState.driverPointer().get();
  if (!outcome.wrote || !gtk::destinationOnSource(mainSource, &frame.descriptions(), outcome.destination,
                                                  outcome.treePath)) {
    return;
  }
  // The clone wrote over what the main window is recovering from: its scan and
  // its browser describe data that has changed.
  frame.repaintNow();
  frame.showView(nullptr);
  mainState.resetScan();
}
