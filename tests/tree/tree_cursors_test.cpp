/*
 * Checks how cursors walk, filter and describe a directory tree held in memory, with no disk
 * behind it. The fixture tests share one small tree and place cursors by (node, index), so their
 * numbers count entries in the order the tree shows them, not the order browsingDisk() lists them.
 * Cursors come from the tree's createIterator and read and write its entries, so a flag set
 * through a cursor is then looked up in the node itself. The later tests build a tree per case,
 * empty or with a single entry, to check cursor types, filter words and status words.
 */
#include "tree/tree_cursors.h"

#include "support/log_capture.h"
#include "tree/memory_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using memory_tree::directory;
using memory_tree::Disk;
using memory_tree::file;
using memory_tree::MemoryTree;

constexpr uint64_t kRoot = 1;

// The element is taken by value, so a freshly made file(...) can be wrapped in place within an
// entry list.
tree::Element hidden(tree::Element element) {
  element.setFlag(tree::VISIBLE, false);
  return element;
}

// root, once shown: docs (10), Found, pics (20), broken (30, unreadable, TO),
// a.txt, h.txt (not visible), z.txt.  docs: sub (11), b.txt.  pics: two files, the
// first not visible.  sub: c.txt.  Found: Found.30.
Disk browsingDisk() {
  Disk disk;
  // Listed out of order on purpose, so that the tests see the tree's own order. Once shown, the
  // root's indices are docs 0, Found 1, pics 2, broken 3, a.txt 4, h.txt 5, z.txt 6; the tests
  // rely on these numbers. Nothing is entered below for node 30.
  disk.directories[kRoot].entries = {file("z.txt", 106), hidden(file("h.txt", 105)), file("a.txt", 104),
                                     directory("broken", 30), directory("pics", 20), directory("docs", 10)};
  // The first value is the node's parent: 10 hangs under the root, and 11 under 10. Going up from
  // inside a directory depends on it.
  disk.directories[10] = {kRoot, {directory("sub", 11), file("b.txt", 101)}, false};
  disk.directories[11] = {10, {file("c.txt", 102)}, false};
  disk.directories[20] = {kRoot, {hidden(file("1.jpg", 201)), file("2.jpg", 202)}, false};
  return disk;
}

class TreeCursors : public ::testing::Test {
 protected:
  // Pending work is done before a test body runs, so cursors can be placed at once by the indices
  // of the shown tree.
  TreeCursors() : tree_(kRoot, true, true, browsingDisk()) { tree_.processPending(); }

  // With the defaults the cursor skips nothing; each flag narrows what it steps over, but the
  // index still counts the skipped entries.
  OwnedPointer<tree::MapIterator> cursorAt(uint64_t node, uint32_t index, bool visibleOnly = false,
                                           bool directoriesOnly = false) {
    return tree_.createIterator(tree::MapPosition{node, index}, visibleOnly, directoriesOnly);
  }

  MemoryTree tree_;
};

TEST_F(TreeCursors, WalkFromTheTop) {
  // The top position stands above the root's entries: it is called ROOT, has no siblings and
  // nothing over it, and going down from it reaches index 0 of the root node.
  OwnedPointer<tree::MapIterator> cursor = tree_.createIterator(tree::topPosition, false, false);
  EXPECT_EQ(cursor->name(), "ROOT");
  EXPECT_FALSE(cursor->canGoUp());
  EXPECT_FALSE(cursor->up());
  EXPECT_FALSE(cursor->hasNext());
  ASSERT_TRUE(cursor->down());
  EXPECT_EQ(cursor->position(), (tree::MapPosition{kRoot, 0}));
  EXPECT_EQ(cursor->name(), "docs");

  std::vector<std::string> names = {cursor->name()};
  while (cursor->next()) names.push_back(cursor->name());
  // Directories come before files, and h.txt is listed because this cursor was not asked for
  // visible entries only.
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "Found", "pics", "broken", "a.txt", "h.txt", "z.txt"}));
  const tree::MapPosition last = cursor->position();
  // A step that fails must leave the cursor on the last entry, not past it.
  EXPECT_FALSE(cursor->next());
  EXPECT_EQ(cursor->position(), last);

  ASSERT_TRUE(cursor->up());
  EXPECT_EQ(cursor->position(), tree::topPosition);
}

