#pragma once
// The browsable tree of one file system (Map), the engine every file system's tree
// derives from (MapImpl) and the cursors that walk a tree (MapIterator).
#include "foundation/pointers.h"
#include "foundation/progress.h"
#include "tree/recoverer.h"
#include "tree/tree_records.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class Drive;

namespace tree {

class MapIterator;

// What the rest of the program sees of a tree. Every operation goes through here.
class Map : public UsesInterfaceCallback {
 public:
  // File-system kinds.
  static constexpr int kFat = 0;
  static constexpr int kNtfs = 1;
  static constexpr int kFoundFiles = 3;

  void setCallback(InterfaceCallback* callback) override = 0;
  ~Map() override;

  // The node at the address, fully prepared for showing (links checked, statuses
  // set, sorted). A directory not read yet is read now.
  virtual Node* getNode(uint64_t address) = 0;
  // Reads every directory reachable from the root and from the nodes waiting.
  virtual void processPending() = 0;
  // Attaches what the scan found on the disk and the tree does not reach yet.
  virtual void analyzeFoundFiles() = 0;
  virtual void ostreamNodeInfo(std::ostream& out, const MapPosition& position) = 0;
  // Copies the file's data into the recoverer; false when it is recovered with errors.
  virtual bool recoverFile(Recoverer* recoverer, const std::vector<std::string>& path,
                           const Element& file) = 0;
  // The length when every byte was read (0 for length 0), -5 on any failure.
  virtual int readFileData(const Element& file, void* destination, uint32_t length, uint64_t offset) = 0;
  // First sector of the data at the address; all ones when the address is not valid.
  virtual uint64_t addressToLba(uint64_t address) = 0;
  // kFat, kNtfs or kFoundFiles.
  virtual int fileSystemKind() = 0;
  virtual void ostreamDriveInfo(std::ostream& out) = 0;
  virtual void ostreamPartitionInfo(std::ostream& out) = 0;
  // Directory sectors (FAT directories; NTFS records and index blocks) the tree could
  // not read so far, each counted once: files listed there may be missing or unnamed.
  virtual uint64_t unreadDirectorySectors() { return 0; }

  // A cursor standing on start: a FatMapIteratorImpl for FAT trees, else a
  // MapIteratorImpl. The tree must outlive the cursor.
  OwnedPointer<MapIterator> createIterator(const MapPosition& start, bool visibleOnly, bool directoriesOnly);
};

// The engine behind every tree: keeps the directory nodes, reads them lazily,
// prepares them in stages and links what directories list with what is found on
// the disk from the entries' own side.
class MapImpl : public Map {
 public:
  // Preparation levels of prepareNode.
  static constexpr int kLevelGet = 0;
  static constexpr int kLevelLinks = 1;
  static constexpr int kLevelStatuses = 2;
  static constexpr int kLevelShown = 3;

  // Inserts the top node; the file system's constructor inserts the root's node.
  MapImpl(uint64_t root, bool severalCandidates, bool uniqueNames);
  ~MapImpl() override;

  // Hands the callback to the volume first, then keeps it.
  void setCallback(InterfaceCallback* callback) override;
  Node* getNode(uint64_t address) override;
  void processPending() override;
  // The information texts (defined with the integrity check).
  void ostreamNodeInfo(std::ostream& out, const MapPosition& position) override;
  void ostreamDriveInfo(std::ostream& out) override;
  // Counted by the tree's volume.
  uint64_t unreadDirectorySectors() override;

  // The tree's volume; may be null for trees that read no volume.
  virtual Drive* getDrive() = 0;
  // Reads the directory at the node address, inserts its node with
  // insertPendingNode (always, an empty one when nothing could be read) and returns
  // the stored node. own: the directory as seen from its own side.
  virtual Node* readDirectory(uint64_t address, Element* own) = 0;
  // Reads a file's own record; true when it names the directory holding the file,
  // whose node address is then in own's address field.
  virtual bool readElement(uint64_t address, Element* own) = 0;
  // Sets the file-system status bits of the entries and the state STATUSES_CHECKED.
  virtual void checkStatuses(Node* node) = 0;
  // Whether the entry found from its own side may be the listed one.
  virtual bool linkMatches(const Element& listed, const Element& found) = 0;
  // With severalCandidates: whether a later candidate replaces the current best.
  virtual bool prefer(const Element& candidate, const Element& current);
  // File-system details of an entry, written after the common fields.
  virtual void ostreamInfo(std::ostream& out, const MapPosition& position, Node* node,
                           const Element& element) = 0;

  Node* findNode(uint64_t address);
  const Node* findNode(uint64_t address) const;
  // Stores a copy; throws std::runtime_error "MapImpl(45)" when the address is taken.
  Node* insertNode(uint64_t address, const Node& node);
  // Queues the address for link checking, then insertNode.
  Node* insertPendingNode(uint64_t address, const Node& node);

