#pragma once
// Rebuilding the runlist of $MFT on a damaged volume: from the $DATA runlist stored in
// record 0 of $MFT or of $MFTMirr, and from the runs of FILE records the sector scan
// found. Found runs that the stored runlist does not cover are placed at the MFT
// position their records reveal, with sparse extents for the records not found.
//
// The rebuild needs only sector reads (Drive) and the volume parameters; loading
// record 0 is handed in as a function, so any record reader can serve.
#include "filesystems/fat/fat_drive.h"
#include "scan/fs_params.h"
#include "scan/ntfs_runlist.h"
#include "scan/scan_results.h"

#include <cstdint>
#include <functional>
#include <iosfwd>

class NTFSDrive;

namespace ntfs {

// Loads the $DATA runlist that record 0 of $MFT (mirror false) or of $MFTMirr (mirror
// true) describes into out. False when the record or its runlist could not be read;
// whatever out then holds is a guess, never evidence.
using MftRunlistLoader = std::function<bool(bool mirror, Runlist& out)>;

// Fills out with the $MFT runlist, in MFT order; empty when none could be formed.
// recordRuns is the scan's map of FILE-record runs. The drive's progress sink is
// polled once per found run and once per found extent; a cancel throws
// InterruptedException and leaves in out what was built so far. A volume with a
// cluster or record size of 0, or one no NTFS volume has, is refused (empty out).
void buildMftRunlist(Runlist& out, Drive& drive, const NTFS_FS_PARAMS& params, const ScanEvidenceMap& recordRuns,
                     const MftRunlistLoader& loadMftRunlist);
// The same on an NTFS volume, record 0 loaded by the file parser (NtfsFileParser).
void buildMftRunlist(Runlist& out, NTFSDrive& drive, const ScanEvidenceMap& recordRuns);

// Appends to found the parts of extent (plain) that no stored extent of
// [first, last) covers. Sparse extents of the range cover nothing.
void addFoundExtent(Runlist& found, RunlistExtent extent, const RunlistExtent* first, const RunlistExtent* last);

// The clusters of the $MFTMirr extent: four records, at least one cluster.
uint64_t mftMirrClusters(const NTFS_FS_PARAMS& params);

}  // namespace ntfs

// Reads the records of one found extent as if that extent were the whole MFT, to
// tell which MFT record its first record is.
class MftExtentLocator {
 public:
  // The parameters' sizes must be nonzero (buildMftRunlist tests them).
  MftExtentLocator(Drive& drive, const NTFS_FS_PARAMS& params);

  // The MFT record number of the extent's first record, from the first record in it
  // that stores a number the volume can hold; all ones when none does.
  uint64_t mftIndexOf(const RunlistExtent& extent);

 private:
  Drive& drive_;
  uint64_t startingLba_;
  uint64_t sectorsPerCluster_;
  uint64_t sectorsPerFileRecord_;
  uint64_t volumeRecords_;
};
