#include "app/find_file_dialog.h"
#include "app/ui_interface.h"
#include "foundation/i18n.h"
#include "wizard/filter_dialog.h"
#include "wizard/find_walk.h"
#include "wizard/tree_interface.h"

void TreeInterface::find(bool findNext) {
  gtk::Interface* ui = getInterface();
  if (!findNext && !gtk::findFileDialog(ui ? ui->parentWindow() : nullptr, findCriteria_)) return;
  // Find Next goes on after the file list's cursor row, the last hit unless the
  // user moved; without a row it starts at the top, as Find does.
  tree::MapPosition start = tree::topPosition;
  if (!findNext || !getFileListPosition(start)) start = tree::topPosition;
  tree::MapPosition found{};
  if (findNextFile(*getMap(), start, findNext, findCriteria_, found)) {
    showPosition(found);
    return;
  }
  if (ui) ui->inform(false, _("Search complete"), false, nullptr);
}

void TreeInterface::editFilter() {
  const int kind = getMap()->fileSystemKind();
  if (gtk::filterDialog(nullptr, filterFlags_, kind)) applyFilter();
}
