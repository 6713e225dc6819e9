#include "filesystems/ntfs/ntfs_drive.h"

#include <stdexcept>

#include "foundation/debug_log.h"

namespace {

// Far beyond any real NTFS geometry (clusters of at most 2 MiB, records of a few
// sectors), yet small enough that no size computed from them can wrap.
constexpr uint64_t kMaxSectorsPerCluster = 65536;
constexpr uint64_t kMaxSectorsPerFileRecord = 256;

}  // namespace

NTFSDrive::NTFSDrive(const CountedPointer<Driver>& driver, const NTFS_FS_PARAMS& params, UnreadableSectors* unreadable)
    : Drive(driver, unreadable), params_(params), totalClusters_(0) {
  if (params_.sectorsPerCluster == 0 || params_.sectorsPerFileRecord == 0 ||
      params_.sectorsPerCluster > kMaxSectorsPerCluster || params_.sectorsPerFileRecord > kMaxSectorsPerFileRecord) {
    *debugLog << "NTFSDrive(20): " << params_.sectorsPerCluster << ' ' << params_.sectorsPerFileRecord << '\n';
    throw std::runtime_error("NTFSDrive(20)");
  }
  params_.startingLba &= 0xFFFFFFFFu;
  totalClusters_ = params_.totalSectors / params_.sectorsPerCluster;
}

NTFSDrive::~NTFSDrive() = default;

uint64_t NTFSDrive::clusterToLba(uint64_t cluster) {
  if (!isClusterInRange(cluster)) {
    *debugLog << "NTFSDrive(65): " << cluster << '\n';
    return ~uint64_t(0);
  }
  // cluster < totalSectors / sectorsPerCluster, so the product stays below totalSectors.
  return startingLba() + cluster * params_.sectorsPerCluster;
}

bool NTFSDrive::readClusters(uint64_t cluster, void* buffer, uint64_t sectorCount) {
  if (sectorCount == 0) sectorCount = params_.sectorsPerCluster;
  if (!isClusterInRange(cluster) || sectorCount > params_.totalSectors - cluster * params_.sectorsPerCluster) {
    *debugLog << "NTFSDrive(44): " << cluster << ' ' << sectorCount << '\n';
    return false;
  }
  check();
  return readSectors(clusterToLba(cluster), sectorCount, buffer);
}
