/*
 * Runs three commands over a tree: applying the browser's filter, tagging or untagging files, and
 * counting. In each, run places a cursor and hands it to runWalk, which calls visitLevel for a
 * level before entering its directories. Filtering and tagging settle a directory in
 * leaveDirectory, once the counts of its subtree are known. The walk never does this for the entry
 * it started from, so their run methods set that entry's tag themselves.
 */
#include "tree/tree_walks.h"

#include "foundation/i18n.h"

namespace tree {

void ParserFilter::run(FrTreeInterface* ui) {
  hiddenFiles_ = 0;
  // Hidden entries are included, so that files an earlier filter hid can be shown again.
  OwnedPointer<MapIterator> cursor = createIterator(topPosition, false, false);
  ParserStatistics statistics;
  if (runWalk(*cursor, statistics, ui, _("Applying Filter"))) {
    if (!cursor->up()) cursor->setPosition(topPosition);
  }
  cursor->setSelected(statistics.selected.files > 0);
}

void ParserFilter::visitLevel(MapIterator& cursor, const std::vector<std::string>&, ParserStatistics& statistics) {
  do {
    // In a do-while loop, continue still evaluates the condition, so the cursor moves on.
    // Directories wait for leaveDirectory.
    if (cursor.isDirectory()) continue;
    const bool shown = cursor.matchesFilter(flags_);
    bool tagged = cursor.isSelected();
    cursor.setVisible(shown);
    // A file that gets hidden loses its tag, and showing it again later does not bring the tag
    // back.
    if (tagged && !shown) {
      cursor.setSelected(false);
      tagged = false;
    }
    if (shown) {
      countFile(statistics.all, cursor);
      if (tagged) countFile(statistics.selected, cursor);
    } else {
      ++hiddenFiles_;
    }
  } while (cursor.next());
}

void ParserFilter::leaveDirectory(MapIterator& cursor, ParserStatistics& subtree) {
  // A directory's own visibility depends only on the shown files below it.
  const bool hidden = (*flags_ & kFilterHideEmptyFolders) != 0 && subtree.all.files == 0;
  cursor.setVisible(!hidden);
  if (cursor.isSelected() && subtree.selected.files == 0) cursor.setSelected(false);
  if (!hidden) {
    countFolder(subtree.all, cursor);
    if (cursor.isSelected()) countFolder(subtree.selected, cursor);
  }
  if (subtree.all.folders == 0 && cursor.isExpanded()) cursor.setExpanded(false);
}

// The mask is built from the member copy, so maskText_ must be declared before mask_: members are
// initialized in declaration order, not in the order of this list.
ParserSelect::ParserSelect(Map* map, const std::string& mask)
    : Parser(map), maskText_(mask), mask_(maskText_.c_str()) {}

// Returns the tag the start entry ends up with, which can differ from select: untagging by mask
// gives true while other files below stay tagged. A start entry that is a file takes select
// directly, without the mask.
bool ParserSelect::run(const MapPosition& start, bool select, FrTreeInterface* ui) {
  OwnedPointer<MapIterator> cursor = createIterator(start, true, false);
  const bool wasTagged = cursor->isSelected();
  bool result = select;
  if (cursor->isDirectory()) {
    ParserStatistics statistics;
    select_ = select;
    if (runWalk(*cursor, statistics, ui, _("Selecting Files"))) {
      if (!cursor->up()) cursor->setPosition(start);
      result = statistics.selected.files > 0;
    } else {
      result = false;
    }
  }
  if (result != wasTagged) {
    cursor->setSelected(result);
    carryTagUpward(*cursor, result);
  }
  return result;
}

void ParserSelect::carryTagUpward(MapIterator& cursor, bool tagged) {
  // Each step changes one directory's tag; the first that keeps its tag ends the
  // carry, so the tags above it already agree.
  for (;;) {
    // With files a and b tagged, untagging a leaves a count of 1, so the folder stays tagged and
    // the carry ends. Untagging b then gives 0, clears the folder and moves the question one level
    // up.
    if (!tagged) {
      // The directory stays tagged while any shown entry of it is; its node counts
      // them, which a search of a big folder's entries would cost once per file.
      const Node* level = map()->getNode(cursor.position().node);
      tagged = level && level->shownTaggedCount() > 0;
    }
    if (!cursor.up()) return;
    if (cursor.isSelected() == tagged) return;
    cursor.setSelected(tagged);
  }
}

void ParserSelect::visitLevel(MapIterator& cursor, const std::vector<std::string>&, ParserStatistics& statistics) {
  do {
    if (cursor.isDirectory()) continue;
    // A file the mask does not match keeps its tag and still counts below if tagged, which keeps
    // its directory tagged.
    if (maskText_.empty() || mask_.matches(cursor.name().c_str())) cursor.setSelected(select_);
    if (cursor.isSelected()) countFile(statistics.selected, cursor);
  } while (cursor.next());
}

void ParserSelect::leaveDirectory(MapIterator& cursor, ParserStatistics& subtree) {
  const bool tagged = subtree.selected.files > 0;
  cursor.setSelected(tagged);
  if (tagged) countFolder(subtree.selected, cursor);
}

// When untagging, a directory without a tag has no tagged shown entry below it, so its subtree can
// be skipped.
bool ParserSelect::shouldDescend(MapIterator& cursor) { return select_ || cursor.isSelected(); }

// Adds to what *out already holds, so the caller zeroes it for a fresh count. The root entry
// itself is not counted.
void ParserInformation::run(ParserStatistics* out, bool selectedOnly, FrTreeInterface* ui) {
  OwnedPointer<MapIterator> cursor = createIterator(topPosition, true, false);
  selectedOnly_ = selectedOnly;
  runWalk(*cursor, *out, ui, _("Collecting Information"));
}

void ParserInformation::visitLevel(MapIterator& cursor, const std::vector<std::string>&, ParserStatistics& statistics) {
  do {
    // Directories are counted here with their level, so one that is not entered still counts in
    // all, even when selectedOnly_ keeps the walk out of it.
    countElement(statistics.all, cursor);
    if (cursor.isSelected()) countElement(statistics.selected, cursor);
  } while (cursor.next());
}

bool ParserInformation::shouldDescend(MapIterator& cursor) { return !selectedOnly_ || cursor.isSelected(); }

}  // namespace tree
