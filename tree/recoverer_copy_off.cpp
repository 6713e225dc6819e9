#include "tree/recoverer_copy_off.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <iterator>

#include "foundation/charsets.h"
#include "foundation/debug_log.h"
#include "foundation/file_names.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "platform/fd_io.h"
#include "tree/batch_sync_queue.h"
#include "tree/sync_queue.h"

namespace tree {

namespace {

constexpr int kLongestDeepestDirectoryName = 251;
constexpr int kLongestFileName = 246;
constexpr int kFileMode = 0644;
constexpr int kFolderMode = 0755;

constexpr long kMsdosMagic = 0x4d44;      // FAT12/16/32, also VFAT
constexpr long kExfatMagic = 0x2011BAB0;  // exFAT

const char kSeparator = G_DIR_SEPARATOR;

// lstat: a link is reported as what it is, never as its target.
bool linkStat(const std::string& path, GStatBuf& info) { return g_lstat(path.c_str(), &info) == 0; }

std::string errorText(int error) { return g_strerror(error); }

}  // namespace

bool isDestinationFailure(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO || error == EFBIG;
}

bool isFatLikeFolder(const std::string& folder) {
  struct statfs info;
  if (statfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return false;
  const long type = static_cast<long>(info.f_type);
  return type == kMsdosMagic || type == kExfatMagic;
}

int relativePathLimit(const std::string& root) {
  long pathMax = pathconf(root.empty() ? "." : root.c_str(), _PC_PATH_MAX);
  if (pathMax <= 0) pathMax = PATH_MAX;
  // The limit counts the terminating NUL.
  const int64_t limit =
      static_cast<int64_t>(pathMax) - 1 - static_cast<int64_t>(root.size()) - RecovererCopyOff::kPathReserve;
  if (limit < 0) return 0;
  return limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
}

RecovererCopyOff::RecovererCopyOff(const std::string& root, const std::string& displayRoot,
                                   uint64_t partSizeLimit, PartSync sync)
    : RecovererCopyOff(root, displayRoot, partSizeLimit, Durability{std::move(sync), FileSystemSync(), BatchLimits()}) {}

RecovererCopyOff::RecovererCopyOff(const std::string& root, const std::string& displayRoot,
                                   uint64_t partSizeLimit, Durability durability)
    : root_(withTrailingSeparator(root)),
      displayRoot_(withTrailingSeparator(displayRoot)),
      partSizeLimit_(partSizeLimit),
      durability_(std::move(durability)) {}

RecovererCopyOff::~RecovererCopyOff() {
  closeFile(false);
  // Every file written is put on the disk, also when nobody settled it; a failure
  // can only be logged now.
  while (unsettledFiles() != 0) {
    std::string path;
    int error = 0;
    try {
      error = syncs_->takeOldest(path);
    } catch (const std::exception& e) {
      *debugLog << "RecovererCopyOff(196): " << path << " " << e.what() << '\n';
    } catch (...) {
      *debugLog << "RecovererCopyOff(196): " << path << '\n';
    }
    const std::vector<std::string> parts = std::move(unsettledParts_.front());
    unsettledParts_.pop_front();
    if (error == 0) continue;
    *debugLog << "RecovererCopyOff(196): " << path << " " << errorText(error) << '\n';
    if (isDestinationFailure(error)) removeParts(parts);
  }
}

int RecovererCopyOff::fsyncPart(int fd, const std::string& relativePath) { return fsyncFile(fd, relativePath); }

WrittenFiles& RecovererCopyOff::syncsFor(int fd) {
  if (syncs_) return *syncs_;
  if (durability_.syncfs && syncfsReportsWriteErrorsFor(fd)) {
    std::unique_ptr<BatchSyncQueue> batches(new BatchSyncQueue(root_, durability_));
    // One batch syncing while the next one fills.
    mostUnsettled_ = 2 * batches->batchFiles();
    syncs_ = std::move(batches);
  } else {
    syncs_.reset(new SyncQueue(durability_.fsync, kSyncBatch, kSyncThreads));
  }
  return *syncs_;
}

std::string RecovererCopyOff::withTrailingSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == kSeparator) return folder;
  return folder + kSeparator;
}

void RecovererCopyOff::fail(const char* message, const std::string& relativePath, int error,
                            bool fileLeft) const {
  std::string text = formatPlaceholders(_(message), displayRoot_ + relativePath);
  if (error != 0) text += "\n" + errorText(error);
  throw Exception(text, error, fileLeft);
}