TEST_F(TreeCursors, VisibleOnlySkipsHiddenEntries) {
  // From a.txt at index 4 the next visible entry is z.txt at 6; h.txt at 5 is passed over in both
  // directions.
  OwnedPointer<tree::MapIterator> cursor = cursorAt(kRoot, 4, true);
  EXPECT_EQ(cursor->name(), "a.txt");
  ASSERT_TRUE(cursor->next());
  EXPECT_EQ(cursor->name(), "z.txt");
  EXPECT_FALSE(cursor->hasNext());
  ASSERT_TRUE(cursor->previous());
  EXPECT_EQ(cursor->name(), "a.txt");

  // Only a hidden entry before the first visible one.
  OwnedPointer<tree::MapIterator> pictures = cursorAt(20, 1, true);
  EXPECT_EQ(pictures->name(), "2.jpg");
  EXPECT_FALSE(pictures->hasPrevious());
  EXPECT_FALSE(pictures->previous());
  // The position keeps the index in the node, 1, though 2.jpg is the first entry this cursor
  // shows.
  EXPECT_EQ(pictures->position(), (tree::MapPosition{20, 1}));
  // The same place seen without the restriction has 1.jpg before it.
  OwnedPointer<tree::MapIterator> all = cursorAt(20, 1);
  EXPECT_TRUE(all->hasPrevious());
}

// Placing a cursor on an entry it would skip is not an error: it writes one log line and stays
// there, and the next step goes on to an entry that it does show.
TEST_F(TreeCursors, PlacedOnAHiddenEntryTheCursorLogsAndStays) {
  LogCapture log;
  OwnedPointer<tree::MapIterator> cursor = cursorAt(kRoot, 5, true);
  EXPECT_EQ(log.text(), "MapIteratorImpl(246): name: h.txt, address: 105, visibleOnly_: 1, directoriesOnly_: 0\n");
  EXPECT_EQ(cursor->name(), "h.txt");
  ASSERT_TRUE(cursor->next());
  EXPECT_EQ(cursor->name(), "z.txt");

  LogCapture quiet;
  OwnedPointer<tree::MapIterator> folders = cursorAt(kRoot, 0, false, true);
  // docs at index 0 is a directory, so it suits this cursor and nothing is logged. Moving to a.txt
  // by setPosition is checked just as placing a new cursor is.
  EXPECT_EQ(quiet.text(), "");
  folders->setPosition(tree::MapPosition{kRoot, 4});
  EXPECT_EQ(quiet.text(), "MapIteratorImpl(246): name: a.txt, address: 104, visibleOnly_: 0, directoriesOnly_: 1\n");
}

TEST_F(TreeCursors, GoingDownNeedsALinkedDirectoryWithShownEntries) {
  OwnedPointer<tree::MapIterator> cursor = cursorAt(kRoot, 3);
  EXPECT_EQ(cursor->name(), "broken");
  // The node exists, so the refusal below comes from the link status and not from a missing node.
  ASSERT_NE(tree_.findNode(30), nullptr);
  EXPECT_FALSE(cursor->canGoDown());  // link status TO
  EXPECT_FALSE(cursor->down());

  OwnedPointer<tree::MapIterator> folders = cursorAt(kRoot, 2, false, true);
  EXPECT_EQ(folders->name(), "pics");
  EXPECT_FALSE(folders->canGoDown());  // files only
  // docs holds sub, so a cursor limited to directories has somewhere to land, while b.txt beside
  // it would not count.
  folders->setPosition(tree::MapPosition{kRoot, 0});
  ASSERT_TRUE(folders->down());
  EXPECT_EQ(folders->name(), "sub");
  EXPECT_FALSE(folders->canGoDown());  // files only

  OwnedPointer<tree::MapIterator> visible = cursorAt(kRoot, 2, true);
  ASSERT_TRUE(visible->down());
  // Going down lands on the first entry the cursor shows: index 0 of pics is hidden, so it is
  // index 1.
  EXPECT_EQ(visible->position(), (tree::MapPosition{20, 1}));

  OwnedPointer<tree::MapIterator> onFile = cursorAt(kRoot, 4);
  EXPECT_FALSE(onFile->canGoDown());
}

