#include "filesystems/fat/fat_drive.h"
#include "foundation/i18n.h"
#include "tree/progress_path.h"
#include "tree/tree_map.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tree {

Map::~Map() = default;

MapImpl::MapImpl(uint64_t root, bool severalCandidates, bool uniqueNames)
    : rootAddress_(root),
      uniqueNames_(uniqueNames),
      severalCandidates_(severalCandidates),
      lastReported_(kNoAddress) {
  Node top(ELEMS_SORTED, kNoAddress);
  Element rootEntry(_("ROOT"), root, kNoIndex, kNoSize, kNoTime);
  rootEntry.setFlag(DIRECTORY, true);
  rootEntry.setLinkStatus(GOOD);
  top.append(rootEntry);
  insertNode(kTopNodeAddress, top);
}

MapImpl::~MapImpl() = default;

void MapImpl::setCallback(InterfaceCallback* callback) {
  if (Drive* drive = getDrive()) drive->setCallback(callback);
  UsesInterfaceCallback::setCallback(callback);
}

Node* MapImpl::getNode(uint64_t address) { return prepareNode(address, kLevelShown); }

uint64_t MapImpl::unreadDirectorySectors() {
  Drive* drive = getDrive();
  return drive ? drive->unreadDirectorySectors() : 0;
}

void MapImpl::processPending() {
  prepareNode(rootAddress_, kLevelLinks);
  while (!pending_.empty()) {
    // Nodes read during this pass wait for the next one.
    std::vector<uint64_t> pass;
    pass.swap(pending_);
    for (uint64_t address : pass) {
      prepareNode(address, kLevelLinks);
      reportPath(address);
    }
  }
}

bool MapImpl::prefer(const Element& /*candidate*/, const Element& /*current*/) { return false; }

Node* MapImpl::findNode(uint64_t address) {
  auto found = nodes_.find(address);
  return found == nodes_.end() ? nullptr : &found->second;
}

const Node* MapImpl::findNode(uint64_t address) const {
  auto found = nodes_.find(address);
  return found == nodes_.end() ? nullptr : &found->second;
}

Node* MapImpl::insertNode(uint64_t address, const Node& node) {
  auto inserted = nodes_.emplace(address, node);
  if (!inserted.second) throw std::runtime_error("MapImpl(45)");
  return &inserted.first->second;
}

Node* MapImpl::insertPendingNode(uint64_t address, const Node& node) {
  pending_.push_back(address);
  return insertNode(address, node);
}

Node* MapImpl::prepareNode(uint64_t address, int level) {
  Node* node = findNode(address);
  if (!node) {
    Element own;
    node = readDirectory(address, &own);
    // A file system must insert the node; take the stored one if it returned none.
    if (!node) node = findNode(address);
    if (!node) return nullptr;
    attachNode(*node, Element(own));
  }
  if (node->state() == ATTACHED) {
    if (level < kLevelLinks) return node;
    checkLinks(address, *node);
  }
  if (node->state() <= LINKS_CHECKED) {
    if (level < kLevelStatuses) return node;
    checkStatuses(node);
    if (node->state() < STATUSES_CHECKED) node->setState(STATUSES_CHECKED);
  }
  if (node->state() <= STATUSES_CHECKED) {
    if (level < kLevelShown) return node;
    if (uniqueNames_) node->sortElements();
    node->setState(ELEMS_SORTED);
  }
  return node;
}

void MapImpl::checkLinks(uint64_t address, Node& node) {
  // Entries appended while the links are checked are not visited. Entries are
  // copied out: reading other directories may append to this node and move them.
  const uint32_t count = node.elementCount();
  for (uint32_t i = 0; i < count; ++i) {
    const Element listed = node.constElementAt(i);
    // Only an entry known from the listing alone waits for its own side; one that
    // was found (or confirmed) from there already would otherwise be added twice.
    if (listed.linkStatus() != TO) continue;
    Element own;
    if (listed.hasFlag(DIRECTORY)) {
      if (findNode(listed.address())) continue;
      Node* child = readDirectory(listed.address(), &own);
      if (!child) child = findNode(listed.address());
      if (!child) continue;
      if (child->parent() == address) {
        attachElement(address, node, own, i);
      } else {
        attachNode(*child, Element(own));
      }
    } else {
      if (!readElement(listed.address(), &own)) continue;
      const uint64_t parent = own.address();
      own.setAddress(listed.address());
      if (parent == address) {
        attachElement(address, node, own, i);
      } else {
        attachFile(parent, own);
      }
    }
  }
  node.setState(LINKS_CHECKED);
}

