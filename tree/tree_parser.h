#pragma once
// The base of every command that works on a whole tree or branch: a walker visits
// the directories of a tree depth first, one directory level at a time, through a
// cursor. The base owns the walk, the progress text, the handling of Cancel and the
// statistics that each level fills and that are summed upward; subclasses decide
// what is done with each level and whether a directory is entered.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/pointers.h"
#include "foundation/progress.h"
#include "tree/tree_map.h"

namespace tree {

struct ParserCounts {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t folders = 0;

  void zero() { *this = ParserCounts(); }
  void add(const ParserCounts& other) {
    files += other.files;
    bytes += other.bytes;
    folders += other.folders;
  }
};

struct ParserStatistics {
  ParserCounts all;       // every entry a walk counted
  ParserCounts selected;  // the counted entries that are tagged

  void zero() { *this = ParserStatistics(); }
  void add(const ParserStatistics& other) {
    all.add(other.all);
    selected.add(other.selected);
  }
};

class Parser : public UsesInterfaceCallback {
 public:
  // The tree must outlive the walker.
  explicit Parser(Map* map) : map_(map) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() override;

  // The tree gets the callback first, so directories read on demand during a
  // walk report and poll through the same progress window.
  void setCallback(InterfaceCallback* callback) override;

  // Handles the entries of one level; the cursor stands on the level's first
  // shown entry and may be moved within the level (the walk puts it back).
  virtual void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics);
  // Called with the cursor on a directory entry after its subtree was walked (or
  // was found not enterable); may change the entry and add to the subtree's
  // statistics before they are summed into the level's.
  virtual void leaveDirectory(MapIterator& cursor, ParserStatistics& subtree);
  // Whether to walk into the directory under the cursor.
  virtual bool shouldDescend(MapIterator& cursor);

  static void countFile(ParserCounts& counts, MapIterator& cursor);
  static void countFolder(ParserCounts& counts, MapIterator& cursor);
  static void countElement(ParserCounts& counts, MapIterator& cursor);

 protected:
  Map* map() const { return map_; }

  OwnedPointer<MapIterator> createIterator(const MapPosition& start, bool visibleOnly, bool directoriesOnly);

  // Walks the level the cursor stands on (its first shown entry) and every level
  // below it that shouldDescend accepts, adding into statistics. path holds the
  // directory names from the root down to the level. The walk keeps its own stack,
  // so the depth of the tree does not use up the program's stack.
  // On Cancel every level entered is left through MapIterator::up, gets its
  // leaveDirectory with the counts made so far and adds them to its parent; then a
  // new InterruptedException is thrown with the cursor back on the starting level
  // and path as it was. Other exceptions pass through as they are.
  void walk(MapIterator& cursor, std::vector<std::string>& path, ParserStatistics& statistics);

  // The common frame of a run: goes down from the entry under the cursor; when
  // that succeeds, shows a progress window titled title (when ui is not null),
  // walks the level into statistics and ends quietly on Cancel. The callback is
  // detached before the window goes, on every way out. Returns whether the cursor
  // went down (it is then inside; the caller goes up again if it wants to).
  bool runWalk(MapIterator& cursor, ParserStatistics& statistics, FrTreeInterface* ui, const std::string& title);

 private:
  // The progress text and the poll of a level, then visitLevel with the cursor put
  // back where it stood.
  void enterLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics);

  Map* map_;
};

}  // namespace tree
