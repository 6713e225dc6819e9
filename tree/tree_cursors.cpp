/*
 * Walks a tree of nodes one entry at a time: sideways through a node, down into a directory, or up
 * to the entry that lists it. Sideways and downward moves first call current(), which finds the
 * entry again if its node was reordered. A search then picks the target, and loadElement or
 * setPosition makes it the new current entry. The can and has questions run the same searches
 * without moving. Getters, flag setters and file reads also start from current(), so they follow
 * an entry that has moved. The FAT variant changes how files are judged, not how the cursor moves.
 */
#include "tree/tree_cursors.h"

#include "foundation/debug_log.h"
#include "foundation/i18n.h"

#include <stdexcept>

namespace tree {

MapIterator::~MapIterator() = default;

// The cursor keeps a plain pointer to this map, so the map must outlive it. Construction loads the
// start position at once and throws if the map has no node for start.node.
OwnedPointer<MapIterator> Map::createIterator(const MapPosition& start, bool visibleOnly, bool directoriesOnly) {
  if (fileSystemKind() == kFat) {
    return OwnedPointer<MapIterator>(new FatMapIteratorImpl(this, start, visibleOnly, directoriesOnly));
  }
  return OwnedPointer<MapIterator>(new MapIteratorImpl(this, start, visibleOnly, directoriesOnly));
}

// An entry with the property is stopped by the hide bit, one without it by the only bit; with both
// clear everything passes. With just the hide-deleted bit set, a deleted file fails and a live one
// passes; with just the only-deleted bit it is the reverse. Both bits together reject every file.
bool filterBitPasses(bool hasProperty, int flags, int hideBit, int onlyBit) {
  return hasProperty ? (flags & hideBit) == 0 : (flags & onlyBit) == 0;
}

// The class is returned whether or not the text is wanted; without wantText, text stays untouched.
// An entry still at TO, known from its listing alone, falls into the default branch and gets class
// 2.
int linkStatusText(int linkStatus, std::string& text, bool wantText) {
  const char* word;
  int statusClass;
  switch (linkStatus) {
    case GOOD:
      word = _("Valid");
      statusClass = 0;
      break;
    case FROM:
      word = _("Found");
      statusClass = 1;
      break;
    default:
      word = _("Invalid");
      statusClass = 2;
      break;
  }
  if (wantText) text = word;
  return statusClass;
}

}  // namespace tree

using tree::Element;
using tree::MapPosition;
using tree::Node;

MapIteratorImpl::MapIteratorImpl(tree::Map* map, const MapPosition& start, bool visibleOnly, bool directoriesOnly)
    : map_(map), position_(start), visibleOnly_(visibleOnly), directoriesOnly_(directoriesOnly), node_(nullptr) {
  // Fills node_, which is null until here, and the remembered identity that current() compares
  // against.
  setPosition(start);
}

MapIteratorImpl::~MapIteratorImpl() = default;

// current() may correct the index after a reorder, so it has to run before the position is handed
// out.
const MapPosition& MapIteratorImpl::position() {
  current();
  return position_;
}

// The node is loaded first because loadNode throws before it changes node_: a failed move leaves
// the cursor on its old entry.
void MapIteratorImpl::setPosition(const MapPosition& position) {
  loadNode(position.node, "MapIteratorImpl(235)");
  position_ = position;
  loadElement();
}

void MapIteratorImpl::loadNode(uint64_t address, const char* missingText) {
  Node* node = map_->getNode(address);
  if (!node) throw std::runtime_error(missingText);
  node_ = node;
}

// An entry the filters would hide is only logged, not refused: the cursor still stands on it. The
// moves avoid this by choosing shown entries, but a position set from outside is taken as it is.
void MapIteratorImpl::loadElement() {
  const Element& element = node_->elementAt(position_.index);
  remember(element);
  if (!shows(element)) {
    *debugLog << "MapIteratorImpl(246): "
              << "name: " << element.name() << ", address: " << element.address()
              << ", visibleOnly_: " << (visibleOnly_ ? 1 : 0) << ", directoriesOnly_: " << (directoriesOnly_ ? 1 : 0)
              << '\n';
  }
}

