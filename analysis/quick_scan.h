#pragma once
// The quick scan reads only the key sectors of the one volume whose boot sector was
// found at the start sector: the boot sector and its backup, the first sector of
// each FAT copy and the root directory, or the first records of $MFT and $MFTMirr.
// The parameters come from a boot sector that may be hostile, so every read is
// worked out in 64 bits and kept inside the part of the source a scan may cover.
#include "scan/fs_params.h"

#include <cstdint>
#include <vector>

// A run of sectors to read: [first, first + count).
struct SectorRun {
  uint64_t first = 0;
  uint64_t count = 0;
  bool operator==(const SectorRun& other) const { return first == other.first && count == other.count; }
};

// The longest read of a quick scan: a fixed root directory of 65535 entries fills
// 4096 sectors, and no other key structure of a real volume comes near.
constexpr uint64_t kMaxQuickScanRead = 4096;

// The reads of a quick scan at lba, in the order they are made. Each is cut to
// [0, scannable) and to kMaxQuickScanRead sectors; a read whose position or end
// cannot be worked out without wrapping, or that lies wholly outside, is left out.
// sourceSectors decides whether an NTFS backup boot sector lies on the source.
std::vector<SectorRun> quickScanReads(uint64_t lba, bool isFat, const FAT_FS_PARAMS& fat, const NTFS_FS_PARAMS& ntfs,
                                      uint64_t sourceSectors, uint64_t scannable);
