/*
 * Runs the tree engine over an in-memory Disk and checks which nodes exist, what state they are
 * in, where they hang and how often the disk was read. A test hands a Disk and the root address to
 * a MemoryTree, drives it through getNode, processPending, analyzeFoundFiles or attachElement, and
 * compares the nodes with literal lists. The tree records its directory reads, element reads and
 * status checks, which lets the tests pin the order and amount of work. RecordingCallback takes
 * the progress texts and can cancel a run.
 */
#include "tree/memory_tree.h"
#include "tree/progress_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using memory_tree::directory;
using memory_tree::Disk;
using memory_tree::file;
using memory_tree::MemoryTree;
using memory_tree::namesOf;

constexpr uint64_t kRoot = 1;

class RecordingCallback : public InterfaceCallback {
 public:
  void check() override {
    // The count goes up before the throw, so a cancelled check is counted as well.
    ++checks;
    if (cancel) throw InterruptedException();
  }
  void setText(uint64_t kind, const std::string& text) override {
    // Texts of other kinds are dropped, which leaves a plain list of reported paths that can be
    // compared whole.
    if (kind == kMainText) texts.push_back(text);
  }
  std::vector<std::string> texts;
  int checks = 0;
  bool cancel = false;
};

// root 1: docs (10), pics (20), a.txt, broken (30, cannot be read)
// docs 10: sub (11), b.txt;  sub 11: c.txt;  pics 20: empty
Disk smallDisk() {
  Disk disk;
  // Directory 30 is listed here but gets no record of its own below, which is what makes it
  // unreadable.
  disk.directories[kRoot].entries = {directory("docs", 10, 0), directory("pics", 20, 1), file("a.txt", 100, 2),
                                     directory("broken", 30, 3)};
  // The first field is the parent the directory names from its own side. A listing becomes GOOD
  // when that name agrees with the directory that lists it.
  disk.directories[10] = {kRoot, {directory("sub", 11, 0), file("b.txt", 101, 1)}, false};
  disk.directories[11] = {10, {file("c.txt", 102, 0)}, false};
  disk.directories[20] = {kRoot, {}, false};
  return disk;
}

// Gives the first match, or null if no entry has the name. The pointer leads into the node's own
// entries, so use it before the node is changed.
const tree::Element* entryNamed(const tree::Node* node, const std::string& name) {
  for (const tree::Element& element : node->elements()) {
    if (element.name() == name) return &element;
  }
  return nullptr;
}

TEST(TreeEngine, NewTreeHasOnlyTheTopNodeAndTheRoot) {
  MemoryTree tree(kRoot, false, true, smallDisk());
  tree::Node* top = tree.getNode(tree::kTopNodeAddress);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->state(), tree::ELEMS_SORTED);
  EXPECT_EQ(top->parent(), tree::kNoAddress);
  ASSERT_EQ(top->elementCount(), 1u);
  const tree::Element& rootEntry = top->constElementAt(0);
  EXPECT_EQ(rootEntry.name(), "ROOT");
  EXPECT_EQ(rootEntry.address(), kRoot);
  EXPECT_TRUE(rootEntry.hasFlag(tree::DIRECTORY));
  EXPECT_EQ(rootEntry.linkStatus(), tree::GOOD);
  EXPECT_EQ(rootEntry.index(), tree::kNoIndex);
  EXPECT_TRUE(tree.directoryReads.empty());
  // findNode only looks the node up. getNode would prepare the root and move it beyond ATTACHED.
  EXPECT_EQ(tree.findNode(kRoot)->state(), tree::ATTACHED);
  EXPECT_TRUE(tree.pendingList().empty());
}