void MapIteratorImpl::remember(const Element& element) {
  elementAddress_ = element.address();
  elementIndex_ = element.index();
  // Only the directory bit is kept, so selecting, expanding or hiding the entry does not make it
  // look like another one.
  elementKind_ = element.flags() & tree::DIRECTORY;
  elementName_ = element.name();
}

bool MapIteratorImpl::isRemembered(const Element& element) const {
  return element.address() == elementAddress_ && element.index() == elementIndex_ &&
         (element.flags() & tree::DIRECTORY) == elementKind_ && element.name() == elementName_;
}

// Returns a reference into the node's vector, so use it before anything that may append to or sort
// the node. The usual case costs one comparison; the scan runs only when the entry at the index is
// no longer the remembered one.
Element& MapIteratorImpl::current() {
  const uint32_t count = node_->elementCount();
  if (position_.index < count && isRemembered(node_->elementAt(position_.index))) {
    return node_->elementAt(position_.index);
  }
  // The node was sorted again: find the entry by what identifies it; its name may
  // have been changed to keep the names unique.
  uint32_t sameKey = count;
  // A full match, name included, wins at once. Until then the first entry that differs only in
  // name is noted in sameKey, where the value count means none. If the entry at 2 moved to 5 and
  // was renamed, the scan finds no full match and ends with sameKey 5.
  for (uint32_t i = 0; i < count; ++i) {
    const Element& element = node_->constElementAt(i);
    if (isRemembered(element)) {
      position_.index = i;
      return node_->elementAt(i);
    }
    if (sameKey == count && element.address() == elementAddress_ && element.index() == elementIndex_ &&
        (element.flags() & tree::DIRECTORY) == elementKind_) {
      sameKey = i;
    }
  }
  if (sameKey < count) position_.index = sameKey;
  Element& element = node_->elementAt(position_.index);
  // Takes over the new name, so the next call succeeds on the quick path. If nothing matched, the
  // index was left alone and the entry now standing there becomes the current one.
  remember(element);
  return element;
}

bool MapIteratorImpl::shows(const Element& element) const {
  if (visibleOnly_ && !element.hasFlag(tree::VISIBLE)) return false;
  if (directoriesOnly_ && !element.hasFlag(tree::DIRECTORY)) return false;
  return true;
}

bool MapIteratorImpl::findShown(uint32_t from, int step, uint32_t* found) {
  const int64_t count = node_->elementCount();
  // The signed 64-bit index lets a backward search end at -1 instead of wrapping. With 5 entries
  // and from 1, step -1 tries 1 and 0 and stops; from 5, step 1 tries nothing.
  for (int64_t i = from; i >= 0 && i < count; i += step) {
    if (shows(node_->constElementAt(static_cast<uint32_t>(i)))) {
      *found = static_cast<uint32_t>(i);
      return true;
    }
  }
  return false;
}

bool MapIteratorImpl::hasPrevious() {
  current();
  uint32_t found;
  return position_.index > 0 && findShown(position_.index - 1, -1, &found);
}

bool MapIteratorImpl::hasNext() {
  current();
  uint32_t found;
  return findShown(position_.index + 1, 1, &found);
}

// When no earlier entry is shown, the cursor stays where it is and false is returned; next() does
// the same at the other end.
bool MapIteratorImpl::previous() {
  current();
  uint32_t found;
  if (position_.index == 0 || !findShown(position_.index - 1, -1, &found)) return false;
  position_.index = found;
  loadElement();
  return true;
}

bool MapIteratorImpl::next() {
  current();
  uint32_t found;
  if (!findShown(position_.index + 1, 1, &found)) return false;
  position_.index = found;
  loadElement();
  return true;
}

// Also used by canGoDown(), so merely asking can make the map read the child directory, and can
// throw if it has no node. An entry at TO is not entered.
bool MapIteratorImpl::downTarget(MapPosition* target) {
  const Element& element = current();
  if (!element.hasFlag(tree::DIRECTORY) || element.linkStatus() == tree::TO) return false;
  // Reading the child may add entries to this node: keep only the address.
  const uint64_t address = element.address();
  Node* child = map_->getNode(address);
  if (!child) throw std::runtime_error("MapIteratorImpl(319)");
  // The first entry that passes the filters is the target, so an empty directory, or one whose
  // entries are all hidden, cannot be entered.
  for (uint32_t i = 0; i < child->elementCount(); ++i) {
    if (shows(child->constElementAt(i))) {
      // The way back up starts from here, without searching this node for the entry.
      child->setEntryHint(position_.index);
      *target = MapPosition{address, i};
      return true;
    }
  }
  return false;
}

