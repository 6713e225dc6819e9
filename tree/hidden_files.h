#pragma once
// The files the browser's filter hides inside the tagged folders. Recover copies
// only shown files, so these are left out however the folders were tagged, and
// the user is told how many before anything is copied.
#include "foundation/progress.h"
#include "tree/tree_parser.h"

namespace tree {

// Counts the hidden files of every tagged folder, "ROOT" included, and of the
// hidden folders inside one (they hold nothing the user could tag). Shown folders
// without a tag are not entered: nothing of them is recovered anyway.
class ParserHiddenInTagged : public Parser {
 public:
  explicit ParserHiddenInTagged(Map* map) : Parser(map) {}

  // Nothing when "ROOT" is not tagged. Cancel ends the walk quietly with the
  // count made so far.
  ParserCounts run(FrTreeInterface* ui);

  void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) override;
  bool shouldDescend(MapIterator& cursor) override;
};

}  // namespace tree