TEST(TreeEngine, ProcessPendingLinksEveryReachableDirectory) {
  MemoryTree tree(kRoot, false, true, smallDisk());
  RecordingCallback callback;
  tree.setCallback(&callback);
  tree.processPending();

  // Level by level: the three directories listed in the root come first, then sub, which is known
  // only once docs has been read. The root itself is not among the recorded reads.
  EXPECT_EQ(tree.directoryReads, (std::vector<uint64_t>{10, 20, 30, 11}));
  // Directory 30 is reported below Found because the failed read has already moved it there when
  // its path is built.
  EXPECT_EQ(callback.texts, (std::vector<std::string>{"docs", "pics", "Found\\Found.30", "docs\\sub"}));
  EXPECT_EQ(callback.checks, 4);

  // Links only: the entries keep their listed order until shown.
  const tree::Node* root = tree.findNode(kRoot);
  EXPECT_EQ(root->state(), tree::LINKS_CHECKED);
  EXPECT_EQ(namesOf(*root), (std::vector<std::string>{"docs", "pics", "a.txt", "broken", "Found"}));
  EXPECT_EQ(root->constElementAt(0).linkStatus(), tree::GOOD);
  EXPECT_EQ(root->constElementAt(1).linkStatus(), tree::GOOD);
  // a.txt has no file record that names a parent, so nothing confirms it and it stays TO.
  EXPECT_EQ(root->constElementAt(2).linkStatus(), tree::TO);
  EXPECT_EQ(tree.findNode(11)->state(), tree::LINKS_CHECKED);
  EXPECT_EQ(tree.findNode(10)->constElementAt(0).linkStatus(), tree::GOOD);
  // Processing the pending list stops at the links. Status checks wait until getNode prepares a
  // node for use.
  EXPECT_TRUE(tree.statusChecks.empty());

  // The unreadable directory stays listed as TO and appears from its own side in
  // the "Found" folder, which now holds its node.
  EXPECT_EQ(root->constElementAt(3).linkStatus(), tree::TO);
  const tree::Node* found = tree.findNode(tree::kFoundNodeAddress);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->parent(), kRoot);
  ASSERT_EQ(found->elementCount(), 1u);
  EXPECT_EQ(found->constElementAt(0).name(), "Found.30");
  EXPECT_EQ(found->constElementAt(0).linkStatus(), tree::FROM);
  EXPECT_TRUE(found->constElementAt(0).hasFlag(tree::INVALID_DIRECTORY));
  EXPECT_EQ(tree.findNode(30)->parent(), tree::kFoundNodeAddress);
  const tree::Element& foundEntry = root->constElementAt(4);
  EXPECT_EQ(foundEntry.address(), tree::kFoundNodeAddress);
  EXPECT_TRUE(foundEntry.hasFlag(tree::DIRECTORY));
  EXPECT_EQ(foundEntry.linkStatus(), tree::GOOD);

  tree.setCallback(nullptr);
  EXPECT_FALSE(tree.hasCallback());
}

TEST(TreeEngine, GetNodeReadsOnDemandAndPreparesOnce) {
  MemoryTree tree(kRoot, false, true, smallDisk());
  tree::Node* docs = tree.getNode(10);
  ASSERT_NE(docs, nullptr);
  // Preparing docs also checks its links, so its subdirectory 11 is read too, while pics and
  // broken stay unread.
  EXPECT_EQ(tree.directoryReads, (std::vector<uint64_t>{10, 11}));
  EXPECT_EQ(docs->state(), tree::ELEMS_SORTED);
  EXPECT_EQ(tree.statusChecks[10], 1);
  // Read from its own side first, it confirms the root's listing.
  EXPECT_EQ(tree.findNode(kRoot)->constElementAt(0).linkStatus(), tree::GOOD);
  // Confirming one entry does not prepare the node that holds it, so the root keeps its state.
  EXPECT_EQ(tree.findNode(kRoot)->state(), tree::ATTACHED);

  EXPECT_EQ(tree.getNode(10), docs);
  EXPECT_EQ(tree.statusChecks[10], 1);
  EXPECT_EQ(tree.directoryReads.size(), 2u);

  tree::Node* root = tree.getNode(kRoot);
  // GOOD directories come first by name, then broken, a directory that is still TO, then the file.
  // Found stands in name order because it joined before the root was first sorted.
  EXPECT_EQ(namesOf(*root), (std::vector<std::string>{"docs", "Found", "pics", "broken", "a.txt"}));
}

