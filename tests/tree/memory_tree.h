#pragma once
// A tree over an in-memory "disk" for testing the engine and the cursors: directories
// are tables of entries with the parent their own data names, files may carry a
// back link to their directory (as file records do), and every call the engine makes
// into the file system is counted.
#include "tree/tree_map.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace memory_tree {

struct Directory {
  uint64_t parent = tree::kNoAddress;  // what the directory's own ".." names
  std::vector<tree::Element> entries;
  bool deleted = false;
};

struct Disk {
  std::map<uint64_t, Directory> directories;  // a missing address fails to read
  std::map<uint64_t, tree::Element> fileRecords;  // address field: the named parent
  std::vector<uint64_t> foundDirectories;      // what analyzeFoundFiles attaches
};

inline tree::Element file(const std::string& name, uint64_t address, uint64_t index = tree::kNoIndex) {
  return tree::Element(name, address, index, 100, 1000);
}

inline tree::Element directory(const std::string& name, uint64_t address, uint64_t index = tree::kNoIndex) {
  tree::Element element(name, address, index, tree::kNoSize, tree::kNoTime);
  element.setFlag(tree::DIRECTORY, true);
  return element;
}

class MemoryTree : public tree::MapImpl {
 public:
  MemoryTree(uint64_t root, bool severalCandidates, bool uniqueNames, Disk disk, int kind = kNtfs)
      : tree::MapImpl(root, severalCandidates, uniqueNames), disk_(std::move(disk)), kind_(kind) {
    // As a file system's constructor: the root is read and inserted, not pending.
    tree::Node node(tree::ATTACHED, tree::kTopNodeAddress);
    auto found = disk_.directories.find(root);
    if (found != disk_.directories.end()) {
      for (const tree::Element& entry : found->second.entries) node.append(entry);
    }
    insertNode(root, node);
  }

  // Addresses for which getNode pretends to have no node.
  std::set<uint64_t> nullNodes;
  // With severalCandidates: the candidate wins when this says so.
  std::function<bool(const tree::Element&, const tree::Element&)> preferRule;

  std::vector<uint64_t> directoryReads;
  std::vector<uint64_t> elementReads;
  std::map<uint64_t, int> statusChecks;

  tree::Node* getNode(uint64_t address) override {
    if (nullNodes.count(address)) return nullptr;
    return tree::MapImpl::getNode(address);
  }

  void analyzeFoundFiles() override {
    for (uint64_t address : disk_.foundDirectories) prepareNode(address, kLevelGet);
  }
  bool recoverFile(tree::Recoverer*, const std::vector<std::string>&, const tree::Element&) override { return true; }
  int readFileData(const tree::Element&, void*, uint32_t length, uint64_t) override { return static_cast<int>(length); }
  uint64_t addressToLba(uint64_t address) override { return address < 1000 ? address * 8 : tree::kNoAddress; }
  int fileSystemKind() override { return kind_; }
  void ostreamPartitionInfo(std::ostream&) override {}

  Drive* getDrive() override { return nullptr; }

  tree::Node* readDirectory(uint64_t address, tree::Element* own) override {
    directoryReads.push_back(address);
    tree::Node node(tree::ATTACHED, tree::kNoAddress);
    own->setAddress(address);
    own->setFlag(tree::DIRECTORY, true);
    own->setLinkStatus(tree::FROM);
    auto found = disk_.directories.find(address);
    if (found == disk_.directories.end()) {
      own->setFlag(tree::INVALID_DIRECTORY, true);
    } else {
      node.setParent(found->second.parent);
      for (const tree::Element& entry : found->second.entries) node.append(entry);
      own->setFlag(tree::DELETED, found->second.deleted);
    }
    return insertPendingNode(address, node);
  }

  bool readElement(uint64_t address, tree::Element* own) override {
    elementReads.push_back(address);
    auto found = disk_.fileRecords.find(address);
    if (found == disk_.fileRecords.end()) return false;
    *own = found->second;
    own->setLinkStatus(tree::FROM);
    return true;
  }

  void checkStatuses(tree::Node* node) override {
    for (const auto& entry : nodes()) {
      if (&entry.second == node) ++statusChecks[entry.first];
    }
    node->setState(tree::STATUSES_CHECKED);
  }

  // As FAT: a directory whose contents cannot be read is not the listed one.
  bool linkMatches(const tree::Element&, const tree::Element& found) override {
    return !found.hasFlag(tree::INVALID_DIRECTORY);
  }

  bool prefer(const tree::Element& candidate, const tree::Element& current) override {
    return preferRule ? preferRule(candidate, current) : tree::MapImpl::prefer(candidate, current);
  }

  void ostreamInfo(std::ostream&, const tree::MapPosition&, tree::Node*, const tree::Element&) override {}

 private:
  Disk disk_;
  int kind_;
};

// The names of a node's entries in order.
inline std::vector<std::string> namesOf(const tree::Node& node) {
  std::vector<std::string> names;
  for (const tree::Element& element : node.elements()) names.push_back(element.name());
  return names;
}

// A file entry of the given size, with a fixed time and the given flags set.
inline tree::Element sized(const std::string& name, uint64_t address, uint64_t size, uint16_t flags = 0) {
  tree::Element element(name, address, tree::kNoIndex, size, 1000);
  if (flags) element.setFlag(flags, true);
  return element;
}

}  // namespace memory_tree
