#pragma once
// The wizard page that scans the chosen source: it offers the part not scanned
// yet, runs the quick or the deep scan with a progress window while its counters
// show what is being found, runs the analysis, and lets the user on only when
// there is something to choose from.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/progress_box_ic.h"
#include "wizard/wizard_page.h"

class Analyzer;
class Destination;
class ScanState;

namespace gtk {

class ProgressBox;

class FileChooser;
class Interface;

// The user pressed Load Scan or Clear Scan Results.
constexpr int kLoadScanResponse = 100;
constexpr int kClearScanResponse = 101;

class WizardPageScanner : public WizardPage, public ProgressBoxIC {
 public:
  // Without a chooser and interface the page neither loads nor offers to save scans.
  WizardPageScanner(Wizard* wizard, Analyzer* analyzer, Destination* destination, FileChooser* chooser = nullptr,
                    Interface* ui = nullptr);
  ~WizardPageScanner() override;

  int run() override;

  // The scan's reports: counters go to the page, the rest to the progress window.
  void check() override;
  void setText(uint64_t kind, const std::string& text) override;
  void setValue(uint64_t kind, uint64_t value) override;

 private:
  enum Counter { kPartitionTables, kBootSectors, kFats, kDirectories, kNtfsFiles, kCbrFiles, kCounterCount };

  void buildWidgets(uint64_t total);
  void offerUnscanned(uint64_t total);
  void refreshCounters();
  // Says so when the last scan could cover only the first 2^32 sectors.
  void showLimitNote();
  // Scans what the spin buttons say, then analyses; true when there is something to choose.
  bool scanAndAnalyse(uint64_t total);
  void showCounter(Counter counter, const std::string& text);
  void flushCounters();
  static void onWidgetDestroyed(GtkWidget* widget, gpointer slot);
  // Moves the progress window off the counters, so they stay in sight.
  void placeProgressBox();
  // A close request or Ctrl+Q while the scan runs: asks, and cancels on Yes.
  void askToCancelScan();

  Analyzer* analyzer_;
  Destination* destination_;
  ScanState* state_;
  FileChooser* chooser_;
  Interface* ui_;
  GtkSpinButton* startSpin_ = nullptr;
  GtkSpinButton* countSpin_ = nullptr;
  GtkEntry* counters_[kCounterCount] = {};
  GtkWidget* limitNote_ = nullptr;
  GtkWidget* countersTable_ = nullptr;
  uint64_t ntfsRecords_ = 0;
  std::unique_ptr<ProgressBox> progressBox_;
  // The display follows a scan at most every so often, so that drawing does not
  // cost scan speed; the last values wait here until then.
  std::string pendingCounters_[kCounterCount];
  uint64_t pendingSector_ = 0;
  bool pending_ = false;
  gint64 lastShown_ = 0;
};

}  // namespace gtk
