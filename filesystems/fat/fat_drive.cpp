// The FAT volume: geometry, cluster reads, chain checks and file data.
#include "filesystems/fat/fat_drive.h"

#include "foundation/debug_log.h"

#include <algorithm>

namespace {

// Brent's cycle test over a chain of clusters: constant memory, and a cycle is seen
// within a few times its length after the walk enters it.
class CycleGuard {
 public:
  explicit CycleGuard(uint32_t first) : saved_(first) {}
  // True when the walk has come back to a cluster it already took.
  bool repeats(uint32_t cluster) {
    if (cluster == saved_) return true;
    if (++length_ == power_) {
      saved_ = cluster;
      power_ *= 2;
      length_ = 0;
    }
    return false;
  }

 private:
  uint32_t saved_;
  uint64_t power_ = 1;
  uint64_t length_ = 0;
};

constexpr uint64_t kSectorCountLimit = uint64_t{1} << 32;

}  // namespace

FATDrive::FATDrive(const CountedPointer<Driver>& driver, const FAT_FS_PARAMS* params, const Bitmap* fatCopySelection,
                   UnreadableSectors* unreadable)
    : Drive(driver, unreadable),
      fats_(this->driver(), params, fatCopySelection),
      params_(*params),
      clusterBytes_(0),
      entriesPerCluster_(0),
      dataBytes_(0),
      visited_(uint64_t(fats_.clusterLimit()) - 2) {
  // No valid cluster exists when the cluster size is unusable (see fatClusterLimit), and
  // then nothing is sized from it.
  if (fats_.clusterLimit() > 2) {
    clusterBytes_ = uint64_t(params_.sectorsPerCluster) * sectorSize();
    entriesPerCluster_ = clusterBytes_ / FatDirEntry::kSize;
    dataBytes_ = (uint64_t(fats_.clusterLimit()) - 2) * clusterBytes_;
    directoryBuffer_.reset(new uint8_t[2 * clusterBytes_]());
  }
}

FATDrive::~FATDrive() = default;

int64_t FATDrive::clusterToLba(uint32_t cluster) {
  if (!fats_.isValidCluster(cluster)) {
    *debugLog << "FATDrive(577): " << cluster << '\n';
    return -1;
  }
  return int64_t(uint64_t(params_.dataClusterLba) + uint64_t(cluster - 2) * params_.sectorsPerCluster);
}

bool FATDrive::readCluster(uint32_t cluster, void* buffer, uint64_t sectorCount) {
  if (!fats_.isValidCluster(cluster)) {
    *debugLog << "FATDrive(565): " << cluster << '\n';
    return false;
  }
  if (sectorCount == 0) sectorCount = params_.sectorsPerCluster;
  if (sectorCount > params_.sectorsPerCluster) return false;
  return readSectors(uint64_t(clusterToLba(cluster)), sectorCount, buffer);
}

bool FATDrive::checkChain(uint32_t firstCluster, uint32_t sectorCount, bool contiguous, bool& touchesUnreadable) {
  if (params_.sectorsPerCluster == 0) return sectorCount == 0;
  uint32_t cur = firstCluster;
  uint64_t remaining = sectorCount;
  CycleGuard cycle(firstCluster);
  while (remaining > 0) {
    if (!fats_.isValidCluster(cur)) return false;
    const uint64_t n = std::min<uint64_t>(params_.sectorsPerCluster, remaining);
    if (!touchesUnreadable) {
      // Unreadable ranges are 32-bit sector numbers: nothing above them is unreadable.
      const uint64_t lba = uint64_t(clusterToLba(cur));
      if (lba < kSectorCountLimit) {
        const uint64_t count = std::min(n, kSectorCountLimit - lba);
        touchesUnreadable = overlapsUnreadable(uint32_t(lba), uint32_t(count));
      }
    }
    const uint32_t next = fats_.nextCluster(cur);
    if (contiguous) {
      if (next != 0) return false;
      ++cur;
    } else if (remaining > n) {
      if (fats_.clusterKind(next) != NEXT_CLUSTER) return false;
      cur = next;
      if (cycle.repeats(cur)) return false;
    } else if (fats_.clusterKind(next) != EOF_CLUSTER) {
      return false;
    }
    check();
    remaining -= n;
  }
  return true;
}

bool FATDrive::readFile(uint32_t firstCluster, bool contiguous, uint64_t offset, uint64_t length,
                        const std::function<void(const uint8_t* data, uint64_t length)>& sink) {
  if (length == 0) return true;
  // Unreadable parts go out in pieces no longer than a cluster, so sinks can fill them
  // from a buffer of their own.
  const uint64_t fillPiece = clusterBytes_ != 0 ? clusterBytes_ : kMaxFatDirectoryBytes;
  auto fillRest = [&](uint64_t rest) {
    while (rest > 0) {
      const uint64_t piece = std::min(rest, fillPiece);
      sink(nullptr, piece);
      rest -= piece;
    }
    return false;
  };
  // A start that is no cluster never borrows another file's clusters.
  if (!fats_.isValidCluster(firstCluster)) return fillRest(length);

  bool following = !contiguous;
  CycleGuard cycle(firstCluster);
  uint32_t cluster = firstCluster;
  // The next cluster of the file; 0 when there is none.
  auto step = [&]() -> uint32_t {
    if (following) {
      const uint32_t next = fats_.nextCluster(cluster);
      if (fats_.clusterKind(next) == NEXT_CLUSTER && fats_.isValidCluster(next) && !cycle.repeats(next)) return next;
      following = false;
    }
    const uint32_t next = cluster + 1;
    return fats_.isValidCluster(next) ? next : 0;
  };

  for (uint64_t skip = offset / clusterBytes_; skip > 0; --skip) {
    cluster = step();
    if (cluster == 0) return fillRest(length);
    check();
  }

  if (!fileBuffer_.get()) fileBuffer_.reset(new uint8_t[clusterBytes_]);
  bool complete = true;
  uint64_t within = offset % clusterBytes_;
  uint64_t remaining = length;
  while (true) {
    const uint64_t take = std::min(clusterBytes_ - within, remaining);
    const uint64_t sectors = (within + take + sectorSize() - 1) / sectorSize();
    if (readCluster(cluster, fileBuffer_.get(), sectors)) {
      sink(fileBuffer_.get() + within, take);
    } else {
      sink(nullptr, take);
      complete = false;
    }
    remaining -= take;
    within = 0;
    if (remaining == 0) return complete;
    cluster = step();
    if (cluster == 0) return fillRest(remaining);
  }
}
