/*
 * Walks a small in-memory tree through the iterators of a PanesOwner, and checks how long that
 * owner keeps its map alive. The first test starts at the top, tries the four moves from each
 * place it reaches and counts the distinct places under three filter settings. The second drops
 * the holders of the map in both orders and reads a flag that the tree's destructor sets.
 */
#include "wizard/panel_services.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser_panes.h"
#include "tree/memory_tree.h"

namespace {

using memory_tree::directory;
using memory_tree::file;

// Takes the element by value, so a call can wrap file() or directory() right inside an entry list.
tree::Element hidden(tree::Element element) {
  element.setFlag(tree::VISIBLE, false);
  return element;
}

// A tree that says when it is deleted.
class WatchedTree : public memory_tree::MemoryTree {
 public:
  WatchedTree(memory_tree::Disk disk, bool* deleted) : MemoryTree(1, false, true, std::move(disk)), deleted_(deleted) {}
  ~WatchedTree() override { *deleted_ = true; }

 private:
  // Not owned. The flag must outlive the tree, so the tests declare it before the pointers that
  // hold the map.
  bool* deleted_;
};

// s.txt carries no hidden flag of its own but sits in the hidden folder "secret", so a
// visible-only walk must miss it too.
memory_tree::Disk mixedDisk() {
  memory_tree::Disk disk;
  disk.directories[1].entries = {file("a.txt", 101), hidden(file("h.txt", 102)), directory("docs", 10),
                                 hidden(directory("secret", 20)), file("z.txt", 103)};
  disk.directories[10] = {1, {hidden(file("h2.txt", 104)), directory("sub", 11), file("b.txt", 105)}, false};
  disk.directories[11] = {10, {file("c.txt", 106)}, false};
  disk.directories[20] = {1, {file("s.txt", 107)}, false};
  return disk;
}

TEST(PaneServices, IteratorsStopOnlyWhereTheyShould) {
  bool deleted = false;
  CountedPointer<tree::Map> map(new WatchedTree(mixedDisk(), &deleted));
  map->processPending();
  PanesOwner owner(map);
  const struct {
    bool visibleOnly;
    bool directoriesOnly;
    // Visible only gives ROOT, a.txt, docs, sub, c.txt, b.txt and z.txt: 7. Folders only gives
    // ROOT, docs, secret and sub: 4. Both together drop secret: 3.
    size_t places;  // "ROOT" included
  } cases[] = {{true, false, 7}, {false, true, 4}, {true, true, 3}};
  for (const auto& c : cases) {
    // Every place reachable from the top by any move.
    std::set<std::pair<uint64_t, uint32_t>> seen;
    std::vector<tree::MapPosition> waiting = {tree::topPosition};
    while (!waiting.empty()) {
      const tree::MapPosition here = waiting.back();
      waiting.pop_back();
      // Moves lead back to places already visited, as down and then up does; skipping those is
      // what ends the loop.
      if (!seen.insert({here.node, here.index}).second) continue;
      OwnedPointer<tree::MapIterator> cursor = owner.createIterator(here, c.visibleOnly, c.directoriesOnly);
      const std::string& name = cursor->name();
      const bool hiddenByFilter = name == "h.txt" || name == "h2.txt" || name == "secret" || name == "s.txt";
      EXPECT_FALSE(c.directoriesOnly && !cursor->isDirectory()) << name;
      EXPECT_FALSE(c.visibleOnly && hiddenByFilter) << name;
      for (bool (tree::MapIterator::*move)() : {&tree::MapIterator::down, &tree::MapIterator::up,
                                                &tree::MapIterator::next, &tree::MapIterator::previous}) {
        // A move changes the iterator, so each one starts from a new iterator at the same place.
        OwnedPointer<tree::MapIterator> moved = owner.createIterator(here, c.visibleOnly, c.directoriesOnly);
        if (((*moved).*move)()) waiting.push_back(moved->position());
      }
    }
    EXPECT_EQ(seen.size(), c.places);
  }
}

TEST(PaneServices, TheMapLivesAsLongAsItsLastHolder) {
  bool deleted = false;
  CountedPointer<tree::Map> scanState(new WatchedTree(mixedDisk(), &deleted));
  auto browser = std::make_unique<PanesOwner>(scanState);
  EXPECT_EQ(browser->getMap(), scanState.get());
  browser.reset();
  EXPECT_FALSE(deleted);
  browser = std::make_unique<PanesOwner>(scanState);
  scanState.reset();
  EXPECT_FALSE(deleted);
  EXPECT_EQ(browser->createIterator(tree::topPosition, true, false)->name(), "ROOT");
  browser.reset();
  EXPECT_TRUE(deleted);
}

}  // namespace
