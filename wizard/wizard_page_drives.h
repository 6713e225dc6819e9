#pragma once
// The wizard page on which the user picks, in the drive selector, the source to
// scan or clone, or the destination of a clone. Next on a source row opens it and
// installs it in the scan state; the scan results stay only when it is the same
// source as before. Next on a destination row checks that it can be written
// (asking first when it lies on the source) and records it as the destination.
#include <string>

#include "wizard/drive_selector.h"
#include "wizard/wizard_page.h"

class Destination;
class DescriptionList;
class DrivesVFS;

namespace gtk {

class WizardPageDrives : public WizardPage {
 public:
  enum Mode { kMainSource = 0, kCloneSource = 2, kCloneDestination = 3 };

  WizardPageDrives(Wizard* wizard, Mode mode, Destination* destination, DescriptionList* descriptions,
                   DrivesVFS* lister, bool backAllowed);

  int run() override;
  // Takes the selected row as source or destination; false keeps the page.
  bool applySelection();

  DriveSelector& selector() { return selector_; }

 private:
  static void onCursorChanged(GtkTreeView* view, gpointer self);
  static void onSelectionChanged(GtkTreeSelection* selection, gpointer self);
  static void onRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, gpointer self);

  bool applySource(const std::string& description);
  bool applyDestination(const std::string& description);

  Mode mode_;
  Destination* destination_;
  DriveSelector selector_;
};

// Whether one of the "|"-separated items of a selector path (each written as in a
// description) is exactly the id name.
bool matchesIdList(const std::string& name, const std::string& list);

}  // namespace gtk
