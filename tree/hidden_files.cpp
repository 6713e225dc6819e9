/*
 * Walks the tree from its top, if that is tagged, and tallies hidden files level by level.
 */
#include "tree/hidden_files.h"

#include "foundation/i18n.h"

namespace tree {

ParserCounts ParserHiddenInTagged::run(FrTreeInterface* ui) {
  OwnedPointer<MapIterator> cursor = createIterator(topPosition, false, false);
  ParserStatistics statistics;
  if (cursor->isSelected()) runWalk(*cursor, statistics, ui, _("Collecting Information"));
  return statistics.all;
}

void ParserHiddenInTagged::visitLevel(MapIterator& cursor, const std::vector<std::string>&,
                                      ParserStatistics& statistics) {
  // The entry is examined before the first next(), so the cursor must arrive standing on a valid
  // one.
  do {
    if (!cursor.isDirectory() && !cursor.isVisible()) countFile(statistics.all, cursor);
  } while (cursor.next());
}

bool ParserHiddenInTagged::shouldDescend(MapIterator& cursor) { return cursor.isSelected() || !cursor.isVisible(); }

}  // namespace tree
