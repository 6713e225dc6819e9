/*
 * Checks the filter, selection and information walks over a folder tree: which entries they hide,
 * tag and count, how deep they can go, and what they leave behind after Cancel or an error. Small
 * trees are described as tables of directories held in memory and go through processPending before
 * a walk. Filter and selection walks change flags in the tree, and the tests read the result from
 * the entries or through a second, counting walk. A recording progress window can cancel at a
 * chosen poll and notes whether it was detached before it was destroyed. The last test compares
 * counts on a FAT volume with what fls lists.
 */
#include "tree/tree_walks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fat_tree_fixtures.h"
#include "tree/fat_tree.h"
#include "tree/memory_tree.h"

namespace {

using memory_tree::directory;
using memory_tree::Disk;
using memory_tree::MemoryTree;
using memory_tree::sized;

// positionOf starts its search in this folder, so a path in the tests names entries below the root
// and never the root itself.
constexpr uint64_t kRoot = 1;

// The element is taken by value and the changed copy returned, so a call can be nested directly in
// an entry list.
tree::Element flagged(tree::Element element, uint16_t flags) {
  element.setFlag(flags, true);
  return element;
}

// root: docs/, empty/, a.txt 1, gone.txt 2 (deleted), bad.bin 4 (unreadable),
//       sys.dat 8 (system)
// docs: old/, b.txt 16, del.doc 32 (deleted)
// old:  c.txt 64 (deleted)
Disk sampleDisk(uint16_t extraRootFlags = 0) {
  Disk disk;
  // The file sizes are distinct powers of two, so a byte total tells exactly which files were
  // counted: 29 can only be 1 + 4 + 8 + 16, and the whole disk gives 127.
  disk.directories[kRoot].entries = {flagged(directory("docs", 10), extraRootFlags),
                                     directory("empty", 30),
                                     sized("a.txt", 101, 1),
                                     sized("gone.txt", 102, 2, tree::DELETED),
                                     sized("bad.bin", 103, 4, tree::HAS_UNREADABLE),
                                     sized("sys.dat", 104, 8, tree::SYSTEM)};
  disk.directories[10] = {
      kRoot, {directory("old", 11), sized("b.txt", 105, 16), sized("del.doc", 106, 32, tree::DELETED)}, false};
  // The key is the address given to directory("old", 11) in its parent's list, and the leading 10
  // points back to docs. Both directions have to agree when a folder is added or moved.
  disk.directories[11] = {10, {sized("c.txt", 107, 64, tree::DELETED)}, false};
  disk.directories[30] = {kRoot, {}, false};
  return disk;
}

// A progress window that records what the walk shows and cancels on request.
class RecordingUi : public FrTreeInterface {
 public:
  class Window : public InterfaceCallback {
   public:
    explicit Window(RecordingUi* ui) : ui_(ui) {}
    // By the time a window is destroyed the map must no longer hold it as its callback, or a later
    // poll would use a dead object. The comparison needs ui_->map to be set; with a null map only
    // the count of destroyed windows is kept.
    ~Window() override {
      ++ui_->destroyed;
      if (ui_->map && ui_->map->getCallback() == this) ui_->destroyedWhileAttached = true;
    }
    void check() override {
      // The counter goes up before the comparison, so a limit of 20 lets 20 polls pass and the
      // 21st throws. The default limit, the largest uint64_t, means no cancelling.
      if (++ui_->checks > ui_->cancelAfterChecks) throw InterruptedException();
    }
    void setText(uint64_t kind, const std::string& text) override {
      // Other kinds of text are dropped, so the list can be compared whole with the expected
      // folder paths.
      if (kind == kMainText) ui_->texts.push_back(text);
    }

   private:
    RecordingUi* ui_;
  };

  unsigned message(bool, const std::string&, bool, const char*) override { return 0; }
  std::unique_ptr<InterfaceCallback> createProgress(const std::string& title) override {
    titles.push_back(title);
    return std::unique_ptr<InterfaceCallback>(new Window(this));
  }