void RecovererCopyOff::failFile(const char* message, const std::string& relativePath, int error) {
  // Often the open part's own path, which is cleared below.
  const std::string path = relativePath;
  if (!isDestinationFailure(error)) fail(message, path, error, !fileParts_.empty());
  // The open part goes unsynced: it is removed anyway.
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
    partPath_.clear();
  }
  removeParts(fileParts_);
  fileParts_.clear();
  fail(message, path, error);
}

void RecovererCopyOff::removeParts(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (unlink((root_ + part).c_str()) != 0) {
      *debugLog << "RecovererCopyOff(200): " << root_ << part << " " << errorText(errno) << '\n';
    }
    const auto listed = std::find(createdFiles_.rbegin(), createdFiles_.rend(), part);
    if (listed != createdFiles_.rend()) createdFiles_.erase(std::next(listed).base());
  }
}

void RecovererCopyOff::beginFile(const FileInfo& info, const std::vector<std::string>& directoryPath) {
  partCount_ = 0;
  // A part left open by a failed file is closed first, and is no longer this file's.
  closeFile(false);
  fileParts_.clear();
  std::string shown = joinPathComponents(directoryPath);
  if (!shown.empty()) shown += '\\';
  shown += info.name();
  setText(InterfaceCallback::kMainText, shown);
  check();
  filePath_ = makeRelativePath(directoryPath, info.name());
  fileInfo_ = info;
  openPart(filePath_);
}

std::string RecovererCopyOff::safeName(const std::string& original, int maxBytes) const {
  // Code pages matter only where the destination stores names in one; elsewhere
  // names stay UTF-8. Either way the name is made safe, so it cannot leave the root.
  std::string result = fatLike_ ? fitToFileNameCharset(original) : original;
  makeSafeFileName(result);
  truncateNameBytes(result, maxBytes);
  return result;
}

std::string RecovererCopyOff::makeRelativePath(const std::vector<std::string>& directories,
                                               const std::string& name) {
  fatLike_ = isFatLikeFolder(root_);
  const std::string fileName = safeName(name, kLongestFileName);
  std::string text;
  for (const std::string& directory : directories) {
    text += safeName(directory, kLongestDeepestDirectoryName);
    text += kSeparator;
  }
  text += fileName;

  const int limit = relativePathLimit(root_);
  if (limit < 1) fail(N_("Cannot open file\n(%1)"), text, ENAMETOOLONG);
  if (text.size() <= static_cast<size_t>(limit)) {
    std::string folder = madeFolderFor(directories);
    std::string real = folder.empty() ? fileName : folder + kSeparator + fileName;
    if (real.size() <= static_cast<size_t>(limit)) return real;
  }

  // Deeper than the destination allows: the path keeps its end, and the folder that
  // end names is made for this file alone.
  truncateNameBytes(text, limit);
  std::string dir = pathDirName(text.c_str());
  if (dir == ".") {
    makeFolders(std::string());
    return text;
  }
  GStatBuf info;
  if (linkStat(root_ + dir, info) && !S_ISDIR(info.st_mode)) {
    // Only the deepest folder gets a number when a file (or a link) holds its name.
    std::string numbered = dir;
    if (!uniqueNames_.make(root_, numbered, [this](const std::string& path) { return usableAsDirectory(path); })) {
      *debugLog << "RecovererCopyOff(135): " << root_ << dir << " " << errorText(EEXIST) << '\n';
      fail(N_("Cannot find unique path\n(%1)"), dir, EEXIST);
    }
    text = buildFileName(numbered.c_str(), pathBaseName(text.c_str()).c_str());
    dir = numbered;
  }
  makeFolders(dir);
  return text;
}

