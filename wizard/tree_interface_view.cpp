#include <memory>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "app/callback_guard.h"
#include "app/markup.h"
#include "app/ui_interface.h"
#include "foundation/file_system.h"
#include "foundation/i18n.h"
#include "foundation/preferences.h"
#include "foundation/system_open.h"
#include "wizard/tree_interface.h"
#include "wizard/tree_interface_recover.h"

void TreeInterface::viewFile() {
  tree::MapPosition position;
  if (!getSelectedPosition(position)) return;
  OwnedPointer<tree::MapIterator> cursor = getMap()->createIterator(position, true, false);
  if (cursor->isDirectory()) {
    getInterface()->message(false, gtk::markupEscape(_("Please select file")), false, nullptr);
    return;
  }
  viewNode(*cursor);
}

void TreeInterface::viewNode(tree::MapIterator& file) {
  gtk::Interface& ui = *getInterface();
  const Preferences& preferences = Preferences::instance();
  const std::string folder = preferences.temporaryDirectory();
  if (!temporaryFolderAllowed(folder)) return;
  try {
    BrowserRecoverer recoverer(folder, preferences.temporaryDirectoryLabel(), preferences.fileSizeLimit());
    std::unique_ptr<gtk::ProgressBox> progress = makeRecoverProgress(ui.parentWindow(), file.size());
    AttachedProgress attached(recoverer, progress.get());
    const bool whole = file.recover(&recoverer, std::vector<std::string>());
    // The copy is opened only once it is on the disk.
    while (recoverer.unsettledFiles() != 0) recoverer.settleOldest();
    // Every part goes when the browser does; the first is the one opened.
    const std::vector<std::string>& created = recoverer.createdFiles();
    for (const std::string& part : created) temporaryFiles().add(buildFileName(folder.c_str(), part.c_str()).c_str());
    if (whole && !created.empty()) openWithSystem(buildFileName(folder.c_str(), created.front().c_str()));
  } catch (...) {
    // A cancel is only logged; anything else is shown, and the command ends.
    gtk::reportCurrentException(ui.boxParent());
  }
}

bool TreeInterface::temporaryFolderAllowed(const std::string& folder) {
  if (folder != checkedTemporaryFolder_) {
    const Destination* destination = getDestination();
    temporaryFolderAllowed_ = !destination || destination->validate(folder);
    checkedTemporaryFolder_ = folder;
  }
  return temporaryFolderAllowed_;
}
