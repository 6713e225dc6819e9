// Stage 6 of the candidate search: NTFS volumes from the $MFT, $MFTMirr and $Bitmap
// records the scan found, and from NTFS boot sectors that place $MFT on a found record.
#include "scan/boot_sector.h"
#include "scan/fs_candidate.h"

#include <cstdint>
#include <iterator>

namespace {

constexpr uint64_t kNotFound = ~uint64_t(0);
constexpr uint32_t kLargestClusterSectors = 128;

// A FILE record is 512 bytes to 4 KiB; anything else is a coincidence of the scan,
// and a stride of 0 would make nonsense of every size derived from it.
bool isValidFileRecordStride(uint64_t sectors) {
  return sectors == 1 || sectors == 2 || sectors == 4 || sectors == 8;
}

const SpecialFileRecord& recordOf(ScanEvidenceMap::const_iterator it) { return it->second.specialRecord; }

bool isRecordOfKind(const ScanEvidenceMap& map, ScanEvidenceMap::const_iterator it, uint8_t kind) {
  return it != map.end() && recordOf(it).kind == kind;
}

// LBA of cluster `cluster` of a volume at volumeLba, all ones past 2^64; false when
// it is no 32-bit sector, so no record can lie there.
bool clusterLba(uint32_t volumeLba, uint64_t sectorsPerCluster, uint64_t cluster, uint64_t& lba) {
  uint64_t offset;
  if (__builtin_mul_overflow(cluster, sectorsPerCluster, &offset) ||
      __builtin_add_overflow(offset, uint64_t(volumeLba), &lba))
    lba = kNotFound;
  return lba <= UINT32_MAX;
}

FSCandidate ntfsHypothesis(uint32_t lba, uint64_t mftLba, uint64_t mftMirrLba, uint32_t sectorsPerCluster,
                           uint32_t sectorsPerFileRecord, uint64_t bitmapSize) {
  FSCandidate h;
  h.lba = lba;
  h.ntfsVolume.present = true;
  h.ntfsVolume.mftLba = mftLba;
  h.ntfsVolume.mftMirrLba = mftMirrLba;
  h.ntfsVolume.sectorsPerCluster = sectorsPerCluster;
  h.ntfsVolume.sectorsPerFileRecord = sectorsPerFileRecord;
  h.ntfsVolume.bitmapSize = bitmapSize;
  return h;
}

// $MFTMirr holds copies of the first records of $MFT, so the $MFT record A and the
// $MFTMirr record B after it are seen twice: in $MFT and again in the mirror, where
// the copy D of A lies (mirror LCN - MFT LCN) clusters after A. That distance in
// sectors over the distance in clusters is the cluster size. Only a real NTFS
// cluster size is tried, so each $MFT record costs a few look-ups and no division.
void addRecordHypotheses(NtfsVolumeContext& context) {
  const ScanEvidenceMap& map = *context.specialRecords;
  for (auto a = map.begin(); a != map.end(); ++a) {
    if (recordOf(a).kind != SpecialFileRecord::kMft) continue;
    const auto b = std::next(a);
    if (!isRecordOfKind(map, b, SpecialFileRecord::kMftMirr)) continue;
    const auto c = std::next(b);
    if (!isRecordOfKind(map, c, SpecialFileRecord::kBitmap)) continue;
    const SpecialFileRecord& mft = recordOf(a);
    const SpecialFileRecord& mirr = recordOf(b);
    if (mft.dataLcn == kNotFound || mirr.dataLcn == kNotFound || recordOf(c).dataSize == kNotFound) continue;
    if (mirr.dataLcn <= mft.dataLcn) continue;
    const uint32_t stride = b->first - a->first;
    if (!isValidFileRecordStride(stride)) continue;
    const uint64_t lcnGap = mirr.dataLcn - mft.dataLcn;

    for (uint32_t spc = 1; spc <= kLargestClusterSectors; spc *= 2) {
      uint64_t copyLba;
      if (!clusterLba(a->first, spc, lcnGap, copyLba)) break;  // larger clusters reach further still
      if (copyLba <= c->first) continue;
      const auto d = map.find(static_cast<uint32_t>(copyLba));
      if (!isRecordOfKind(map, d, SpecialFileRecord::kMft) || recordOf(d).dataLcn != mft.dataLcn) continue;
      const auto e = std::next(d);
      if (!isRecordOfKind(map, e, SpecialFileRecord::kMftMirr) || recordOf(e).dataLcn != mirr.dataLcn) continue;
      if (mft.dataLcn > a->first / spc) continue;  // $MFT would lie before sector 0
      const uint32_t volumeLba = a->first - static_cast<uint32_t>(mft.dataLcn * spc);
      context.hypotheses.insert(ntfsHypothesis(volumeLba, a->first, d->first, spc, stride, recordOf(c).dataSize));
    }
  }
}

bool isNtfsBoot(const BootParams& params) { return params.kind == BootParams::kNtfs; }

// Hypotheses from the NTFS boot sectors and backups that stages 1 and 2 attached.
void addBootHypotheses(NtfsVolumeContext& context, const FSCollection& collection, uint64_t sizeLimit) {
  if (sizeLimit == 0) return;
  const uint64_t lastLba = sizeLimit - 1;
  for (const FSCandidate& x : collection) {
    if (x.boot.present && isNtfsBoot(x.boot.params)) {
      const NtfsBootParams& boot = x.boot.params.ntfs;
      if (boot.totalSectors <= lastLba && x.lba <= lastLba - boot.totalSectors)
        addBootNtfsHypothesis(context, x.lba, boot);
    }
    if (x.bootBackup.present && isNtfsBoot(x.bootBackup.params)) {
      const NtfsBootParams& boot = x.bootBackup.params.ntfs;
      if (boot.totalSectors <= x.bootBackup.lba && x.bootBackup.lba <= lastLba)
        addBootNtfsHypothesis(context, x.bootBackup.lba - static_cast<uint32_t>(boot.totalSectors), boot);
    }
  }
}

// The candidate at h's LBA that h belongs to: the first with an NTFS boot sector,
// else the first with an NTFS backup, else the first with an NTFS partition entry.
FSCollection::iterator ownerOf(FSCollection& collection, const FSCandidate& h) {
  const auto range = collection.equalRange(h.lba);
  for (auto it = range.first; it != range.second; ++it)
    if (it->boot.present && isNtfsBoot(it->boot.params)) return it;
  for (auto it = range.first; it != range.second; ++it)
    if (it->bootBackup.present && isNtfsBoot(it->bootBackup.params)) return it;
  for (auto it = range.first; it != range.second; ++it)
    if (it->part.present && isCompatiblePartitionType(it->part.type, kFsKindNtfs, 0)) return it;
  return collection.end();
}

}  // namespace