std::string RecovererCopyOff::madeFolderFor(const std::vector<std::string>& directories) {
  size_t parent = MadeFolders::kRoot;
  std::string folder;
  const size_t known = madeFolders_.follow(directories, kSeparator, parent, folder);
  // Folders made or checked for an earlier file are not checked again, so a deep
  // tree does not cost a walk from the root for every file.
  if (known != 0 && known == directories.size()) return folder;
  const size_t checkedBytes = folder.size();
  // The levels not met before get their safe names, numbered when a file or a link
  // holds the name, or when the folder was made for another directory whose name
  // came out the same (only a known folder can hold such).
  std::vector<std::string> names;
  for (size_t level = known; level < directories.size(); ++level) {
    const size_t start = folder.empty() ? 0 : folder.size() + 1;
    std::string path = folder.empty() ? std::string() : folder + kSeparator;
    // Every folder may hold files, and so may need room for a number.
    path += safeName(directories[level], kLongestDeepestDirectoryName);
    const bool insideKnown = level == known;
    const auto usable = [&](const std::string& candidate) {
      const size_t nameStart = root_.size() + start;
      return !(insideKnown && madeFolders_.isTaken(parent, candidate.substr(nameStart))) &&
             usableAsDirectory(candidate);
    };
    if (!usable(root_ + path)) {
      const std::string wanted = path;
      if (!uniqueNames_.make(root_, path, usable)) {
        *debugLog << "RecovererCopyOff(135): " << root_ << wanted << " " << errorText(EEXIST) << '\n';
        fail(N_("Cannot find unique path\n(%1)"), wanted, EEXIST);
      }
    }
    names.push_back(path.substr(start));
    folder = std::move(path);
  }
  // Also for a folder that exists: none of the folders above it may be a link.
  makeFolders(folder, checkedBytes);
  for (size_t level = known; level < directories.size(); ++level) {
    parent = madeFolders_.add(parent, directories[level], names[level - known]);
  }
  return folder;
}

bool RecovererCopyOff::usableAsDirectory(const std::string& path) const {
  GStatBuf info;
  return !linkStat(path, info) || S_ISDIR(info.st_mode);
}

void RecovererCopyOff::makeFolders(const std::string& dir, size_t checkedBytes) {
  int error = 0;
  // The root is the user's choice and may be reached through a link; make it when missing.
  if (!root_.empty() && makeDirectories(root_.c_str(), kFolderMode) != 0) error = errno;
  size_t start = checkedBytes == 0 ? 0 : checkedBytes + 1;
  while (error == 0 && start < dir.size()) {
    size_t end = dir.find(kSeparator, start);
    if (end == std::string::npos) end = dir.size();
    const std::string path = root_ + dir.substr(0, end);
    GStatBuf info;
    if (!linkStat(path, info)) {
      if (makeDirectory(path.c_str(), kFolderMode) == 0) {
        ++madeFolderCount_;
        newFolders_.push_back(dir.substr(0, end));
      } else if (errno != EEXIST) {
        error = errno;
        break;
      }
      if (!linkStat(path, info)) {
        error = errno;
        break;
      }
    }
    // A file or a link where a folder should be is never written through.
    if (!S_ISDIR(info.st_mode)) error = ENOTDIR;
    start = end + 1;
  }
  if (error != 0) {
    *debugLog << "RecovererCopyOff(143): " << root_ << dir << " " << errorText(error) << '\n';
    fail(N_("Cannot make directory\n(%1)"), dir, error);
  }
}

void RecovererCopyOff::openPart(const std::string& wanted) {
  // Creating the file is the test for a free name, so nothing that appears in
  // between is ever truncated, and a link at the name is never followed.
  std::string name = wanted;
  int fd = -1;
  int openError = 0;
  auto create = [&fd, &openError](const std::string& path) {
    fd = openPath(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) return true;
    openError = errno;
    return openError != EEXIST;  // any other failure ends the search
  };
  if (!uniqueNames_.make(root_, name, create)) {
    *debugLog << "RecovererCopyOff(153): " << root_ << wanted << " " << errorText(EEXIST) << '\n';
    failFile(N_("Cannot find unique path\n(%1)"), wanted, EEXIST);
  }
  if (fd < 0) {
    *debugLog << "RecovererCopyOff(161): " << root_ << name << " " << errorText(openError) << '\n';
    failFile(N_("Cannot open file\n(%1)"), name, openError);
  }
  output_ = fd;
  fileParts_.push_back(name);
  partPath_ = name;
  partBytes_ = 0;
  setText(InterfaceCallback::kSecondText, displayRoot_ + name);
  check();
}

uint64_t RecovererCopyOff::pieceInPart(uint64_t length) const {
  // partBytes_ never exceeds the limit.
  if (partSizeLimit_ == 0 || length <= partSizeLimit_ - partBytes_) return length;
  return partSizeLimit_ - partBytes_;
}

void RecovererCopyOff::nextPart() {
  closePart();
  if (partCount_ == INT_MAX) failFile(N_("Cannot write to file\n(%1)"), filePath_, EFBIG);
  ++partCount_;
  openPart(filePath_ + ".v" + std::to_string(partCount_));
}

void RecovererCopyOff::write(const void* data, uint32_t length) {
  const char* bytes = static_cast<const char*>(data);
  for (;;) {
    const uint32_t piece = static_cast<uint32_t>(pieceInPart(length));
    writeRaw(bytes, piece);
    if (piece == length) return;
    nextPart();
    bytes += piece;
    length -= piece;
  }
}

