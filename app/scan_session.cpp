/*
 * Answers the main window's yes-or-no questions from the analyzer's scan state at each call,
 * keeping no copy that could go stale.
 */
#include "app/scan_session.h"

#include "app/ui_interface.h"
#include "scan/fs_candidate.h"

ScanSession::ScanSession(gtk::Interface& ui) : ui_(ui), analyzer_(&ui) {}

bool ScanSession::hasUnsavedScan() const { return state().recordInitialised() && !state().saved(); }

bool ScanSession::offersFileSystem() const { return nthSelectedFileSystem(state().layout(), 0) != nullptr; }

bool ScanSession::hasTree() { return state().map().get() != nullptr; }
