#pragma once
// What the browser's two panes need of their owner. The panes never call each
// other: each reads the tree through MapHolder and tells its owner through
// InterfaceForPanels what the user did, and the owner passes it on.
#include "foundation/pointers.h"
#include "tree/tree_map.h"

class Destination;
class FrTreeInterface;
class TreeInterface;
namespace gtk {
class Interface;
}

class MapHolder {
 public:
  // Shares the tree with the scan state: it lives as long as its last holder.
  explicit MapHolder(const CountedPointer<tree::Map>& map) : map_(map) {}
  virtual ~MapHolder();
  MapHolder(const MapHolder&) = delete;
  MapHolder& operator=(const MapHolder&) = delete;

  tree::Map* getMap() { return map_.get(); }
  // visibleOnly skips what the filter hid, directoriesOnly skips files.
  OwnedPointer<tree::MapIterator> createIterator(const tree::MapPosition& position, bool visibleOnly,
                                                 bool directoriesOnly) {
    return map_->createIterator(position, visibleOnly, directoriesOnly);
  }

 private:
  CountedPointer<tree::Map> map_;
};

class InterfaceForPanels : public MapHolder {
 public:
  // The destination's current user interface is kept for the tagging walks.
  InterfaceForPanels(const CountedPointer<tree::Map>& map, Destination* destination);
  ~InterfaceForPanels() override;

  // The folder tree's selection changed: the file list shows that folder.
  virtual void showFolder(const tree::MapPosition& folder) = 0;
  // A row of the file list was activated: a folder is opened, a file viewed.
  virtual void activatePosition(const tree::MapPosition& position) = 0;
  // Tag or untag an entry (a folder with its whole shown subtree); the other
  // pane's marks follow. Both return the entry's new tag.
  virtual bool setCheckedFromTree(const tree::MapPosition& position, bool select) = 0;
  virtual bool setCheckedFromList(const tree::MapPosition& position, bool select) = 0;
  // Parent of the progress windows.
  virtual gtk::Interface* getInterface() = 0;
  // The owning browser (Properties from a pop-up menu).
  virtual TreeInterface* getTreeInterface() = 0;

 protected:
  Destination* destination() const { return destination_; }
  FrTreeInterface* treeUi() const { return treeUi_; }

 private:
  Destination* destination_;
  FrTreeInterface* treeUi_;
};
