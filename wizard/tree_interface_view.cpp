#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "app/callback_guard.h"
#include "app/markup.h"
#include "app/ui_interface.h"
#include "foundation/debug_log.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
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
  try {
    const std::string folder = viewFolder(preferences.temporaryDirectory());
    if (folder.empty()) return;
    BrowserRecoverer recoverer(folder, preferences.temporaryDirectoryLabel(), preferences.fileSizeLimit());
    std::unique_ptr<gtk::ProgressBox> progress = makeRecoverProgress(ui.parentWindow(), file.size());
    const AttachedCallback attached(recoverer, progress.get());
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

std::string TreeInterface::viewFolder(const std::string& temporaryFolder) {
  if (temporaryFolder == checkedTemporaryFolder_) return viewFolder_;
  checkedTemporaryFolder_ = temporaryFolder;
  viewFolder_.clear();
  const Destination* destination = getDestination();
  if (destination && !destination->validate(temporaryFolder)) return viewFolder_;
  // A folder only the user can enter: the copies may be anybody's private files.
  std::string pattern = buildFileName(temporaryFolder.c_str(), "quarvik-view-XXXXXX");
  if (!g_mkdtemp_full(&pattern[0], 0700)) {
    // Asked again next time; the folder may be made by then.
    checkedTemporaryFolder_.clear();
    throw std::runtime_error(formatPlaceholders(_("Cannot create folder\n(%1)"), pattern));
  }
  viewFolders_.paths.push_back(pattern);
  viewFolder_ = pattern;
  return viewFolder_;
}

TreeInterface::RemovedFolders::~RemovedFolders() {
  for (const std::string& path : paths) {
    if (g_rmdir(path.c_str()) != 0) *debugLog << "TreeInterface(60): " << path << '\n';
  }
}
