/*
 * Shows how far a long piece of work has come and lets the user stop it. The work reports through
 * setValue and setText, which mostly just store, and a timer draws the stored state ten times a
 * second at best. The box runs no main loop of its own, so the working code has to call check()
 * often: it lets GTK handle events, the timer among them, and throws InterruptedException once the
 * box is cancelled. Open boxes are also kept in one shared list, through which the newest can be
 * found and all can be cancelled or let go.
 */
#include "app/progress_box.h"

#include <algorithm>
#include <vector>

#include "app/dialog_style.h"
#include "foundation/format.h"
#include "foundation/i18n.h"

namespace gtk {
namespace {

constexpr guint kTickMs = 100;
// A text set into the bar in style kBar stays about a minute.
constexpr int kHoldBackTicks = 600;
// check() is called for every block read; it lets GTK run only this often, and
// each time for a bounded while, so that a busy interface cannot starve the work.
constexpr int64_t kPumpIntervalUs = 30 * 1000;
// Looked at after each iteration, so a single slow handler can overrun it; the count below is a
// second bound.
constexpr int64_t kPumpBudgetUs = 30 * 1000;
constexpr int kPumpIterations = 200;

// The boxes in the order they were opened, newest last. The pointers are not owned: the
// constructor adds a box and the destructor takes it out.
std::vector<ProgressBox*>& openBoxes() {
  static std::vector<ProgressBox*> boxes;
  return boxes;
}

GtkWidget* newCaption(const char* text, GtkSizeGroup* group) {
  GtkWidget* caption = gtk_label_new(text);
  gtk_misc_set_alignment(GTK_MISC(caption), 1.0f, 0.5f);
  if (group) gtk_size_group_add_widget(group, caption);
  return caption;
}

// A value label, left-aligned and shortened in the middle, in an inset frame
// taking the rest of the row.
GtkWidget* addValue(GtkWidget* row) {
  GtkWidget* value = gtk_label_new(nullptr);
  gtk_misc_set_alignment(GTK_MISC(value), 0.0f, 0.5f);
  gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_MIDDLE);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(frame), value);
  gtk_box_pack_start(GTK_BOX(row), frame, TRUE, TRUE, 0);
  return value;
}

GtkWidget* addRow(GtkWidget* box) {
  GtkWidget* row = gtk_hbox_new(FALSE, 4);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  return row;
}

}  // namespace

// Assumes that the rest goes at the average speed so far: 30 seconds for a quarter of the work
// give 30 * 0.75 / 0.25 = 90. Returns 0 when there is nothing to estimate from, and stops at
// UINT32_MAX because a larger double could not be cast.
uint32_t remainingSeconds(double elapsedSeconds, double fraction) {
  if (fraction <= 0.0 || elapsedSeconds <= 0.0) return 0;
  const double remaining = elapsedSeconds * (1.0 - fraction) / fraction;
  return remaining >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(remaining);
}

// Stores the text for the next show(), so work that changes it thousands of times a second costs
// one label update per tick. A row which the style does not have is ignored.
void ProgressBox::Row::set(const std::string& text) {
  if (!label) return;
  pendingText = text;
  dirty = true;
}

void ProgressBox::Row::show() {
  if (!label || !dirty) return;
  gtk_label_set_text(GTK_LABEL(label), pendingText.c_str());
  dirty = false;
}

ProgressBox::ProgressBox(GtkWindow* parent, int style, uint64_t total, uint64_t start, int width)
    : style_(style),
      total_(total),
      position_(start),
      start_(start),
      dialog_(gtk_dialog_new_with_buttons(
          _("Please Wait"), parent,
          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR),
          GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, nullptr)),
      bar_(gtk_progress_bar_new()),
      startTime_(g_get_monotonic_time()) {
  GtkWidget* box = gtk_vbox_new(FALSE, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog_.dialog())), box, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);

  GtkSizeGroup* captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  // The style decides which rows exist. Labels not made here stay null, and Row::set and Row::show
  // then do nothing, so callers need not know the style.
  if (style_ == kBar || style_ == kBarWithFile) {
    GtkWidget* row = addRow(box);
    gtk_box_pack_start(GTK_BOX(row), newCaption(_("Progress"), captions), FALSE, FALSE, 0);
    progress_.label = addValue(row);
    gtk_box_pack_start(GTK_BOX(row), newCaption(_("Time Remaining"), nullptr), FALSE, FALSE, 0);
    remaining_.label = addValue(row);
  }
  if (style_ == kPulse || style_ == kBarWithFile) {
    GtkWidget* row = addRow(box);
    if (style_ == kBarWithFile) gtk_box_pack_start(GTK_BOX(row), newCaption(_("File"), captions), FALSE, FALSE, 0);
    text_.label = addValue(row);
  }
  if (style_ == kBarWithFile) {
    GtkWidget* row = addRow(box);
    gtk_box_pack_start(GTK_BOX(row), newCaption(_("Write to"), captions), FALSE, FALSE, 0);
    writeTo_.label = addValue(row);
  }
  g_object_unref(captions);

  // Returning true keeps GTK from destroying the window when it is closed. GtkDialog still sends a
  // response for the closing, so it reaches onResponse and counts as a cancel.
  g_signal_connect(dialog_.widget(), "delete-event", G_CALLBACK(gtk_true), nullptr);
  g_signal_connect(dialog_.widget(), "response", G_CALLBACK(onResponse), this);
  timer_ = g_timeout_add(kTickMs, onTimer, this);

  gtk_window_set_default_size(dialog_.window(), width, -1);
  placeOnParent(dialog_.window(), parent);
  gtk_widget_show_all(dialog_.widget());
  openBoxes().push_back(this);
}

