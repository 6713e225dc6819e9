#pragma once
// Sectors of a non-resident NTFS attribute read through its runlist: holes read as
// zeros, plain extents come from the volume, and the 16-cluster compression units of
// a compressed attribute are read whole, decompressed (LZNT1) and kept in a one-unit
// cache, so reading a unit sector by sector decompresses it once.
//
// Sector numbers are relative to the start of the attribute. Every extent is tested
// against the volume before it is read.
#include "filesystems/ntfs/ntfs_drive.h"
#include "foundation/pointers.h"
#include "scan/ntfs_runlist.h"

#include <cstdint>

// An owned byte buffer with its size.
class SizedBuffer {
 public:
  // Replaces the content by n new bytes.
  void allocate(uint64_t n);
  // Grows to at least n bytes, keeping the content.
  void reserve(uint64_t n);
  uint8_t* data() const { return buffer_.get(); }
  uint64_t size() const { return size_; }

 private:
  ScopedArray buffer_;
  uint64_t size_ = 0;
};

class RunlistReader {
 public:
  // The drive is not owned.
  explicit RunlistReader(NTFSDrive* drive);
  RunlistReader(const RunlistReader&) = delete;
  RunlistReader& operator=(const RunlistReader&) = delete;

  // Replaces the runlist and starts over. compressed is the attribute's compressed
  // flag: only then are the stored pieces of a 16-cluster unit LZNT1 data. Without it
  // they are ordinary clusters followed by a hole (a sparse file whose data ends in
  // mid-unit decodes to the same extents).
  void setRunlist(const Runlist& runlist, bool compressed = false);
  // Reads sectorCount sectors from startSector into buffer. False (logged) at the
  // first problem: a sector beyond the runlist, an extent outside the volume, a failed
  // read, a unit that did not decompress that far; the buffer may be partly written.
  bool read(uint64_t startSector, uint64_t sectorCount, void* buffer);
  // How many sectors from startSector on, up to maxSectors, lie in holes (sparse
  // runs, which read as zeros and need no read), or in stored data before the next
  // hole; 0 when startSector is of the other kind or beyond the runlist.
  uint64_t holeSectors(uint64_t startSector, uint64_t maxSectors);
  uint64_t dataSectors(uint64_t startSector, uint64_t maxSectors);

 private:
  void resetCursor();
  bool findExtent(uint64_t vcn);
  // findExtent without the log line: false beyond the runlist.
  bool locateExtent(uint64_t vcn);
  uint64_t sectorsOfKind(uint64_t startSector, uint64_t maxSectors, bool hole);
  bool copyFromUnit(uint64_t& sector, uint64_t& count, uint8_t*& buffer);
  void decodeUnit(uint64_t startSector, uint32_t last, uint32_t first);

  NTFSDrive* drive_;
  uint64_t bytesPerSector_;
  uint64_t sectorsPerCluster_;
  uint64_t clusterBytes_;
  uint64_t maxVcn_;  // VCNs at or above it have no sector number
  Runlist runlist_;
  bool compressed_ = false;
  uint64_t cursorVcn_ = 0;
  uint32_t cursorIndex_ = 0;
  int32_t firstPiece_ = -1;
  uint64_t unitSectors_;
  uint64_t unitBytes_;
  ScopedArray unitBuffer_;
  uint64_t cachedUnitStart_ = ~uint64_t(0);
  uint64_t cachedUnitSectors_ = 0;
};

namespace ntfs {

// The extents of an attribute that is not compressed: the stored pieces of each
// 16-cluster unit become plain extents, the rest of the unit a hole.
Runlist uncompressedRunlist(const Runlist& runlist);

}  // namespace ntfs
