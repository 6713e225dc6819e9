#pragma once
// The walk over an NTFS directory's "$I30" index: the B+ tree whose root is the
// $INDEX_ROOT value and whose other nodes are INDX blocks of $INDEX_ALLOCATION.
//
// NtfsIndexNodeWalker does the byte work (node headers, entries, block checks and
// fix-ups) and leaves reading a block and taking an entry to a subclass, so that it can
// run over blocks held in memory as well as over a volume. Every value in the index is
// hostile: each entry moves the walk on by at least its header, a block is read at most
// once per walk, and the depth of the recursion is capped.
#include <cstdint>
#include <unordered_set>
#include <vector>

class NtfsFileParser;
namespace tree {
class Node;
}  // namespace tree

#include "filesystems/ntfs/runlist_reader.h"
#include "foundation/byte_view.h"
#include "scan/ntfs_record.h"
#include "scan/ntfs_runlist.h"

// One INDX block.
class NtfsIndexRecordParser : public NtfsRecordParser {
 public:
  // Throws std::runtime_error("NtfsRecordParser(41)") for a buffer under 512 bytes.
  explicit NtfsIndexRecordParser(const ConstArray& buffer) : NtfsRecordParser(buffer) {}

  // The VCN the block says it has; false (logged "NtfsIndexRecordParser(41)") unless the
  // magic is "INDX" with a usable update sequence count.
  bool indexVcn(uint64_t& vcn);
};

inline constexpr uint32_t kNtfsIndexMagic = 0x58444E49;  // "INDX"

// Index entry flags.
inline constexpr uint8_t kIndexEntrySubNode = 0x1;
inline constexpr uint8_t kIndexEntryLast = 0x2;

// The most levels below the root a walk descends; real directories need a handful.
inline constexpr uint32_t kMaxIndexDepth = 32;
// Index blocks are 4 KiB on every volume formatted so far; anything outside this range
// is damage and is not read.
inline constexpr uint32_t kMinIndexBlockBytes = 512;
inline constexpr uint32_t kMaxIndexBlockBytes = 64 * 1024;

// The unit of an index block's VCN: the cluster when clusters are no larger than
// index blocks, else 512 bytes. 0 when the sizes are 0.
uint64_t indexVcnUnitBytes(uint64_t clusterBytes, uint64_t blockBytes);

// The first sector, counted from the start of the $INDEX_ALLOCATION data, of the block
// with this VCN. False when the VCN is out of any real range or the block would not
// start on a sector boundary.
bool indexVcnToSector(uint64_t vcn, uint64_t clusterBytes, uint64_t blockBytes, uint64_t bytesPerSector,
                      uint64_t& sector);

class NtfsIndexNodeWalker {
 public:
  NtfsIndexNodeWalker(uint64_t clusterBytes, uint64_t bytesPerSector);
  virtual ~NtfsIndexNodeWalker();
  NtfsIndexNodeWalker(const NtfsIndexNodeWalker&) = delete;
  NtfsIndexNodeWalker& operator=(const NtfsIndexNodeWalker&) = delete;

  // Walks the whole index from its $INDEX_ROOT value, entries in key order.
  bool walkRoot(const ConstArray& rootValue);

  uint64_t entryCounter() const { return entryCounter_; }
  uint32_t blockBytes() const { return blockBytes_; }
  uint64_t clusterBytes() const { return clusterBytes_; }
  uint64_t bytesPerSector() const { return bytesPerSector_; }

 protected:
  // Fills block (block bytes long) with the raw block of this VCN, update sequence
  // still applied.
  virtual bool readBlock(uint64_t vcn, Array& block) = 0;
  // Takes one entry's key ($FILE_NAME value) and the record number it names.
  virtual bool addEntry(const ConstArray& key, uint64_t record) = 0;

  // For addEntry: count one entry (DOS-only names included).
  void countEntry() { ++entryCounter_; }

 private:
  // view: from a node header to the end of its block or value.
  bool walkNode(const ConstArray& view, uint32_t depth);
  bool walkBlock(uint64_t vcn, uint32_t depth);

  uint64_t clusterBytes_;
  uint64_t bytesPerSector_;
  uint32_t blockBytes_ = 0;
  uint64_t entryCounter_ = 0;
  std::unordered_set<uint64_t> visited_;      // every block VCN read in this walk
  std::vector<std::vector<uint8_t>> levels_;  // one block buffer per depth
};

// The runlist of the current file's "$I30" $INDEX_ALLOCATION; false for none or a
// resident one.
bool ntfsIndexAllocationRunlist(NtfsFileParser& parser, Runlist& out);

// The index walk of one directory listing on a volume: blocks come from the current
// file's "$I30" $INDEX_ALLOCATION, entries become elements of the output node.
class NtfsIndexWalker : public NtfsIndexNodeWalker {
 public:
  // The parser's current file is the directory; output receives the elements.
  NtfsIndexWalker(NtfsFileParser& parser, tree::Node& output);
  ~NtfsIndexWalker() override;

 protected:
  bool readBlock(uint64_t vcn, Array& block) override;
  bool addEntry(const ConstArray& key, uint64_t record) override;

 private:
  NtfsFileParser* parser_;
  RunlistReader blockReader_;
  bool allocationLoaded_ = false;
  tree::Node* output_;
};