  // Not owned. A test sets it after building its tree, and it serves only the check made when a
  // window is destroyed.
  tree::Map* map = nullptr;
  std::vector<std::string> titles;
  std::vector<std::string> texts;
  uint64_t checks = 0;
  uint64_t cancelAfterChecks = UINT64_MAX;
  int destroyed = 0;
  bool destroyedWhileAttached = false;
};

// The position of the entry at a path of names below the root folder.
tree::MapPosition positionOf(tree::Map& map, const std::vector<std::string>& path) {
  uint64_t node = kRoot;
  // Stays as it is for an empty path, so an empty path means the entry of the root folder.
  tree::MapPosition position = tree::topPosition;
  for (const std::string& name : path) {
    const tree::Node* current = map.getNode(node);
    bool found = false;
    for (uint32_t i = 0; i < current->elementCount() && !found; ++i) {
      if (current->constElementAt(i).name() != name) continue;
      // The position has to be taken before node is overwritten with the address of the entry
      // found, because it names the folder that holds the entry and not the entry's own contents.
      // The search ignores VISIBLE, so hidden entries can be looked up too.
      position = tree::MapPosition{node, i};
      node = current->constElementAt(i).address();
      found = true;
    }
    // A misspelt name, or a folder not yet added to the tree, ends the test here instead of
    // yielding a wrong position.
    if (!found) throw std::runtime_error("no entry " + name);
  }
  return position;
}

const tree::Element& entryAt(tree::Map& map, const std::vector<std::string>& path) {
  // The root folder has an entry of its own, the first in the top node. Its flags are the state
  // the tests call "ROOT".
  if (path.empty()) return map.getNode(tree::kTopNodeAddress)->constElementAt(0);
  const tree::MapPosition position = positionOf(map, path);
  return map.getNode(position.node)->constElementAt(position.index);
}

bool tagged(tree::Map& map, const std::vector<std::string>& path) { return entryAt(map, path).hasFlag(tree::SELECTED); }
bool visible(tree::Map& map, const std::vector<std::string>& path) { return entryAt(map, path).hasFlag(tree::VISIBLE); }

// Counts into fresh statistics and passes no window, so calling it between steps adds nothing to
// the recorded titles, texts or polls.
tree::ParserStatistics information(tree::Map& map, bool selectedOnly) {
  tree::ParserStatistics statistics;
  tree::ParserInformation(&map).run(&statistics, selectedOnly, nullptr);
  return statistics;
}

class TreeWalks : public ::testing::Test {
 protected:
  // The disk is a parameter so that a derived fixture can start from another one. Pending work is
  // processed here, which gives each test a built tree with nothing tagged yet.
  explicit TreeWalks(Disk disk = sampleDisk()) : tree_(kRoot, false, true, std::move(disk)) {
    tree_.processPending();
    ui_.map = &tree_;
  }
  // One title is recorded for each window created, so equal numbers mean that none is still open.
  // Tests call this last, after their final run.
  void expectWindowsClosed() {
    EXPECT_EQ(ui_.destroyed, static_cast<int>(ui_.titles.size()));
    EXPECT_FALSE(ui_.destroyedWhileAttached);
    EXPECT_EQ(tree_.getCallback(), nullptr);
  }

