#pragma once
// What the main window knows about the current source: the analyzer with the
// scan state the wizard's pages fill, and the answers about it that the main
// window's commands and sensitivity need.
#include "analysis/analyzer.h"
#include "analysis/scan_state.h"

namespace gtk {
class Interface;
}

class ScanSession {
 public:
  // Messages and progress windows of the scans go through ui.
  explicit ScanSession(gtk::Interface& ui);
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  Analyzer& analyzer() { return analyzer_; }
  ScanState& state() { return analyzer_.state(); }
  const ScanState& state() const { return analyzer_.state(); }
  gtk::Interface& ui() { return ui_; }

  // A deep scan has run since the last save or load of the current source.
  bool hasUnsavedScan() const;
  // The analysis offers at least one file system to choose from.
  bool offersFileSystem() const;
  // A tree has been built for the chosen file system.
  bool hasTree();

 private:
  gtk::Interface& ui_;
  Analyzer analyzer_;
};