TEST_F(TreeCursors, GoingUpLandsOnTheEntryOfTheNode) {
  // Into Found and back out.
  OwnedPointer<tree::MapIterator> cursor = cursorAt(kRoot, 1);
  EXPECT_EQ(cursor->name(), "Found");
  ASSERT_TRUE(cursor->down());
  EXPECT_EQ(cursor->name(), "Found.30");
  EXPECT_EQ(cursor->position().node, tree::kFoundNodeAddress);
  EXPECT_FALSE(cursor->canGoDown());  // its node is empty
  ASSERT_TRUE(cursor->up());
  // Up returns to the entry that stands for the node just left, Found at index 1, not to the start
  // of the parent.
  EXPECT_EQ(cursor->position(), (tree::MapPosition{kRoot, 1}));
  ASSERT_TRUE(cursor->up());
  EXPECT_EQ(cursor->position(), tree::topPosition);

  // From inside a directory of the Found folder.
  tree_.findNode(30)->append(file("x", 300));
  // Node 30 is listed twice, as broken at index 3 of the root and as Found.30 in the Found folder.
  // Going up from inside it picks the one in the Found folder.
  OwnedPointer<tree::MapIterator> inside = cursorAt(30, 0);
  ASSERT_TRUE(inside->up());
  EXPECT_EQ(inside->position(), (tree::MapPosition{tree::kFoundNodeAddress, 0}));

  // Two levels up: node 11 is named by sub in node 10, which in turn is named by docs in the root.
  OwnedPointer<tree::MapIterator> deep = cursorAt(11, 0, false, false);
  ASSERT_TRUE(deep->up());
  EXPECT_EQ(deep->name(), "sub");
  ASSERT_TRUE(deep->up());
  EXPECT_EQ(deep->name(), "docs");
}

// Each case must throw a std::runtime_error whose text matches exactly; an exception of another
// type is not caught here and fails the test.
TEST_F(TreeCursors, MissingNodesAndEntriesThrow) {
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"index beyond", [this] { cursorAt(kRoot, 99); }, "Node(210)"},
      {"no node", [this] {
         tree_.nullNodes = {12345};
         cursorAt(12345, 0);
       }, "MapIteratorImpl(235)"},
      {"no child", [this] {
         OwnedPointer<tree::MapIterator> cursor = cursorAt(kRoot, 0);
         // The node is nulled only after the cursor is placed, so the throw comes from looking for
         // the child, not from creating the cursor.
         tree_.nullNodes = {10};
         cursor->canGoDown();
       }, "MapIteratorImpl(319)"},
      {"no parent", [this] {
         OwnedPointer<tree::MapIterator> cursor = cursorAt(11, 0);
         // Node 10 is the parent of 11, where the cursor already stands; only the look upwards
         // meets the missing node.
         tree_.nullNodes = {10};
         cursor->canGoUp();
       }, "MapIteratorImpl(293)"},
  };
  for (const Case& c : cases) {
    // The cases share tree_, so what one of them nulled must be cleared before the next one runs.
    tree_.nullNodes.clear();
    try {
      c.action();
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.what;
    }
  }
}

