#include "tree/hidden_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/memory_tree.h"
#include "tree/tree_walks.h"

namespace {

using memory_tree::directory;
using memory_tree::Disk;
using memory_tree::MemoryTree;
using memory_tree::sized;

constexpr uint64_t kRoot = 1;

// root: docs/, pics/, a.txt 1, gone.txt 2 (deleted)
// docs: old/, b.txt 4, del.doc 8 (deleted)
// old:  c.txt 16 (deleted)     -- hidden with every file in it
// pics: p.jpg 32, lost.jpg 64 (deleted)
Disk sampleDisk() {
  Disk disk;
  disk.directories[kRoot].entries = {directory("docs", 10), directory("pics", 20), sized("a.txt", 101, 1),
                                     sized("gone.txt", 102, 2, tree::DELETED)};
  disk.directories[10] = {
      kRoot, {directory("old", 11), sized("b.txt", 103, 4), sized("del.doc", 104, 8, tree::DELETED)}, false};
  disk.directories[11] = {10, {sized("c.txt", 105, 16, tree::DELETED)}, false};
  disk.directories[20] = {kRoot, {sized("p.jpg", 106, 32), sized("lost.jpg", 107, 64, tree::DELETED)}, false};
  return disk;
}

// The position of the entry at a path of names below the root folder.
tree::MapPosition positionOf(tree::Map& map, const std::vector<std::string>& path) {
  OwnedPointer<tree::MapIterator> cursor = map.createIterator(tree::topPosition, false, false);
  for (const std::string& name : path) {
    bool found = cursor->down();
    while (found && cursor->name() != name) found = cursor->next();
    if (!found) ADD_FAILURE() << "no entry " << name;
  }
  return cursor->position();
}

TEST(HiddenFiles, TheFilterCountsWhatItHidesHiddenFoldersIncluded) {
  MemoryTree map(kRoot, false, true, sampleDisk());
  map.processPending();
  struct Case {
    int word;
    uint64_t hidden;
  };
  const Case cases[] = {
      {0, 0},
      {tree::kFilterHideEmptyFolders, 0},
      {tree::kFilterHideDeleted, 4},
      {tree::kFilterHideDeleted | tree::kFilterHideEmptyFolders, 4},
      {tree::kFilterOnlyDeleted | tree::kFilterHideEmptyFolders, 3},
  };
  int word = 0;
  tree::ParserFilter filter(&map, &word);
  for (const Case& c : cases) {
    word = c.word;
    filter.run(nullptr);
    EXPECT_EQ(filter.hiddenFiles(), c.hidden) << "word " << c.word;
  }
}

// Tagging a file tags the folders above it; the hidden files of each tagged
// folder count, and those of the hidden folders inside one, never those of a
// shown folder left untagged.
TEST(HiddenFiles, TaggedFoldersCountTheirHiddenFilesAndThoseOfHiddenFoldersInside) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> tag;
    uint64_t files, bytes;
  };
  const Case cases[] = {
      {"nothing tagged", {}, 0, 0},
      {"a file of the root", {{"a.txt"}}, 1, 2},
      {"a folder", {{"docs"}}, 3, 2 + 8 + 16},
      {"a file deeper down", {{"pics", "p.jpg"}}, 2, 2 + 64},
      {"everything", {{}}, 4, 2 + 8 + 16 + 64},
  };
  for (const Case& c : cases) {
    MemoryTree map(kRoot, false, true, sampleDisk());
    map.processPending();
    int word = tree::kFilterHideDeleted | tree::kFilterHideEmptyFolders;
    tree::ParserFilter(&map, &word).run(nullptr);
    for (const auto& path : c.tag) tree::ParserSelect(&map, "").run(positionOf(map, path), true, nullptr);
    const tree::ParserCounts hidden = tree::ParserHiddenInTagged(&map).run(nullptr);
    EXPECT_EQ(hidden.files, c.files) << c.what;
    EXPECT_EQ(hidden.bytes, c.bytes) << c.what;
    EXPECT_EQ(hidden.folders, 0u) << c.what;
  }
}

}  // namespace
