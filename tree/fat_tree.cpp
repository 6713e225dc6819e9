/*
 * Builds the directory tree of a FAT volume and reads its files, damaged ones included. The
 * constructor reads the root, readDirectory reads listed directories, and analyzeFoundFiles adds
 * directories from the scan that were not visited yet. File data takes two paths: readFileData
 * serves byte ranges through the chain cursor and fails on an unreadable cluster, while
 * recoverFile streams a whole file in runs of adjacent clusters and puts fill where data is
 * missing. Both follow the FAT chain and, once it breaks, go on with the next cluster on the disk.
 * They share the object's buffers, so their calls must not overlap.
 */
#include "tree/fat_tree.h"

#include "devices/unreadable_fill.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "tree/tree_info.h"

#include <algorithm>
#include <cstring>

namespace tree {

namespace {

// Fill pieces when the volume has no usable cluster size.
constexpr uint64_t kFillPieceBytes = 4096;
// The most a recovery reads with one call: small clusters would cost a read each.
constexpr uint64_t kRunBytes = 256 * 1024;

// Rounds up without adding to value first, so a value near the 64-bit limit cannot overflow: 10000
// bytes in 4096-byte clusters give 3. The divisor must not be zero.
uint64_t ceilDivide(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0 ? 1 : 0); }

// The cluster after cluster in a recovered file: the FAT chain while it names a next
// cluster; once it does not (following turns false for good), the one after it on
// the disk.
uint64_t nextFileCluster(FatsReader& fats, uint64_t cluster, bool valid, bool& following) {
  if (following) {
    const uint32_t next = valid ? fats.nextCluster(uint32_t(cluster)) : 0;
    if (fats.clusterKind(next) == NEXT_CLUSTER) return next;
    following = false;
  }
  return cluster + 1;
}

}  // namespace

// Chain cursor -----------------------------------------------------------------

uint32_t FatChainCursor::reset(uint32_t start) {
  start_ = current_ = start;
  steps_ = 0;
  state_ = fats_->isValidCluster(start) ? kChain : kFailed;
  return state_ == kFailed ? 0 : start;
}

// Gives the next cluster, or 0 when there is none. Once the FAT names no valid successor, the
// cursor stays contiguous until the next reset and no longer asks the FAT: if 5 links to 9 and 9
// ends the chain, the walk gives 5, 9, 10, 11.
uint32_t FatChainCursor::advance() {
  if (state_ == kFailed) return 0;
  // Added in 64 bits, so the highest 32-bit cluster number does not wrap round to 0.
  const uint64_t following = uint64_t(current_) + 1;
  const bool followingValid = following <= UINT32_MAX && fats_->isValidCluster(uint32_t(following));
  uint32_t next;
  if (state_ == kContiguous) {
    if (!followingValid) {
      state_ = kFailed;
      return 0;
    }
    next = uint32_t(following);
  } else {
    next = fats_->nextCluster(current_);
    if (!fats_->isValidCluster(next)) {
      // The chain ends or breaks here: what follows on the disk is the best guess.
      if (!followingValid) {
        state_ = kFailed;
        return 0;
      }
      next = uint32_t(following);
      state_ = kContiguous;
    }
  }
  ++steps_;
  current_ = next;
  return next;
}

// The chain can only be walked forwards, so an earlier step or another start begins again. From
// step 10, asking for step 12 takes two advances, while asking for step 3 takes a reset and three
// advances; reading a file in order stays cheap.
uint32_t FatChainCursor::seek(uint32_t start, uint32_t steps) {
  if (start != start_ || steps < steps_) {
    if (reset(start) == 0) return 0;
  }
  while (steps_ < steps) {
    if (advance() == 0) return 0;
  }
  return current_;
}

// Directory runs as cluster ranges ----------------------------------------------