  MemoryTree tree_;
  RecordingUi ui_;
};

// ---- Filter ----

TEST_F(TreeWalks, FilterBitPairsApplyToFilesAndEmptyFoldersFollowBitOne) {
  struct Case {
    int word;
    std::set<std::string> hidden;  // every name left without VISIBLE
    uint64_t files, bytes, folders;
  };
  // The files, bytes and folders columns count what stays shown. Hiding deleted files removes 2,
  // 32 and 64 from 127 and leaves 29 in 4 files; all 3 folders remain, since old, though left
  // without a shown file, is hidden only when the empty-folder bit is set as well. Then only docs
  // is left, because b.txt is still shown in it.
  const std::vector<Case> cases = {
      {0, {}, 7, 127, 3},
      {tree::kFilterHideEmptyFolders, {"empty"}, 7, 127, 2},
      {tree::kFilterHideDeleted, {"gone.txt", "del.doc", "c.txt"}, 4, 29, 3},
      {tree::kFilterHideDeleted | tree::kFilterHideEmptyFolders,
       {"gone.txt", "del.doc", "c.txt", "old", "empty"},
       4,
       29,
       1},
      {tree::kFilterOnlyDeleted | tree::kFilterHideEmptyFolders,
       {"a.txt", "bad.bin", "sys.dat", "b.txt", "empty"},
       3,
       98,
       2},
      {tree::kFilterHideUnreadable | tree::kFilterHideSystem, {"bad.bin", "sys.dat"}, 5, 115, 3},
      {tree::kFilterOnlyUnreadable | tree::kFilterHideEmptyFolders,
       {"a.txt", "gone.txt", "sys.dat", "b.txt", "del.doc", "c.txt", "docs", "old", "empty"},
       1,
       4,
       0},
  };
  // The hidden sets hold last names only, which works because no name occurs twice on the sample
  // disk.
  const std::vector<std::vector<std::string>> everything = {
      {"docs"},    {"empty"},       {"a.txt"},         {"gone.txt"},        {"bad.bin"},
      {"sys.dat"}, {"docs", "old"}, {"docs", "b.txt"}, {"docs", "del.doc"}, {"docs", "old", "c.txt"}};
  // The filter keeps the address of this variable, so it has to outlive the filter object, which
  // is reused for every case. Each case also starts from the flags left by the one before, so
  // entries must come back as well as disappear.
  int word = 0;
  tree::ParserFilter filter(&tree_, &word);
  for (const Case& c : cases) {
    // The walker reads the caller's word at every run.
    word = c.word;
    filter.run(&ui_);
    std::set<std::string> hidden;
    for (const auto& path : everything) {
      if (!visible(tree_, path)) hidden.insert(path.back());
    }
    EXPECT_EQ(hidden, c.hidden) << "word " << c.word;
    const tree::ParserStatistics counts = information(tree_, false);
    EXPECT_EQ(counts.all.files, c.files) << "word " << c.word;
    EXPECT_EQ(counts.all.bytes, c.bytes) << "word " << c.word;
    EXPECT_EQ(counts.all.folders, c.folders) << "word " << c.word;
  }
  EXPECT_EQ(ui_.titles, std::vector<std::string>(cases.size(), "Applying Filter"));
  expectWindowsClosed();
}

TEST_F(TreeWalks, FilterUntagsWhatItHidesAndTagsRootFromWhatStaysShown) {
  tree::ParserSelect(&tree_, "").run(tree::topPosition, true, nullptr);
  ASSERT_TRUE(tagged(tree_, {"docs", "old", "c.txt"}));
  ASSERT_TRUE(tagged(tree_, {}));

  // The first filter hides a.txt, b.txt and also bad.bin, which loses its tag here. That is why
  // the second filter, which shows only bad.bin, finds no tagged file. c.txt is deleted and stays
  // shown, so it keeps old, docs and "ROOT" tagged in the meantime.
  int word = tree::kFilterOnlyDeleted | tree::kFilterHideEmptyFolders;
  tree::ParserFilter(&tree_, &word).run(&ui_);
  EXPECT_FALSE(tagged(tree_, {"a.txt"}));
  EXPECT_FALSE(tagged(tree_, {"docs", "b.txt"}));
  EXPECT_TRUE(tagged(tree_, {"docs", "old", "c.txt"}));
  EXPECT_TRUE(tagged(tree_, {"docs", "old"}));
  EXPECT_TRUE(tagged(tree_, {}));

  // Nothing tagged stays shown: every directory and "ROOT" lose their tags.
  word = tree::kFilterOnlyUnreadable;
  tree::ParserFilter(&tree_, &word).run(&ui_);
  for (const auto& path : std::vector<std::vector<std::string>>{{}, {"docs"}, {"docs", "old"}, {"bad.bin"}}) {
    EXPECT_FALSE(tagged(tree_, path)) << (path.empty() ? "ROOT" : path.back());
  }
  // Shown again later, an untagged file stays untagged.
  word = 0;
  tree::ParserFilter(&tree_, &word).run(&ui_);
  EXPECT_TRUE(visible(tree_, {"docs", "old", "c.txt"}));
  EXPECT_FALSE(tagged(tree_, {"docs", "old", "c.txt"}));
  EXPECT_EQ(information(tree_, false).selected.files, 0u);
  expectWindowsClosed();
}

// The extra flag goes to docs alone, so the tree starts with that one folder expanded.
class TreeWalksExpanded : public TreeWalks {
 protected:
  TreeWalksExpanded() : TreeWalks(sampleDisk(tree::EXPANDED)) {}
};

TEST_F(TreeWalksExpanded, HiddenEmptyFolderIsCollapsedButAShownOneStaysExpanded) {
  int word = tree::kFilterHideEmptyFolders;
  tree::ParserFilter(&tree_, &word).run(nullptr);
  EXPECT_TRUE(entryAt(tree_, {"docs"}).hasFlag(tree::EXPANDED));
  // The only system file, sys.dat, lies in the root. Nothing below docs passes this filter, so
  // docs counts as empty and is hidden.
  word = tree::kFilterOnlySystem | tree::kFilterHideEmptyFolders;
  tree::ParserFilter(&tree_, &word).run(nullptr);
  EXPECT_FALSE(visible(tree_, {"docs"}));
  EXPECT_FALSE(entryAt(tree_, {"docs"}).hasFlag(tree::EXPANDED));
}

// Covers a root folder without entries, where there is no level to walk. The walks must still
// leave the right tag on "ROOT" without opening a window.
TEST(TreeWalksEmptyRoot, NoWalkNoWindowRootUntagged) {
  Disk disk;
  disk.directories[kRoot].entries = {};
  MemoryTree map(kRoot, false, true, disk);
  map.processPending();
  RecordingUi ui;
  OwnedPointer<tree::MapIterator> top = map.createIterator(tree::topPosition, false, false);
  // The tag is set first because an untagged root would pass the check below even if the filter
  // did nothing.
  top->setSelected(true);
  int word = 0;
  tree::ParserFilter(&map, &word).run(&ui);
  EXPECT_FALSE(top->isSelected());
  tree::ParserStatistics counts;
  tree::ParserInformation(&map).run(&counts, false, &ui);
  EXPECT_EQ(counts.all.files + counts.all.folders + counts.selected.files, 0u);
  EXPECT_TRUE(ui.titles.empty());
}

// ---- Select ----

TEST_F(TreeWalks, SelectByMaskFromRootTagsMatchesAndRealignsDirectories) {
  // Tags left from before: a non-matching file and a directory with nothing below it.
  OwnedPointer<tree::MapIterator> cursor = tree_.createIterator(positionOf(tree_, {"sys.dat"}), false, false);
  cursor->setSelected(true);
  cursor->setPosition(positionOf(tree_, {"empty"}));
  cursor->setSelected(true);

  // The upper-case mask matches lower-case names. Selecting by mask only adds tags to files, so
  // sys.dat keeps its old one, while folder tags are worked out again from the files below: empty
  // loses its tag, and docs and old gain theirs.
  EXPECT_TRUE(tree::ParserSelect(&tree_, "*.TXT").run(tree::topPosition, true, &ui_));
  struct Expect {
    std::vector<std::string> path;
    bool tagged;
  };
  for (const Expect& e : std::vector<Expect>{{{"a.txt"}, true},
                                             {{"gone.txt"}, true},
                                             {{"bad.bin"}, false},
                                             {{"sys.dat"}, true},
                                             {{"empty"}, false},
                                             {{"docs"}, true},
                                             {{"docs", "b.txt"}, true},
                                             {{"docs", "del.doc"}, false},
                                             {{"docs", "old"}, true},
                                             {{"docs", "old", "c.txt"}, true},
                                             {{}, true}}) {
    EXPECT_EQ(tagged(tree_, e.path), e.tagged) << (e.path.empty() ? "ROOT" : e.path.back());
  }
  EXPECT_EQ(ui_.titles, std::vector<std::string>{"Selecting Files"});
  const tree::ParserStatistics counts = information(tree_, true);
  EXPECT_EQ(counts.selected.files, 5u);
  // These are a.txt, gone.txt, sys.dat, b.txt and c.txt, 91 bytes together; the 8 shows that the
  // tag left on sys.dat is counted.
  EXPECT_EQ(counts.selected.bytes, 1u + 2 + 8 + 16 + 64);
  EXPECT_EQ(counts.selected.folders, 2u);
  expectWindowsClosed();
}

TEST_F(TreeWalks, UntaggingEntersOnlyTaggedDirectories) {
  ASSERT_TRUE(tree::ParserSelect(&tree_, "").run(tree::topPosition, true, nullptr));
  // An untagged directory is not entered when untagging: its files keep their tags.
  OwnedPointer<tree::MapIterator> cursor = tree_.createIterator(positionOf(tree_, {"docs", "old"}), false, false);
  // Clears the tag of this one entry without a walk, so c.txt below it stays tagged. That mismatch
  // is what the next run must leave alone.
  cursor->setSelected(false);

  // The result follows the entry the run started on: it is false for docs although "ROOT" remains
  // tagged afterwards.
  EXPECT_FALSE(tree::ParserSelect(&tree_, "").run(positionOf(tree_, {"docs"}), false, &ui_));
  EXPECT_FALSE(tagged(tree_, {"docs"}));
  EXPECT_FALSE(tagged(tree_, {"docs", "b.txt"}));
  EXPECT_FALSE(tagged(tree_, {"docs", "del.doc"}));
  EXPECT_TRUE(tagged(tree_, {"docs", "old", "c.txt"}));
  // Root-level files are still tagged, so "ROOT" stays tagged.
  EXPECT_TRUE(tagged(tree_, {}));
  expectWindowsClosed();
}

TEST_F(TreeWalks, SelectOnAFileCarriesTheTagUpAsFarAsItChangesAnything) {
  const tree::MapPosition c = positionOf(tree_, {"docs", "old", "c.txt"});
  // The mask matches nothing, yet c.txt is tagged: when the run starts on a file, the mask is not
  // applied. A single file also needs no progress window, as the empty title list at the end
  // confirms.
  EXPECT_TRUE(tree::ParserSelect(&tree_, "*.none").run(c, true, &ui_));
  for (const auto& path :
       std::vector<std::vector<std::string>>{{"docs", "old", "c.txt"}, {"docs", "old"}, {"docs"}, {}}) {
    EXPECT_TRUE(tagged(tree_, path)) << (path.empty() ? "ROOT" : path.back());
  }
  // A second tagged file in docs keeps docs tagged when c.txt is untagged.
  EXPECT_TRUE(tree::ParserSelect(&tree_, "").run(positionOf(tree_, {"docs", "b.txt"}), true, &ui_));
  // Going up from c.txt, old has no tagged file left and loses its tag, while docs still holds the
  // tagged b.txt, so the change ends there.
  EXPECT_FALSE(tree::ParserSelect(&tree_, "").run(c, false, &ui_));
  EXPECT_FALSE(tagged(tree_, {"docs", "old"}));
  EXPECT_TRUE(tagged(tree_, {"docs"}));
  EXPECT_TRUE(tagged(tree_, {}));
  // The last one untagged: every level up to "ROOT" follows.
  EXPECT_FALSE(tree::ParserSelect(&tree_, "").run(positionOf(tree_, {"docs", "b.txt"}), false, &ui_));
  EXPECT_FALSE(tagged(tree_, {"docs"}));
  EXPECT_FALSE(tagged(tree_, {}));
  EXPECT_TRUE(ui_.titles.empty());
}

// ---- Folder tags kept by counts ----

// root: docs/, pics/, a.txt, gone.txt (deleted)
// docs: old/, b.txt, del.doc (deleted); old: c.txt (deleted), d.txt
// pics: p1.jpg, p2.jpg (deleted)
// Found later: a folder of docs' (x.txt, y.doc) and one of the root's (z.txt),
// which lands in "Found".
Disk countsDisk() {
  Disk disk;
  disk.directories[kRoot].entries = {directory("docs", 10), directory("pics", 20), sized("a.txt", 101, 1),
                                     sized("gone.txt", 102, 2, tree::DELETED)};
  disk.directories[10] = {
      kRoot, {directory("old", 11), sized("b.txt", 105, 16), sized("del.doc", 106, 32, tree::DELETED)}, false};
  disk.directories[11] = {10, {sized("c.txt", 107, 64, tree::DELETED), sized("d.txt", 108, 128)}, false};
  disk.directories[20] = {kRoot, {sized("p1.jpg", 110, 1), sized("p2.jpg", 111, 1, tree::DELETED)}, false};
  disk.directories[40] = {10, {sized("x.txt", 120, 1), sized("y.doc", 121, 1)}, false};
  disk.directories[41] = {kRoot, {sized("z.txt", 122, 1, tree::DELETED)}, false};
  // No folder lists these two addresses, so they are out of reach until analyzeFoundFiles runs.
  // Their parent fields then decide where they appear: 40 as docs/Found.40, and 41 as
  // Found/Found.41. The steps below use these paths.
  disk.foundDirectories = {40, 41};
  return disk;
}

// Whether a shown file below the node is tagged, looking at every entry.
bool taggedFileBelow(tree::Map& map, uint64_t address) {
  // Only file tags count as evidence; the tag of a folder is never consulted, because that is the
  // value under test. A hidden folder is skipped with everything below it, whatever flags its
  // files carry.
  for (const tree::Element& entry : map.getNode(address)->elements()) {
    if (!entry.hasFlag(tree::VISIBLE)) continue;
    if (!entry.hasFlag(tree::DIRECTORY)) {
      if (entry.hasFlag(tree::SELECTED)) return true;
    } else if (entry.linkStatus() != tree::TO && taggedFileBelow(map, entry.address())) {
      return true;
    }
  }
  return false;
}

// Every shown folder below the node is tagged exactly when a shown file below it is.
void expectFolderTagsRecounted(tree::Map& map, uint64_t address, const std::string& path, const std::string& step) {
  // Counts again from scratch at every level, which is slow but independent of the counts kept by
  // the tree. Hidden folders and entries with link status TO are left out, as in taggedFileBelow,
  // so both functions look at the same entries.
  for (const tree::Element& entry : map.getNode(address)->elements()) {
    if (!entry.hasFlag(tree::VISIBLE) || !entry.hasFlag(tree::DIRECTORY) || entry.linkStatus() == tree::TO) continue;
    const std::string here = path + "/" + entry.name();
    EXPECT_EQ(entry.hasFlag(tree::SELECTED), taggedFileBelow(map, entry.address())) << here << " after " << step;
    expectFolderTagsRecounted(map, entry.address(), here, step);
  }
}

// Runs mixed sequences of tagging, filtering and adding folders, and after each step compares the
// tags and counts kept by the tree with a plain recount. A failure names the step and the
// sequence, both counted from 0.
TEST(TreeWalksCounts, FolderTagsAgreeWithARecountAfterEveryStep) {
  // kTagLeft tags one entry alone, shown or hidden, as tags left from before.
  enum Kind { kTag, kUntag, kTagLeft, kFilter, kMask, kAddFound };
  struct Step {
    Kind kind;
    std::vector<std::string> path;  // kTag, kUntag, kTagLeft: the entry ({} is "ROOT")
    int word;                       // kFilter
    std::string mask;               // kMask
  };
  const auto tag = [](std::vector<std::string> path) { return Step{kTag, std::move(path), 0, ""}; };
  const auto untag = [](std::vector<std::string> path) { return Step{kUntag, std::move(path), 0, ""}; };
  const auto tagLeft = [](std::vector<std::string> path) { return Step{kTagLeft, std::move(path), 0, ""}; };
  const auto filter = [](int word) { return Step{kFilter, {}, word, ""}; };
  const auto mask = [](const char* text) { return Step{kMask, {}, 0, text}; };
  const Step addFound{kAddFound, {}, 0, ""};
  const int hideDeleted = tree::kFilterHideDeleted;
  const int onlyDeleted = tree::kFilterOnlyDeleted | tree::kFilterHideEmptyFolders;
  // Order matters within a sequence. In the second, hiding deleted files untags c.txt, and tagLeft
  // then tags it again while hidden. When d.txt is tagged and untagged after that, old must end up
  // untagged, although a tagged but hidden file still lies in it.
  const std::vector<std::vector<Step>> sequences = {
      // Everything, then file by file and folder by folder until nothing is left.
      {tag({}),
       untag({"a.txt"}),
       untag({"docs", "old", "c.txt"}),
       untag({"docs", "old", "d.txt"}),
       untag({"docs", "b.txt"}),
       untag({"docs", "del.doc"}),
       untag({"pics"}),
       untag({"gone.txt"})},
      // Tags deep down, hidden and shown again by the filter.
      {tag({"docs", "old", "c.txt"}),
       tag({"pics", "p1.jpg"}),
       filter(hideDeleted),
       tagLeft({"docs", "old", "c.txt"}),  // hidden: counts for no folder
       tag({"docs", "old", "d.txt"}),
       untag({"docs", "old", "d.txt"}),
       filter(hideDeleted),
       filter(0),
       tag({"docs", "old"}),
       filter(onlyDeleted),
       untag({"docs", "old", "c.txt"}),
       filter(0),
       untag({})},
      // Entries found after tagging, in a tagged folder and in "Found".
      {tag({}),
       addFound,
       untag({"docs", "old"}),
       untag({"docs", "b.txt"}),
       untag({"docs", "del.doc"}),
       tag({"docs", "Found.40", "y.doc"}),
       untag({"docs", "Found.40", "y.doc"}),
       tag({"Found", "Found.41"}),
       filter(hideDeleted),
       tag({"docs"}),
       untag({"docs", "Found.40"})},
      // Tagging by mask over tags left from before.
      {addFound,
       tag({"pics", "p2.jpg"}),
       mask("*.txt"),
       filter(onlyDeleted),
       untag({"docs", "old", "c.txt"}),
       untag({"Found", "Found.41", "z.txt"}),
       filter(0),
       mask("*.doc"),
       untag({"docs"})},
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    // Each sequence gets a new tree, so tags and filters do not carry over from one to the next.
    MemoryTree map(kRoot, false, true, countsDisk());
    map.processPending();
    for (size_t k = 0; k < sequences[s].size(); ++k) {
      const Step& step = sequences[s][k];
      const std::string name = "step " + std::to_string(k) + " of sequence " + std::to_string(s);
      // Looked up anew for each step, since paths through Found.40 and Found.41 exist only once
      // the kAddFound step has run.
      const tree::MapPosition at = step.path.empty() ? tree::topPosition : positionOf(map, step.path);
      switch (step.kind) {
        case kTag:
        case kUntag:
          tree::ParserSelect(&map, "").run(at, step.kind == kTag, nullptr);
          break;
        case kTagLeft:
          // Goes around ParserSelect and its update of the parent folders on purpose; the node's
          // own count must be right even so.
          map.createIterator(at, false, false)->setSelected(true);
          break;
        case kFilter: {
          int word = step.word;
          tree::ParserFilter(&map, &word).run(nullptr);
          break;
        }
        case kMask:
          tree::ParserSelect(&map, step.mask).run(tree::topPosition, true, nullptr);
          break;
        case kAddFound:
          // Analysis comes first and processPending second, so that the added folders are in the
          // tree before the recount looks at them.
          map.analyzeFoundFiles();
          map.processPending();
          break;
      }
      expectFolderTagsRecounted(map, tree::kTopNodeAddress, "", name);
      // Goes over every node the map holds, those of hidden folders included, and counts tagged
      // folders as well as files. With everything tagged, docs holds 3: old, b.txt and del.doc.
      // Once c.txt and d.txt are untagged, old follows and 2 remain.
      for (const auto& [address, node] : map.nodes()) {
        uint32_t shownTagged = 0;
        for (const tree::Element& entry : node.elements()) {
          if (entry.hasFlag(tree::VISIBLE) && entry.hasFlag(tree::SELECTED)) ++shownTagged;
        }
        EXPECT_EQ(node.shownTaggedCount(), shownTagged) << "node " << address << " after " << name;
      }
    }
  }
}

// ---- Information ----

TEST_F(TreeWalks, InformationCountsShownEntriesAndTaggedBranches) {
  tree::ParserSelect(&tree_, "B.TXT").run(tree::topPosition, true, nullptr);
  tree::ParserStatistics all;
  tree::ParserInformation(&tree_).run(&all, false, &ui_);
  EXPECT_EQ(all.all.files, 7u);
  EXPECT_EQ(all.all.bytes, 127u);
  EXPECT_EQ(all.all.folders, 3u);
  EXPECT_EQ(all.selected.files, 1u);
  EXPECT_EQ(all.selected.bytes, 16u);
  EXPECT_EQ(all.selected.folders, 1u);
  // Only the tagged branch is entered: docs, not old below it; the entries of each
  // entered level count, folders included.
  tree::ParserStatistics tagged;
  tree::ParserInformation(&tree_).run(&tagged, true, &ui_);
  // Four files in the root and two in docs. old still counts as a folder because its entry lies in
  // docs, but c.txt with its 64 bytes lies inside old and is not reached.
  EXPECT_EQ(tagged.all.files, 6u);
  EXPECT_EQ(tagged.all.bytes, 127u - 64);
  EXPECT_EQ(tagged.all.folders, 3u);
  EXPECT_EQ(tagged.selected.files, 1u);
  EXPECT_EQ(ui_.titles, (std::vector<std::string>{"Collecting Information", "Collecting Information"}));
  // One progress text per entered level, the path joined with "\"; the empty
  // folder cannot be entered.
  EXPECT_EQ(ui_.texts, (std::vector<std::string>{"", "docs", "docs\\old", "", "docs"}));
  expectWindowsClosed();
}

// ---- Depth and Cancel ----

// One folder per level, each with one file of 1 byte.
Disk chainDisk(int depth) {
  Disk disk;
  // The root has no parent; further down, each folder records the address of the one above it.
  uint64_t parent = tree::kNoAddress;
  uint64_t address = kRoot;
  for (int level = 0; level < depth; ++level) {
    // Folder addresses count up from 1000 and file addresses from 500000, so at the depths used
    // here they do not meet.
    const uint64_t child = 1000 + level;
    disk.directories[address] = {parent, {directory("d", child), sized("f", 500000 + level, 1)}, false};
    parent = address;
    address = child;
  }
  // The deepest folder holds a file but no further folder, so a chain of depth n has n folders and
  // n + 1 files.
  disk.directories[address] = {parent, {sized("f", 900000, 1)}, false};
  return disk;
}

// Runs the work on a thread with a small stack, far too small for one frame per level.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // With 10000 levels, 512 KiB leaves about 52 bytes for each, less than a recursive walk would
  // need for its frames.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  pthread_t thread;
  // Captures nothing, so it converts to the plain function pointer pthread_create expects; the
  // work arrives through the void pointer instead.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  // The thread uses the caller's function object and locals by reference, so this function must
  // not return before the thread has ended. The results can then be read without locking.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(TreeWalksDepth, TenThousandLevelsWalkWithoutUsingTheStack) {
  const int depth = 10000;
  MemoryTree map(kRoot, false, true, chainDisk(depth));
  map.processPending();
  tree::ParserStatistics counts, tagged;
  bool selected = false;
  onSmallStack([&] {
    counts = information(map, false);
    // Every folder in the chain holds a live file, so this filter has to go through the whole
    // depth but hides nothing, and the later counts stay complete.
    int word = tree::kFilterHideEmptyFolders | tree::kFilterHideDeleted;
    tree::ParserFilter(&map, &word).run(nullptr);
    selected = tree::ParserSelect(&map, "").run(tree::topPosition, true, nullptr);
    tagged = information(map, true);
  });
  EXPECT_EQ(counts.all.files, uint64_t(depth) + 1);
  EXPECT_EQ(counts.all.bytes, uint64_t(depth) + 1);
  EXPECT_EQ(counts.all.folders, uint64_t(depth));
  EXPECT_TRUE(selected);
  EXPECT_EQ(tagged.selected.files, uint64_t(depth) + 1);
  EXPECT_EQ(tagged.selected.folders, uint64_t(depth));
}

