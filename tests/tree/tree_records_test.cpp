/*
 * Checks the records the tree is made of: the flag bits and status fields packed into an Element,
 * and the Node that holds a list of them with a state and a running count of tagged, visible
 * entries. Sorting a node also cleans its names and makes them unique, so most sort tests pass
 * through sortedNames and compare order and names together. Some expected values are raw numbers,
 * so a change in the bit layout or in an error text fails here.
 */
#include "tree/tree_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tree::Element;
using tree::Node;

// Entries share address 1 unless a test needs to tell them apart. Neither the sort nor the naming
// depends on different addresses.
Element fileNamed(const std::string& name, uint64_t address = 1) { return Element(name, address, 0, 10, 0); }

Element directoryNamed(const std::string& name, uint64_t address = 1) {
  Element element(name, address, 0, tree::kNoSize, tree::kNoTime);
  element.setFlag(tree::DIRECTORY, true);
  return element;
}

// Returns the names in sorted order and after renaming, so an expected list never follows the
// input order.
std::vector<std::string> sortedNames(std::vector<Element> elements) {
  Node node;
  for (const Element& element : elements) node.append(element);
  node.sortElements();
  std::vector<std::string> names;
  for (const Element& element : node.elements()) names.push_back(element.name());
  return names;
}

TEST(TreeElement, NewElementIsVisibleAndUnlinked) {
  const Element element("a", 7, 8, 9, 10);
  // Only the VISIBLE bit is set. The zero bits of the two status fields read as TO and
  // GOOD_IN_FAT.
  EXPECT_EQ(element.flags(), 0x4);
  EXPECT_EQ(element.linkStatus(), tree::TO);
  EXPECT_EQ(element.fatStatus(), tree::GOOD_IN_FAT);
  EXPECT_EQ(element.address(), 7u);
  EXPECT_EQ(element.index(), 8u);
  EXPECT_EQ(element.size(), 9u);
  EXPECT_EQ(element.time(), 10u);

  const Element blank;
  EXPECT_EQ(blank.name(), "");
  EXPECT_EQ(blank.address(), tree::kNoAddress);
  EXPECT_EQ(blank.index(), tree::kNoIndex);
  EXPECT_EQ(blank.size(), tree::kNoSize);
  EXPECT_EQ(blank.time(), tree::kNoTime);
  EXPECT_EQ(blank.flags(), 0x4);
}

TEST(TreeElement, StatusFieldsLeaveOtherBitsAlone) {
  Element element = fileNamed("a");
  element.setFlag(tree::DELETED | tree::HAS_UNREADABLE, true);
  element.setLinkStatus(tree::GOOD);
  EXPECT_TRUE(element.hasFlag(tree::DELETED));
  EXPECT_TRUE(element.hasFlag(tree::HAS_UNREADABLE));
  EXPECT_EQ(element.linkStatus(), tree::GOOD);

  element.setFatStatus(tree::BAD_IN_FAT);
  EXPECT_EQ(element.linkStatus(), tree::GOOD);
  EXPECT_EQ(element.fatStatus(), tree::BAD_IN_FAT);
  // The three flags give 0x46, link status GOOD is 2 from bit 8 (0x200) and BAD_IN_FAT is 1 from
  // bit 10 (0x400), 0x646 together.
  EXPECT_EQ(element.flags(), 0x4 | 0x2 | 0x40 | (2 << 8) | (1 << 10));

  // The old link status has to be cleared first. GOOD is 2 and FROM is 1, so merging the bits
  // would give 3, which is no valid status, and the neighbouring field must not change.
  element.setLinkStatus(tree::FROM);
  EXPECT_EQ(element.linkStatus(), tree::FROM);
  EXPECT_EQ(element.fatStatus(), tree::BAD_IN_FAT);
  element.setLinkStatus(3);  // never stored
  EXPECT_EQ(element.linkStatus(), tree::FROM);

  EXPECT_TRUE(element.setFlag(tree::VISIBLE, false).hasFlag(tree::DELETED));
  EXPECT_FALSE(element.hasFlag(tree::VISIBLE));
  // With several bits hasFlag asks whether at least one is set: VISIBLE is off here, but DELETED
  // is enough.
  EXPECT_TRUE(element.hasFlag(tree::VISIBLE | tree::DELETED));
}

TEST(TreeNode, ElementAccessBeyondTheCountThrows) {
  Node node;
  node.append(fileNamed("a"));
  EXPECT_EQ(node.elementAt(0).name(), "a");
  try {
    // Index 1 equals the count, the first position out of range. The two accessors throw different
    // texts, so each is caught and compared by itself.
    node.elementAt(1);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Node(210)");
  }
  try {
    node.constElementAt(1);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Node(204)");
  }
}