// The engine appends to a node while cursors stand in it (the vector moves) and
// sorts it again (the entries move and may be renamed); the cursors keep naming
// the same entry.
// Entries added to a shown node go after the others: every entry shown keeps its
// index and name, so a (node, index) kept by a browser row still names it.
TEST_F(TreeCursors, EntriesAddedToAShownNodeLeaveTheShownOnesInPlace) {
  // z.txt is the last entry shown, index 6, so whatever is added lands right behind it.
  OwnedPointer<tree::MapIterator> cursor = cursorAt(kRoot, 6);
  ASSERT_EQ(cursor->name(), "z.txt");
  // The clone is made before the node changes, to show that it keeps its place as well as the
  // cursor it came from.
  OwnedPointer<tree::MapIterator> copy = cursor->clone();
  tree::Node* root = tree_.findNode(kRoot);
  // A copy, not a reference: the node's own vector grows below, and this must still hold the seven
  // entries as they were.
  const std::vector<tree::Element> before = root->elements();

  // The names run downwards, n1999 at address 5000 to n0 at 6999, so sorting really has to move
  // the new entries.
  for (int i = 0; i < 2000; ++i) root->addElement(file("n" + std::to_string(1999 - i), 5000 + i));
  tree::Element better = file("z.txt", 999);  // would sort first: a higher link status
  better.setLinkStatus(tree::GOOD);
  root->addElement(better);
  // Adding leaves the node short of its sorted state; the getNode call below brings it back there.
  ASSERT_EQ(root->state(), tree::STATUSES_CHECKED);
  tree_.getNode(kRoot);  // sorts the new entries
  ASSERT_EQ(root->state(), tree::ELEMS_SORTED);

  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(root->constElementAt(uint32_t(i)).address(), before[i].address());
    EXPECT_EQ(root->constElementAt(uint32_t(i)).name(), before[i].name());
  }
  // The new entries are sorted among themselves and named apart from the old.
  EXPECT_EQ(root->constElementAt(uint32_t(before.size())).name(), "z-1.txt");
  // Of the new entries, the one with the higher link status is first at index 7, renamed because
  // z.txt is taken; n0 follows at index 8, though it was added last but one.
  EXPECT_EQ(root->constElementAt(uint32_t(before.size()) + 1).name(), "n0");
  for (tree::MapIterator* c : {cursor.get(), copy.get()}) {
    EXPECT_EQ(c->address(), 106u);
    EXPECT_EQ(c->name(), "z.txt");
    EXPECT_EQ(c->position().index, 6u);
  }
  // The whole node is searched, so a flag that landed on a moved entry, or on the namesake added
  // later, would show up.
  cursor->setSelected(true);
  int selected = 0;
  for (const tree::Element& element : root->elements()) {
    if (element.hasFlag(tree::SELECTED)) {
      ++selected;
      EXPECT_EQ(element.address(), 106u);
    }
  }
  EXPECT_EQ(selected, 1);
}

TEST_F(TreeCursors, AccessorsReadAndWriteTheTree) {
  OwnedPointer<tree::MapIterator> cursor = cursorAt(kRoot, 4);
  EXPECT_EQ(cursor->size(), 100u);
  EXPECT_EQ(cursor->time(), 1000u);
  EXPECT_EQ(cursor->address(), 104u);
  // The lba is the address times 8: 104 gives 832.
  EXPECT_EQ(cursor->lba(), 104u * 8);
  EXPECT_FALSE(cursor->isDirectory());
  EXPECT_FALSE(cursor->isDeleted());
  EXPECT_FALSE(cursor->hasUnreadable());
  cursor->setExpanded(true);
  cursor->setVisible(false);
  cursor->setSelected(true);
  // A reference into the node, so the check after setSelected(false) sees the change without
  // fetching the entry again.
  const tree::Element& element = tree_.findNode(kRoot)->constElementAt(4);
  EXPECT_TRUE(element.hasFlag(tree::EXPANDED | tree::SELECTED));
  EXPECT_FALSE(element.hasFlag(tree::VISIBLE));
  EXPECT_TRUE(cursor->isExpanded());
  EXPECT_TRUE(cursor->isSelected());
  cursor->setSelected(false);
  EXPECT_FALSE(element.hasFlag(tree::SELECTED));

  char buffer[16];
  EXPECT_EQ(cursor->readData(buffer, sizeof buffer, 0), 16);
  EXPECT_TRUE(cursor->recover(nullptr, {}));
}

// Only a FAT tree gives a FatMapIteratorImpl, and clone() must keep that type. Comparing with the
// kind checks both directions, so the other two kinds must not get one.
TEST(TreeCursorClasses, FatTreesGetFatCursors) {
  for (int kind : {tree::Map::kFat, tree::Map::kNtfs, tree::Map::kFoundFiles}) {
    // An empty disk is enough, as the top position needs no entries.
    MemoryTree tree(kRoot, false, true, Disk(), kind);
    OwnedPointer<tree::MapIterator> cursor = tree.createIterator(tree::topPosition, false, false);
    EXPECT_EQ(dynamic_cast<FatMapIteratorImpl*>(cursor.get()) != nullptr, kind == tree::Map::kFat) << kind;
    OwnedPointer<tree::MapIterator> copy = cursor->clone();
    EXPECT_EQ(dynamic_cast<FatMapIteratorImpl*>(copy.get()) != nullptr, kind == tree::Map::kFat) << kind;
    EXPECT_EQ(copy->position(), tree::topPosition);
  }
}

// One entry and one filter word, with the answer expected from matchesFilter. Which of the two
// statuses counts depends on the kind of tree.
struct FileCase {
  const char* what;
  int kind;
  uint16_t flags;  // besides VISIBLE
  int linkStatus;
  int fatStatus;
  int filter;
  bool matches;
};