void MapImpl::findMatch(Node& node, const Element& found, uint32_t from, uint32_t to, int64_t* best) {
  const uint32_t end = std::min(to, node.elementCount());
  for (uint32_t q = from; q < end; ++q) {
    const Element& candidate = node.constElementAt(q);
    if (candidate.address() != found.address() || candidate.linkStatus() != TO) continue;
    if (!linkMatches(candidate, found)) continue;
    if (*best < 0) {
      *best = q;
      if (!severalCandidates_) return;
    } else if (severalCandidates_ && prefer(candidate, node.constElementAt(static_cast<uint32_t>(*best)))) {
      *best = q;
    }
  }
}

void MapImpl::attachElement(uint64_t parentAddress, Node& node, const Element& found, uint32_t start) {
  const uint32_t count = node.elementCount();
  if (start > count) start = count;
  int64_t best = -1;
  findMatch(node, found, start, count, &best);
  if (best < 0 || severalCandidates_) findMatch(node, found, 0, start, &best);

  if (best >= 0) {
    Element& listed = node.elementAt(static_cast<uint32_t>(best));
    listed.setLinkStatus(GOOD);
    listed.setFlag(DELETED, found.hasFlag(DELETED));
    listed.setSize(found.size());
    if (found.hasFlag(HAS_UNREADABLE)) listed.setFlag(HAS_UNREADABLE, true);
    return;
  }
  if (parentAddress != rootAddress_) {
    node.addElement(found);
    return;
  }

  // Entries of the root that the root does not list gather in the "Found" folder.
  Node* foundNode = findNode(kFoundNodeAddress);
  if (!foundNode) {
    foundNode = insertNode(kFoundNodeAddress, Node(ATTACHED, rootAddress_));
    Element entry(_("Found"), kFoundNodeAddress, kNoIndex, kNoSize, kNoTime);
    entry.setFlag(DIRECTORY, true);
    entry.setLinkStatus(GOOD);
    node.append(entry);
    if (node.state() > STATUSES_CHECKED) node.setState(STATUSES_CHECKED);
  }
  foundNode->addElement(found);
  if (found.hasFlag(DIRECTORY)) {
    if (Node* directory = findNode(found.address())) directory->setParent(kFoundNodeAddress);
  }
}

void MapImpl::attachNode(Node& node, const Element& own) {
  // The root hangs below the top node already.
  if (own.address() == rootAddress_) return;

  // The walk goes on only through parents it had to read, and every read adds a
  // node: so it ends after at most as many steps as the volume holds directories,
  // and costs nothing per level for a tree read from the top down.
  std::set<uint64_t> visited = {kNoAddress, kTopNodeAddress, own.address()};
  Node* child = &node;
  Element childOwn = own;
  for (;;) {
    uint64_t parent = child->parent();
    // An unknown parent, the top, the node itself or a cycle: the node goes below
    // the root.
    if (!visited.insert(parent).second) {
      parent = rootAddress_;
      child->setParent(rootAddress_);
    }

    Node* parentNode = findNode(parent);
    Element parentOwn;
    const bool read = parentNode == nullptr;
    if (read) {
      parentNode = readDirectory(parent, &parentOwn);
      if (!parentNode) parentNode = findNode(parent);
      if (!parentNode) return;
    }
    attachElement(parent, *parentNode, childOwn, 0);
    if (!read || parent == rootAddress_) return;
    child = parentNode;
    childOwn = parentOwn;
  }
}

void MapImpl::attachFile(uint64_t parentAddress, const Element& file) {
  if (parentAddress == kNoAddress || parentAddress == kTopNodeAddress) parentAddress = rootAddress_;
  Node* parent = prepareNode(parentAddress, kLevelGet);
  if (!parent) return;
  attachElement(parentAddress, *parent, file, 0);
}

void MapImpl::reportPath(uint64_t address) {
  if (!hasCallback() || address == lastReported_) return;
  lastReported_ = address;
  const Node* node = findNode(address);
  if (!node) return;

  // Only the levels the progress line shows are looked up, so a report costs the
  // same at any depth. Names are gathered from the bottom up.
  std::vector<std::string> names;
  std::vector<uint64_t> visited = {address};
  uint64_t current = address;
  bool levelsAbove = false;
  for (size_t step = 0;; ++step) {
    const uint64_t parent = node->parent();
    if (parent == kNoAddress) break;
    const Node* parentNode = findNode(parent);
    if (!parentNode) break;
    if (step == kProgressPathLevels) {
      levelsAbove = true;
      break;
    }
    for (const Element& entry : parentNode->elements()) {
      if (entry.hasFlag(DIRECTORY) && entry.address() == current && entry.linkStatus() != TO) {
        names.push_back(entry.name());
        break;
      }
    }
    if (parent == rootAddress_ || std::find(visited.begin(), visited.end(), parent) != visited.end()) break;
    visited.push_back(parent);
    current = parent;
    node = parentNode;
  }
  std::reverse(names.begin(), names.end());
  setText(InterfaceCallback::kMainText, progressPathText(names, levelsAbove));
  check();
}

}  // namespace tree
