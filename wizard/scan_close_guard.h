#pragma once
// While a scan runs, its progress window holds the grab, so GTK drops a close
// request for the wizard or the main window and the main window's Ctrl+Q never
// arrives. The guard looks at every event first: a close request for any window
// (the close button, Alt+F4) and Ctrl+Q go to its handler instead, which asks
// whether to cancel the scan. Everything else passes on to GTK.
#include <gdk/gdk.h>

#include <functional>

namespace gtk {

class ScanCloseGuard {
 public:
  explicit ScanCloseGuard(std::function<void()> onCloseRequest);
  ~ScanCloseGuard();
  ScanCloseGuard(const ScanCloseGuard&) = delete;
  ScanCloseGuard& operator=(const ScanCloseGuard&) = delete;

 private:
  static void onEvent(GdkEvent* event, gpointer self);
  static bool isCloseRequest(const GdkEvent* event);

  std::function<void()> onCloseRequest_;
  // The question runs its own loop; its events, its close included, go to GTK.
  bool asking_ = false;
};

}  // namespace gtk