std::vector<FatClusterRange> fatDirectoryClusterRanges(const ScanEvidenceMap& directoryRuns,
                                                       const FAT_FS_PARAMS& params) {
  // Turns the scan's sector runs into ranges of cluster indexes, where index 0 is cluster 2, and
  // drops runs that do not fit this volume's cluster grid.
  std::vector<FatClusterRange> ranges;
  const uint64_t perCluster = params.sectorsPerCluster;
  if (perCluster == 0) return ranges;
  const uint64_t dataStart = params.dataClusterLba;
  const uint64_t dataEnd = dataStart + uint64_t(params.clusterCount()) * perCluster;
  for (const auto& [lba, evidence] : directoryRuns) {
    const DirectoryRun& run = evidence.directoryRun;
    uint64_t start = lba;
    uint64_t sectors = run.sectors;
    bool head = run.subdirectoryHead;
    // Ending the loop here relies on the runs coming in ascending sector order.
    if (start >= dataEnd) break;
    if (start < dataStart) {
      const uint64_t before = dataStart - start;
      if (before >= sectors) continue;
      start = dataStart;
      sectors -= before;
      // The sector that made this run a head was cut off, so the own-cluster test below no longer
      // applies to what is left.
      head = false;
    }
    if (head) {
      // A head knows its own cluster number, which must agree with its position. With data from
      // sector 1000 and 8 sectors per cluster, own cluster 5 must start at 1000 + 3 * 8 = 1024.
      // Numbers below 2 are refused before the subtraction can wrap.
      if (run.ownCluster < 2 || start != dataStart + uint64_t(run.ownCluster - 2) * perCluster) continue;
    } else if ((start - dataStart) % perCluster != 0) {
      // A run without a head has only its alignment to show that it belongs to this volume's
      // clusters.
      continue;
    }
    if (sectors > dataEnd - start) sectors = dataEnd - start;
    if (sectors == 0) continue;
    // Both fit 32 bits: the data area holds at most 2^32 clusters.
    ranges.push_back({uint32_t((start - dataStart) / perCluster), uint32_t(ceilDivide(sectors, perCluster))});
  }
  return ranges;
}

// The tree -----------------------------------------------------------------------

FATMapImpl::FATMapImpl(const CountedPointer<Driver>& driver, const FAT_FS_PARAMS& params,
                       const Bitmap& fatCopySelection, UnreadableSectors* unreadable,
                       const ScanEvidenceMap& directoryRuns)
    : MapImpl(params.rootDirectoryEntries != 0 ? 1 : params.rootDirectoryCluster, true, true),
      drive_(driver, &params, &fatCopySelection, unreadable),
      bytesPerSector_(drive_.sectorSize()),
      sectorsPerCluster_(params.sectorsPerCluster),
      clusterBytes_(sectorsPerCluster_ * bytesPerSector_),
      directoryClusters_(fatDirectoryClusterRanges(directoryRuns, params)),
      cursor_(&drive_.fatsReader()) {
  // A cluster size the volume cannot have leaves no valid cluster, so nothing is
  // ever read into the buffer then.
  if (clusterBytes_ != 0 && clusterBytes_ <= kMaxFatDirectoryBytes) {
    // The buffer stays null for an unusable cluster size, and the reading methods test it before
    // they divide by clusterBytes_.
    clusterBuffer_.reset(new uint8_t[clusterBytes_]);
    // A whole number of clusters, and at least one even when a cluster is larger than kRunBytes:
    // 4096-byte clusters give 64 of them.
    runBuffer_.resize(std::max<uint64_t>(1, kRunBytes / clusterBytes_) * clusterBytes_);
  }
  Node root(ATTACHED, kTopNodeAddress);
  drive_.readRootDirectory(root);
  // Set after the read, so the root hangs under kTopNodeAddress whatever parent the read stored.
  root.setParent(kTopNodeAddress);
  insertNode(rootAddress(), root);
}

FATMapImpl::~FATMapImpl() = default;

void FATMapImpl::readDirectoryCluster(uint64_t cluster, Node& node, Element& own, bool requireDot) {
  bool deleted = false;
  const bool ok = drive_.readDirectory(cluster, node, deleted, requireDot, false, true);
  // ".." names the root with cluster 0.
  if (node.parent() == 0) node.setParent(rootAddress());
  // The element describes the directory itself and has no name, since on FAT the name is kept in
  // the parent's entry. A failed read is not returned but marked with INVALID_DIRECTORY.
  own = Element(std::string(), cluster, kNoIndex, kNoSize, kNoTime);
  own.setFlag(DIRECTORY, true);
  own.setFlag(DELETED, deleted);
  own.setFlag(INVALID_DIRECTORY, !ok);
  own.setLinkStatus(FROM);
}

