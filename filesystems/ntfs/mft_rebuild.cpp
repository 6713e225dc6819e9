#include "filesystems/ntfs/mft_rebuild.h"

#include "filesystems/ntfs/ntfs_drive.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "filesystems/ntfs/ntfs_text_views.h"
#include "foundation/byte_view.h"
#include "foundation/debug_log.h"
#include "scan/ntfs_record.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Records larger than this are no NTFS records (4 KiB is the largest in use).
constexpr uint64_t kMaxRecordBytes = 64 * 1024;
// Nor are clusters of more sectors than this (NTFS clusters stop at 2 MiB), which
// keeps every cluster-to-sector product inside 64 bits.
constexpr uint64_t kMaxSectorsPerCluster = 65536;

uint64_t ceilDiv(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0 ? 1 : 0); }

// The stored extent covers [lcn, end); false for sparse or out-of-bounds extents.
bool storedSpan(const RunlistExtent& r, uint64_t& lcn, uint64_t& end) {
  if (r.clustersOnDisk == 0 || r.lcn >= ntfs::kClusterLimit || r.clustersOnDisk >= ntfs::kClusterLimit) return false;
  lcn = r.lcn;
  end = r.lcn + r.clustersOnDisk;
  return true;
}

struct Placement {
  RunlistExtent extent;
  uint64_t index;  // MFT record number of its first record; all ones: unknown
};

}  // namespace

