#pragma once
// The last page of the clone wizard: the user chooses the first source sector, the
// number of sectors and the first destination sector; the page clips the range to
// both ends (asking), tells before the copy when an image file's file system
// cannot hold it, asks before destroying the destination, and copies through the
// clone engine with a progress window. Its three fields follow the copy, so after
// a Cancel or an error they show where it stopped and Next goes on from there.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "wizard/wizard_page.h"

class Destination;
class ScanState;

namespace gtk {

class WizardPageClone : public WizardPage {
 public:
  // Neither pointer is owned: the clone command's scan state, which holds the
  // source driver, and its destination record, which holds the destination.
  WizardPageClone(Wizard* wizard, ScanState* state, Destination* destination);
  ~WizardPageClone() override;

  // kWizardNext after a complete clone; kWizardBack when the destination cannot be
  // measured; otherwise the answer that ended the page.
  int run() override;

  // Reads the three fields and clips the range to both ends, asking when it had
  // to; false keeps the page.
  bool checkSizes();
  // Copies the range; true when every sector was written and flushed.
  bool clone();

  uint64_t sourceLba() const { return sourceLba_; }
  uint64_t destinationLba() const { return destinationLba_; }
  uint64_t remaining() const { return remaining_; }
  // A copy was started onto the destination during this page's life.
  bool wroteToDestination() const { return wrote_; }

  // Shows the counters of a running copy in the fields: the copy reports the next
  // source sector; the others follow from where the copy started.
  void followCopy(uint64_t sourceSector);

 private:
  void buildWidgets();
  void showCounters();
  // For an image file: false, after telling why, when its file system cannot take the range.
  bool destinationHoldsRange();
  static void onWidgetDestroyed(GtkWidget* widget, gpointer slot);

  ScanState* state_;
  Destination* destination_;
  uint64_t sourceSectors_ = 0;
  uint64_t destinationSectors_ = 0;
  uint64_t sectorSize_ = 512;
  GtkSpinButton* sourceSpin_ = nullptr;
  GtkSpinButton* countSpin_ = nullptr;
  GtkSpinButton* destinationSpin_ = nullptr;
  uint64_t sourceLba_ = 0;
  uint64_t destinationLba_ = 0;
  uint64_t remaining_ = 0;
  // Where the running copy started.
  uint64_t copyFromSource_ = 0;
  uint64_t copyFromDestination_ = 0;
  uint64_t copyCount_ = 0;
  bool wrote_ = false;
};

}  // namespace gtk
