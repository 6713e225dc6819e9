#pragma once
// The sink that writes recovered files into a folder: the tree's directories are
// mirrored below the root, names are made safe for the destination, nothing that
// exists is ever overwritten or followed (a number is added instead), big files are
// split into parts, and each file gets the tree's time. A file the destination
// could not take whole (it is full, read-only, failing, or refuses the size) is
// removed with all its parts, so no truncated copy stands under the file's name.
#include "foundation/file_names.h"
#include "foundation/progress.h"
#include "tree/made_folders.h"
#include "tree/recoverer.h"
#include "tree/destination_sync.h"
#include "tree/written_files.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tree {

class RecovererCopyOff : public Recoverer, public UsesInterfaceCallback {
 public:
  // Puts a written part on the disk: 0, or the error number.
  using PartSync = FileSync;
  static int fsyncPart(int fd, const std::string& relativePath);

  // root: the folder written to; displayRoot: the same folder as the user sees it
  // (messages only); partSizeLimit: bytes per part, 0 never splits. The files are
  // put on the disk a batch at a time with one syncfs, or one by one where the
  // destination's syncfs cannot be trusted (see batch_sync_queue.h).
  RecovererCopyOff(const std::string& root, const std::string& displayRoot, uint64_t partSizeLimit)
      : RecovererCopyOff(root, displayRoot, partSizeLimit, Durability()) {}
  // Every file is synced on its own through `sync`: tests stand in a destination
  // whose sync fails.
  RecovererCopyOff(const std::string& root, const std::string& displayRoot, uint64_t partSizeLimit,
                   PartSync sync);
  // Tests stand in a destination whose syncfs and fsync fail on demand.
  RecovererCopyOff(const std::string& root, const std::string& displayRoot, uint64_t partSizeLimit,
                   Durability durability);
  // Closes an open part unchecked and waits for the syncs not settled yet.
  ~RecovererCopyOff() override;

  void beginFile(const FileInfo& info, const std::vector<std::string>& directoryPath) override;
  void write(const void* data, uint32_t length) override;
  // A hole in the part instead of written zeros, so a sparse file takes only the
  // room of its data; split into parts like written data.
  void writeZeros(uint64_t length) override;
  // Starts the writeback of the file's last part and hands it to the queue that
  // syncs and closes it: the file is unsettled until settleOldest.
  void endFile() override;
  size_t unsettledFiles() const override { return syncs_ ? syncs_->size() : 0; }
  // When the oldest file's sync has returned, or the most files wait: kMostUnsettled,
  // or two batches where the files are synced a batch at a time.
  bool wantsSettling() const override;
  // Waits for the oldest unsettled file's sync; a failure to sync or to close is
  // that file's failure.
  void settleOldest() override;
  uint64_t madeFolderCount() const override { return madeFolderCount_; }

  // A text that is not empty gets a separator at its end when it has none.
  static std::string withTrailingSeparator(const std::string& folder);

  // Room kept at the end of a relative path for the numbers added to make names
  // unique (on the deepest folder and on the file) and for part suffixes.
  static constexpr int kPathReserve = 20;

  // The most files synced one by one that the sink lets run behind the copying:
  // each holds a descriptor until its sync returns.
  static constexpr size_t kMostUnsettled = 128;
  // Files synced together, sharing one journal commit, and the threads syncing
  // them: two keep the disk busy while one waits for a metadata write.
  static constexpr size_t kSyncBatch = 32;
  static constexpr size_t kSyncThreads = 2;

 private:
  // The queue that puts the files on the disk, chosen by the file system of the
  // first file written (fd).
  WrittenFiles& syncsFor(int fd);
  std::string makeRelativePath(const std::vector<std::string>& directories, const std::string& name);
  // The folder (relative to the root) made for the tree directory at `directories`,
  // made now when it was not before, with every missing folder above it.
  std::string madeFolderFor(const std::vector<std::string>& directories);
  std::string safeName(const std::string& original, int maxBytes) const;
  void openPart(const std::string& wanted);
  // How much of length still goes into the open part.
  uint64_t pieceInPart(uint64_t length) const;
  // Closes the full part and opens the next one.
  void nextPart();
  void writeRaw(const void* data, uint32_t length);
  void skipRaw(uint64_t length);
  void advance(uint64_t length);
  void setTimes();
  // Sets the times of the open part, then syncs and closes it at once.
  void closePart();
  // Closes the open part. With `checked`, a failure to sync or close is thrown
  // as an error of the file; without, it is only logged.
  void closeFile(bool checked);
  // The file being written failed with `error`: when the destination is at fault,
  // its parts are removed. Throws the message for the part's path.
  [[noreturn]] void failFile(const char* message, const std::string& relativePath, int error);
  // Removes the parts (relative paths) from the destination and from the list of
  // created files.
  void removeParts(const std::vector<std::string>& parts);
  bool usableAsDirectory(const std::string& path) const;
  // Makes root + dir and every missing folder above it; never follows a link.
  // The first checkedBytes of dir name folders known to be real folders made or
  // checked before; the rest is checked (and made) level by level.
  void makeFolders(const std::string& dir, size_t checkedBytes = 0);
  // Throws the message for the path, with the error's text on a line of its own.
  [[noreturn]] void fail(const char* message, const std::string& relativePath, int error,
                         bool fileLeft = false) const;

  std::string root_;
  std::string displayRoot_;
  uint64_t partSizeLimit_;
  std::string filePath_;
  FileInfo fileInfo_{"", 0, 0};
  int output_ = -1;
  std::string partPath_;
  uint64_t partBytes_ = 0;
  bool fatLike_ = false;
  std::vector<std::string> fileParts_;  // the parts made for the current file
  // The parts of each file handed to syncs_, oldest first.
  std::deque<std::vector<std::string>> unsettledParts_;
  uint64_t madeFolderCount_ = 0;
  MadeFolders madeFolders_;
  UniqueNames uniqueNames_;
  Durability durability_;
  std::vector<std::string> newFolders_;  // made since the last file was handed over
  std::unique_ptr<WrittenFiles> syncs_;  // made with the first file
  size_t mostUnsettled_ = kMostUnsettled;
};

// Whether a write that failed with the error number failed because of the
// destination (full, over quota, read-only, failing, or the size too large), so that
// what was written of the file is no use and is removed.
bool isDestinationFailure(int error);

// True when the folder lies on a FAT-like file system (FAT, VFAT, exFAT), whose
// names go through the destination code page.
bool isFatLikeFolder(const std::string& folder);

// The longest relative path (in bytes) that may follow `root`: the folder's
// path limit less the root's length, the terminating NUL and kPathReserve.
int relativePathLimit(const std::string& root);

}  // namespace tree
