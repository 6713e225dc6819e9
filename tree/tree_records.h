#pragma once
// The plain values every part of a recovery tree shares: an entry of a directory
// (Element), a directory (Node) and a place in the tree (MapPosition). They have no
// virtual operations and are copied by value.
#include <cstdint>
#include <string>
#include <vector>

namespace tree {

// Node addresses that belong to the engine itself, not to a file system.
constexpr uint64_t kNoAddress = ~uint64_t{0};                       // -1: none
constexpr uint64_t kTopNodeAddress = static_cast<uint64_t>(-2);     // holds the one "ROOT" entry
constexpr uint64_t kFoundNodeAddress = static_cast<uint64_t>(-3);   // entries found below the root
constexpr uint64_t kFoundFilesRootAddress = static_cast<uint64_t>(-1002);  // files found by content
// Addresses from -11 to -1 are the engine's own: such nodes have no file-system details.
inline bool isEngineAddress(uint64_t address) { return address >= static_cast<uint64_t>(-11); }

constexpr uint64_t kNoIndex = ~uint64_t{0};
constexpr uint64_t kNoSize = ~uint64_t{0};
constexpr uint32_t kNoTime = ~uint32_t{0};

// The flag word of an entry. Bits 8-9 hold the LinkStatus, bits 10-11 the FatStatus.
enum ElementFlags : uint16_t {
  DIRECTORY = 0x1,
  DELETED = 0x2,
  VISIBLE = 0x4,            // passes the browser's current filter
  SELECTED = 0x8,           // tagged for recovery
  EXPANDED = 0x10,          // shown expanded in the folder view
  INVALID_DIRECTORY = 0x20, // the directory's own contents cannot be read or are wrong
  HAS_UNREADABLE = 0x40,    // the data touches unreadable sectors
  SYSTEM = 0x80,            // the file system's system attribute
};

// From which side an entry is known.
enum LinkStatus {
  TO = 0,    // listed by its parent only ("Invalid")
  FROM = 1,  // found from its own side, not listed by the parent ("Found")
  GOOD = 2,  // listed and confirmed from its own side ("Valid")
};

// Result of checking a FAT file's cluster chain.
enum FatStatus {
  GOOD_IN_FAT = 0,
  BAD_IN_FAT = 1,
};

// How far a node has been prepared; states only rise, except that adding an entry
// lowers a sorted node so that it is sorted again.
enum NodeState {
  ATTACHED = 0,
  LINKS_CHECKED = 1,
  STATUSES_CHECKED = 2,
  ELEMS_SORTED = 3,
};

class Element {
 public:
  // An entry with no details: empty name, every value unknown.
  Element();
  // A new entry is VISIBLE with link status TO and FAT status GOOD_IN_FAT. Pass the
  // all-ones value for whatever is not known.
  Element(const std::string& name, uint64_t address, uint64_t index, uint64_t size, uint32_t time);

  const std::string& name() const { return name_; }
  std::string& mutableName() { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // A directory: the address of its node. A file: the file system's own identifier.
  uint64_t address() const { return address_; }
  void setAddress(uint64_t address) { address_ = address; }
  uint64_t index() const { return index_; }
  void setIndex(uint64_t index) { index_ = index; }
  uint64_t size() const { return size_; }
  void setSize(uint64_t size) { size_ = size; }
  uint32_t time() const { return time_; }
  void setTime(uint32_t time) { time_ = time; }

  uint16_t flags() const { return flags_; }
  // True when any of the given bits is set.
  bool hasFlag(uint16_t bits) const { return (flags_ & bits) != 0; }
  Element& setFlag(uint16_t bits, bool on);

  int linkStatus() const { return (flags_ >> 8) & 0x3; }
  void setLinkStatus(int status);
  int fatStatus() const { return (flags_ >> 10) & 0x3; }
  void setFatStatus(int status);

 private:
  std::string name_;
  uint64_t address_;
  uint64_t index_;
  uint64_t size_;
  uint32_t time_;
  uint16_t flags_;
};

// Display order: directories first, then higher link status, then the name without
// regard to ASCII letter case.
bool elementLess(const Element& a, const Element& b);
// The second and third keys of elementLess.
bool elementLessByStatusAndName(const Element& a, const Element& b);

class Node {
 public:
  explicit Node(int state = ATTACHED, uint64_t parent = kNoAddress);

  int state() const { return state_; }
  void setState(int state) { state_ = state; }
  uint64_t parent() const { return parent_; }
  void setParent(uint64_t parent) { parent_ = parent; }
  uint32_t elementCount() const { return static_cast<uint32_t>(elements_.size()); }
  const std::vector<Element>& elements() const { return elements_; }

  // Throws std::runtime_error "Node(210)" for an index at or beyond the count.
  // SELECTED and VISIBLE are changed through setElementFlag, never through this.
  Element& elementAt(uint32_t index);
  // Throws std::runtime_error "Node(204)" for an index at or beyond the count.
  const Element& constElementAt(uint32_t index) const;

  // Adds a copy at the end; the state is not touched.
  void append(const Element& element);
  // Adds a copy at the end, naming an unnamed one "Found.<address>", and lowers a
  // sorted node to STATUSES_CHECKED so that it is sorted again before it is shown.
  void addElement(const Element& element);
  void clear() {
    elements_.clear();
    sortedCount_ = 0;
    shownTagged_ = 0;
  }

  // Sets or clears bits of the entry at the index (see elementAt for the throw),
  // keeping shownTaggedCount right.
  void setElementFlag(uint32_t index, uint16_t bits, bool on);
  // How many entries are both SELECTED and VISIBLE. A directory is tagged exactly
  // when its node holds such an entry, so its tag is read from here instead of from
  // a search of the entries: tagging and untagging a file cost the same in a folder
  // of any size.
  uint32_t shownTaggedCount() const { return shownTagged_; }

  // Where the parent node lists this node, as last seen: an index that saves
  // searching the parent's entries for it. Whoever reads it checks it first.
  uint32_t entryHint() const { return entryHint_; }
  void setEntryHint(uint32_t index) { entryHint_ = index; }

  // Sorts the entries into display order (stable, so equal entries keep their order
  // and the names made below are reproducible) and makes their names unique. Once
  // sorted, an entry keeps its index for the tree's life: a browser row or a cursor
  // holds (node, index), and moving the entry would make it name another one. So
  // only the entries added since the last sort are sorted, among themselves, after
  // the others; their names are made unique against all.
  void sortElements();

 private:
  int state_;
  uint64_t parent_;
  std::vector<Element> elements_;
  size_t sortedCount_ = 0;  // the leading entries whose index is fixed
  uint32_t shownTagged_ = 0;
  uint32_t entryHint_ = UINT32_MAX;
};

// Makes the names of entries in display order unique (the rule of Node::sortElements
// after sorting).
void makeNamesUnique(std::vector<Element>& elements);

// A place in a tree: a node and the index of an entry in it.
struct MapPosition {
  uint64_t node;
  uint32_t index;
};
inline bool operator==(const MapPosition& a, const MapPosition& b) {
  return a.node == b.node && a.index == b.index;
}
inline bool operator!=(const MapPosition& a, const MapPosition& b) { return !(a == b); }

// The single "ROOT" entry of the top node, where walks start.
extern const MapPosition topPosition;

}  // namespace tree
