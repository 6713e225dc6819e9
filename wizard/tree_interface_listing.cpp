#include <ostream>
#include <string>

#include "app/file_chooser.h"
#include "app/ui_interface.h"
#include "foundation/i18n.h"
#include "foundation/ofilebuf.h"
#include "tree/report_walker.h"
#include "wizard/report_header.h"
#include "wizard/tree_interface.h"

void TreeInterface::saveListing(bool addressMap) {
  gtk::Interface& ui = *getInterface();
  gtk::FileChooser& chooser = *getFileChooser();
  // No replace question: a taken name is never replaced but numbered.
  if (!chooser.saveFile(ui.parentWindow(), "report.txt", nullptr, false)) return;
  std::string path = chooser.fileName();

  ofilebuf file;
  // Without the file there is nothing to walk for, and the viewer would show
  // whatever older file has that name. An existing file is never emptied: the
  // listing takes the next numbered name beside it, and that is what is shown.
  if (!file.openUnique(path)) {
    reportCannotWrite(ui, path, file.error());
    return;
  }
  std::ostream out(&file);
  const char* title =
      addressMap ? _("Address/LBA Map of Current File System") : _("Structural Listing of Current File System");
  writeReportHeader(out, title, true, !addressMap, false, addressMap);
  tree::ParserReport(getMap(), &out, addressMap, &ui).run();
  const bool complete = out.good();
  if (!file.close() || !complete) {
    reportCannotWrite(ui, path, file.error());
    return;
  }
  showTextFile(ui, chooser, path);
}