// Records what a walk does, with the walk itself open to the test.
class RecordingWalker : public tree::Parser {
 public:
  using tree::Parser::createIterator;
  using tree::Parser::Parser;
  using tree::Parser::walk;

  // Expects the cursor on the first entry of a level that has at least one, since it counts before
  // it moves on.
  void visitLevel(tree::MapIterator& cursor, const std::vector<std::string>&,
                  tree::ParserStatistics& statistics) override {
    ++levels;
    do countElement(statistics.all, cursor);
    while (cursor.next());
  }
  // The subtree statistics hold what was counted below the directory being left, without the files
  // beside it. Leaving the deepest directory reached therefore records 0.
  void leaveDirectory(tree::MapIterator&, tree::ParserStatistics& subtree) override {
    ++left;
    subtreeFiles.push_back(subtree.all.files);
  }

  int levels = 0;
  int left = 0;
  std::vector<uint64_t> subtreeFiles;
};

TEST(TreeWalksCancel, CancelDeepDownUnwindsEveryLevelWithItsCounts) {
  MemoryTree map(kRoot, false, true, chainDisk(50));
  map.processPending();
  RecordingUi ui;
  ui.map = &map;
  ui.cancelAfterChecks = 20;  // the 21st level's poll cancels
  std::unique_ptr<InterfaceCallback> window = ui.createProgress("test");

  RecordingWalker walker(&map);
  OwnedPointer<tree::MapIterator> cursor = walker.createIterator(tree::topPosition, true, false);
  // The walk starts from the first entry of a level, so the cursor has to step down from the
  // root's own entry first.
  ASSERT_TRUE(cursor->down());
  const tree::MapPosition start = cursor->position();
  // walk is called directly here, so the test has to attach and detach the window itself, which
  // the run methods otherwise do.
  walker.setCallback(window.get());
  std::vector<std::string> path = {"outer"};
  tree::ParserStatistics statistics;
  EXPECT_THROW(walker.walk(*cursor, path, statistics), InterruptedException);
  walker.setCallback(nullptr);

  // An interrupted walk must hand back the path and the cursor as it received them, so "outer" has
  // to survive and no folder name may be left behind it.
  EXPECT_EQ(path, std::vector<std::string>{"outer"});
  EXPECT_EQ(cursor->position(), start);
  EXPECT_EQ(walker.levels, 20);
  EXPECT_EQ(walker.left, 20);  // the level being entered when Cancel came too
  // Every level counted one file and one folder, and all of it reached the top.
  EXPECT_EQ(statistics.all.files, 20u);
  EXPECT_EQ(statistics.all.folders, 20u);
  ASSERT_EQ(walker.subtreeFiles.size(), 20u);
  // Directories are left from the deepest upwards. The first was just being entered and has 0
  // files below it, the next has 1, and the topmost has 19; with the file beside that one the
  // total is 20.
  for (size_t i = 0; i < walker.subtreeFiles.size(); ++i) EXPECT_EQ(walker.subtreeFiles[i], i) << i;
}