Node* FATMapImpl::readDirectory(uint64_t address, Element* own) {
  Node node(ATTACHED, kNoAddress);
  Element element;
  readDirectoryCluster(address, node, element, true);
  if (own) *own = element;
  // The node is inserted even when the read failed; the caller learns of the failure from the
  // flags in own, which may be null.
  return insertPendingNode(address, node);
}

bool FATMapImpl::readElement(uint64_t, Element*) { return false; }

void FATMapImpl::processFoundDirectory(uint32_t cluster) {
  Node fresh(ATTACHED, kNoAddress);
  Element own;
  readDirectoryCluster(cluster, fresh, own, false);
  // A cluster that yields no entries leaves the tree as it was, including a node already stored
  // for it.
  if (fresh.elementCount() == 0) return;

  if (Node* old = findNode(cluster)) {
    // Listed before, but the stricter read failed: keep what was already linked to it.
    std::vector<Element> linked;
    // Only directories with a GOOD or FROM link are carried over; the other entries of the old
    // node are replaced by those of the new read.
    for (const Element& entry : old->elements()) {
      if (entry.hasFlag(DIRECTORY) && (entry.linkStatus() == GOOD || entry.linkStatus() == FROM)) {
        linked.push_back(entry);
      }
    }
    // The links and the parent go into fresh before it overwrites the old node, as they would be
    // lost with it otherwise.
    for (const Element& entry : linked) attachElement(cluster, fresh, entry, 0);
    fresh.setParent(old->parent());
    *old = fresh;
  } else {
    Node* stored = insertPendingNode(cluster, fresh);
    attachNode(*stored, Element(own));
  }
  reportPath(cluster);
}

void FATMapImpl::analyzeFoundFiles() {
  FatsReader& fats = drive_.fatsReader();
  Bitmap& visited = drive_.visitedClusters();
  for (const FatClusterRange& range : directoryClusters_) {
    for (uint64_t i = 0; i < range.count; ++i) {
      // Computed in 64 bits so that the range test below sees a number too large for a cluster
      // instead of a wrapped one.
      const uint64_t cluster = uint64_t(range.firstIndex) + 2 + i;
      if (cluster > UINT32_MAX || !fats.isValidCluster(uint32_t(cluster))) break;
      // Tested just before each cluster's read rather than once per range, so a cluster marked
      // visited in the meantime is not read as a directory again. Bit 0 stands for cluster 2.
      if (cluster - 2 < visited.size() && visited.get(cluster - 2)) continue;
      processFoundDirectory(uint32_t(cluster));
    }
  }
  checkIntegrity();
}

void FATMapImpl::checkStatuses(Node* node) {
  for (uint32_t i = 0; i < node->elementCount(); ++i) {
    Element& entry = node->elementAt(i);
    // Directories and empty files keep the FAT status they had, as there is no length of data to
    // check a chain against.
    if (entry.hasFlag(DIRECTORY) || entry.size() == 0) continue;
    const uint64_t sectors = bytesPerSector_ == 0 ? 0 : ceilDivide(entry.size(), bytesPerSector_);
    bool touchesUnreadable = false;
    bool good = false;
    // A start or length that does not fit 32 bits skips the chain check and counts as BAD_IN_FAT.
    // A file of 1000 bytes on 512-byte sectors is checked for 2 sectors.
    if (entry.address() <= UINT32_MAX && sectors != 0 && sectors <= UINT32_MAX) {
      good = drive_.checkChain(uint32_t(entry.address()), uint32_t(sectors), entry.hasFlag(DELETED),
                               touchesUnreadable);
    }
    entry.setFatStatus(good ? GOOD_IN_FAT : BAD_IN_FAT);
    entry.setFlag(HAS_UNREADABLE, touchesUnreadable);
  }
  node->setState(STATUSES_CHECKED);
}

bool FATMapImpl::linkMatches(const Element& listed, const Element& found) {
  // Only the kinds are compared, not names or times, and a directory whose own read failed never
  // matches.
  return listed.hasFlag(DIRECTORY) && found.hasFlag(DIRECTORY) && !found.hasFlag(INVALID_DIRECTORY);
}

bool FATMapImpl::prefer(const Element& candidate, const Element& current) {
  // A live entry wins over a deleted one whatever their times. Between two of the same kind the
  // later time wins, and a tie goes to the candidate.
  if (candidate.hasFlag(DELETED) == current.hasFlag(DELETED)) return candidate.time() >= current.time();
  return !candidate.hasFlag(DELETED);
}