  Node* prepareNode(uint64_t address, int level);
  void checkLinks(uint64_t address, Node& node);
  // Searches entries [from, to) of the node for the listed entry of found, keeping
  // the best so far in *best (an index, or -1 for none).
  void findMatch(Node& node, const Element& found, uint32_t from, uint32_t to, int64_t* best);
  void attachElement(uint64_t parentAddress, Node& node, const Element& found, uint32_t start);
  // Attaches a node just read to its parent, reading and attaching parents not read
  // yet in turn; a broken or cyclic chain ends below the root.
  void attachNode(Node& node, const Element& own);
  void attachFile(uint64_t parentAddress, const Element& file);
  // Shows the node's path (its last levels, see progress_path.h) and polls for Cancel.
  void reportPath(uint64_t address);
  // Consistency check of the whole store (defined with the information texts).
  bool checkIntegrity();

  uint64_t rootAddress() const { return rootAddress_; }
  bool uniqueNames() const { return uniqueNames_; }
  bool severalCandidates() const { return severalCandidates_; }
  const std::map<uint64_t, Node>& nodes() const { return nodes_; }
  const std::vector<uint64_t>& pendingList() const { return pending_; }

 private:
  uint64_t rootAddress_;
  std::map<uint64_t, Node> nodes_;  // nodes never move while the tree lives
  std::vector<uint64_t> pending_;
  bool uniqueNames_;
  bool severalCandidates_;
  uint64_t lastReported_;
};

// A cursor: stands on one entry of one node, moves among the entries it shows,
// goes down into directories and up again, reads and changes the current entry.
class MapIterator {
 public:
  virtual const MapPosition& position() = 0;
  virtual void setPosition(const MapPosition& position) = 0;
  virtual bool hasPrevious() = 0;
  virtual bool hasNext() = 0;
  virtual bool canGoUp() = 0;
  virtual bool canGoDown() = 0;
  virtual bool previous() = 0;
  virtual bool next() = 0;
  virtual bool up() = 0;
  virtual bool down() = 0;
  virtual const std::string& name() = 0;
  virtual uint64_t size() = 0;
  virtual uint32_t time() = 0;
  virtual bool isDirectory() = 0;
  virtual bool isSelected() = 0;
  virtual void setSelected(bool on) = 0;
  virtual bool isExpanded() = 0;
  virtual void setExpanded(bool on) = 0;
  virtual bool isDeleted() = 0;
  virtual bool hasUnreadable() = 0;
  virtual bool recover(Recoverer* recoverer, const std::vector<std::string>& path) = 0;
  virtual int readData(void* destination, uint32_t length, uint64_t offset) = 0;
  virtual uint64_t address() = 0;
  virtual uint64_t lba() = 0;
  virtual void setVisible(bool on) = 0;
  // Whether the current entry passed the filter when it was last applied.
  virtual bool isVisible() = 0;
  // Whether the current entry passes the browser's filter word.
  virtual bool matchesFilter(const int* flags) = 0;
  // Status class 0 good, 1 doubtful, 2 bad; with wantText the word replaces text.
  virtual int statusText(std::string& text, const bool& wantText) = 0;
  virtual OwnedPointer<MapIterator> clone() = 0;
  virtual ~MapIterator();
};

// Bits of the browser's filter word: pairs of "hide" and "only" bits.
constexpr int kFilterHideEmptyFolders = 0x1;
constexpr int kFilterHideUnreadable = 0x2;
constexpr int kFilterOnlyUnreadable = 0x4;
constexpr int kFilterHideDeleted = 0x8;
constexpr int kFilterOnlyDeleted = 0x10;
constexpr int kFilterHideSystem = 0x20;
constexpr int kFilterOnlySystem = 0x40;
constexpr int kFilterHideLinkTo = 0x80;      // FAT: live files with a good chain
constexpr int kFilterOnlyLinkTo = 0x100;
constexpr int kFilterHideLinkFrom = 0x200;   // FAT: live files with a bad chain
constexpr int kFilterOnlyLinkFrom = 0x400;
constexpr int kFilterHideLinkGood = 0x800;
constexpr int kFilterOnlyLinkGood = 0x1000;
// The browser's filter word at start.
constexpr int kDefaultFatFilter = 0x203;
constexpr int kDefaultFilter = 0x83;

// One pair of the filter word: an entry with the property passes unless the hide
// bit is set, one without it unless the only bit is set.
bool filterBitPasses(bool hasProperty, int flags, int hideBit, int onlyBit);
// The user word and class of a link status: "Valid" 0, "Found" 1, "Invalid" 2.
int linkStatusText(int linkStatus, std::string& text, bool wantText);

}  // namespace tree