// Calling walk directly lets InterruptedException through, whereas the run methods end normally
// and keep what was done so far.
TEST(TreeWalksCancel, RunsEndQuietlyAndDetachTheWindow) {
  MemoryTree map(kRoot, false, true, chainDisk(30));
  map.processPending();
  RecordingUi ui;
  ui.map = &map;
  ui.cancelAfterChecks = 10;
  tree::ParserStatistics counts;
  tree::ParserInformation(&map).run(&counts, false, &ui);
  EXPECT_EQ(counts.all.files, 10u);
  EXPECT_EQ(counts.all.folders, 10u);

  // The poll counter runs on across windows. Without this reset, the next run would be cancelled
  // at its first poll.
  ui.checks = 0;
  EXPECT_TRUE(tree::ParserSelect(&map, "").run(tree::topPosition, true, &ui));
  // The branch walked before Cancel is tagged and the tags above it agree.
  EXPECT_TRUE(map.createIterator(tree::topPosition, false, false)->isSelected());
  // This count enters tagged folders only, so finding 10 files also shows that the folders leading
  // down to them are tagged. It has no window and cannot be cancelled itself.
  EXPECT_EQ(information(map, true).selected.files, 10u);

  ui.checks = 0;
  int word = tree::kFilterHideEmptyFolders;
  tree::ParserFilter(&map, &word).run(&ui);
  EXPECT_EQ(ui.destroyed, 3);
  EXPECT_FALSE(ui.destroyedWhileAttached);
  EXPECT_EQ(map.getCallback(), nullptr);
}

