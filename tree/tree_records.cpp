/*
 * Keeps directory entries and nodes consistent while a tree is built, tagged and shown. Entries
 * join a node through append or addElement, change their bits through setElementFlag, and are
 * ordered and given unique names by sortElements. The first three also maintain one counter of
 * entries that are both SELECTED and VISIBLE, so changing those bits elsewhere would make it
 * drift. Sorting fixes the index of what it has sorted, and later additions are ordered only
 * behind it.
 */
#include "tree/tree_records.h"

#include "foundation/i18n.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tree {

const MapPosition topPosition = {kTopNodeAddress, 0};

namespace {

constexpr uint16_t kLinkStatusMask = 0x300;
constexpr int kLinkStatusShift = 8;
constexpr uint16_t kFatStatusMask = 0xC00;
constexpr int kFatStatusShift = 10;

unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Byte-wise comparison with ASCII letters folded; bytes above 0x7F compare by value.
int compareNoCase(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    // Plain char may be signed, which would put bytes above 0x7F before the ASCII letters; the
    // casts avoid that.
    const unsigned char ca = foldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char cb = foldAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Makes a name usable as one path component without changing the length of a non-empty one: "a/b"
// becomes "a_b".
void cleanName(std::string& name) {
  if (name.empty()) {
    name = "_";
    return;
  }
  for (char& c : name) {
    if (c == '\0' || c == '/') c = '_';
  }
}

}  // namespace

Element::Element() : Element(std::string(), kNoAddress, kNoIndex, kNoSize, kNoTime) {}

// Starting from VISIBLE alone leaves both status fields zero, which reads as TO and GOOD_IN_FAT.
Element::Element(const std::string& name, uint64_t address, uint64_t index, uint64_t size, uint32_t time)
    : name_(name), address_(address), index_(index), size_(size), time_(time), flags_(VISIBLE) {}

Element& Element::setFlag(uint16_t bits, bool on) {
  if (on) {
    flags_ = static_cast<uint16_t>(flags_ | bits);
  } else {
    flags_ = static_cast<uint16_t>(flags_ & ~bits);
  }
  return *this;
}

void Element::setLinkStatus(int status) {
  if (status < TO || status > GOOD) return;  // 3 is never stored
  // The old status is cleared before the new one is merged in, otherwise FROM (1) followed by GOOD
  // (2) would read as 3. Flags 0x104 set to GOOD become 0x004 | 0x200 = 0x204.
  flags_ = static_cast<uint16_t>((flags_ & ~kLinkStatusMask) | (status << kLinkStatusShift));
}

void Element::setFatStatus(int status) {
  if (status != GOOD_IN_FAT && status != BAD_IN_FAT) return;
  flags_ = static_cast<uint16_t>((flags_ & ~kFatStatusMask) | (status << kFatStatusShift));
}

bool elementLessByStatusAndName(const Element& a, const Element& b) {
  if (a.linkStatus() != b.linkStatus()) return a.linkStatus() > b.linkStatus();
  return compareNoCase(a.name(), b.name()) < 0;
}

bool elementLess(const Element& a, const Element& b) {
  const bool aDirectory = a.hasFlag(DIRECTORY);
  const bool bDirectory = b.hasFlag(DIRECTORY);
  if (aDirectory != bDirectory) return aDirectory;
  return elementLessByStatusAndName(a, b);
}

Node::Node(int state, uint64_t parent) : state_(state), parent_(parent) {}

Element& Node::elementAt(uint32_t index) {
  if (index >= elements_.size()) throw std::runtime_error("Node(210)");
  return elements_[index];
}

const Element& Node::constElementAt(uint32_t index) const {
  if (index >= elements_.size()) throw std::runtime_error("Node(204)");
  return elements_[index];
}

namespace {

bool shownAndTagged(uint16_t flags) { return (flags & (SELECTED | VISIBLE)) == (SELECTED | VISIBLE); }

}  // namespace

// Comparing the state before and after covers whatever bits are passed, including ones already
// set. Tagging a hidden entry leaves the count alone; making that entry visible later raises it by
// one.
void Node::setElementFlag(uint32_t index, uint16_t bits, bool on) {
  Element& element = elementAt(index);
  const bool before = shownAndTagged(element.flags());
  element.setFlag(bits, on);
  const bool after = shownAndTagged(element.flags());
  if (before != after) {
    if (after) {
      ++shownTagged_;
    } else {
      --shownTagged_;
    }
  }
}

void Node::append(const Element& element) {
  elements_.push_back(element);
  if (shownAndTagged(element.flags())) ++shownTagged_;
}

void Node::addElement(const Element& element) {
  append(element);
  Element& added = elements_.back();
  if (added.name().empty()) added.setName(std::string(_("Found")) + "." + std::to_string(added.address()));
  // Only a sorted node is lowered. A node still at an earlier stage keeps its state, so its
  // remaining preparation is not skipped.
  if (state_ > STATUSES_CHECKED) state_ = STATUSES_CHECKED;
}

// The first holder of a name keeps it and later ones get a number before the last dot: three
// entries "a.txt" become "a.txt", "a-1.txt" and "a-2.txt". Names are compared with letter case,
// unlike in the display order.
void makeNamesUnique(std::vector<Element>& elements) {
  // Every name used so far, with the last number given for it: the next equal name
  // tries on from there, so n equal names cost about n tries in all. Each refused
  // candidate is a name of the table, so the search for one entry ends.
  std::map<std::string, uint64_t> used;
  for (Element& element : elements) {
    std::string& name = element.mutableName();
    // Cleaning comes before the lookup because different names can become equal by it, as "a/b"
    // and "a_b" do.
    cleanName(name);
    auto existing = used.find(name);
    if (existing != used.end()) {
      const size_t dot = name.rfind('.');
      const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
      const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
      for (uint64_t n = existing->second + 1;; ++n) {
        std::string candidate = base + "-" + std::to_string(n) + extension;
        if (used.count(candidate) == 0) {
          existing->second = n;
          name = std::move(candidate);
          break;
        }
      }
    }
    used.emplace(name, 0);
  }
}

void Node::sortElements() {
  // Stable: entries equal in every key keep their order, so the names made unique
  // below come out the same on every run.
  const size_t fixed = std::min(sortedCount_, elements_.size());
  // With five entries sorted earlier and two added, only indexes 5 and 6 are reordered, even if
  // one is a directory that would otherwise come first.
  std::stable_sort(elements_.begin() + static_cast<std::ptrdiff_t>(fixed), elements_.end(), elementLess);
  // All entries are passed so that new names are checked against the old ones. The old ones come
  // first and are already unique, so they keep their names.
  makeNamesUnique(elements_);
  sortedCount_ = elements_.size();
}

}  // namespace tree
