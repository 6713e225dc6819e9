#pragma once
// The modal window that long work on the GUI thread reports to: a bar, up to
// four rows of text and a Cancel button. Reports only store values; a 100 ms
// timer puts them on the screen, so work may report as often as it likes.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "app/owned_dialog.h"
#include "app/progress_box_ic.h"

namespace gtk {

class ProgressBox : public ProgressBoxIC {
 public:
  enum Style {
    kPulse = 0,         // a pulsing bar with one text row
    kBar = 1,           // "Progress" and "Time Remaining" under the bar
    kBarWithFile = 2,   // as kBar, with the rows "File" and "Write to"
  };

  // Shown at once. `total` is what a full bar stands for, `start` the position
  // of an empty one; `width` the window's default width in pixels.
  ProgressBox(GtkWindow* parent, int style, uint64_t total, uint64_t start, int width);
  ~ProgressBox() override;
  ProgressBox(const ProgressBox&) = delete;
  ProgressBox& operator=(const ProgressBox&) = delete;

  // Lets the interface run (at most every 30 ms or so, and for a bounded time),
  // then throws InterruptedException once Cancel was pressed or the window has
  // gone with its parent, on this and every later call.
  void check() override;
  // kind 2 the title; 1 the "Write to" row; 0 the first row, or in style kBar
  // the bar's own text for about a minute before the percentage returns.
  void setText(uint64_t kind, const std::string& text) override;
  // kind 0 sets the position, 1 adds to it; other kinds are ignored.
  void setValue(uint64_t kind, uint64_t value) override;

  // The window, to be the parent of questions asked meanwhile; null once gone.
  GtkWindow* window() const;
  // As if the user had pressed Cancel.
  void cancel();
  bool cancelled() const;

  // What the timer does; tests call it to see a state at once.
  void tick();

  // The newest box still on the screen, or null.
  static ProgressBox* topmost();
  // Cancels every box on the screen (the program is asked to quit).
  static void cancelAll();
  // After a crash: the boxes of the abandoned command are never destroyed, so
  // their timers go and they are forgotten; their windows are destroyed apart.
  static void abandonAll();

 private:
  struct Row {
    GtkWidget* label = nullptr;  // null when the style has no such row
    std::string pendingText;
    bool dirty = false;
    void set(const std::string& text);
    void show();
  };

  static gboolean onTimer(gpointer self);
  static void onResponse(GtkDialog*, gint response, gpointer self);
  void pumpEvents();
  void showRemainingTime(double fraction);

  int style_;
  uint64_t total_;
  uint64_t position_;
  uint64_t start_;
  OwnedDialog dialog_;
  GtkWidget* bar_;
  int percentHoldBack_ = 0;
  guint timer_ = 0;
  int response_ = GTK_RESPONSE_NONE;
  int64_t startTime_;        // monotonic microseconds
  int64_t lastRemainingUpdate_ = -1;  // monotonic whole seconds
  int64_t lastPump_ = 0;     // monotonic microseconds
  Row progress_;
  Row remaining_;
  Row text_;
  Row writeTo_;
};

// Whole seconds left when `fraction` of the work took `elapsedSeconds`.
uint32_t remainingSeconds(double elapsedSeconds, double fraction);

}  // namespace gtk
