#include "wizard/tree_interface.h"

#include <sstream>

#include "app/markup.h"
#include "app/text_editor.h"
#include "app/ui_interface.h"
#include "foundation/i18n.h"
#include "tree/report_walker.h"
#include "tree/tree_walks.h"

TreeInterface::TreeInterface() = default;

TreeInterface::~TreeInterface() = default;

void TreeInterface::applyFilter() {
  // The walk ends quietly on Cancel, with the entries filtered so far; the
  // folder tree is reloaded either way so that it shows what the tree now holds,
  // and the count of hidden files is what the walk hid.
  tree::ParserFilter filter(getMap(), &filterFlags_);
  try {
    filter.run(getInterface());
  } catch (...) {
    hiddenFiles_ = filter.hiddenFiles();
    reloadTree();
    throw;
  }
  hiddenFiles_ = filter.hiddenFiles();
  reloadTree();
}

void TreeInterface::showProperties(const tree::MapPosition& position) {
  std::ostringstream text;
  getMap()->ostreamNodeInfo(text, position);
  gtk::TextEditor viewer(*getInterface(), *getFileChooser(), _("Properties"));
  viewer.show(text.str().c_str());
}

void TreeInterface::showSelectedProperties() {
  tree::MapPosition position{};
  if (getSelectedPosition(position)) showProperties(position);
}

void TreeInterface::information() {
  tree::ParserStatistics statistics;
  tree::ParserInformation(getMap()).run(&statistics, false, getInterface());
  std::ostringstream text;
  text << _("Total files") << ":\n";
  tree::printCounts(text, statistics.all);
  text << "\n\n" << _("Total files selected to be recovered") << ":\n";
  tree::printCounts(text, statistics.selected);
  getInterface()->inform(false, gtk::markupEscape(text.str()), false, nullptr);
}
