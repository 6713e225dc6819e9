#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/destination.h"
#include "app/callback_guard.h"
#include "app/markup.h"
#include "app/text_editor.h"
#include "app/ui_interface.h"
#include "foundation/debug_log.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/preferences.h"
#include "foundation/system_open.h"
#include "wizard/tree_interface.h"
#include "wizard/tree_interface_recover.h"

namespace {

// Whether the file is text the text viewer can show: its type says so, or its
// first bytes are UTF-8 without NUL.
bool looksLikeText(const std::string& path) {
  char head[4096];
  std::ifstream file(path, std::ios::binary);
  file.read(head, sizeof head);
  const std::streamsize length = file.gcount();
  if (length <= 0) return false;
  const std::string bytes(head, size_t(length));
  if (bytes.find('\0') != std::string::npos) return false;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                     &uncertain);
  const bool text = type && g_content_type_is_a(type, "text/plain");
  g_free(type);
  if (text) return true;
  // The last character may be cut off by the end of the sample.
  const char* end = nullptr;
  g_utf8_validate(bytes.data(), gssize(bytes.size()), &end);
  return size_t(end - bytes.data()) + 4 > bytes.size();
}

}  // namespace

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
  std::string copy;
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
    if (whole && !created.empty()) copy = buildFileName(folder.c_str(), created.front().c_str());
  } catch (...) {
    // A cancel is only logged; anything else is shown, and the command ends.
    gtk::reportCurrentException(ui.boxParent());
  }
  // Once the progress window has gone: what follows may be a box or a window.
  if (!copy.empty()) gtk::guarded(ui.boxParent(), [&] { openViewedCopy(copy); });
}

void TreeInterface::openViewedCopy(const std::string& copy) {
  std::string error;
  if (openWithSystem(copy, error)) return;
  gtk::Interface& ui = *getInterface();
  if (looksLikeText(copy)) {
    gtk::TextEditor viewer(ui, *getFileChooser(), pathBaseName(copy.c_str()).c_str());
    // A copy that cannot be read has said so in a box of its own.
    if (viewer.load(copy)) viewer.show(nullptr);
    return;
  }
  const std::string folder = pathDirName(copy.c_str());
  const std::string question =
      formatPlaceholders(_("No program is set up to open\n%1\n(%2)\n\nOpen the folder that holds it?\n%3"), copy,
                         error, folder);
  if (!FrTreeInterface::answeredYes(ui.message(true, gtk::markupEscape(question), false, nullptr))) return;
  if (openWithSystem(folder, error)) return;
  ui.message(false, gtk::markupEscape(formatPlaceholders(_("Cannot open folder\n%1\n(%2)"), folder, error)), false,
             nullptr);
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