TEST(TreeNode, AddElementNamesUnnamedEntriesAndLowersSortedState) {
  Node sorted(tree::ELEMS_SORTED, 5);
  // This address is the largest 32-bit value. A signed 32-bit conversion would put -1 into the
  // name.
  sorted.addElement(Element("", 4294967295u, 0, 0, 0));
  EXPECT_EQ(sorted.constElementAt(0).name(), "Found.4294967295");
  // The new entry stands at the end, out of order, so a sorted node steps back one state. An
  // ATTACHED node is below that state already and keeps its own.
  EXPECT_EQ(sorted.state(), tree::STATUSES_CHECKED);
  EXPECT_EQ(sorted.parent(), 5u);

  Node attached(tree::ATTACHED, 5);
  attached.addElement(fileNamed("named"));
  EXPECT_EQ(attached.constElementAt(0).name(), "named");
  EXPECT_EQ(attached.state(), tree::ATTACHED);

  // append neither names nor touches the state.
  sorted.setState(tree::ELEMS_SORTED);
  sorted.append(Element("", 3, 0, 0, 0));
  EXPECT_EQ(sorted.constElementAt(1).name(), "");
  EXPECT_EQ(sorted.state(), tree::ELEMS_SORTED);

  Node copy = sorted;
  sorted.clear();
  EXPECT_EQ(sorted.elementCount(), 0u);
  // The copy was taken before clear and holds its own entries.
  EXPECT_EQ(copy.elementCount(), 2u);
}

TEST(TreeNode, CountsTheEntriesThatAreTaggedAndShown) {
  Element tagged = fileNamed("tagged");
  tagged.setFlag(tree::SELECTED, true);
  Element hiddenTagged = fileNamed("hidden");
  hiddenTagged.setFlag(tree::SELECTED, true).setFlag(tree::VISIBLE, false);
  Node node(tree::ELEMS_SORTED, 5);
  node.append(fileNamed("plain"));
  node.append(tagged);
  node.addElement(hiddenTagged);
  node.addElement(tagged);
  // An entry counts only if it is both SELECTED and VISIBLE. One tagged entry came through append
  // and one through addElement, so both must keep the count; the hidden one is left out.
  EXPECT_EQ(node.shownTaggedCount(), 2u);

  struct Change {
    uint32_t index;
    uint16_t bits;
    bool on;
    uint32_t count;
  };
  // Each row works on the flags the rows before it left, so their order matters. The count starts
  // at 2. Tagging entry 0 gives 3, showing the hidden entry 2 gives 4, hiding entry 1 gives 3.
  // Entry 1 then loses its tag while hidden, so showing it again adds nothing. Clearing both bits
  // of entry 3 takes off one, not two.
  for (const Change& c : std::vector<Change>{{0, tree::SELECTED, true, 3},
                                             {0, tree::SELECTED, true, 3},  // no change, no count
                                             {2, tree::VISIBLE, true, 4},
                                             {1, tree::VISIBLE | tree::EXPANDED, false, 3},
                                             {1, tree::SELECTED, false, 3},  // hidden: never counted
                                             {1, tree::VISIBLE, true, 3},
                                             {3, tree::SELECTED | tree::VISIBLE, false, 2},
                                             {0, tree::DELETED, true, 2}}) {
    node.setElementFlag(c.index, c.bits, c.on);
    // For a row that clears two bits this holds only if both are gone, since one remaining bit
    // would make hasFlag true.
    EXPECT_EQ(node.constElementAt(c.index).hasFlag(c.bits), c.on) << c.index;
    EXPECT_EQ(node.shownTaggedCount(), c.count) << c.index << " " << c.bits;
  }
  EXPECT_THROW(node.setElementFlag(4, tree::SELECTED, true), std::runtime_error);

  Node copy = node;
  node.sortElements();
  // Sorting moves entries but changes no tags, so the count must come through unchanged.
  EXPECT_EQ(node.shownTaggedCount(), 2u);
  node.clear();
  EXPECT_EQ(node.shownTaggedCount(), 0u);
  EXPECT_EQ(copy.shownTaggedCount(), 2u);
}

TEST(TreeNode, SortOrderIsDirectoriesThenLinkStatusThenNameIgnoringCase) {
  Element goodFile = fileNamed("zeta");
  goodFile.setLinkStatus(tree::GOOD);
  Element fromFile = fileNamed("alpha");
  fromFile.setLinkStatus(tree::FROM);
  Element goodDirectory = directoryNamed("Zdir");
  goodDirectory.setLinkStatus(tree::GOOD);
  Element toDirectory = directoryNamed("adir");
  // Link status outranks the name: Zdir is GOOD and precedes adir, which is TO. Among the files
  // GOOD zeta comes first, then FROM alpha, then the two TO files by name.
  EXPECT_EQ(sortedNames({fileNamed("beta"), fromFile, goodFile, toDirectory, fileNamed("Alpha2"), goodDirectory}),
            (std::vector<std::string>{"Zdir", "adir", "zeta", "alpha", "Alpha2", "beta"}));
}

struct UniqueNameCase {
  const char* what;
  std::vector<Element> input;
  std::vector<std::string> expected;
};

