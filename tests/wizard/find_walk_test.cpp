#include "wizard/find_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/memory_tree.h"
#include "tree/tree_walks.h"

namespace {

using memory_tree::directory;
using memory_tree::Disk;
using memory_tree::file;
using memory_tree::MemoryTree;

constexpr uint64_t kRoot = 5;

tree::Element timed(const std::string& name, uint64_t address, uint32_t time) {
  tree::Element element(name, address, tree::kNoIndex, 10, time);
  return element;
}

// ROOT / docs / sub / c.txt ; docs / B.TXT ; a.txt ; notes.TxT (unset time)
Disk smallDisk() {
  Disk disk;
  disk.directories[kRoot].entries = {directory("docs", 10), timed("a.txt", 100, 2000),
                                     timed("notes.TxT", 103, tree::kNoTime), file("pic.jpg", 104)};
  disk.directories[10] = {kRoot, {directory("sub", 11), timed("B.TXT", 101, 1000)}, false};
  disk.directories[11] = {10, {timed("c.txt", 102, 3000)}, false};
  return disk;
}

// Every match in order, each search starting after the one before (Find, then
// Find Next until the search is complete).
std::vector<std::string> allMatches(tree::Map& map, const FindCriteria& criteria) {
  std::vector<std::string> names;
  tree::MapPosition at = tree::topPosition;
  bool after = false;
  tree::MapPosition found{};
  while (names.size() < 100 && findNextFile(map, at, after, criteria, found)) {
    names.push_back(map.createIterator(found, true, false)->name());
    at = found;
    after = true;
  }
  return names;
}

void showAll(tree::Map& map) {
  const int flags = 0;
  tree::ParserFilter(&map, &flags).run(nullptr);
}

TEST(FindWalk, FindsFilesDepthFirstIgnoringCaseAndTimes) {
  struct Case {
    const char* pattern;
    bool range;
    uint32_t from, to;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Folders are entered before the entries after them; the name may hold the
      // pattern anywhere, in any case.
      {".txt", false, 0, 0, {"c.txt", "B.TXT", "a.txt", "notes.TxT"}},
      {"b*", false, 0, 0, {"B.TXT"}},
      {"nothing", false, 0, 0, {}},
      // Both ends belong to the range; an unset time only to an open-ended one.
      {".txt", true, 1000, 2000, {"B.TXT", "a.txt"}},
      {".txt", true, 2500, 0xFFFFFFFF, {"c.txt", "notes.TxT"}},
  };
  for (const Case& c : cases) {
    MemoryTree map(kRoot, false, true, smallDisk());
    showAll(map);
    FindCriteria criteria;
    criteria.pattern = c.pattern;
    criteria.modifiedBetween = c.range;
    criteria.from = c.from;
    criteria.to = c.to;
    EXPECT_EQ(allMatches(map, criteria), c.expected) << c.pattern << " " << c.from << "-" << c.to;
  }
}

TEST(FindWalk, EndsOnATreeThatListsAFolderTwiceOrAnAncestorAsSubFolder) {
  Disk disk = smallDisk();
  disk.directories[kRoot].entries.push_back(directory("docs again", 10));
  disk.directories[11].entries.push_back(directory("back to root", kRoot));
  MemoryTree map(kRoot, false, true, disk);
  showAll(map);
  FindCriteria criteria;
  criteria.pattern = ".txt";
  EXPECT_EQ(allMatches(map, criteria), (std::vector<std::string>{"c.txt", "B.TXT", "a.txt", "notes.TxT"}));
}

}  // namespace