ProgressBox::~ProgressBox() {
  std::vector<ProgressBox*>& boxes = openBoxes();
  boxes.erase(std::remove(boxes.begin(), boxes.end(), this), boxes.end());
  // The timer holds a bare pointer to this box and would call into it after its end. The id is 0
  // once abandonAll has removed the timer.
  if (timer_) g_source_remove(timer_);
  // The dialog may have gone with its parent already; OwnedDialog knows.
  dialog_.destroy();
}

gboolean ProgressBox::onTimer(gpointer self) {
  static_cast<ProgressBox*>(self)->tick();
  return G_SOURCE_CONTINUE;
}

void ProgressBox::onResponse(GtkDialog*, gint response, gpointer self) {
  // Merely noted here, inside a GTK callback; the exception is thrown later by check(), in the
  // stack of the working code.
  static_cast<ProgressBox*>(self)->response_ = response;
}

void ProgressBox::pumpEvents() {
  const int64_t begin = g_get_monotonic_time();
  for (int i = 0; i < kPumpIterations && gtk_events_pending(); ++i) {
    gtk_main_iteration_do(FALSE);
    if (g_get_monotonic_time() - begin >= kPumpBudgetUs) break;
  }
}

void ProgressBox::check() {
  const int64_t now = g_get_monotonic_time();
  if (now - lastPump_ >= kPumpIntervalUs) {
    pumpEvents();
    // Read again after the pumping, so the interval counts from its end: a pump of 30 ms is
    // followed by at least 30 ms without one.
    lastPump_ = g_get_monotonic_time();
  }
  // Tested on each call, also when no events were handled, so cancelAll takes effect at the very
  // next check().
  if (cancelled()) throw InterruptedException();
}

// A dialog destroyed with its parent counts as cancelled too, since nobody could stop the work any
// more.
bool ProgressBox::cancelled() const { return response_ != GTK_RESPONSE_NONE || !dialog_.alive(); }

void ProgressBox::cancel() {
  // An answer already given is kept.
  if (response_ == GTK_RESPONSE_NONE) response_ = GTK_RESPONSE_CANCEL;
}

void ProgressBox::setText(uint64_t kind, const std::string& text) {
  if (!dialog_.alive()) return;
  if (kind == kTitle) {
    gtk_window_set_title(dialog_.window(), text.c_str());
  } else if (kind == kSecondText) {
    writeTo_.set(text);
  } else if (kind == kMainText) {
    if (style_ == kBar) {
      gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), text.c_str());
      // The style kBar has no text row, so the text takes the place of the percentage in the bar
      // until the ticks are used up.
      percentHoldBack_ = kHoldBackTicks;
    } else {
      text_.set(text);
    }
  }
}

void ProgressBox::setValue(uint64_t kind, uint64_t value) {
  // Just the number changes here; the bar follows at the next tick. Other kinds are ignored.
  if (kind == kSetPosition) {
    position_ = value;
  } else if (kind == kAddToPosition) {
    position_ += value;
  }
}

GtkWindow* ProgressBox::window() const { return dialog_.alive() ? dialog_.window() : nullptr; }

void ProgressBox::tick() {
  if (!dialog_.alive()) return;
  if (style_ == kPulse) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_));
  } else {
    // A position before the start (a caller going back) is an empty bar, not a wrapped one.
    const uint64_t done = position_ > start_ ? position_ - start_ : 0;
    // The total is the amount to do from the start, not the end position: start 100, position 150
    // and total 200 give 50 / 200, a quarter. An unknown total of 0 leaves the bar empty.
    double fraction = total_ == 0 ? 0.0 : double(done) / double(total_);
    if (fraction > 1.0) fraction = 1.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), fraction);
    if (percentHoldBack_ > 0) {
      --percentHoldBack_;
    } else {
      // Cut, not rounded: 99.9 percent shows as 99%, so 100% does not appear before the work is
      // done.
      const std::string percent = toString(static_cast<int>(fraction * 100.0)) + "%";
      gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), percent.c_str());
    }
    showRemainingTime(fraction);
    if (progress_.label) {
      progress_.set(formatProgressSize(done, total_));
      progress_.show();
    }
  }
  text_.show();
  writeTo_.show();
}

void ProgressBox::showRemainingTime(double fraction) {
  if (!remaining_.label || fraction == 0.0) return;
  // The monotonic clock: a clock set back or forward must not change the estimate.
  const int64_t now = g_get_monotonic_time();
  const int64_t nowSeconds = now / G_USEC_PER_SEC;
  // Ticks come several times within a second; the estimate changes at most once in each, so it
  // stays readable.
  if (nowSeconds == lastRemainingUpdate_) return;
  lastRemainingUpdate_ = nowSeconds;
  const double elapsed = double(now - startTime_) / G_USEC_PER_SEC;
  remaining_.set(formatDuration(remainingSeconds(elapsed, fraction)));
  remaining_.show();
}

ProgressBox* ProgressBox::topmost() {
  const std::vector<ProgressBox*>& boxes = openBoxes();
  // From the newest back, passing over boxes whose dialog has already gone with its parent.
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
    if ((*it)->window()) return *it;
  }
  return nullptr;
}

void ProgressBox::cancelAll() {
  // Marks the boxes and returns at once; each piece of work stops when it next calls check().
  for (ProgressBox* box : openBoxes()) box->cancel();
}

// Lets go of the boxes without destroying them or their dialogs: the timers stop and the list is
// emptied. The zeroed id keeps a destructor that still runs later from removing its timer twice.
void ProgressBox::abandonAll() {
  for (ProgressBox* box : openBoxes()) {
    if (box->timer_) g_source_remove(box->timer_);
    box->timer_ = 0;
  }
  openBoxes().clear();
}

}  // namespace gtk
