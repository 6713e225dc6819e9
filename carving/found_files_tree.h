#pragma once
// The browsable tree of the files found by content (file-system kind 3). Top
// folders and their sub-folders come from the folders file "cbr.directories": one
// top folder per run of records with the same "Type", one sub-folder per record
// holding the found files whose type its "Files" lists, and "Other" for the types
// no record lists. The whole tree is built at once; a file's data is the run of
// source sectors from its first sector on, so the tree's walks (filter, counts,
// report, recovery) work on it as on any other tree.
#include "carving/found_file.h"
#include "devices/driver.h"
#include "filesystems/fat/fat_drive.h"
#include "foundation/pointers.h"
#include "foundation/sector_ranges.h"
#include "tree/tree_map.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tree {
namespace cbr {

// The name a found file has in the tree: its "name" attribute without surrounding
// blanks and tabs, else its first sector in decimal, then "." and its type. Made
// valid UTF-8 (a character cut short at the end is dropped, other broken bytes
// become U+FFFD), without NUL or "/", and cut at a character boundary to 255 bytes.
std::string foundFileName(const ::cbr::FoundFile& file);

class MapImpl : public tree::MapImpl {
 public:
  // The tree's root address: the top node's address minus 1000.
  static constexpr uint64_t kRoot = kFoundFilesRootAddress;
  static constexpr uint64_t kSectorBytes = 512;

  // Builds the tree from the folders file in the resource folder and the found
  // files (read only here). The unreadable ranges are not owned and must outlive the
  // tree. Throws std::runtime_error "CbrMapImpl(57)" when the folders file cannot be
  // read or parsed.
  MapImpl(const CountedPointer<Driver>& driver, UnreadableSectors* unreadable,
          const std::vector<::cbr::FoundFile>* files);
  ~MapImpl() override;

  void analyzeFoundFiles() override {}
  // Copies the file's sectors; a failed 64 KiB read is read again sector by sector
  // and only the sectors that fail are filled. A file that runs past the source's
  // end is copied up to that end. False when anything was filled or left out.
  bool recoverFile(Recoverer* recoverer, const std::vector<std::string>& path, const Element& file) override;
  // The bytes from the file's first byte + offset on, not clipped to its size;
  // -5 on any failed read, or when the length cannot be returned as a count.
  int readFileData(const Element& file, void* destination, uint32_t length, uint64_t offset) override;
  // A file's address is its first sector, and the report shows it as such.
  uint64_t addressToLba(uint64_t address) override { return address; }
  int fileSystemKind() override { return kFoundFiles; }
  void ostreamPartitionInfo(std::ostream& out) override;

  Drive* getDrive() override { return &drive_; }
  // Only asked for an address without a node: an empty folder below the root.
  Node* readDirectory(uint64_t address, Element* own) override;
  bool readElement(uint64_t, Element*) override { return false; }
  void checkStatuses(Node*) override {}
  bool linkMatches(const Element&, const Element&) override { return true; }
  void ostreamInfo(std::ostream& out, const MapPosition& position, Node* node, const Element& element) override;

 private:
  // Reads count sectors from first into buffer_; a failed read is repeated sector
  // by sector and each unreadable sector filled. False when any was filled.
  bool readChunk(uint64_t first, uint64_t count);
  void build(const std::vector<::cbr::FoundFile>& files);

  Drive drive_;
  std::vector<uint8_t> buffer_;
};

}  // namespace cbr
}  // namespace tree