// A cursor on one entry, listed as given, of a tree that keeps its order.
class OneEntry {
 public:
  // tree_ is declared before cursor_, so it is built first and destroyed last, and the cursor
  // never outlives its tree. diskWith is static because it runs before any member exists.
  OneEntry(int kind, const tree::Element& entry) : tree_(kRoot, false, false, diskWith(entry), kind) {
    cursor_ = tree_.createIterator(tree::MapPosition{kRoot, 0}, false, false);
  }
  tree::MapIterator* operator->() { return cursor_.get(); }

 private:
  static Disk diskWith(const tree::Element& entry) {
    Disk disk;
    disk.directories[kRoot].entries = {entry};
    return disk;
  }
  MemoryTree tree_;
  OwnedPointer<tree::MapIterator> cursor_;
};

// The flags are added to those file() sets, so passing DIRECTORY turns the entry into a directory.
tree::Element entryFor(uint16_t flags, int linkStatus, int fatStatus) {
  tree::Element element = file("f", 100);
  element.setFlag(flags, true);
  element.setLinkStatus(linkStatus);
  element.setFatStatus(fatStatus);
  return element;
}

// The word holds pairs of bits: the lower bit of a pair hides entries that have a property, the
// upper one hides those that lack it. For unreadable these are 0x2 and 0x4, so 0x6 hides both
// sorts. Directories pass even 0x1FFF, where both bits of each pair are set. On FAT, 0x80/0x100
// and 0x200/0x400 ask about live files with a good or a bad chain instead of TO and FROM. A
// deleted file is neither, so it passes 0x280 but fails 0x100.
TEST(TreeCursorFilter, FilterWordPairs) {
  const int ntfs = tree::Map::kNtfs;
  const int fat = tree::Map::kFat;
  const std::vector<FileCase> cases = {
      {"directory always", ntfs, tree::DIRECTORY | tree::DELETED, tree::TO, 0, 0x1FFF, true},
      {"fat directory always", fat, tree::DIRECTORY, tree::TO, 1, 0x1FFF, true},
      {"nothing hidden", ntfs, tree::DELETED | tree::SYSTEM | tree::HAS_UNREADABLE, tree::TO, 0, 0, true},
      {"hide unreadable", ntfs, tree::HAS_UNREADABLE, tree::GOOD, 0, 0x2, false},
      {"only unreadable", ntfs, 0, tree::GOOD, 0, 0x4, false},
      {"only unreadable passes", ntfs, tree::HAS_UNREADABLE, tree::GOOD, 0, 0x4, true},
      {"both bits hide all", ntfs, tree::HAS_UNREADABLE, tree::GOOD, 0, 0x6, false},
      {"both bits hide all, lacking", ntfs, 0, tree::GOOD, 0, 0x6, false},
      {"hide system", ntfs, tree::SYSTEM, tree::GOOD, 0, 0x20, false},
      {"only system", ntfs, 0, tree::GOOD, 0, 0x40, false},
      {"hide deleted", ntfs, tree::DELETED, tree::GOOD, 0, 0x8, false},
      {"only deleted", ntfs, 0, tree::GOOD, 0, 0x10, false},
      {"hide TO", ntfs, 0, tree::TO, 0, 0x80, false},
      {"hide TO passes FROM", ntfs, 0, tree::FROM, 0, 0x80, true},
      {"only TO", ntfs, 0, tree::GOOD, 0, 0x100, false},
      {"hide FROM", ntfs, 0, tree::FROM, 0, 0x200, false},
      {"only FROM", ntfs, 0, tree::FROM, 0, 0x400, true},
      {"hide GOOD", ntfs, 0, tree::GOOD, 0, 0x800, false},
      {"only GOOD", ntfs, 0, tree::FROM, 0, 0x1000, false},
      {"default hides TO", ntfs, 0, tree::TO, 0, tree::kDefaultFilter, false},
      {"default passes GOOD", ntfs, 0, tree::GOOD, 0, tree::kDefaultFilter, true},
      {"fat hide live good chain", fat, 0, tree::TO, tree::GOOD_IN_FAT, 0x80, false},
      {"fat hide live bad chain", fat, 0, tree::TO, tree::BAD_IN_FAT, 0x200, false},
      {"fat default hides live bad chain", fat, 0, tree::TO, tree::BAD_IN_FAT, tree::kDefaultFatFilter, false},
      {"fat default passes live good chain", fat, 0, tree::TO, tree::GOOD_IN_FAT, tree::kDefaultFatFilter, true},
      {"fat deleted bad chain lacks both", fat, tree::DELETED, tree::TO, tree::BAD_IN_FAT, 0x280, true},
      {"fat deleted bad chain, only good", fat, tree::DELETED, tree::TO, tree::BAD_IN_FAT, 0x100, false},
      {"fat deleted bad chain, only bad", fat, tree::DELETED, tree::TO, tree::BAD_IN_FAT, 0x400, false},
      {"fat has no GOOD pair", fat, 0, tree::GOOD, tree::GOOD_IN_FAT, 0x800, true},
      {"fat hide deleted", fat, tree::DELETED, tree::TO, tree::GOOD_IN_FAT, 0x8, false},
      {"fat hide unreadable", fat, tree::HAS_UNREADABLE, tree::TO, tree::GOOD_IN_FAT, 0x2, false},
  };
  for (const FileCase& c : cases) {
    OneEntry cursor(c.kind, entryFor(c.flags, c.linkStatus, c.fatStatus));
    // The filter word is handed over by pointer.
    EXPECT_EQ(cursor->matchesFilter(&c.filter), c.matches) << c.what;
  }
}

