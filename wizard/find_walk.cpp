#include "wizard/find_walk.h"

bool DepthFirstWalk::step() {
  if (cursor_.isDirectory() && enteredNodes_.count(cursor_.address()) == 0) {
    const tree::MapPosition folder = cursor_.position();
    if (cursor_.down()) {
      entered_.push_back(folder);
      enteredNodes_.insert(cursor_.position().node);
      return true;
    }
  }
  // The parent chains of a tree end at its top (the engine hangs a node whose
  // chain loops below the root), but a damaged one is still only trusted so far.
  for (uint64_t levels = 0; levels < (uint64_t(1) << 24); ++levels) {
    if (cursor_.next()) return true;
    if (!entered_.empty()) {
      cursor_.setPosition(entered_.back());
      entered_.pop_back();
    } else if (!cursor_.up()) {
      return false;
    }
  }
  return false;
}

FindMatcher::FindMatcher(const FindCriteria& criteria)
    : mask_(("*" + criteria.pattern + "*").c_str()), criteria_(criteria) {}

bool FindMatcher::matches(tree::MapIterator& cursor) const {
  if (cursor.isDirectory() || !mask_.matches(cursor.name().c_str())) return false;
  if (!criteria_.modifiedBetween) return true;
  const uint32_t time = cursor.time();
  return criteria_.from <= time && time <= criteria_.to;
}

bool findNextFile(tree::Map& map, const tree::MapPosition& start, bool afterStart, const FindCriteria& criteria,
                  tree::MapPosition& found) {
  OwnedPointer<tree::MapIterator> cursor = map.createIterator(start, true, false);
  DepthFirstWalk walk(*cursor);
  if (afterStart && !walk.step()) return false;
  const FindMatcher matcher(criteria);
  do {
    if (matcher.matches(*cursor)) {
      found = cursor->position();
      return true;
    }
  } while (walk.step());
  return false;
}
