#pragma once
// The search behind Find File and Find Next File: a depth-first walk over the
// shown entries of a tree for the next file whose name and time match.
#include <cstdint>
#include <set>
#include <vector>

#include "app/find_criteria.h"
#include "foundation/wildcard_mask.h"
#include "tree/tree_map.h"

// Walks the shown entries in depth-first order: into a folder with a shown
// entry, else to the next entry of the folder, else up until a folder has a
// next entry. A damaged tree may list one folder twice or list an ancestor as a
// sub-folder; each folder's contents are entered once, so the walk always ends.
class DepthFirstWalk {
 public:
  explicit DepthFirstWalk(tree::MapIterator& cursor) : cursor_(cursor) {}
  // False at the end of the tree.
  bool step();

 private:
  tree::MapIterator& cursor_;
  std::vector<tree::MapPosition> entered_;  // the folder entries walked into
  std::set<uint64_t> enteredNodes_;
};

// Whether the entry under the cursor is a file the criteria ask for: its name
// holds the pattern (any case; "*" is the wildcard) and, with the time range on,
// its time lies in it (an unset time only when the range is open-ended).
class FindMatcher {
 public:
  explicit FindMatcher(const FindCriteria& criteria);
  bool matches(tree::MapIterator& cursor) const;

 private:
  WildcardMask mask_;
  FindCriteria criteria_;
};

// Searches from start (for Find Next, after it) for the first matching file.
// True with its position in found; false when the search is complete. The walk
// visits each shown entry at most once, so it ends on any tree.
bool findNextFile(tree::Map& map, const tree::MapPosition& start, bool afterStart, const FindCriteria& criteria,
                  tree::MapPosition& found);
