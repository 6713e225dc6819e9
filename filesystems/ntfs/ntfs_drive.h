#pragma once
// One NTFS volume on the source (NTFSDrive): the parameters found by the scan, cluster
// arithmetic and cluster reads, plus the small value types shared by the NTFS readers.
// The FILE-record cache and the file parser are in ntfs_file_record.h.
//
// Every cluster number comes from the disk: each is tested against the volume before
// it turns into a sector address, and the sums are done so that they cannot wrap.
#include <cstdint>

#include "filesystems/fat/fat_drive.h"
#include "scan/fs_params.h"
#include "scan/ntfs_runlist.h"

// The most FILE records the volume's whole clusters can hold; 0 for a cluster or
// record size of 0. A record number at or past it is damaged or forged.
inline uint64_t ntfsVolumeRecordCapacity(const NTFS_FS_PARAMS& params) {
  if (params.sectorsPerCluster == 0 || params.sectorsPerFileRecord == 0) return 0;
  return params.totalSectors / params.sectorsPerCluster * params.sectorsPerCluster / params.sectorsPerFileRecord;
}

class NTFSDrive : public Drive {
 public:
  // Throws std::runtime_error "NTFSDrive(20)" when Sectors Per Cluster or Sectors Per
  // File Record is 0: no cluster or record could be placed on such a volume.
  NTFSDrive(const CountedPointer<Driver>& driver, const NTFS_FS_PARAMS& params, UnreadableSectors* unreadable);
  ~NTFSDrive() override;

  uint64_t startingLba() const { return params_.startingLba & 0xFFFFFFFFu; }
  uint64_t sectorsPerCluster() const { return params_.sectorsPerCluster; }
  uint64_t sectorsPerFileRecord() const { return params_.sectorsPerFileRecord; }
  uint64_t totalClusters() const { return totalClusters_; }
  uint64_t clusterBytes() const { return params_.sectorsPerCluster * sectorSize(); }
  // MFTMirr LCN when mirror is set, else MFT LCN.
  uint64_t mftLcn(bool mirror) const { return mirror ? params_.mftMirrLcn : params_.mftLcn; }
  const NTFS_FS_PARAMS& fsParams() const { return params_; }

  bool isClusterInRange(uint64_t cluster) const { return cluster < totalClusters_; }
  // True when count clusters from cluster on all lie inside the volume (no wrap).
  bool isExtentInRange(uint64_t cluster, uint64_t count) const {
    return cluster <= totalClusters_ && count <= totalClusters_ - cluster;
  }
  // Starting LBA + cluster x Sectors Per Cluster; all ones (logged "NTFSDrive(65)")
  // for a cluster outside the volume.
  uint64_t clusterToLba(uint64_t cluster);
  // Reads sectorCount sectors from the first sector of cluster; 0 reads one whole
  // cluster. A cluster outside the volume, or a count that runs past its end, is
  // logged "NTFSDrive(44)" and reads nothing. Polls for cancel (InterruptedException).
  bool readClusters(uint64_t cluster, void* buffer, uint64_t sectorCount);

 private:
  NTFS_FS_PARAMS params_;
  uint64_t totalClusters_;
};

// Where the data of one attribute lies. Copied by value; an empty descriptor (size 0,
// not resident, no runlist) describes no data.
struct NtfsDataDescriptor {
  uint64_t size = 0;  // bytes: a resident value's length, else the real size
  bool resident = false;
  uint64_t recordNumber = 0;  // the record holding a resident value
  uint32_t valueOffset = 0;   // of a resident value, from the start of that record
  Runlist runlist;            // non-resident only
};

// One attribute header of a loaded record, or one $ATTRIBUTE_LIST entry.
struct NtfsCachedAttribute {
  uint32_t offset = 0;  // of the attribute in its record
  uint32_t type = 0;
  uint32_t length = 0;
  uint32_t nameLength = 0;  // UTF-16 units
  uint32_t nameOffset = 0;
  uint32_t headerSize = 0;
  bool resident = true;
  uint64_t startVcn = 0;
  uint64_t recordNumber = 0;  // the record that holds it
};

// A parsed $FILE_NAME value.
struct NtfsFileName {
  uint64_t parentRecord = 0;
  uint64_t modificationTime = 0;  // FILETIME
  uint64_t realSize = 0;
  uint32_t flags = 0;
  uint8_t nameSpace = 0;   // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  uint8_t nameLength = 0;  // UTF-16 units
  uint32_t nameOffset = 66;
};
