/*
 * Runs a quick or deep scan over a sector range the user chooses on the source, then analyses what
 * was found. The page loop offers the part not yet scanned, refreshes the counters and waits for
 * an answer; Next clips the range, opens a progress window and hands this page to the analyzer as
 * its callback. The scan's reports come back as numbered values, which are buffered and written to
 * the widgets at intervals, with a last flush when the scan ends. The scan record in the shared
 * state carries the position from one round to the next, and an unsaved scan is offered for saving
 * when the page ends.
 */
#include "wizard/wizard_page_scanner.h"

#include <algorithm>

#include "analysis/analyzer.h"
#include "analysis/deep_scan.h"
#include "analysis/destination.h"
#include "analysis/scan_state.h"
#include "app/dialog_response_binding.h"
#include "app/message_box.h"
#include "app/progress_box.h"
#include "app/scan_type_dialog.h"
#include "devices/driver.h"
#include "foundation/i18n.h"
#include "scan/fs_candidate.h"
#include "scan/scan_results.h"
#include "wizard/page_fields.h"
#include "wizard/scan_close_guard.h"
#include "wizard/scan_file_dialogs.h"

namespace gtk {
namespace {

constexpr int kSpacing = 8;
constexpr int kProgressWidth = 600;
// The scan counts in sectors and the progress window in bytes; this converts one to the other.
constexpr uint64_t kSectorBytes = 512;
constexpr gint64 kDisplayInterval = 100 * 1000;  // microseconds

// Reports the evidence counts of the results to the page, as a scan would.
class CountReporter : public UsesInterfaceCallback {};

}  // namespace

// The state is the analyzer's own, so the page and the analyzer work on the same results and
// record. A null chooser or ui turns off both loading and saving of scans.
WizardPageScanner::WizardPageScanner(Wizard* wizard, Analyzer* analyzer, Destination* destination,
                                     FileChooser* chooser, Interface* ui)
    : WizardPage(wizard, _("Scan"), true),
      analyzer_(analyzer),
      destination_(destination),
      state_(&analyzer->state()),
      chooser_(chooser),
      ui_(ui) {}

WizardPageScanner::~WizardPageScanner() = default;

// The slot is the address of the member that holds the widget. Clearing it on destruction lets the
// null tests elsewhere in the page skip a widget that is gone.
void WizardPageScanner::onWidgetDestroyed(GtkWidget*, gpointer slot) { *static_cast<GtkWidget**>(slot) = nullptr; }

void WizardPageScanner::buildWidgets(uint64_t total) {
  GtkBox* content = GTK_BOX(getWizard()->getContent());
  GtkWidget* frame = gtk_frame_new(_("Source"));
  GtkWidget* box = gtk_vbox_new(FALSE, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(box), kSpacing);
  const std::string description = state_->driver()->attributes().get(drive_key::kDescription, "");
  gtk_box_pack_start(GTK_BOX(box), createDescriptionView(GTK_WIDGET(getWizard()->getDialog()), description.c_str()),
                     FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  gtk_box_pack_start(content, frame, FALSE, FALSE, 0);

  GtkWidget* expander = gtk_expander_new_with_mnemonic(_("_Advanced"));
  GtkWidget* inner = gtk_vbox_new(FALSE, kSpacing);
  GtkWidget* range = gtk_hbox_new(FALSE, 4);
  // Spin buttons hold doubles, which are exact for whole numbers up to 2^53. Both fields get the
  // same upper limit, so their sum can still pass the end of the source; scanAndAnalyse clips it.
  const double top = double(total);
  startSpin_ = GTK_SPIN_BUTTON(gtk_spin_button_new_with_range(0, top, 1));
  countSpin_ = GTK_SPIN_BUTTON(gtk_spin_button_new_with_range(0, top, 1));
  for (GtkSpinButton** spin : {&startSpin_, &countSpin_}) {
    gtk_spin_button_set_digits(*spin, 0);
    gtk_entry_set_activates_default(GTK_ENTRY(*spin), TRUE);
    // spin is the address of the member itself, not of a loop copy, so it is still valid when the
    // handler runs later.
    g_signal_connect(*spin, "destroy", G_CALLBACK(onWidgetDestroyed), spin);
  }
  gtk_box_pack_start(GTK_BOX(range), fieldLabel(_("Starting LBA"), GTK_WIDGET(startSpin_)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(range), GTK_WIDGET(startSpin_), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(range), gtk_label_new(""), FALSE, FALSE, kSpacing);
  gtk_box_pack_start(GTK_BOX(range), fieldLabel(_("Sectors"), GTK_WIDGET(countSpin_)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(range), GTK_WIDGET(countSpin_), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(inner), range, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inner), gtk_hseparator_new(), FALSE, FALSE, 0);

  // The order must follow the Counter values: the same index selects the caption, the entry and
  // the pending text. The captions are only marked for translation here and translated where the
  // labels are made.
  static const char* const kCaptions[kCounterCount] = {N_("Partition tables"), N_("Boot sectors"), N_("FATs"),
                                                        N_("Directories"),      N_("NTFS Files"),   N_("CBR Files")};
  GtkWidget* table = gtk_table_new(2, 6, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), kSpacing);
  gtk_table_set_col_spacings(GTK_TABLE(table), 4);
  // Columns 1 and 3 hold entries; the wider gap after them separates one caption and entry pair
  // from the next.
  for (guint column : {1u, 3u}) gtk_table_set_col_spacing(GTK_TABLE(table), column, 16);
  GdkColor black = {0, 0, 0, 0};
  for (int i = 0; i < kCounterCount; ++i) {
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_sensitive(entry, FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    // The entries are insensitive because they only display; without this their text would be
    // drawn greyed.
    gtk_widget_modify_text(entry, GTK_STATE_INSENSITIVE, &black);
    counters_[i] = GTK_ENTRY(entry);
    g_signal_connect(entry, "destroy", G_CALLBACK(onWidgetDestroyed), &counters_[i]);
    // Three pairs go in a row, each two columns wide: counter 4 lands in row 1 with its caption in
    // column 2 and its entry in column 3.
    const guint row = i / 3, column = (i % 3) * 2;
    gtk_table_attach(GTK_TABLE(table), fieldLabel(_(kCaptions[i]), entry), column, column + 1, row, row + 1, GTK_FILL,
                     GtkAttachOptions(0), 0, 0);
    gtk_table_attach(GTK_TABLE(table), entry, column + 1, column + 2, row, row + 1,
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  }
  countersTable_ = table;
  g_signal_connect(table, "destroy", G_CALLBACK(onWidgetDestroyed), &countersTable_);
  gtk_box_pack_start(GTK_BOX(inner), table, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inner), gtk_hseparator_new(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(expander), inner);
  gtk_expander_set_expanded(GTK_EXPANDER(expander), TRUE);
  gtk_box_pack_start(content, expander, FALSE, FALSE, kSpacing);

  // Shown once a scan was asked for sectors past 2^32; hidden otherwise.
  GtkWidget* limitNote = gtk_label_new(scanLimitNote());
  gtk_label_set_line_wrap(GTK_LABEL(limitNote), TRUE);
  gtk_misc_set_alignment(GTK_MISC(limitNote), 0.0f, 0.5f);
  // Keeps the show_all calls on the surrounding widgets from revealing the note; showLimitNote
  // alone decides.
  gtk_widget_set_no_show_all(limitNote, TRUE);
  limitNote_ = limitNote;
  g_signal_connect(limitNote, "destroy", G_CALLBACK(onWidgetDestroyed), &limitNote_);
  gtk_box_pack_start(content, limitNote, FALSE, FALSE, 0);

  GtkWidget* clear = gtk_button_new_with_mnemonic(_("_Clear Scan Results"));
  connectResponse(clear, getWizard()->getDialog(), kClearScanResponse);
  GtkWidget* clearRow = gtk_hbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(clearRow), clear, FALSE, FALSE, 0);
  gtk_box_pack_start(content, clearRow, FALSE, FALSE, 0);
  gtk_widget_show_all(GTK_WIDGET(content));
}

// Sets the fields to the rest of the source after the recorded range. With 1000 sectors and a
// record of 0 to 500, it offers start 500 and count 500.
void WizardPageScanner::offerUnscanned(uint64_t total) {
  const ScanRecord& record = state_->record();
  // The sum stops at the largest value instead of wrapping to a small sector number.
  const uint64_t end = record.scannedFrom() > UINT64_MAX - record.scannedCount()
                           ? UINT64_MAX
                           : record.scannedFrom() + record.scannedCount();
  // A record reaching past the source gives start = total and count 0, and the subtraction below
  // cannot wrap.
  const uint64_t start = std::min(end, total);
  if (startSpin_) gtk_spin_button_set_value(startSpin_, double(start));
  if (countSpin_) gtk_spin_button_set_value(countSpin_, double(total - start));
}

void WizardPageScanner::showLimitNote() {
  if (!limitNote_) return;
  if (state_->scanCutAtLimit()) {
    gtk_widget_show(limitNote_);
  } else {
    gtk_widget_hide(limitNote_);
  }
}

// Replays the counts of the stored results through setValue, the path a running scan uses. The
// closing flush is needed because the display interval may have held back the last values.
void WizardPageScanner::refreshCounters() {
  CountReporter reporter;
  reporter.setCallback(this);
  reportScanCounts(state_->results(), &reporter);
  setValue(8, state_->foundFiles().size());
  flushCounters();
}

int WizardPageScanner::run() {
  Wizard* wizard = getWizard();
  wizard->setHelpTopic("scan");
  const std::string text =
      std::string(_("Scan Source that has the data you want to recover.")) + _(" Press F1 for more Help.");
  showPage(text.c_str());
  const uint64_t total = state_->driver()->sectorCount();
  buildWidgets(total);
  // Done only when the record is not yet set up, so coming back to the page keeps the range
  // already scanned.
  if (!state_->recordInitialised()) {
    state_->record() = ScanRecord();
    state_->record().setDescription(state_->driver()->attributes().get(drive_key::kDescriptionBin, ""));
    state_->setRecordInitialised(true);
  }
  attachButtonRow();
  if (chooser_ && ui_) addButton(_("_Load Scan"), kLoadScanResponse);

  int response;
  for (;;) {
    // Repeated each round, because a failed or cancelled scan, a clear or a load may have changed
    // the record and the results.
    offerUnscanned(total);
    refreshCounters();
    showLimitNote();
    response = wizard->run();
    if (response == kWizardNext) {
      if (scanAndAnalyse(total)) break;
    } else if (response == kClearScanResponse) {
      state_->resetScan();
      // Copied out before the new record overwrites it; the source stays the same, so its
      // description carries over.
      const std::string description = state_->record().description();
      state_->record() = ScanRecord();
      state_->record().setDescription(description);
      state_->setRecordInitialised(true);
    } else if (response == kLoadScanResponse) {
      if (chooser_ && ui_) loadScanWithDialog(*chooser_, *ui_, *state_);
    } else {
      break;
    }
  }
  // Reached whatever answer ended the loop, so going back offers to save too.
  if (!state_->saved() && chooser_ && ui_) saveScanWithDialog(*chooser_, *ui_, *state_, true);
  detachButtonRow();
  return response;
}

// Returns true when the analysis leaves found files or a selected file system to go on with; false
// keeps the page.
bool WizardPageScanner::scanAndAnalyse(uint64_t total) {
  if (!startSpin_ || !countSpin_) return false;
  uint64_t start = spinSectors(startSpin_);
  if (start > total) {
    start = total;
    gtk_spin_button_set_value(startSpin_, double(start));
  }
  uint64_t count = spinSectors(countSpin_);
  // Compared by subtraction, as start + count could overflow; start is at most total by now. Start
  // 900 and count 300 on 1000 sectors give count 100.
  if (count > total - start) {
    count = total - start;
    gtk_spin_button_set_value(countSpin_, double(count));
  }
  bool deepScanned = false;
  // With nothing left to scan, Next goes straight to the analysis of the results already there.
  if (count > 0) {
    bool isFat = false;
    FAT_FS_PARAMS fat{};
    NTFS_FS_PARAMS ntfs{};
    int kind = kDeepScan;
    // The choice of scan type is offered only when this check accepts the start sector; otherwise
    // the scan is deep. The parameters it takes are passed on to the quick scan.
    if (analyzer_->checkStartSector(start, isFat, fat, ntfs)) {
      kind = selectScanTypeDialog(getWizard()->getWindow());
      if (kind == kScanTypeCancelled) return false;
    }
    // Scanning from inside what was scanned before replaces the evidence beyond the start.
    if (analyzer_->hasScanDataFrom(start) &&
        (messageBox(kQuestionBox,
                    _("Scanning from this sector on replaces what earlier scans found beyond it. Scan anyway?"),
                    getWizard()->getWindow()) &
         kAnswerNotYes)) {
      return false;
    }
    // The bar and the time left cover this run only: a resumed scan's rate is
    // what it reads now, not the sectors an earlier run read.
    progressBox_ = std::make_unique<ProgressBox>(getWizard()->getWindow(), ProgressBox::kBar, count * kSectorBytes,
                                                 start * kSectorBytes, kProgressWidth);
    progressBox_->setText(kTitle, _("Scanning Source"));
    placeProgressBox();
    const ScanCloseGuard closeGuard(GTK_WIDGET(progressBox_->window()), [this] { askToCancelScan(); });
    // The window goes whatever way the scan ends.
    struct Release {
      WizardPageScanner* page;
      ~Release() {
        // The flush must come before the reset: flushCounters moves the start field only while the
        // progress window exists.
        page->flushCounters();
        page->progressBox_.reset();
      }
    } release{this};
    if (kind == kQuickScan) {
      analyzer_->quickScan(start, isFat, fat, ntfs, this);
      state_->record().setScannedFrom(start);
      // A count of 0 claims nothing as read, so the next round offers the same start again.
      state_->record().setScannedCount(0);
      analyzer_->setLastScanKind(0);
    } else {
      const uint64_t done = analyzer_->scan(start, count, this);
      // The record runs from sector 0 to where this scan stopped, even when it began later: start
      // 2000 with 500 sectors done gives 0 to 2500, and 2500 is offered next. A scan that stops
      // early thus resumes at its stopping point.
      state_->record().setScannedFrom(0);
      state_->record().setScannedCount(start + done);
      state_->setSaved(false);
      analyzer_->setLastScanKind(1);
      deepScanned = true;
    }
  }
  showLimitNote();
  // The flag alone may stem from an earlier scan; the box appears only when this call ran a deep
  // one.
  if (deepScanned && state_->scanCutAtLimit()) {
    messageBox(kInformationCloseBox, scanLimitNote(), getWizard()->getWindow());
  }
  analyzer_->analyzeDrive();
  if (!state_->foundFiles().empty() || nthSelectedFileSystem(state_->layout(), 0)) return true;
  messageBox(kInformationCloseBox, _("No valid file system was found during the scan."), getWizard()->getWindow());
  return false;
}

// Places the progress window next to the counters, so that they stay visible during the scan.
void WizardPageScanner::placeProgressBox() {
  GtkWindow* box = progressBox_ ? progressBox_->window() : nullptr;
  if (!box || !countersTable_ || !gtk_widget_get_window(countersTable_)) return;
  int originX = 0, originY = 0;
  // The table has no window of its own: its allocation is relative to the window it is drawn in,
  // so that window's origin is added to get screen coordinates.
  gdk_window_get_origin(gtk_widget_get_window(countersTable_), &originX, &originY);
  const GtkAllocation& table = countersTable_->allocation;
  const int tableTop = originY + table.y;
  const int tableBottom = tableTop + table.height;
  GtkRequisition size;
  gtk_widget_size_request(GTK_WIDGET(box), &size);
  int width = 0, height = 0;
  gtk_window_get_size(box, &width, &height);
  // Before the box is shown its current size may be smaller than what its contents request, so the
  // larger of the two counts.
  width = std::max(width, size.width);
  height = std::max(height, size.height);
  const int screenHeight = gdk_screen_get_height(gtk_window_get_screen(box));
  const int screenWidth = gdk_screen_get_width(gtk_window_get_screen(box));
  // With a table from 500 to 600, a box 250 high and a screen of 800, y is first 608; 858 is past
  // the screen, so the box goes to 500 - 8 - 250 = 242.
  int y = tableBottom + kSpacing;
  // Below the counters when it fits on the screen, else above them.
  if (y + height > screenHeight && tableTop - kSpacing - height >= 0) y = tableTop - kSpacing - height;
  int x = originX + table.x + (table.width - width) / 2;
  // The lower limit is applied last, so a box wider than the screen starts at its left edge.
  x = std::max(0, std::min(x, screenWidth - width));
  gtk_window_set_position(box, GTK_WIN_POS_NONE);
  gtk_window_move(box, x, y);
}

// Called by the close guard when the user tries to close the progress window. Once cancelled, it
// does not ask again.
void WizardPageScanner::askToCancelScan() {
  if (!progressBox_ || progressBox_->cancelled()) return;
  GtkWindow* parent = progressBox_->window() ? progressBox_->window() : getWizard()->getWindow();
  const unsigned answer = messageBox(kQuestionBox, _("Do you want to cancel the scan?"), parent, true);
  // The progress window is tested again, as it may have gone while the question was open.
  if (!(answer & kAnswerNotYes) && progressBox_) progressBox_->cancel();
}

void WizardPageScanner::check() {
  if (progressBox_) progressBox_->check();
}

void WizardPageScanner::setText(uint64_t kind, const std::string& text) {
  if (progressBox_) progressBox_->setText(kind, text);
}

// Only stores the text; flushCounters writes it to the entry.
void WizardPageScanner::showCounter(Counter counter, const std::string& text) {
  pendingCounters_[counter] = text;
  pending_ = true;
}

// Receives the numbered reports of a scan and of refreshCounters. Sector and counter kinds are
// buffered and shown at most once per display interval; other kinds go straight to the progress
// window.
void WizardPageScanner::setValue(uint64_t kind, uint64_t value) {
  switch (kind) {
    case 0:
      pendingSector_ = value;
      pending_ = true;
      // The position is absolute, matching the window's base of start * kSectorBytes.
      if (progressBox_) progressBox_->setValue(0, value * kSectorBytes);
      break;
    case 2: showCounter(kPartitionTables, std::to_string(value)); break;
    case 3: showCounter(kBootSectors, std::to_string(value)); break;
    case 4: showCounter(kFats, std::to_string(value)); break;
    case 5: showCounter(kDirectories, std::to_string(value)); break;
    // Kinds 6 and 7 both rebuild the same text, such as "120 (3)". Kind 7 brings the first number;
    // for kind 6 the value is ignored and the number in brackets is read from the results.
    case 7: ntfsRecords_ = value; [[fallthrough]];
    case 6:
      showCounter(kNtfsFiles,
                  std::to_string(ntfsRecords_) + " (" + std::to_string(state_->results().specialRecords.size()) + ")");
      break;
    case 8: showCounter(kCbrFiles, std::to_string(value)); break;
    default:
      if (progressBox_) progressBox_->setValue(kind, value);
      return;
  }
  if (g_get_monotonic_time() - lastShown_ >= kDisplayInterval) flushCounters();
}

void WizardPageScanner::flushCounters() {
  lastShown_ = g_get_monotonic_time();
  if (!pending_) return;
  pending_ = false;
  // Outside a scan the start field is left alone, so the start set by offerUnscanned or typed by
  // the user stays.
  if (progressBox_ && startSpin_) gtk_spin_button_set_value(startSpin_, double(pendingSector_));
  for (int i = 0; i < kCounterCount; ++i) {
    // The texts are kept after a flush, so an empty one means that counter was never reported.
    if (counters_[i] && !pendingCounters_[i].empty()) gtk_entry_set_text(counters_[i], pendingCounters_[i].c_str());
  }
}

}  // namespace gtk
