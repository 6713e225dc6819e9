/*
 * Derives cluster counts and cluster addresses from a volume's geometry, and checks, compares and
 * prints that geometry without changing it. On FAT, an address request first checks the cluster
 * number, which in turn needs the cluster count. Cluster counts throw on a cluster size of 0, and
 * isValid() rejects such geometry without throwing, so it can be called first.
 */
#include "scan/fs_params.h"

#include "foundation/debug_log.h"
#include "foundation/i18n.h"

#include <stdexcept>

uint32_t FAT_FS_PARAMS::clusterCount() const {
  if (sectorsPerCluster == 0) throw std::runtime_error("FAT_FS_PARAMS(8)");
  // A data area before the volume or past its end holds no cluster; wrapping here
  // would announce billions of them.
  if (dataClusterLba < startingLba) return 0;
  // Sectors in front of cluster 2. A volume at 2048 with data at 2600 has 552; of 21016 total
  // sectors 20464 remain, which makes 2558 clusters of 8.
  const uint32_t dataOffset = dataClusterLba - startingLba;
  if (dataOffset >= totalSectors) return 0;
  // Rounds down: a partial cluster at the end is not counted.
  return (totalSectors - dataOffset) / sectorsPerCluster;
}

bool FAT_FS_PARAMS::isValidCluster(uint32_t cluster) const {
  // The first test keeps the subtraction from wrapping for clusters 0 and 1, and also spares them
  // the throw on a zero cluster size. With 2558 clusters the last valid number is 2559.
  return cluster >= 2 && cluster - 2 < clusterCount();
}

uint64_t FAT_FS_PARAMS::get_cluster_LBA(uint32_t cluster) const {
  // For cluster 2 and up, this check is also what throws when the cluster size is 0. Otherwise a
  // bad number is only logged, so callers that must not read outside the volume have to check it
  // themselves. With data at 2600 and 8 sectors per cluster, cluster 5 starts at 2624.
  if (!isValidCluster(cluster)) {
    *debugLog << "FAT_FS_PARAMS(22): " << "FAT_FS_PARAMS::get_cluster_LBA: " << cluster << '\n';
  }
  // Unsigned arithmetic modulo 2^64 stands for the signed cluster offset.
  return uint64_t(dataClusterLba) + (uint64_t(cluster) - 2) * sectorsPerCluster;
}

bool FAT_FS_PARAMS::isValid() const {
  if (totalSectors == 0 || fatLba == 0 || fatMirrLba == 0 || sectorsPerFat == 0 || dataClusterLba == 0 ||
      sectorsPerCluster == 0) {
    return false;
  }
  // The entry count tells the two layouts apart: a fixed root directory must lie before the data
  // area, while a count of 0 calls for a root cluster instead.
  if (rootDirectoryEntries != 0) {
    if (rootDirectoryLba == 0 || rootDirectoryLba >= dataClusterLba) return false;
  } else if (rootDirectoryCluster == 0) {
    return false;
  }
  // The order test guards the subtraction. Passing does not promise a whole cluster: 3 data
  // sectors with 8 per cluster are valid, yet clusterCount() is 0.
  return dataClusterLba >= startingLba && dataClusterLba - startingLba < totalSectors;
}

// Compares all fields; one added to the struct must be added here too, or differences in it go
// unnoticed.
bool FAT_FS_PARAMS::operator==(const FAT_FS_PARAMS& other) const {
  return startingLba == other.startingLba && totalSectors == other.totalSectors &&
         sectorsPerCluster == other.sectorsPerCluster && fatLba == other.fatLba && fatMirrLba == other.fatMirrLba &&
         sectorsPerFat == other.sectorsPerFat && rootDirectoryEntries == other.rootDirectoryEntries &&
         rootDirectoryLba == other.rootDirectoryLba && rootDirectoryCluster == other.rootDirectoryCluster &&
         dataClusterLba == other.dataClusterLba;
}

// The starting LBA is not tested, so a volume at sector 0 can pass.
bool NTFS_FS_PARAMS::isValid() const {
  return totalSectors != 0 && sectorsPerCluster != 0 && sectorsPerFileRecord != 0 &&
         (mftLcn != 0 || mftMirrLcn != 0);
}

bool NTFS_FS_PARAMS::operator==(const NTFS_FS_PARAMS& other) const {
  return startingLba == other.startingLba && totalSectors == other.totalSectors &&
         sectorsPerCluster == other.sectorsPerCluster && mftLcn == other.mftLcn && mftMirrLcn == other.mftMirrLcn &&
         sectorsPerFileRecord == other.sectorsPerFileRecord;
}

uint64_t NTFS_FS_PARAMS::clusterCount() const {
  if (sectorsPerCluster == 0) throw std::runtime_error("NTFS_FS_PARAMS(17)");
  // No data offset is subtracted, unlike on FAT, because NTFS numbers its clusters from the
  // volume's first sector.
  return totalSectors / sectorsPerCluster;
}

std::ostream& printFatFsParams(std::ostream& out, const FAT_FS_PARAMS& params) {
  out << _("Starting LBA") << ": " << params.startingLba << '\n'
      << _("Total Sectors") << ": " << params.totalSectors << '\n'
      << _("Sectors Per Cluster") << ": " << params.sectorsPerCluster << '\n'
      << _("FAT LBA") << ": " << params.fatLba << '\n'
      << _("FATMirr LBA") << ": " << params.fatMirrLba << '\n'
      << _("Sectors Per FAT") << ": " << params.sectorsPerFat << '\n'
      << _("Root Directory Entries") << ": " << params.rootDirectoryEntries << '\n'
      << _("Root Directory LBA") << ": " << params.rootDirectoryLba << '\n'
      << _("Root Directory Cluster") << ": " << params.rootDirectoryCluster << '\n'
      << _("Data Cluster LBA") << ": " << params.dataClusterLba;
  return out;
}

std::ostream& printNtfsFsParams(std::ostream& out, const NTFS_FS_PARAMS& params) {
  // The cast to 32 bits keeps the value only while the start fits in them, as the struct requires.
  out << _("Starting LBA") << ": " << static_cast<uint32_t>(params.startingLba) << '\n'
      << _("Total Sectors") << ": " << params.totalSectors << '\n'
      << _("Sectors Per Cluster") << ": " << params.sectorsPerCluster << '\n'
      << _("MFT LCN") << ": " << params.mftLcn << '\n'
      << _("MFTMirr LCN") << ": " << params.mftMirrLcn << '\n'
      << _("Sectors Per File Record") << ": " << params.sectorsPerFileRecord;
  return out;
}
