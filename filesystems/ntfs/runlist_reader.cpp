/*
 * Serves sector reads by walking the extents with a forward-only cursor: holes become zeros, plain
 * extents are read from the drive, and a compressed unit is gathered, decompressed and copied out
 * of a one-unit cache. A read first takes what the cache holds, then handles one extent after
 * another until its count is used up. The pieces of a unit come as entries with clusters equal to
 * 0, closed by one with a nonzero count. Reads and hole queries share the cursor and the cache, so
 * calls on one object must not overlap.
 */
#include "filesystems/ntfs/runlist_reader.h"

#include "filesystems/ntfs/lznt1.h"
#include "foundation/debug_log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr uint64_t kUnitClusters = 16;
constexpr uint64_t kNoUnit = ~uint64_t(0);

bool fail(const char* tag) {
  *debugLog << tag << '\n';
  return false;
}

}  // namespace

void SizedBuffer::allocate(uint64_t n) {
  buffer_.reset(new uint8_t[n]);
  size_ = n;
}

void SizedBuffer::reserve(uint64_t n) {
  if (n <= size_) return;
  uint8_t* grown = new uint8_t[n];
  if (size_ != 0) std::memcpy(grown, buffer_.get(), size_);
  buffer_.reset(grown);
  size_ = n;
}

namespace ntfs {

// Pieces of 5 and 3 clusters, the second closing the unit, become plain extents of 5 and 3 and a
// hole of 16 - 8 = 8. A unit stored in full gets no hole. One entry adds at most two, hence the
// reserve.
Runlist uncompressedRunlist(const Runlist& runlist) {
  Runlist out;
  out.reserve(runlist.size() * 2);
  uint64_t unitStored = 0;  // clusters of the current unit placed so far
  for (const RunlistExtent& extent : runlist) {
    if (extent.isPlain() || extent.isSparse() || !extent.isCompressedPiece()) {
      unitStored = 0;
      // An entry of zero clusters must not get through: locateExtent would take it for a piece of
      // a compressed unit.
      if (extent.clusters != 0) out.push_back(extent);
      continue;
    }
    // A piece never places more than the unit holds, whatever it claims.
    const uint64_t placed = std::min(extent.clustersOnDisk, kUnitClusters - unitStored);
    if (placed != 0) out.push_back({extent.lcn, placed, placed});
    unitStored += placed;
    if (extent.clusters != 0) {  // the unit's last piece
      if (unitStored < kUnitClusters) out.push_back({0, kUnitClusters - unitStored, 0});
      unitStored = 0;
    }
  }
  return out;
}

}  // namespace ntfs

// The derived sizes depend on the members being declared in this order. With 512-byte sectors and
// 8 sectors per cluster, a cluster has 4096 bytes and a unit 128 sectors or 65536 bytes. The inner
// max keeps the division defined when the drive reports 0 sectors per cluster.
RunlistReader::RunlistReader(NTFSDrive* drive)
    : drive_(drive),
      bytesPerSector_(drive->sectorSize()),
      sectorsPerCluster_(drive->sectorsPerCluster()),
      clusterBytes_(bytesPerSector_ * sectorsPerCluster_),
      maxVcn_(std::min(ntfs::kClusterLimit,
                       std::numeric_limits<uint64_t>::max() / std::max<uint64_t>(sectorsPerCluster_, 1))),
      unitSectors_(kUnitClusters * sectorsPerCluster_),
      unitBytes_(unitSectors_ * bytesPerSector_) {}

void RunlistReader::setRunlist(const Runlist& runlist, bool compressed) {
  compressed_ = compressed;
  runlist_ = compressed ? runlist : ntfs::uncompressedRunlist(runlist);
  resetCursor();
}

// Forgets the cached unit along with the position, so a new runlist is never answered with data of
// the old one. The unit buffer itself stays allocated for reuse.
void RunlistReader::resetCursor() {
  cursorVcn_ = 0;
  cursorIndex_ = 0;
  firstPiece_ = -1;
  cachedUnitStart_ = kNoUnit;
  cachedUnitSectors_ = 0;
}

bool RunlistReader::findExtent(uint64_t vcn) {
  if (locateExtent(vcn)) return true;
  *debugLog << "RunlistReader(60): " << vcn << '\n';
  return false;
}