uint64_t FATMapImpl::addressToLba(uint64_t address) {
  if (address > UINT32_MAX || !drive_.fatsReader().isValidCluster(uint32_t(address))) return kNoAddress;
  const int64_t lba = drive_.clusterToLba(uint32_t(address));
  return lba < 0 ? kNoAddress : uint64_t(lba);
}

void FATMapImpl::ostreamPartitionInfo(std::ostream& out) {
  out << _("FAT Volume Parameters") << ":\n";
  printFatFsParams(out, drive_.fsParams());
}

void FATMapImpl::ostreamInfo(std::ostream& out, const MapPosition& position, Node* node, const Element& element) {
  out << "---\n" << _("FAT Status") << ":\t";
  printFatStatus(out, element.fatStatus());
  out << '\n';
  drive_.dumpNodeInfo(out, position.node, *node, element);
  out << "---\n";
}

// Returns the full length or -5, never a partial count; after a failure the destination may
// already hold the pieces copied before it.
int FATMapImpl::readFileData(const Element& file, void* destination, uint32_t length, uint64_t offset) {
  if (length == 0) return 0;
  if (!clusterBuffer_.get() || file.address() > UINT32_MAX) return -5;
  FatsReader& fats = drive_.fatsReader();
  const uint64_t firstStep = offset / clusterBytes_;
  // No file has more clusters than the volume; a cyclic chain cannot make this walk long.
  if (firstStep >= fats.clusterLimit()) return -5;
  uint32_t step = uint32_t(firstStep);
  uint64_t within = offset % clusterBytes_;
  uint64_t remaining = length;
  uint8_t* out = static_cast<uint8_t*>(destination);
  while (remaining != 0) {
    // The cursor keeps its place between calls, so a read that continues the last one does not
    // walk the chain from the start again.
    const uint32_t cluster = cursor_.seek(uint32_t(file.address()), step);
    if (cluster == 0) return -5;
    // Reads from the cluster's start up to the last sector needed. With 4096-byte clusters and
    // 512-byte sectors, 6000 bytes at offset 5000 begin 904 bytes into step 1: 8 sectors are read
    // and 3192 bytes copied, then 6 sectors of step 2 give the other 2808.
    const uint64_t sectors = std::min(ceilDivide(within + remaining, bytesPerSector_), sectorsPerCluster_);
    if (!drive_.readCluster(cluster, clusterBuffer_.get(), sectors)) return -5;
    const uint64_t piece = std::min(clusterBytes_ - within, remaining);
    std::memcpy(out, clusterBuffer_.get() + within, piece);
    out += piece;
    remaining -= piece;
    within = 0;
    ++step;
  }
  return int(length);
}

void FATMapImpl::writeFill(Recoverer* recoverer, uint64_t length) {
  const uint64_t pieceBytes = clusterBuffer_.get() ? clusterBytes_ : kFillPieceBytes;
  ScopedArray own;
  // Writing the fill overwrites clusterBuffer_ when there is one; otherwise this array holds a
  // temporary buffer and frees it even if the recoverer throws.
  uint8_t* buffer = clusterBuffer_.get();
  if (!buffer) {
    own.reset(new uint8_t[pieceBytes]);
    buffer = own.get();
  }
  while (length != 0) {
    const uint64_t piece = std::min(pieceBytes, length);
    fillUnreadable(buffer, piece);
    drive_.check();
    recoverer->write(buffer, uint32_t(piece));
    length -= piece;
  }
}

bool FATMapImpl::readClusterRun(uint32_t first, uint64_t count, uint64_t bytes) {
  uint8_t* buffer = runBuffer_.data();
  // One call reads the whole run. If it fails, the loop below reads cluster by cluster, so only
  // the clusters that fail again are replaced by fill.
  if (count > 1 && drive_.readSectors(uint64_t(drive_.clusterToLba(first)), ceilDivide(bytes, bytesPerSector_), buffer))
    return true;
  bool complete = true;
  for (uint64_t k = 0; k < count; ++k) {
    // The last piece may be short: 10000 bytes in 4096-byte clusters leave 1808 for the third,
    // which takes 4 sectors of 512 bytes.
    const uint64_t piece = std::min(clusterBytes_, bytes - k * clusterBytes_);
    uint8_t* at = buffer + k * clusterBytes_;
    if (!drive_.readCluster(uint32_t(first + k), at, ceilDivide(piece, bytesPerSector_))) {
      *debugLog << "FATMapImpl(105): " << first + k << '\n';
      fillUnreadable(at, piece);
      complete = false;
    }
  }
  return complete;
}