// A shown root keeps its entries where they are: a browser row holds (node, index).
TEST(TreeEngine, FoundFolderJoinsAShownRootAtItsEnd) {
  Disk disk = smallDisk();
  disk.directories[kRoot].entries.pop_back();  // no unreadable directory
  disk.directories[40] = {tree::kNoAddress, {file("lost.txt", 103, 0)}, true};
  disk.foundDirectories = {40};
  MemoryTree tree(kRoot, false, true, disk);

  tree::Node* root = tree.getNode(kRoot);
  EXPECT_EQ(namesOf(*root), (std::vector<std::string>{"docs", "pics", "a.txt"}));
  tree.analyzeFoundFiles();
  // Adding the Found entry takes the sorted root back one step. The next getNode restores the
  // state but moves nothing: a new sort would put Found between docs and pics. The statuses are
  // not checked a second time either.
  EXPECT_EQ(root->state(), tree::STATUSES_CHECKED);
  EXPECT_EQ(tree.getNode(kRoot), root);
  EXPECT_EQ(root->state(), tree::ELEMS_SORTED);
  EXPECT_EQ(namesOf(*root), (std::vector<std::string>{"docs", "pics", "a.txt", "Found"}));
  EXPECT_EQ(tree.statusChecks[kRoot], 1);

  const tree::Node* found = tree.getNode(tree::kFoundNodeAddress);
  ASSERT_EQ(found->elementCount(), 1u);
  EXPECT_EQ(found->constElementAt(0).name(), "Found.40");
  // The true in the record of directory 40 comes out as DELETED on its entry.
  EXPECT_TRUE(found->constElementAt(0).hasFlag(tree::DELETED));
  EXPECT_EQ(tree.findNode(40)->parent(), tree::kFoundNodeAddress);
}

TEST(TreeEngine, BrokenParentChainsEndBelowTheRoot) {
  Disk disk;
  disk.directories[kRoot] = {};
  disk.directories[50] = {51, {}, false};  // 50 and 51 name each other
  disk.directories[51] = {50, {}, false};
  disk.directories[60] = {60, {}, false};  // names itself
  disk.foundDirectories = {50, 60};
  MemoryTree tree(kRoot, false, true, disk);
  tree.analyzeFoundFiles();

  // 50 names 51, so 51 is read next. 51 names 50, which is already on the chain, so the climb
  // stops there: 50 stays below 51 and 51 goes to Found. 60 stops at once, as it is its own
  // parent. No directory is read twice.
  EXPECT_EQ(tree.directoryReads, (std::vector<uint64_t>{50, 51, 60}));
  EXPECT_EQ(namesOf(*tree.findNode(51)), (std::vector<std::string>{"Found.50"}));
  EXPECT_EQ(namesOf(*tree.findNode(tree::kFoundNodeAddress)), (std::vector<std::string>{"Found.51", "Found.60"}));
  EXPECT_EQ(tree.findNode(50)->parent(), 51u);
  EXPECT_EQ(tree.findNode(51)->parent(), tree::kFoundNodeAddress);
  EXPECT_EQ(tree.findNode(60)->parent(), tree::kFoundNodeAddress);

  RecordingCallback callback;
  tree.setCallback(&callback);
  tree.processPending();
  EXPECT_EQ(callback.texts, (std::vector<std::string>{"Found\\Found.51\\Found.50", "Found\\Found.51", "Found\\Found.60"}));
}

// A found directory whose parent chain runs 20,000 levels up to an address that
// cannot be read: each directory is read once and hangs below the next, only the
// top of the chain goes to "Found", and the progress line shows the last levels.
TEST(TreeEngine, LongParentChainIsFollowedToItsEnd) {
  Disk disk;
  disk.directories[kRoot] = {};
  const uint64_t first = 1000;
  const uint64_t length = 20000;
  // Directory 1000 names 1001 and so on up to 20999, which names 21000. That address has no
  // record, so the chain ends in a failed read.
  for (uint64_t i = 0; i < length; ++i) disk.directories[first + i] = {first + i + 1, {}, false};
  disk.foundDirectories = {first};
  MemoryTree tree(kRoot, false, true, disk);
  tree.analyzeFoundFiles();

  // The extra read is the failed one at 21000.
  EXPECT_EQ(tree.directoryReads.size(), length + 1);
  // Mistakes are counted and checked once, so a broken chain gives one failure message instead of
  // thousands.
  uint64_t misplaced = 0;
  for (uint64_t i = 0; i < length; ++i) {
    const tree::Node* node = tree.findNode(first + i);
    const tree::Node* parent = tree.findNode(first + i + 1);
    if (node->parent() != first + i + 1 ||
        namesOf(*parent) != std::vector<std::string>{"Found." + std::to_string(first + i)}) {
      ++misplaced;
    }
  }
  EXPECT_EQ(misplaced, 0u);
  const tree::Node* found = tree.findNode(tree::kFoundNodeAddress);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(namesOf(*found), (std::vector<std::string>{"Found." + std::to_string(first + length)}));

  RecordingCallback callback;
  tree.setCallback(&callback);
  tree.processPending();
  ASSERT_EQ(callback.texts.size(), length + 1);
  std::string deepest = "...";
  // The decrement inside the condition lets the unsigned counter run down to 0 without wrapping.
  // The text starts with "..." for the levels left out and ends with Found.1000, the deepest
  // directory.
  for (uint64_t i = tree::kProgressPathLevels; i-- > 0;) deepest += "\\Found." + std::to_string(first + i);
  EXPECT_EQ(callback.texts.front(), deepest);
  // The top of the chain is only two levels deep, so its path is shown in full.
  EXPECT_EQ(callback.texts.back(), "Found\\Found." + std::to_string(first + length));
}

