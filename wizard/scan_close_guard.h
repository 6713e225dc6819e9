#pragma once
// While a scan runs, its progress window holds the grab, so GTK drops a close
// request for the wizard or the main window and the main window's Ctrl+Q never
// arrives. The guard looks at every event first: a close request for any window
// (the close button, Alt+F4) and Ctrl+Q go to its handler instead, which asks
// whether to cancel the scan. Everything else passes on to GTK, and so does all
// that goes to another dialog the scan has put up over its progress window.
#include <gtk/gtk.h>

#include <functional>

namespace gtk {

class ScanCloseGuard {
 public:
  ScanCloseGuard(GtkWidget* progressWindow, std::function<void()> onCloseRequest);
  ~ScanCloseGuard();
  ScanCloseGuard(const ScanCloseGuard&) = delete;
  ScanCloseGuard& operator=(const ScanCloseGuard&) = delete;

 private:
  static void onEvent(GdkEvent* event, gpointer self);
  bool isCloseRequest(GdkEvent* event) const;

  GtkWidget* progressWindow_;
  std::function<void()> onCloseRequest_;
  // The question runs its own loop; its events, its close included, go to GTK.
  bool asking_ = false;
};

}  // namespace gtk
