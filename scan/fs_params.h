#pragma once
// The geometry of one FAT or NTFS volume, as handed from the analysis to the
// file-system readers and the tree builder. Plain values: copy them freely.
#include <cstdint>
#include <ostream>

struct FAT_FS_PARAMS {
  uint32_t startingLba = 0;           // the volume's boot sector
  uint32_t totalSectors = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t fatLba = 0;                // first sector of the first FAT copy
  uint32_t fatMirrLba = 0;            // first sector of the second copy
  uint32_t sectorsPerFat = 0;
  uint32_t rootDirectoryEntries = 0;  // 0 on FAT32
  uint32_t rootDirectoryLba = 0;      // fixed root directory (FAT12/16), else 0
  uint32_t rootDirectoryCluster = 0;  // root directory cluster (FAT32), else 0
  uint32_t dataClusterLba = 0;        // cluster 2

  // Clusters of the data area. 0 when the data area starts outside the volume.
  // Throws std::runtime_error "FAT_FS_PARAMS(8)" for a cluster size of 0.
  uint32_t clusterCount() const;
  // 2 <= cluster < clusterCount() + 2.
  bool isValidCluster(uint32_t cluster) const;
  // The first sector of the cluster. An invalid cluster is logged, and the value is
  // still computed (modulo 2^64, so cluster 1 gives the sector one cluster before
  // the data area).
  uint64_t get_cluster_LBA(uint32_t cluster) const;
  // The sizes and positions are nonzero and the data area starts inside the volume.
  bool isValid() const;
  bool operator==(const FAT_FS_PARAMS& other) const;
  bool operator!=(const FAT_FS_PARAMS& other) const { return !(*this == other); }
};

struct NTFS_FS_PARAMS {
  uint64_t startingLba = 0;  // the boot sector; fits in 32 bits
  uint64_t totalSectors = 0; // without the backup boot sector at the end
  uint64_t sectorsPerCluster = 0;
  uint64_t mftLcn = 0;
  uint64_t mftMirrLcn = 0;
  uint64_t sectorsPerFileRecord = 0;

  // Sizes nonzero and at least one of the two MFT positions known.
  bool isValid() const;
  bool operator==(const NTFS_FS_PARAMS& other) const;
  bool operator!=(const NTFS_FS_PARAMS& other) const { return !(*this == other); }
  // Throws std::runtime_error "NTFS_FS_PARAMS(17)" for a cluster size of 0.
  uint64_t clusterCount() const;
};

struct FS_PARAMS {
  enum Code : uint32_t { kNone = 0, kFat = 1, kNtfs = 2 };
  FAT_FS_PARAMS fat;
  NTFS_FS_PARAMS ntfs;
  uint32_t fsCode = kNone;  // says which half is meaningful
};

// One "label: value" line per field, no line break after the last.
std::ostream& printFatFsParams(std::ostream& out, const FAT_FS_PARAMS& params);
std::ostream& printNtfsFsParams(std::ostream& out, const NTFS_FS_PARAMS& params);