TEST(TreeEngine, FileRecordsLinkFilesToTheirDirectories) {
  Disk disk = smallDisk();
  disk.directories[kRoot].entries.push_back(file("moved.txt", 200, 4));
  // b.txt's record confirms docs; moved.txt's record names docs too, which does
  // not list it.
  tree::Element bRecord = file("b.txt", 10);
  bRecord.setSize(555);
  bRecord.setFlag(tree::DELETED | tree::HAS_UNREADABLE, true);
  disk.fileRecords[101] = bRecord;
  disk.fileRecords[200] = file("moved.txt", 10);
  MemoryTree tree(kRoot, false, true, disk);
  tree.processPending();

  // The root lists moved.txt, but the record points to docs, so this listing is never confirmed.
  EXPECT_EQ(tree.findNode(kRoot)->constElementAt(4).linkStatus(), tree::TO);
  const tree::Node* docs = tree.getNode(10);
  EXPECT_EQ(namesOf(*docs), (std::vector<std::string>{"sub", "b.txt", "moved.txt"}));
  const tree::Element* b = entryNamed(docs, "b.txt");
  EXPECT_EQ(b->linkStatus(), tree::GOOD);
  EXPECT_EQ(b->size(), 555u);
  // Size and flags are taken over from the record, but the address must stay 101: the record's
  // address field is 10, the parent.
  EXPECT_EQ(b->address(), 101u);
  EXPECT_TRUE(b->hasFlag(tree::DELETED));
  EXPECT_TRUE(b->hasFlag(tree::HAS_UNREADABLE));
  const tree::Element* moved = entryNamed(docs, "moved.txt");
  EXPECT_EQ(moved->linkStatus(), tree::FROM);
  EXPECT_EQ(moved->address(), 200u);
  // The entry found from its own side is not read again when docs is checked.
  EXPECT_EQ(std::count(tree.elementReads.begin(), tree.elementReads.end(), 200u), 1);
}

struct MatchCase {
  const char* what;
  bool severalCandidates;
  int prefer;  // 0 never, 1 always, 2 the higher index field
  uint32_t start;
  // Position of the entry that must turn from TO to GOOD.
  int expectedMatch;
};

// Listed: [0] 20 TO, [1] 21 TO, [2] 20 TO, [3] 20 GOOD, [4] 20 TO
TEST(TreeEngine, AttachElementPicksTheListedEntry) {
  // Entry 1 has another address and entry 3 is already GOOD, so only 0, 2 and 4 can match. The
  // search runs from start to the end and then wraps to the front: start 1 meets 2, 4, 0. The
  // first one wins unless several candidates are allowed and the rule prefers a later one, so a
  // rule that is always true ends at 0. By index, 4 beats 2 and 0.
  const std::vector<MatchCase> cases = {
      {"first at or after the start", false, 0, 1, 2},
      {"first before the start", false, 0, 5, 0},
      {"prefer refuses", true, 0, 1, 2},
      {"prefer takes equals: last searched", true, 1, 1, 0},
      {"prefer by index", true, 2, 0, 4},
  };
  for (const MatchCase& c : cases) {
    // The second argument turns on the comparison of candidates through preferRule. For prefer 0
    // the rule keeps its default, which takes no later candidate.
    MemoryTree tree(kRoot, c.severalCandidates, true, Disk());
    if (c.prefer == 1) tree.preferRule = [](const tree::Element&, const tree::Element&) { return true; };
    if (c.prefer == 2) {
      tree.preferRule = [](const tree::Element& candidate, const tree::Element& current) {
        return candidate.index() > current.index();
      };
    }
    tree::Node node(tree::ELEMS_SORTED, kRoot);
    for (uint64_t i = 0; i < 5; ++i) node.append(directory("d" + std::to_string(i), i == 1 ? 21 : 20, i));
    node.elementAt(3).setLinkStatus(tree::GOOD);
    tree::Element found = directory("", 20);
    found.setLinkStatus(tree::FROM);
    tree.attachElement(77, node, found, c.start);

    ASSERT_EQ(node.elementCount(), 5u) << c.what;
    // A match only changes the status of an entry already in place, so the count and the sorted
    // state must survive.
    EXPECT_EQ(node.state(), tree::ELEMS_SORTED) << c.what;
    for (uint32_t i = 0; i < 5; ++i) {
      // Entry 3 was GOOD before the call and is expected so in each case.
      const int expected = (static_cast<int>(i) == c.expectedMatch || i == 3) ? tree::GOOD : tree::TO;
      EXPECT_EQ(node.constElementAt(i).linkStatus(), expected) << c.what << " entry " << i;
    }
  }
}

