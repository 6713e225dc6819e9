#pragma once
// No exception may cross GTK's C code. Every signal handler that can reach code
// which throws runs its work through guarded(), which reports what escaped the
// way the main window's commands do.
#include <gtk/gtk.h>

#include <utility>

namespace gtk {

// To be called inside a catch block: logs the exception in flight and shows it
// in an error box on the parent ("Exception: " and its text, or "Unknown
// exception"). A cancelled operation (InterruptedException) is only logged.
void reportCurrentException(GtkWindow* parent);

template <typename Work>
void guarded(GtkWindow* parent, Work&& work) {
  try {
    std::forward<Work>(work)();
  } catch (...) {
    reportCurrentException(parent);
  }
}

}  // namespace gtk
