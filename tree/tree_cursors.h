#pragma once
// The cursors Map::createIterator hands out. MapIteratorImpl judges files by their
// link status; FatMapIteratorImpl judges them by their FAT chain status.
#include "tree/tree_map.h"

#include <cstdint>
#include <string>
#include <vector>

class MapIteratorImpl : public tree::MapIterator {
 public:
  MapIteratorImpl(tree::Map* map, const tree::MapPosition& start, bool visibleOnly, bool directoriesOnly);
  MapIteratorImpl(const MapIteratorImpl&) = default;
  MapIteratorImpl& operator=(const MapIteratorImpl&) = default;
  ~MapIteratorImpl() override;

  const tree::MapPosition& position() override;
  void setPosition(const tree::MapPosition& position) override;
  bool hasPrevious() override;
  bool hasNext() override;
  bool canGoUp() override;
  bool canGoDown() override;
  bool previous() override;
  bool next() override;
  bool up() override;
  bool down() override;
  const std::string& name() override;
  uint64_t size() override;
  uint32_t time() override;
  bool isDirectory() override;
  bool isSelected() override;
  void setSelected(bool on) override;
  bool isExpanded() override;
  void setExpanded(bool on) override;
  bool isDeleted() override;
  bool hasUnreadable() override;
  bool recover(tree::Recoverer* recoverer, const std::vector<std::string>& path) override;
  int readData(void* destination, uint32_t length, uint64_t offset) override;
  uint64_t address() override;
  uint64_t lba() override;
  void setVisible(bool on) override;
  bool isVisible() override;
  bool matchesFilter(const int* flags) override;
  int statusText(std::string& text, const bool& wantText) override;
  OwnedPointer<tree::MapIterator> clone() override;

 protected:
  // The current entry. The cursor holds the entry's index, never a pointer into
  // the node's vector: the engine may append to the node (the vector moves) and
  // sort it again (the entry moves). When the entry at the index is no longer the
  // one the cursor stood on, it is looked up in the node again.
  tree::Element& current();
  bool shows(const tree::Element& element) const;

 private:
  void loadNode(uint64_t address, const char* missingText);
  void loadElement();
  void remember(const tree::Element& element);
  bool isRemembered(const tree::Element& element) const;
  bool findShown(uint32_t from, int step, uint32_t* found);
  bool downTarget(tree::MapPosition* target);
  bool upTarget(tree::MapPosition* target);
  // Whether the parent's entry at the index is the one this cursor goes up to.
  bool listsCurrentNode(const tree::Node& parent, uint32_t index) const;
  // Through the node, which counts its tagged entries.
  void setCurrentFlag(uint16_t bits, bool on);

  tree::Map* map_;
  tree::MapPosition position_;
  bool visibleOnly_;
  bool directoriesOnly_;
  tree::Node* node_;  // nodes stay in place for the tree's life
  // What identifies the current entry when the node's order changes.
  uint64_t elementAddress_ = tree::kNoAddress;
  uint64_t elementIndex_ = tree::kNoIndex;
  uint16_t elementKind_ = 0;
  std::string elementName_;
};

class FatMapIteratorImpl : public MapIteratorImpl {
 public:
  using MapIteratorImpl::MapIteratorImpl;

  bool matchesFilter(const int* flags) override;
  int statusText(std::string& text, const bool& wantText) override;
  OwnedPointer<tree::MapIterator> clone() override;
};
