#pragma once
// The browser of the current tree as the main window sees it: one top widget
// packed into the content area, and the filter it applies once shown.
#include <gtk/gtk.h>

class BrowserView {
 public:
  virtual ~BrowserView() = default;
  // The top widget; the main window's content frame holds it while shown.
  virtual GtkWidget* widget() = 0;
  virtual void applyFilter() = 0;
};