// Moves forward only, so a caller wanting a cluster before cursorVcn_ must reset first. With
// extents of 10 and 6 clusters, VCN 12 passes the first, sets cursorVcn_ to 10 and stops at the
// second because 12 < 16. On success firstPiece_ is the first zero-cluster entry leading up to the
// cursor, or -1.
bool RunlistReader::locateExtent(uint64_t vcn) {
  while (cursorIndex_ < runlist_.size()) {
    const RunlistExtent& extent = runlist_[cursorIndex_];
    if (extent.clusters == 0) {
      if (firstPiece_ < 0) firstPiece_ = int32_t(cursorIndex_);
      ++cursorIndex_;
      continue;
    }
    // cursorVcn_ never exceeds maxVcn_, so the subtraction cannot wrap, whereas adding first
    // could.
    if (extent.clusters > maxVcn_ - cursorVcn_) break;  // would run past any sector number
    if (vcn < cursorVcn_ + extent.clusters) return true;
    cursorVcn_ += extent.clusters;
    ++cursorIndex_;
    firstPiece_ = -1;
  }
  return false;
}

uint64_t RunlistReader::holeSectors(uint64_t startSector, uint64_t maxSectors) {
  return sectorsOfKind(startSector, maxSectors, true);
}

uint64_t RunlistReader::dataSectors(uint64_t startSector, uint64_t maxSectors) {
  return sectorsOfKind(startSector, maxSectors, false);
}

uint64_t RunlistReader::sectorsOfKind(uint64_t startSector, uint64_t maxSectors, bool hole) {
  if (sectorsPerCluster_ == 0 || maxSectors == 0) return 0;
  // The decoded unit in the cache is data, whatever the extents say.
  if (cachedUnitStart_ != kNoUnit && startSector >= cachedUnitStart_ &&
      startSector - cachedUnitStart_ < unitSectors_) {
    return hole ? 0 : std::min(maxSectors, cachedUnitStart_ + unitSectors_ - startSector);
  }
  const uint64_t vcn = startSector / sectorsPerCluster_;
  if (cursorVcn_ > vcn) resetCursor();
  if (!locateExtent(vcn) || runlist_[cursorIndex_].isSparse() != hole) return 0;
  // The look ahead leaves the cursor where the next read starts.
  const uint64_t savedVcn = cursorVcn_;
  const uint32_t savedIndex = cursorIndex_;
  const int32_t savedPiece = firstPiece_;
  // Each step moves on by one extent of at least one cluster and stops at
  // maxSectors; locateExtent stops where a sector number would overflow, so every
  // end below fits.
  uint64_t sectors = 0;
  // With 8 sectors per cluster, data extents of 4 and 2 clusters and startSector 10, the first
  // pass gives 32 - 10 = 22 and the second 48 - 10 = 38, unless maxSectors is reached earlier.
  for (;;) {
    const uint64_t endVcn = cursorVcn_ + runlist_[cursorIndex_].clusters;
    sectors = endVcn * sectorsPerCluster_ - startSector;
    if (sectors >= maxSectors || !locateExtent(endVcn) || runlist_[cursorIndex_].isSparse() != hole) break;
  }
  // A cursor left past startSector would make the next read there restart the walk and lose the
  // cached unit.
  cursorVcn_ = savedVcn;
  cursorIndex_ = savedIndex;
  firstPiece_ = savedPiece;
  return std::min(sectors, maxSectors);
}

// True also when the sector is outside the cached unit and nothing was copied; false means the
// unit was decoded too short. The arguments advance past what was copied: for a 128-sector unit at
// 128, sector 250 and count 10 become 256 and 4.
bool RunlistReader::copyFromUnit(uint64_t& sector, uint64_t& count, uint8_t*& buffer) {
  if (cachedUnitStart_ == kNoUnit || sector < cachedUnitStart_ || sector - cachedUnitStart_ >= unitSectors_)
    return true;
  const uint64_t offset = sector - cachedUnitStart_;
  const uint64_t n = std::min(unitSectors_ - offset, count);
  if (offset + n > cachedUnitSectors_) return fail("RunlistReader(200)");
  std::memcpy(buffer, unitBuffer_.get() + offset * bytesPerSector_, n * bytesPerSector_);
  sector += n;
  count -= n;
  buffer += n * bytesPerSector_;
  return true;
}