struct StatusCase {
  int kind;
  uint16_t flags;
  int linkStatus;
  int fatStatus;
  const char* word;
  int statusClass;
};

// Outside FAT, and for FAT directories, the link status alone decides: GOOD, FROM, TO give classes
// 0, 1, 2. FAT files go by their chain and whether they are deleted, so one with link status GOOD
// and a bad chain is still "Invalid FAT". Deletion lowers a good chain from 0 to 1, while a bad
// chain is 2 either way.
TEST(TreeCursorStatus, StatusWordsAndClasses) {
  const int ntfs = tree::Map::kNtfs;
  const int fat = tree::Map::kFat;
  const std::vector<StatusCase> cases = {
      {ntfs, 0, tree::GOOD, tree::BAD_IN_FAT, "Valid", 0},
      {ntfs, tree::DELETED, tree::FROM, 0, "Found", 1},
      {ntfs, tree::DIRECTORY, tree::TO, 0, "Invalid", 2},
      {fat, tree::DIRECTORY, tree::FROM, tree::BAD_IN_FAT, "Found", 1},
      {fat, 0, tree::TO, tree::GOOD_IN_FAT, "Valid FAT", 0},
      {fat, tree::DELETED, tree::TO, tree::GOOD_IN_FAT, "Possible FAT", 1},
      {fat, 0, tree::GOOD, tree::BAD_IN_FAT, "Invalid FAT", 2},
      {fat, tree::DELETED, tree::GOOD, tree::BAD_IN_FAT, "Poor FAT", 2},
  };
  for (const StatusCase& c : cases) {
    OneEntry cursor(c.kind, entryFor(c.flags, c.linkStatus, c.fatStatus));
    // Starting from other text shows that the word replaces it and is not appended.
    std::string text = "old";
    EXPECT_EQ(cursor->statusText(text, true), c.statusClass) << c.word;
    EXPECT_EQ(text, c.word);
    std::string untouched = "old";
    // With false only the class is wanted: it must be the same, and the string is left as it was.
    EXPECT_EQ(cursor->statusText(untouched, false), c.statusClass) << c.word;
    EXPECT_EQ(untouched, "old");
  }
}

// The arguments are whether the entry has the property, the filter word, the hiding bit and the
// only bit. With word 0x4 an entry that has the property passes and one that lacks it does not;
// with 0x2 it is the other way round.
TEST(TreeCursorFilter, FilterBitPasses) {
  EXPECT_TRUE(tree::filterBitPasses(true, 0, 0x2, 0x4));
  EXPECT_FALSE(tree::filterBitPasses(true, 0x2, 0x2, 0x4));
  EXPECT_TRUE(tree::filterBitPasses(true, 0x4, 0x2, 0x4));
  EXPECT_TRUE(tree::filterBitPasses(false, 0x2, 0x2, 0x4));
  EXPECT_FALSE(tree::filterBitPasses(false, 0x4, 0x2, 0x4));
}

}  // namespace
