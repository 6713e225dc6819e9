#include "analysis/scan_state.h"
#include "app/main_frame.h"
#include "app/scan_session.h"
#include "wizard/browser_commands.h"
#include "wizard/wizard.h"
#include "wizard/wizard_page_select_fs.h"

// The file-system page alone, so another file system of the scan can be browsed
// without scanning again.
void selectPartitionCommand(MainFrame& frame) {
  bool chosen = false;
  {
    gtk::Wizard wizard(frame.window());
    gtk::InterfaceParentScope scope(frame.ui(), wizard.getWindow());
    gtk::WizardPageSelectFs page(&wizard, &frame.session().analyzer(), &frame.destination(), false);
    chosen = page.run() == gtk::kWizardNext;
  }
  if (chosen) frame.installView();
  frame.updateSensitivity();
}