namespace ntfs {

uint64_t mftMirrClusters(const NTFS_FS_PARAMS& params) {
  if (params.sectorsPerCluster == 0) return 0;
  const uint64_t clusters = ceilDiv(4 * params.sectorsPerFileRecord, params.sectorsPerCluster);
  return clusters == 0 ? 1 : clusters;
}

void addFoundExtent(Runlist& found, RunlistExtent extent, const RunlistExtent* first, const RunlistExtent* last) {
  // Pieces still to compare, each with the first range extent it has not met yet.
  std::vector<std::pair<RunlistExtent, const RunlistExtent*>> work{{extent, first}};
  while (!work.empty()) {
    RunlistExtent piece = work.back().first;
    const RunlistExtent* r = work.back().second;
    work.pop_back();
    bool survives = true;
    for (; r != last && survives; ++r) {
      uint64_t rLcn = 0;
      uint64_t rEnd = 0;
      if (!storedSpan(*r, rLcn, rEnd)) continue;
      const uint64_t pLcn = piece.lcn;
      const uint64_t pEnd = piece.lcn + piece.clusters;
      const bool overlap = (pLcn >= rLcn && pLcn < rEnd) || (rLcn >= pLcn && rLcn < pEnd);
      if (!overlap) continue;
      const bool before = pLcn < rLcn;
      const bool after = pEnd > rEnd;
      if (before && after) {
        // Tail pushed first so the head is handled first.
        work.push_back({RunlistExtent{rEnd, pEnd - rEnd, pEnd - rEnd}, r + 1});
        work.push_back({RunlistExtent{pLcn, rLcn - pLcn, rLcn - pLcn}, r + 1});
        survives = false;
      } else if (before) {
        piece = RunlistExtent{pLcn, rLcn - pLcn, rLcn - pLcn};
      } else if (after) {
        piece = RunlistExtent{rEnd, pEnd - rEnd, pEnd - rEnd};
      } else {
        survives = false;
        piece.clusters = 0;
      }
    }
    if (survives) found.push_back(piece);
  }
}

void buildMftRunlist(Runlist& out, Drive& drive, const NTFS_FS_PARAMS& params, const ScanEvidenceMap& recordRuns,
                     const MftRunlistLoader& loadMftRunlist) {
  out.clear();
  const uint64_t spc = params.sectorsPerCluster;
  const uint64_t spr = params.sectorsPerFileRecord;
  if (spc == 0 || spr == 0 || spc > kMaxSectorsPerCluster || spr * drive.sectorSize() > kMaxRecordBytes) {
    *debugLog << "MftRunlist(120): cluster or record size " << spc << "/" << spr << '\n';
    return;
  }
  const uint64_t start = params.startingLba & 0xFFFFFFFFu;
  const uint64_t totalClusters = params.totalSectors / spc;
  uint64_t covered = 0;

  // Stored runlists. A load that failed leaves only a guess (at best the bootstrap
  // extent of record 0): it is logged, but it places nothing.
  if (params.mftLcn != 0 && loadMftRunlist) {
    Runlist stored;
    const bool loaded = loadMftRunlist(false, stored);
    *debugLog << "MftRunlist(142): ";
    writeRunlist(*debugLog, stored);
    *debugLog << '\n';
    if (loaded) {
      out = stored;
      covered = runlistClusterCount(out);
    } else {
      *debugLog << "MftRunlist(143)\n";
    }
  }
  if (params.mftMirrLcn != 0 && loadMftRunlist) {
    Runlist stored;
    const bool loaded = loadMftRunlist(true, stored);
    *debugLog << "MftRunlist(148): ";
    writeRunlist(*debugLog, stored);
    *debugLog << '\n';
    if (loaded && runlistClusterCount(stored) > covered) {
      out = stored;
      covered = runlistClusterCount(out);
    } else if (!loaded) {
      *debugLog << "MftRunlist(149)\n";
    }
  }

  // What found runs are compared with: the stored runlist, and the $MFTMirr extent,
  // whose copies of records 0 to 3 are no part of the MFT.
  Runlist range = out;
  if (params.mftMirrLcn != 0 && params.mftMirrLcn < totalClusters) {
    const uint64_t mirror = std::min(mftMirrClusters(params), totalClusters - params.mftMirrLcn);
    range.push_back(RunlistExtent{params.mftMirrLcn, mirror, mirror});
  }

  const uint64_t volumeEnd = start + totalClusters * spc;
  Runlist found;
  for (const auto& entry : recordRuns) {
    uint64_t lba = entry.first;
    if (lba >= volumeEnd) break;
    drive.check();
    const FileRecordRun& run = entry.second.recordRun;
    if (run.sectorsPerRecord != spr) continue;
    uint64_t count = run.count;
    if (lba < start) {
      const uint64_t drop = ceilDiv(start - lba, spr);
      if (count <= drop) continue;
      count -= drop;
      lba += drop * spr;
    }
    const uint64_t end = lba + count * spr;
    if (end > volumeEnd) {
      const uint64_t drop = ceilDiv(end - volumeEnd, spr);
      if (count <= drop) continue;
      count -= drop;
    }
    if (count == 0) continue;
    const uint64_t offset = lba - start;
    const uint64_t within = offset % spc;
    if (within % spr != 0) continue;
    const uint64_t clusters = ceilDiv(within + count * spr, spc);
    addFoundExtent(found, RunlistExtent{offset / spc, clusters, clusters}, range.data(), range.data() + range.size());
  }
  *debugLog << "MftRunlist(218): FoundRl: ";
  writeRunlist(*debugLog, found);
  *debugLog << '\n';

  // Each found extent goes where its records say it belongs, in MFT order; one whose
  // place is taken already (a second copy of the same records) is dropped.
  MftExtentLocator locator(drive, params);
  std::vector<Placement> placements;
  placements.reserve(found.size());
  for (const RunlistExtent& extent : found) {
    drive.check();
    placements.push_back(Placement{extent, locator.mftIndexOf(extent)});
  }
  std::stable_sort(placements.begin(), placements.end(), [](const Placement& a, const Placement& b) {
    if (a.index != b.index) return a.index < b.index;  // unknown (all ones) last
    return a.extent.clusters > b.extent.clusters;     // of two claims, the longer first
  });

  for (const Placement& p : placements) {
    if (covered >= kClusterLimit) {
      *debugLog << "MftRunlist(229): " << covered << " clusters\n";
      break;
    }
    const RunlistExtent& extent = p.extent;
    const uint64_t coveredSectors = covered * spc;
    // The MFT never grows beyond the volume, so neither may the gap.
    const uint64_t room = std::min(totalClusters > covered ? totalClusters - covered : 0, kClusterLimit);
    uint64_t gap = 0;
    bool placed = false;
    if (p.index < kClusterLimit) {
      const uint64_t position = p.index * spr;
      if (position < coveredSectors) {
        *debugLog << "MftRunlist(236): record " << p.index << " already placed, ";
        writeExtent(*debugLog, extent);
        *debugLog << " dropped\n";
        continue;
      }
      const uint64_t diff = position - coveredSectors;
      if (diff % spc == 0 && diff / spc <= room && extent.clusters <= room - diff / spc) {
        gap = diff / spc;
        placed = true;
      }
    }
    if (!placed) {
      const uint64_t rest = coveredSectors % spr;
      if (rest != 0) {
        if ((spr - rest) % spc != 0) {
          *debugLog << "MftRunlist(247): ";
          writeExtent(*debugLog, extent);
          *debugLog << " skipped\n";
          continue;
        }
        gap = (spr - rest) / spc;
      }
    }
    if (gap != 0) out.push_back(RunlistExtent{0, gap, 0});
    out.push_back(extent);
    covered += gap + extent.clusters;
  }
  *debugLog << "MftRunlist(259): ";
  writeRunlist(*debugLog, out);
  *debugLog << '\n';
}

void buildMftRunlist(Runlist& out, NTFSDrive& drive, const ScanEvidenceMap& recordRuns) {
  const MftRunlistLoader loader = [&drive](bool mirror, Runlist& runlist) {
    NtfsFileParser parser(&drive);
    const bool loaded = parser.loadMftRunlist(mirror);
    runlist = parser.mftRunlist();
    return loaded;
  };
  buildMftRunlist(out, drive, drive.fsParams(), recordRuns, loader);
}

}  // namespace ntfs

