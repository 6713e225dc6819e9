#pragma once
// The walkers behind the browser's whole-tree commands: applying the filter word,
// tagging by wildcard mask and counting what the tree holds.
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "foundation/wildcard_mask.h"
#include "tree/tree_parser.h"

namespace tree {

// Applies the browser's filter word to every entry: sets or clears VISIBLE, untags
// hidden entries, hides empty folders on request (bit kFilterHideEmptyFolders) and
// keeps the tags of directories consistent.
class ParserFilter : public Parser {
 public:
  // flags: the browser's filter word, read at every use and never written.
  ParserFilter(Map* map, const int* flags) : Parser(map), flags_(flags) {}

  // Walks every entry below "ROOT", hidden ones too, so that they can be shown
  // again. Cancel ends the walk quietly; entries changed so far stay changed.
  // "ROOT" ends tagged exactly when a tagged file is still shown.
  void run(FrTreeInterface* ui);
  // The files the last run left hidden, those inside hidden folders included.
  uint64_t hiddenFiles() const { return hiddenFiles_; }

  void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) override;
  void leaveDirectory(MapIterator& cursor, ParserStatistics& subtree) override;

 private:
  const int* flags_;
  uint64_t hiddenFiles_ = 0;
};

// Tags or untags one entry, or every file of a branch whose name matches a wildcard
// mask, and brings the tags of the directories above and below into line.
class ParserSelect : public Parser {
 public:
  // An empty mask selects every file.
  ParserSelect(Map* map, const std::string& mask);

  // Returns the start entry's new tag. A file simply gets the select value; a
  // directory is walked and ends tagged when a tagged file lies below it. When the
  // start entry's tag changes, the directories above follow: each is tagged
  // exactly when one of its shown entries is.
  bool run(const MapPosition& start, bool select, FrTreeInterface* ui);

  void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) override;
  void leaveDirectory(MapIterator& cursor, ParserStatistics& subtree) override;
  // Untagging enters only tagged directories: nothing is tagged below the others.
  bool shouldDescend(MapIterator& cursor) override;

 private:
  void carryTagUpward(MapIterator& cursor, bool tagged);

  std::string maskText_;
  WildcardMask mask_;
  bool select_ = true;
};

// Counts the files, bytes and folders that the tree shows, the tagged ones apart.
class ParserInformation : public Parser {
 public:
  explicit ParserInformation(Map* map) : Parser(map) {}

  // Adds into *out, which the caller zeroes first. With selectedOnly only tagged
  // directories are entered, so the "all" group covers the tagged branches only.
  // Cancel ends the walk quietly with the counts made so far.
  void run(ParserStatistics* out, bool selectedOnly, FrTreeInterface* ui);

  void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) override;
  bool shouldDescend(MapIterator& cursor) override;

 private:
  bool selectedOnly_ = false;
};

}  // namespace tree
