// Stage 7 of the candidate search: the smallest and largest size, in sectors from
// its first sector, that each candidate's evidence allows. All sums and products
// saturate in 64 bits, so a huge on-disk value can only widen or close a range,
// never wrap into a small plausible one.
#include "devices/driver.h"
#include "foundation/debug_log.h"
#include "scan/fs_candidate.h"

#include <cstdint>

namespace {

constexpr uint64_t kHuge = ~uint64_t(0);

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? kHuge : product;
}

// How far `to` lies after `from`. Evidence that lies before the volume's own start
// contradicts it: the distance then counts as endless, which closes the range.
uint64_t distance(uint64_t from, uint64_t to) { return to >= from ? to - from : kHuge; }

uint32_t clip32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

// The sectors the FAT's cluster numbers can reach beyond cluster 2, measured from
// the volume start d sectors before cluster 2.
bool fatReachLimit(const FSCandidate& c, uint64_t d, uint64_t& limit) {
  uint64_t bitsPerEntry = 0, highestCount = 0;
  switch (c.fats.kind) {
    case kFat12: bitsPerEntry = 12; highestCount = 0xFF0; break;
    case kFat16: bitsPerEntry = 16; highestCount = 0xFFF0; break;
    case kFat32: bitsPerEntry = 32; highestCount = 0xFFFFFFF0; break;
    default: return false;
  }
  uint64_t entries = uint64_t(c.fats.sectorsPerFat) * 512 * 8 / bitsPerEntry;
  if (entries <= 1) return false;
  if (entries > highestCount) entries = highestCount;
  limit = saturatingAdd(d, saturatingProduct(entries - 2, c.subDir.sectorsPerCluster));
  return true;
}

// The volume size a boot sector states, NTFS counting its backup sector at the end;
// 0 when it states none.
uint64_t statedBootSize(const BootParams& params) {
  switch (params.kind) {
    case BootParams::kFat: return params.fat.totalSectors;
    case BootParams::kNtfs:
      // All ones is what an unread size looks like: no size at all.
      return params.ntfs.totalSectors == kHuge ? 0 : saturatingAdd(params.ntfs.totalSectors, 1);
    default: return 0;
  }
}

}  // namespace

void computeSizeRange(FSCandidate& c, Driver* driver) {
  // Without a known source size, or for a volume starting past its end, nothing
  // bounds the volume from above.
  const uint64_t sourceSectors = driver ? driver->sectorCount() : kHuge;
  const uint64_t rest = c.lba <= sourceSectors ? sourceSectors - c.lba : kHuge;
  uint64_t min = 1, max = rest;

  if (c.subDir.present) {
    const uint64_t d = distance(c.lba, c.subDir.cluster2Lba);
    if (d != 0) min = d;
    uint64_t reach;
    if (c.fats.present && fatReachLimit(c, d, reach) && reach <= max) max = reach;
  }
  if (c.fats.present) {
    const uint64_t fatsEnd = saturatingAdd(c.fats.fatLba, 2 * uint64_t(c.fats.sectorsPerFat));
    const uint64_t f = distance(c.lba, fatsEnd);
    if (f >= min) min = f;
  }
  if (c.rootDir.present) {
    const uint64_t r = distance(c.lba, c.rootDir.lba);
    if (min <= UINT32_MAX && min <= r) min = r;
  }
  if (c.ntfsVolume.present && c.ntfsVolume.bitmapSize != kHuge && c.ntfsVolume.sectorsPerCluster != 0) {
    // One bit per cluster padded to whole 64-bit words, plus the backup boot sector.
    const uint64_t bits = saturatingProduct(c.ntfsVolume.bitmapSize, 8);
    const uint64_t spc = c.ntfsVolume.sectorsPerCluster;
    const uint64_t mn = saturatingProduct(bits >= 63 ? bits - 63 : 0, spc);
    if (mn >= min) min = mn;
    const uint64_t mx = saturatingAdd(saturatingProduct(bits, spc), 1);
    if (mx <= max) max = mx;
  }

  // The first size a sector or entry states that fits the range; others are ignored.
  uint64_t exact = 0;
  const auto consider = [&](uint64_t stated) {
    if (exact == 0 && stated != 0 && min <= stated && stated <= max) exact = stated;
  };
  if (c.boot.present) consider(statedBootSize(c.boot.params));
  if (c.bootBackup.present) consider(statedBootSize(c.bootBackup.params));
  if (c.part.present) consider(c.part.sectors);
  if (exact != 0) min = max = exact;

  if (min == 0) min = 1;
  if (max > rest) max = rest;
  if (min > max) {
    *debugLog << "FSs(1228): " << "min > max: " << min << "/" << max << '\n';
    *debugLog << "FSs(1229)";
    printFSCandidate(*debugLog, 0, c, driver);
    max = min;
  }
  c.minSectors = clip32(min);
  c.maxSectors = clip32(max);
}

void computeSizeRanges(FSCollection& out, CreateFSCollectionParameters& params) {
  for (FSCandidate& candidate : out) computeSizeRange(candidate, params.driver);
}
