#pragma once
// The recovery tree of one NTFS volume. A directory or file is addressed by its MFT
// record number; the root directory is record 5. Directories are read through their
// $I30 index; records that no walked directory reaches (deleted files, lost folders)
// are brought in by parsing every record not seen yet.
#include "filesystems/ntfs/ntfs_data_readers.h"
#include "filesystems/ntfs/ntfs_drive.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "foundation/bitmap.h"
#include "foundation/pointers.h"
#include "foundation/sector_ranges.h"
#include "scan/fs_params.h"
#include "scan/ntfs_runlist.h"
#include "tree/tree_map.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ntfs {

// Hands each chunk of a file's data to the current recoverer.
class RecovererDataReader : public BaseDataReader {
 public:
  explicit RecovererDataReader(NtfsFileParser* parser) : BaseDataReader(parser) {}
  void setRecoverer(tree::Recoverer* recoverer) { recoverer_ = recoverer; }

 protected:
  void write(const void* data, int length) override;
  // Handed on as a run, so the sink can leave a hole.
  void writeZeros(uint64_t length) override;

 private:
  tree::Recoverer* recoverer_ = nullptr;
};

}  // namespace ntfs

namespace tree {

class NTFSMapImpl : public MapImpl {
 public:
  static constexpr uint64_t kRootRecord = 5;

  // Reads the root directory. The unreadable ranges must outlive the tree.
  NTFSMapImpl(const CountedPointer<Driver>& driver, const NTFS_FS_PARAMS& params, const Runlist& mftRunlist,
              UnreadableSectors* unreadable);
  ~NTFSMapImpl() override;

  void analyzeFoundFiles() override;
  // False when the record cannot be read or part of the data was filled.
  bool recoverFile(Recoverer* recoverer, const std::vector<std::string>& path, const Element& file) override;
  int readFileData(const Element& file, void* destination, uint32_t length, uint64_t offset) override;
  uint64_t addressToLba(uint64_t address) override;
  int fileSystemKind() override { return kNtfs; }
  void ostreamPartitionInfo(std::ostream& out) override;

  Drive* getDrive() override { return &drive_; }
  Node* readDirectory(uint64_t address, Element* own) override;
  bool readElement(uint64_t address, Element* own) override;
  void checkStatuses(Node* node) override;
  bool linkMatches(const Element& listed, const Element& found) override;
  void ostreamInfo(std::ostream& out, const MapPosition& position, Node* node, const Element& element) override;

  // Records the $MFT runlist covers (one bit each).
  uint64_t recordCount() const { return processed_.size(); }

 private:
  NTFSDrive drive_;
  NtfsFileParser parser_;
  ntfs::RecovererDataReader dataReader_;
  Bitmap processed_;
};

}  // namespace tree