// An error in the tree is not swallowed as Cancel is: it reaches the caller, but the window must
// be detached and destroyed on the way out.
TEST_F(TreeWalks, TreeErrorLeavesTheRunWithTheWindowDetachedAndClosed) {
  tree_.nullNodes.insert(11);  // "old" cannot be supplied
  tree::ParserStatistics counts;
  EXPECT_THROW(tree::ParserInformation(&tree_).run(&counts, false, &ui_), std::runtime_error);
  EXPECT_EQ(ui_.titles.size(), 1u);
  expectWindowsClosed();
}

// ---- A FAT volume against sleuthkit ----

TEST(TreeWalksFat, CountsAndMaskSelectionMatchFls) {
  using namespace fat_tree_fixtures;
  TempDir dir("quarvik-tree-walks");
  const VolumeShape shape{"SIXTEEN", 16, 63, 40000, 4};
  std::string image;
  ASSERT_TRUE(makeVolume(dir, shape, image));
  CountedPointer<Driver> driver = openDriver(image);
  FS_PARAMS params;
  ASSERT_TRUE(readFatParams(*driver, shape.startLba, params));
  ScanResults results;
  scanWhole(*driver, results);
  const Bitmap selection(params.fat.sectorsPerFat);
  tree::FATMapImpl map(driver, params.fat, selection, &results.unreadable, results.directoryRuns);
  // The live tree is processed first, then the found folders are analysed and processed in turn,
  // so the counts below include both.
  map.processPending();
  map.analyzeFoundFiles();
  map.processPending();

  // fls -r -p -l: type and inode, path, four times, size. The type is the name
  // entry's, or the inode's when the entry does not say. The volume label is listed
  // as a file of 0 bytes, as in the tree.
  const std::string fls = "fls -r -p -l -o " + number(shape.startLba) + " " + q(image);
  const auto count = [&](const std::string& awk) {
    // The orphan folder that fls makes up is left out. The awk text sits inside single quotes in
    // the shell command, so the conditions passed in must not contain any.
    return std::stoull(runChecked(fls + " | awk -F'\\t' '$2 !~ /^\\$OrphanFiles/ " + awk + "'"));
  };
  // Adding 0 makes awk print 0 when nothing matched; an empty line would make stoull throw.
  const uint64_t files = count("&& $1 ~ /^(r\\/|-\\/r)/ {n++} END {print n+0}");
  const uint64_t folders = count("&& $1 ~ /^(d\\/|-\\/d)/ {n++} END {print n+0}");
  const uint64_t bytes = count("&& $1 ~ /^(r\\/|-\\/r)/ {n += $7} END {print n+0}");
  // fls puts an asterisk between the type and the inode of a deleted entry. Asking for a digit
  // right after the type therefore accepts "r/r 5:" and rejects "r/r * 5:".
  const uint64_t liveFiles = count("&& $1 ~ /^(r\\/.|-\\/r) [0-9]/ {n++} END {print n+0}");
  const uint64_t liveBytes = count("&& $1 ~ /^(r\\/.|-\\/r) [0-9]/ {n += $7} END {print n+0}");
  const uint64_t txtFiles = count("&& $1 ~ /^(r\\/|-\\/r)/ && tolower($2) ~ /\\.txt$/ {n++} END {print n+0}");
  // Guards against a nearly empty listing, with which the comparisons below would prove little.
  ASSERT_GT(files, 40u);

  tree::ParserStatistics counts = information(map, false);
  EXPECT_EQ(counts.all.files, files);
  EXPECT_EQ(counts.all.folders, folders);
  EXPECT_EQ(counts.all.bytes, bytes);

  // Deleted files hidden: what fls lists without the deleted mark.
  int word = tree::kFilterHideDeleted;
  tree::ParserFilter(&map, &word).run(nullptr);
  counts = information(map, false);
  // Makes sure the volume does hold deleted files; otherwise the filter could do nothing and still
  // pass.
  EXPECT_LT(liveFiles, files);
  EXPECT_EQ(counts.all.files, liveFiles);
  EXPECT_EQ(counts.all.bytes, liveBytes);
  // The number of folders is unchanged because the empty-folder bit is not set, so folders stay
  // shown even when the files in them are hidden.
  EXPECT_EQ(counts.all.folders, folders);

  // Deleted files have to be shown again first, because the number of .txt files taken from fls
  // includes them.
  word = 0;
  tree::ParserFilter(&map, &word).run(nullptr);
  EXPECT_TRUE(tree::ParserSelect(&map, "*.txt").run(tree::topPosition, true, nullptr));
  counts = information(map, true);
  EXPECT_EQ(counts.selected.files, txtFiles);
}

}  // namespace