TEST(TreeEngine, UnmatchedFoundEntryIsAddedOutsideTheRoot) {
  MemoryTree tree(kRoot, false, true, Disk());
  tree::Node node(tree::ELEMS_SORTED, kRoot);
  tree::Element found = file("", 99);
  found.setLinkStatus(tree::FROM);
  // The node is passed as address 77, not as the root, so the entry goes straight into it and no
  // Found folder is made. Its empty name is filled in from address 99.
  tree.attachElement(77, node, found, 0);
  ASSERT_EQ(node.elementCount(), 1u);
  EXPECT_EQ(node.constElementAt(0).name(), "Found.99");
  EXPECT_EQ(node.constElementAt(0).linkStatus(), tree::FROM);
  EXPECT_EQ(node.state(), tree::STATUSES_CHECKED);
  EXPECT_EQ(tree.findNode(tree::kFoundNodeAddress), nullptr);
}

TEST(TreeEngine, InsertingAnAddressTwiceThrows) {
  MemoryTree tree(kRoot, false, true, Disk());
  tree.insertNode(5, tree::Node());
  try {
    // Both insert functions share one set of addresses, so the second one must refuse 5 as well.
    // The top node's address is taken from construction on.
    tree.insertPendingNode(5, tree::Node());
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "MapImpl(45)");
  }
  EXPECT_THROW(tree.insertNode(tree::kTopNodeAddress, tree::Node()), std::runtime_error);
}

TEST(TreeEngine, PathIsReportedOnceAndOnlyWithACallback) {
  MemoryTree tree(kRoot, false, true, smallDisk());
  tree.reportPath(10);  // no callback: nothing, and not remembered
  RecordingCallback callback;
  tree.setCallback(&callback);
  // Node 11 has to exist before its path can be reported. The path leaves out the root's name,
  // which appears only when the root itself is reported.
  tree.getNode(11);
  tree.reportPath(11);
  tree.reportPath(11);
  tree.reportPath(kRoot);
  tree.reportPath(12345);  // no node
  EXPECT_EQ(callback.texts, (std::vector<std::string>{"docs\\sub", "ROOT"}));
}

TEST(TreeEngine, CancelLeavesTheTreeUsable) {
  MemoryTree tree(kRoot, false, true, smallDisk());
  RecordingCallback callback;
  callback.cancel = true;
  tree.setCallback(&callback);
  EXPECT_THROW(tree.processPending(), InterruptedException);
  // docs was handled before the cancel; pics was taken from the list and not.
  EXPECT_EQ(tree.findNode(10)->state(), tree::LINKS_CHECKED);
  EXPECT_EQ(tree.findNode(20)->state(), tree::ATTACHED);
  tree.setCallback(nullptr);
  // pics is no longer on the pending list, but it is still ATTACHED, so getNode can prepare it as
  // if no cancel had happened.
  EXPECT_EQ(tree.getNode(20)->state(), tree::ELEMS_SORTED);
}

TEST(TreeEngine, TreeWithoutUniqueNamesKeepsItsOrder) {
  Disk disk;
  disk.directories[kRoot].entries = {file("b", 100), file("a", 101), file("a", 102)};
  // The last argument switches off unique names. The node still reaches ELEMS_SORTED, but nothing
  // is moved or renamed; with the switch on, the result would be a, a-1, b.
  MemoryTree tree(kRoot, false, false, disk);
  EXPECT_EQ(namesOf(*tree.getNode(kRoot)), (std::vector<std::string>{"b", "a", "a"}));
  EXPECT_EQ(tree.getNode(kRoot)->state(), tree::ELEMS_SORTED);
}

}  // namespace