TEST(TreeNode, SortMakesNamesUnique) {
  // Names are settled in sorted order, so a directory gets its name before a file does. The number
  // goes before the last dot, even when that dot is the first character. In the last row c-1.txt
  // sorts ahead of c.txt, because '-' comes before '.', and is taken first, so the second c.txt
  // skips to c-2.txt. The NUL case needs the explicit length 3, or the string would end after x.
  const std::vector<UniqueNameCase> cases = {
      {"numbered before the extension",
       {fileNamed("report.doc"), fileNamed("report.doc"), fileNamed("report.doc")},
       {"report.doc", "report-1.doc", "report-2.doc"}},
      {"directory keeps the name", {fileNamed("notes"), directoryNamed("notes")}, {"notes", "notes-1"}},
      {"slash and empty name", {fileNamed("a/b"), fileNamed("")}, {"_", "a_b"}},
      {"NUL byte", {fileNamed(std::string("x\0y", 3))}, {"x_y"}},
      {"dot first", {fileNamed(".profile"), fileNamed(".profile")}, {".profile", "-1.profile"}},
      {"last dot", {fileNamed("archive.tar.gz"), fileNamed("archive.tar.gz")}, {"archive.tar.gz", "archive.tar-1.gz"}},
      {"case differs", {fileNamed("Readme"), fileNamed("README")}, {"Readme", "README"}},
      // The second "a" takes a-1 before the listed a-1 is met, which then becomes a-1-1.
      {"numbered name met later", {fileNamed("a"), fileNamed("a-1"), fileNamed("a")}, {"a", "a-1", "a-1-1"}},
      {"numbered name met first", {fileNamed("c.txt"), fileNamed("c-1.txt"), fileNamed("c.txt")},
       {"c-1.txt", "c.txt", "c-2.txt"}},
  };
  for (const UniqueNameCase& c : cases) {
    std::vector<std::string> names = sortedNames(c.input);
    // Names equal but for case may sort either way; compare as sets where needed.
    if (std::string(c.what) == "case differs") {
      std::sort(names.begin(), names.end());
      std::vector<std::string> expected = c.expected;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected) << c.what;
    } else {
      EXPECT_EQ(names, c.expected) << c.what;
    }
  }
}

TEST(TreeNode, NumbersNeverRunOut) {
  // Names that the numbering would give are met too, and all must stay apart.
  std::vector<Element> many(2100, fileNamed("x"));
  // The 2100 plain entries become x and x-1 to x-2099, which uses up x-1500. The two listed here
  // must therefore become x-1500-1 and x-1500-2.
  many.push_back(fileNamed("x-1500"));
  many.push_back(fileNamed("x-1500"));
  std::vector<std::string> names = sortedNames(many);
  ASSERT_EQ(names.size(), 2102u);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // After sorting, equal names would be neighbours, so finding no equal pair means all names
  // differ.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // The listed x-1500 come after every x (a shorter name sorts first).
  for (const char* name : {"x", "x-1", "x-999", "x-1000", "x-2099", "x-1500", "x-1500-1", "x-1500-2"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  // Bounds the length, so suffixes cannot pile up as in x-1-1-1.
  for (const std::string& name : names) EXPECT_LE(name.size(), std::string("x-1500-2").size()) << name;
}

// Equal entries keep their input order, so the same input always gets the same
// names, whatever order the sort meets them in.
TEST(TreeNode, EqualNamesAreNumberedInInputOrder) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::vector<Element> input;
    // Addresses 1000 to 1059 belong to dup and 0 to 59 to the others. They identify an entry after
    // the sort has renamed it.
    for (uint64_t i = 0; i < 60; ++i) input.push_back(fileNamed("dup", 1000 + i));
    for (int i = 0; i < 60; ++i) input.push_back(fileNamed("other" + std::to_string(i), i));
    std::shuffle(input.begin(), input.end(), std::mt19937(seed));

    // Holds the dup addresses in shuffled input order. The position in this list is the number
    // expected in the name: the first stays dup, the one at position 7 becomes dup-7.
    std::vector<uint64_t> dupOrder;
    for (const Element& element : input) {
      if (element.name() == "dup") dupOrder.push_back(element.address());
    }

    Node node;
    for (const Element& element : input) node.append(element);
    node.sortElements();
    for (const Element& element : node.elements()) {
      const size_t rank = std::find(dupOrder.begin(), dupOrder.end(), element.address()) - dupOrder.begin();
      // The address was not found, so this is one of the other entries.
      if (rank == dupOrder.size()) continue;
      EXPECT_EQ(element.name(), rank == 0 ? "dup" : "dup-" + std::to_string(rank)) << "seed " << seed;
    }
  }
}

TEST(TreeRecords, TopPositionIsTheRootEntryOfTheTopNode) {
  // The cast wraps -2 to the second highest 64-bit value, far above the small addresses used for
  // directories here.
  EXPECT_EQ(tree::topPosition.node, static_cast<uint64_t>(-2));
  EXPECT_EQ(tree::topPosition.index, 0u);
  EXPECT_TRUE(tree::isEngineAddress(tree::kFoundNodeAddress));
  // The root address for found files does not count as an engine address, although the Found
  // node's address does.
  EXPECT_FALSE(tree::isEngineAddress(tree::kFoundFilesRootAddress));
  EXPECT_FALSE(tree::isEngineAddress(5));
}

}  // namespace
