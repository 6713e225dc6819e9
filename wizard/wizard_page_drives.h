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
class Driver;
class ScanState;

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

  // Another state whose source a clone destination is also tested against (the
  // main window's, while the clone works on a state of its own); may be null.
  void setOtherSourceState(ScanState* state) { otherState_ = state; }

 private:
  static void onCursorChanged(GtkTreeView* view, gpointer self);
  static void onSelectionChanged(GtkTreeSelection* selection, gpointer self);
  static void onRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, gpointer self);

  bool applySource(const std::string& description);
  bool applyDestination(const std::string& description);

  Mode mode_;
  Destination* destination_;
  DriveSelector selector_;
  ScanState* otherState_ = nullptr;
};

// Whether one of the "|"-separated items of a selector path (each written as in a
// description) is exactly the id name.
bool matchesIdList(const std::string& name, const std::string& list);

// Whether a clone destination (its description and selector path) lies on the
// source of the driver: by the ids of the selector paths (the source itself, a
// partition of it, the disk holding it) or by device and inode numbers (a file on
// a mounted partition of the source, a device holding a source image). A null
// driver has none.
bool destinationOnSource(const Driver* source, const DescriptionList* list, const std::string& description,
                         const std::string& treePath);

}  // namespace gtk