// Reports failure only through cachedUnitSectors_: whatever was decoded before a problem stays
// readable, and copyFromUnit refuses the rest. The unit is marked as cached even then, so it is
// not decoded again while it stays in the cache.
void RunlistReader::decodeUnit(uint64_t startSector, uint32_t last, uint32_t first) {
  std::vector<uint8_t> stored(unitBytes_);
  uint64_t storedClusters = 0;
  for (uint32_t k = first; k <= last && k < runlist_.size(); ++k) {
    const RunlistExtent& piece = runlist_[k];
    // The decoder never makes such a unit; a damaged one is decoded from what fits.
    if (piece.clustersOnDisk > kUnitClusters - storedClusters) {
      *debugLog << "RunlistReader(144)\n";
      break;
    }
    if (piece.clustersOnDisk == 0) continue;
    if (!drive_->readClusters(piece.lcn, stored.data() + storedClusters * clusterBytes_,
                              piece.clustersOnDisk * sectorsPerCluster_)) {
      *debugLog << "RunlistReader(148)\n";
      break;
    }
    storedClusters += piece.clustersOnDisk;
  }

  uint64_t decoded = 0;
  if (storedClusters != 0) {
    if (!unitBuffer_.get()) unitBuffer_.reset(new uint8_t[unitBytes_]);
    uint32_t outPos = 0;
    uint32_t inPos = 0;
    // The 32-bit sizes hold because read refuses larger units before calling this.
    if (!ntfs::lznt1Decompress(Array(unitBuffer_.get(), uint32_t(unitBytes_)), outPos,
                               ConstArray(stored.data(), uint32_t(storedClusters * clusterBytes_)), inPos))
      *debugLog << "RunlistReader(167): "
                << "srcPos: " << inPos << ", dstPos: " << outPos << '\n';
    // Rounds up to whole sectors, so 1000 bytes become 1024 with 512-byte sectors; the 24 added
    // bytes are cleared because the buffer may still hold an earlier unit.
    decoded = (outPos + bytesPerSector_ - 1) / bytesPerSector_ * bytesPerSector_;
    std::memset(unitBuffer_.get() + outPos, 0, decoded - outPos);
  }
  cachedUnitStart_ = startSector;
  cachedUnitSectors_ = decoded / bytesPerSector_;
}

bool RunlistReader::read(uint64_t sector, uint64_t count, void* buffer) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (!copyFromUnit(sector, count, out)) return fail("RunlistReader(50)");
  if (count == 0) return true;
  uint64_t vcn = sector / sectorsPerCluster_;
  if (cursorVcn_ > vcn) resetCursor();
  for (;;) {
    if (!findExtent(vcn)) return false;
    const RunlistExtent& extent = runlist_[cursorIndex_];
    const uint64_t end = cursorVcn_ + extent.clusters;
    const uint64_t extentSector = cursorVcn_ * sectorsPerCluster_;
    if (compressed_ && !extent.isPlain() && extent.isCompressedPiece()) {
      if (unitBytes_ > std::numeric_limits<uint32_t>::max()) return fail("RunlistReader(70)");
      decodeUnit(extentSector, cursorIndex_, firstPiece_ >= 0 ? uint32_t(firstPiece_) : cursorIndex_);
      if (!copyFromUnit(sector, count, out)) return fail("RunlistReader(70)");
    } else {
      const uint64_t n = std::min(count, end * sectorsPerCluster_ - sector);
      if (extent.isSparse()) {
        std::memset(out, 0, n * bytesPerSector_);
      } else {
        const uint64_t relative = sector - extentSector;
        // Counted from the start of the extent, since the range test starts at its lcn: 8 sectors
        // per cluster, relative 10 and n 20 give 37 / 8 = 4 clusters.
        const uint64_t clustersTouched = (relative + n + sectorsPerCluster_ - 1) / sectorsPerCluster_;
        if (!drive_->isExtentInRange(extent.lcn, clustersTouched)) {
          *debugLog << "RunlistReader(82): " << extent.lcn << ' ' << clustersTouched << '\n';
          return false;
        }
        if (!drive_->readSectors(drive_->clusterToLba(extent.lcn) + relative, n, out)) return fail("RunlistReader(85)");
      }
      sector += n;
      count -= n;
      out += n * bytesPerSector_;
    }
    if (count == 0) return true;
    vcn = end;
  }
}
