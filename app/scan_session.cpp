#include "app/scan_session.h"

#include "scan/fs_candidate.h"

ScanSession::ScanSession(gtk::Interface& ui) : ui_(ui) {}

bool ScanSession::hasUnsavedScan() const { return state_.recordInitialised() && !state_.saved(); }

bool ScanSession::offersFileSystem() const { return nthSelectedFileSystem(state_.layout(), 0) != nullptr; }

bool ScanSession::hasTree() { return state_.map().get() != nullptr; }