bool FATMapImpl::recoverFile(Recoverer* recoverer, const std::vector<std::string>& path, const Element& file) {
  // From here on the file gets its bytes even where they cannot be read; the result is false when
  // some are fill, guessed or cut off.
  recoverer->beginFile(FileInfo(file.name(), file.size(), file.time()), path);
  bool complete = true;
  uint64_t remaining = file.size();
  if (remaining > drive_.dataBytes()) {
    // No file is larger than the volume's clusters: the size is damaged, and what
    // lies beyond them is nothing of this file's.
    remaining = drive_.dataBytes();
    complete = false;
  }
  FatsReader& fats = drive_.fatsReader();
  const bool startValid = file.address() <= UINT32_MAX && fats.isValidCluster(uint32_t(file.address()));
  if (remaining != 0 && (!startValid || !clusterBuffer_.get())) {
    // Without a valid first cluster nothing says where the data is: taking the clusters
    // after some other number would hand over another file's data.
    *debugLog << "FATMapImpl(105): " << file.address() << '\n';
    writeFill(recoverer, remaining);
    complete = false;
    remaining = 0;
  }
  uint64_t cluster = file.address();
  // Turns false once the chain gives out. Deleting a file on FAT frees its chain, so at the end
  // this counts against live files only.
  bool following = true;
  // The loop ends even on a cyclic chain, because each pass takes from remaining, which is at most
  // the volume's data size.
  while (remaining != 0) {
    const bool valid = cluster <= UINT32_MAX && fats.isValidCluster(uint32_t(cluster));
    if (!valid && !following && cluster >= fats.clusterLimit()) {
      // Past the end of the data area, and the walk only moves on from here.
      *debugLog << "FATMapImpl(105): " << cluster << '\n';
      writeFill(recoverer, remaining);
      complete = false;
      break;
    }
    if (!valid) {
      // An invalid cluster still takes up its share of the file, so the data after it keeps its
      // offset.
      const uint64_t piece = std::min(clusterBytes_, remaining);
      *debugLog << "FATMapImpl(105): " << cluster << '\n';
      fillUnreadable(clusterBuffer_.get(), piece);
      complete = false;
      recoverer->write(clusterBuffer_.get(), uint32_t(piece));
      remaining -= piece;
      cluster = nextFileCluster(fats, cluster, false, following);
      continue;
    }
    // The clusters of the file that follow this one on the disk join its read, as
    // far as the buffer and the file's size go.
    const uint64_t runLimit = runBuffer_.size() / clusterBytes_;
    uint64_t runClusters = 1;
    uint64_t last = cluster;
    bool lastFollowing = following;
    // The size test keeps the walk from looking past the file's last cluster, where the chain's
    // end would turn following false for an intact file.
    while (runClusters < runLimit && remaining > runClusters * clusterBytes_) {
      // Looked up with a copy: when the next cluster does not join the run, following stays
      // unchanged and the lookup after the write decides again.
      bool nextFollowing = lastFollowing;
      const uint64_t next = nextFileCluster(fats, last, true, nextFollowing);
      if (next != last + 1 || next > UINT32_MAX || !fats.isValidCluster(uint32_t(next))) break;
      last = next;
      lastFollowing = nextFollowing;
      ++runClusters;
    }
    const uint64_t bytes = std::min(runClusters * clusterBytes_, remaining);
    if (!readClusterRun(uint32_t(cluster), runClusters, bytes)) complete = false;
    recoverer->write(runBuffer_.data(), uint32_t(bytes));
    remaining -= bytes;
    following = lastFollowing;
    // Leaves before the next lookup for the same reason: the end mark after the last cluster
    // needed is no break in the chain.
    if (remaining == 0) break;
    cluster = nextFileCluster(fats, last, true, following);
  }
  recoverer->endFile();
  // A live file's chain ended before its size: the clusters taken after it are only
  // the best guess.
  if (!following && !file.hasFlag(DELETED)) complete = false;
  return complete;
}

}  // namespace tree