bool isMftRecordAt(NtfsVolumeContext& context, uint32_t lba) {
  if (!context.specialRecords) return false;
  const auto found = context.specialRecords->find(lba);
  return isRecordOfKind(*context.specialRecords, found, SpecialFileRecord::kMft);
}

void addBootNtfsHypothesis(NtfsVolumeContext& context, uint32_t volumeLba, const NtfsBootParams& boot) {
  const auto known = context.hypotheses.equalRange(volumeLba);
  if (known.first != known.second) return;
  const uint32_t spc = boot.sectorsPerCluster;
  if (!isValidClusterSize(spc) || !isValidFileRecordStride(boot.sectorsPerFileRecord)) return;
  if (boot.totalSectors == kNotFound) return;

  // The mirror's first record is a copy of the $MFT record, so either will do.
  uint64_t mft = kNotFound, mirr = kNotFound;
  const bool mftFits = clusterLba(volumeLba, spc, boot.MFTCluster, mft);
  const bool mirrFits = clusterLba(volumeLba, spc, boot.MFTMirrCluster, mirr);
  const bool seen = (mftFits && isMftRecordAt(context, static_cast<uint32_t>(mft))) ||
                    (mirrFits && isMftRecordAt(context, static_cast<uint32_t>(mirr)));
  if (!seen) return;

  // One bit per cluster.
  const uint64_t clusters = boot.totalSectors / spc + (boot.totalSectors % spc != 0 ? 1 : 0);
  const uint64_t bitmapSize = clusters / 8 + (clusters % 8 != 0 ? 1 : 0);
  context.hypotheses.insert(ntfsHypothesis(volumeLba, mft, mirr, spc, boot.sectorsPerFileRecord, bitmapSize));
}

void addNtfsVolumes(FSCollection& out, CreateFSCollectionParameters& params) {
  NtfsVolumeContext context;
  context.specialRecords = params.specialRecords;
  if (context.specialRecords) addRecordHypotheses(context);
  addBootHypotheses(context, out, params.sizeLimit());

  // A volume found from its records keeps their geometry; a later hypothesis at the
  // same LBA overwrites an earlier one.
  for (const FSCandidate& h : context.hypotheses) {
    const auto owner = ownerOf(out, h);
    if (owner == out.end()) {
      out.insert(h);
    } else {
      owner->ntfsVolume = h.ntfsVolume;
    }
  }
}