void RecovererCopyOff::writeZeros(uint64_t length) {
  for (;;) {
    const uint64_t piece = pieceInPart(length);
    skipRaw(piece);
    if (piece == length) return;
    nextPart();
    length -= piece;
  }
}

void RecovererCopyOff::writeRaw(const void* data, uint32_t length) {
  errno = 0;
  // At the part's own count of bytes: a hole before it moved no file offset.
  if (!platform::pwriteAll(output_, data, length, partBytes_)) {
    const int error = errno != 0 ? errno : ENOSPC;
    *debugLog << "RecovererCopyOff(172): " << partPath_ << " " << errorText(error) << '\n';
    failFile(N_("Cannot write to file\n(%1)"), partPath_, error);
  }
  advance(length);
}

void RecovererCopyOff::skipRaw(uint64_t length) {
  if (length == 0) return;
  // The part grows by a hole: no block is written, yet the destination must take
  // the size, so a size beyond what it can hold fails here (EFBIG).
  int error = 0;
  if (length > static_cast<uint64_t>(INT64_MAX) - partBytes_) {
    error = EFBIG;
  } else {
    while (ftruncate(output_, static_cast<off_t>(partBytes_ + length)) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
  }
  if (error != 0) {
    *debugLog << "RecovererCopyOff(172): " << partPath_ << " " << errorText(error) << '\n';
    failFile(N_("Cannot write to file\n(%1)"), partPath_, error);
  }
  advance(length);
}

void RecovererCopyOff::advance(uint64_t length) {
  partBytes_ += length;
  setValue(InterfaceCallback::kAddToPosition, length);
  check();
}

void RecovererCopyOff::endFile() {
  if (output_ < 0) return;
  setTimes();
  // The system starts writing the data now; the sync that waits for it runs on the
  // queue's threads while the next files are copied.
  if (sync_file_range(output_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    // Only a head start: the sync still finds every failure.
    *debugLog << "RecovererCopyOff(180): " << partPath_ << " " << errorText(errno) << '\n';
  }
  syncsFor(output_).push(output_, partPath_, partBytes_, std::move(newFolders_));
  newFolders_.clear();
  unsettledParts_.push_back(std::move(fileParts_));
  fileParts_.clear();
  createdFiles_.push_back(partPath_);
  output_ = -1;
  partPath_.clear();
}

bool RecovererCopyOff::wantsSettling() const {
  return syncs_ && (syncs_->oldestDone() || syncs_->size() >= mostUnsettled_);
}

void RecovererCopyOff::settleOldest() {
  if (unsettledFiles() == 0) return;
  std::string path;
  const int error = syncs_->takeOldest(path);
  const std::vector<std::string> parts = std::move(unsettledParts_.front());
  unsettledParts_.pop_front();
  if (error != 0) {
    *debugLog << "RecovererCopyOff(196): " << path << " " << errorText(error) << '\n';
    const bool removed = isDestinationFailure(error);
    if (removed) removeParts(parts);
    fail(N_("Cannot write to file\n(%1)"), path, error, !removed);
  }
}

void RecovererCopyOff::setTimes() {
  // Through the descriptor: the name may have been replaced meanwhile. A file
  // without a time keeps the time it was written.
  if (fileInfo_.time() == FileInfo::kNoTime) return;
  const struct timespec times[2] = {{static_cast<time_t>(fileInfo_.time()), 0},
                                    {static_cast<time_t>(fileInfo_.time()), 0}};
  if (futimens(output_, times) != 0) {
    *debugLog << "RecovererCopyOff(187): " << partPath_ << " " << errorText(errno) << '\n';
  }
}

void RecovererCopyOff::closePart() {
  if (output_ < 0) return;
  setTimes();
  closeFile(true);
}

void RecovererCopyOff::closeFile(bool checked) {
  if (output_ < 0) return;
  // A file is done only when its data reached the disk: sync and close errors
  // are errors of the file.
  int error = checked ? durability_.fsync(output_, partPath_) : 0;
  // close is not retried: on Linux the descriptor is gone even after EINTR.
  if (close(output_) != 0 && error == 0) error = errno;
  output_ = -1;
  const std::string closed = partPath_;
  createdFiles_.push_back(closed);
  partPath_.clear();
  if (error != 0) {
    *debugLog << "RecovererCopyOff(196): " << closed << " " << errorText(error) << '\n';
    if (checked) failFile(N_("Cannot write to file\n(%1)"), closed, error);
  }
}

}  // namespace tree