// directoriesOnly_ needs no test here, since the entry must be a directory anyway. An entry at TO
// is skipped, as downTarget does not enter through one either.
bool MapIteratorImpl::listsCurrentNode(const Node& parent, uint32_t index) const {
  const Element& element = parent.constElementAt(index);
  return element.hasFlag(tree::DIRECTORY) && element.address() == position_.node &&
         element.linkStatus() != tree::TO && (!visibleOnly_ || element.hasFlag(tree::VISIBLE));
}

bool MapIteratorImpl::upTarget(MapPosition* target) {
  const uint64_t parent = node_->parent();
  if (parent == tree::kNoAddress) return false;
  Node* parentNode = map_->getNode(parent);
  if (!parentNode) throw std::runtime_error("MapIteratorImpl(293)");
  // Going up once per directory would otherwise cost a search of a parent holding
  // many directories for each of them.
  const uint32_t hint = node_->entryHint();
  // The hint is only a guess: the parent may have been sorted since it was stored, or may not be
  // the node the cursor came down from. It is therefore checked like any other index, and a miss
  // leads to the full search, which stores a new hint.
  if (hint < parentNode->elementCount() && listsCurrentNode(*parentNode, hint)) {
    *target = MapPosition{parent, hint};
    return true;
  }
  for (uint32_t i = 0; i < parentNode->elementCount(); ++i) {
    if (listsCurrentNode(*parentNode, i)) {
      node_->setEntryHint(i);
      *target = MapPosition{parent, i};
      return true;
    }
  }
  return false;
}

bool MapIteratorImpl::canGoDown() {
  MapPosition target{};
  return downTarget(&target);
}

bool MapIteratorImpl::down() {
  MapPosition target{};
  if (!downTarget(&target)) return false;
  setPosition(target);
  return true;
}

// The cursor does not move, but the search may read the parent and renew the stored hint.
bool MapIteratorImpl::canGoUp() {
  MapPosition target{};
  return upTarget(&target);
}

bool MapIteratorImpl::up() {
  MapPosition target{};
  if (!upTarget(&target)) return false;
  setPosition(target);
  return true;
}

const std::string& MapIteratorImpl::name() { return current().name(); }
uint64_t MapIteratorImpl::size() { return current().size(); }
uint32_t MapIteratorImpl::time() { return current().time(); }
uint64_t MapIteratorImpl::address() { return current().address(); }
bool MapIteratorImpl::isDirectory() { return current().hasFlag(tree::DIRECTORY); }
bool MapIteratorImpl::isSelected() { return current().hasFlag(tree::SELECTED); }
bool MapIteratorImpl::isExpanded() { return current().hasFlag(tree::EXPANDED); }
bool MapIteratorImpl::isDeleted() { return current().hasFlag(tree::DELETED); }
bool MapIteratorImpl::hasUnreadable() { return current().hasFlag(tree::HAS_UNREADABLE); }
void MapIteratorImpl::setSelected(bool on) { setCurrentFlag(tree::SELECTED, on); }
// Set on the entry directly, while the selected and visible flags go through the node so that its
// counts stay right.
void MapIteratorImpl::setExpanded(bool on) { current().setFlag(tree::EXPANDED, on); }
void MapIteratorImpl::setVisible(bool on) { setCurrentFlag(tree::VISIBLE, on); }
bool MapIteratorImpl::isVisible() { return current().hasFlag(tree::VISIBLE); }

void MapIteratorImpl::setCurrentFlag(uint16_t bits, bool on) {
  // Called for its effect on position_.index; otherwise the flag could land on whichever entry a
  // sort had put there.
  current();
  node_->setElementFlag(position_.index, bits, on);
}

bool MapIteratorImpl::recover(tree::Recoverer* recoverer, const std::vector<std::string>& path) {
  // A copy, because a reference would dangle if the map appended to this node during the call.
  // readData does the same.
  const Element file = current();
  return map_->recoverFile(recoverer, path, file);
}

int MapIteratorImpl::readData(void* destination, uint32_t length, uint64_t offset) {
  const Element file = current();
  return map_->readFileData(file, destination, length, offset);
}

