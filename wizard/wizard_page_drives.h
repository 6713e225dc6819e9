#pragma once
// The wizard page on which the user picks the source to scan in the drive
// selector. Next on a row that may be picked opens it and installs it in the
// scan state; the scan results stay only when it is the same source as before.
#include <string>

#include "wizard/drive_selector.h"
#include "wizard/wizard_page.h"

class Destination;
class DescriptionList;
class DrivesVFS;

namespace gtk {

class WizardPageDrives : public WizardPage {
 public:
  enum Mode { kMainSource = 0, kCloneSource = 2 };

  WizardPageDrives(Wizard* wizard, Mode mode, Destination* destination, DescriptionList* descriptions,
                   DrivesVFS* lister, bool backAllowed);

  int run() override;
  // Opens the selected source and hands it to the scan state; false keeps the page.
  bool applySelection();

  DriveSelector& selector() { return selector_; }

 private:
  static void onCursorChanged(GtkTreeView* view, gpointer self);
  static void onRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, gpointer self);

  Mode mode_;
  Destination* destination_;
  DriveSelector selector_;
};

// Whether one of the "|"-separated items of list is exactly name.
bool matchesIdList(const std::string& name, const std::string& list);

}  // namespace gtk