MftExtentLocator::MftExtentLocator(Drive& drive, const NTFS_FS_PARAMS& params)
    : drive_(drive),
      startingLba_(params.startingLba & 0xFFFFFFFFu),
      sectorsPerCluster_(params.sectorsPerCluster),
      sectorsPerFileRecord_(params.sectorsPerFileRecord),
      volumeRecords_(ntfsVolumeRecordCapacity(params)) {}

uint64_t MftExtentLocator::mftIndexOf(const RunlistExtent& extent) {
  const uint64_t spr = sectorsPerFileRecord_;
  const uint64_t spc = sectorsPerCluster_;
  const uint64_t recordBytes = spr * drive_.sectorSize();
  if (spr == 0 || spc == 0 || spc > kMaxSectorsPerCluster || recordBytes > kMaxRecordBytes || recordBytes < 512)
    return ~uint64_t(0);
  if (extent.lcn >= ntfs::kClusterLimit || extent.clusters >= ntfs::kClusterLimit) return ~uint64_t(0);
  const uint64_t records = extent.clusters * spc / spr;
  const uint64_t firstLba = startingLba_ + extent.lcn * spc;
  std::vector<uint8_t> buffer(recordBytes);
  // Most sectors of a damaged extent are no records; their misses are no news.
  const ScopedOverride recordLogOff(&ntfsRecordLogEnabled, false);
  const ScopedOverride fileRecordLogOff(&ntfsFileRecordLogEnabled, false);
  for (uint64_t i = 0; i < records; ++i) {
    if (!drive_.readSectors(firstLba + i * spr, spr, buffer.data())) continue;
    try {
      Array record(buffer.data(), uint32_t(recordBytes));
      NtfsFileRecordParser parser(record);
      NtfsFileRecordHeader header;
      if (!parser.parseHeader(header) || parser.sectorsInRecord() != spr) continue;
      if (!NtfsRecordParser::fixup(record, true)) continue;
      const uint64_t number = parser.xpMftIndex();
      // A number beyond what the volume holds is forged or damaged: the next record
      // of the extent is asked instead.
      if (number < volumeRecords_ && number >= i) return number - i;
    } catch (const std::out_of_range&) {
      continue;
    }
  }
  return ~uint64_t(0);
}