uint64_t MapIteratorImpl::lba() { return map_->addressToLba(current().address()); }

// Directories pass whatever the filter says, and a null pointer means no filter. A file must pass
// all six tests. It has one link status at most, so two different only-link bits together let no
// file through.
bool MapIteratorImpl::matchesFilter(const int* flags) {
  const Element& element = current();
  if (element.hasFlag(tree::DIRECTORY) || !flags) return true;
  const int word = *flags;
  const int link = element.linkStatus();
  return tree::filterBitPasses(element.hasFlag(tree::HAS_UNREADABLE), word, tree::kFilterHideUnreadable,
                               tree::kFilterOnlyUnreadable) &&
         tree::filterBitPasses(element.hasFlag(tree::SYSTEM), word, tree::kFilterHideSystem,
                               tree::kFilterOnlySystem) &&
         tree::filterBitPasses(element.hasFlag(tree::DELETED), word, tree::kFilterHideDeleted,
                               tree::kFilterOnlyDeleted) &&
         tree::filterBitPasses(link == tree::TO, word, tree::kFilterHideLinkTo, tree::kFilterOnlyLinkTo) &&
         tree::filterBitPasses(link == tree::FROM, word, tree::kFilterHideLinkFrom, tree::kFilterOnlyLinkFrom) &&
         tree::filterBitPasses(link == tree::GOOD, word, tree::kFilterHideLinkGood, tree::kFilterOnlyLinkGood);
}

int MapIteratorImpl::statusText(std::string& text, const bool& wantText) {
  return tree::linkStatusText(current().linkStatus(), text, wantText);
}

// The copy takes the position, the filters and the remembered identity, then moves on its own over
// the same map and nodes.
OwnedPointer<tree::MapIterator> MapIteratorImpl::clone() {
  return OwnedPointer<tree::MapIterator>(new MapIteratorImpl(*this));
}

bool FatMapIteratorImpl::matchesFilter(const int* flags) {
  const Element& element = current();
  if (element.hasFlag(tree::DIRECTORY) || !flags) return true;
  const int word = *flags;
  // The link bits get another meaning here: the TO pair tests live files with a good chain, the
  // FROM pair live files without one, and the GOOD pair is not consulted. A deleted file has
  // neither property, so either only bit rejects it while the hide bits leave it alone.
  const bool live = !element.hasFlag(tree::DELETED);
  const bool goodChain = element.fatStatus() == tree::GOOD_IN_FAT;
  return tree::filterBitPasses(element.hasFlag(tree::HAS_UNREADABLE), word, tree::kFilterHideUnreadable,
                               tree::kFilterOnlyUnreadable) &&
         tree::filterBitPasses(element.hasFlag(tree::SYSTEM), word, tree::kFilterHideSystem,
                               tree::kFilterOnlySystem) &&
         tree::filterBitPasses(!live, word, tree::kFilterHideDeleted, tree::kFilterOnlyDeleted) &&
         tree::filterBitPasses(live && goodChain, word, tree::kFilterHideLinkTo, tree::kFilterOnlyLinkTo) &&
         tree::filterBitPasses(live && !goodChain, word, tree::kFilterHideLinkFrom, tree::kFilterOnlyLinkFrom);
}

// Directories keep the wording of their link status. For files, a good chain gives class 0, or 1
// if deleted; any other chain status gives 2, deleted or not.
int FatMapIteratorImpl::statusText(std::string& text, const bool& wantText) {
  const Element& element = current();
  if (element.hasFlag(tree::DIRECTORY)) return MapIteratorImpl::statusText(text, wantText);
  const bool deleted = element.hasFlag(tree::DELETED);
  const char* word;
  int statusClass;
  if (element.fatStatus() == tree::GOOD_IN_FAT) {
    word = deleted ? _("Possible FAT") : _("Valid FAT");
    statusClass = deleted ? 1 : 0;
  } else {
    word = deleted ? _("Poor FAT") : _("Invalid FAT");
    statusClass = 2;
  }
  if (wantText) text = word;
  return statusClass;
}

// Without this override a clone would be a plain MapIteratorImpl and judge files by link status.
OwnedPointer<tree::MapIterator> FatMapIteratorImpl::clone() {
  return OwnedPointer<tree::MapIterator>(new FatMapIteratorImpl(*this));
}
