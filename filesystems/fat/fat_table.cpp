// The FAT copy vote and the FAT entry reader.
#include "filesystems/fat/fat_drive.h"

#include "foundation/debug_log.h"
#include "foundation/i18n.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Decides for each FAT sector which of the two copies to believe, then serves entries from the
// chosen copies. FatsAnalyzer reads both copies in blocks, lets the entries of each differing
// sector vote and sets a bit where the mirror wins. FatsReader is constructed with that selection,
// so the analysis has to run first. Both take the range of real clusters from fatClusterLimit,
// which keeps the votes and the later chain walks in agreement about what a link may point to.
constexpr uint64_t kFatSectorBytes = 512;
constexpr uint64_t kBlockSectors = 256;
constexpr uint64_t kDefaultSectorsPerRead = 63;
// No real window number is this large, so the first lookup always reads.
constexpr uint64_t kNoWindow = ~uint64_t{0};

int entryTypeOf(const FAT_FS_PARAMS& params) { return fatEntryType(fatKindBySectorsPerFat(params.sectorsPerFat)); }

// The first value that is no longer a link to a cluster (the reserved markers start
// there), so no cluster at or above it can be reached through a chain.
uint64_t firstMarkerValue(int entryType) {
  switch (entryType) {
    case kFatEntry12: return 0xFF0;
    case kFatEntry16: return 0xFFF0;
    case kFatEntry32: return 0x0FFFFFF0;
    default: return 2;
  }
}

// How many entries a FAT of that many sectors holds.
uint64_t entriesInFat(int entryType, uint64_t sectorsPerFat) {
  // A FAT12 entry takes one and a half bytes, and rounding down drops an entry cut off by the end:
  // one sector holds 341, because entry 341 would need bytes 511 and 512.
  switch (entryType) {
    case kFatEntry12: return sectorsPerFat * kFatSectorBytes * 2 / 3;
    case kFatEntry16: return sectorsPerFat * (kFatSectorBytes / 2);
    case kFatEntry32: return sectorsPerFat * (kFatSectorBytes / 4);
    default: return 0;
  }
}

// Sets the bits above the entry's width so that the markers of all three kinds can be compared
// with the same constants: 0xFF8 and 0xFFF8 both become 0xFFFFFFF8.
uint32_t widenedEntry(int entryType, uint32_t value) {
  switch (entryType) {
    case kFatEntry12: return value | 0xFFFFF000;
    case kFatEntry16: return value | 0xFFFF0000;
    default: return value | 0xF0000000;
  }
}

// The evidence from one sector of one copy: fewer bad entries win, and consecutive links only
// break a tie.
struct Votes {
  uint64_t bad = 0;
  uint64_t consecutive = 0;
};

// A free entry votes for neither side, since it says nothing about the health of the copy.
void countEntry(int entryType, uint32_t value, uint64_t index, uint64_t limit, Votes& votes) {
  if (value == 0) return;
  if (value == 1) {  // reserved; 2 is the first data cluster
    ++votes.bad;
    return;
  }
  const uint32_t widened = widenedEntry(entryType, value);
  if (widened >= 0xFFFFFFF0) {
    // Of the marker values, only the two usual end-of-chain marks pass; the others count as bad.
    if (widened != 0xFFFFFFF8 && widened != 0xFFFFFFFF) ++votes.bad;
    return;
  }
  if (value >= limit) {
    ++votes.bad;
  } else if (value == index + 1) {
    // A link to the very next cluster is what an unfragmented file leaves behind, and random bytes
    // rarely produce it.
    ++votes.consecutive;
  }
}

}  // namespace

uint32_t fatClusterLimit(const FAT_FS_PARAMS& params) {
  const int entryType = entryTypeOf(params);
  // A cluster larger than the largest directory is no FAT cluster size; refusing it
  // keeps every buffer sized from a cluster small.
  if (entryType == kFatEntryNone || params.sectorsPerCluster == 0 ||
      params.sectorsPerCluster > kMaxFatDirectoryBytes / kFatSectorBytes) {
    return 2;
  }
  // Numbering starts at 2, so 1000 clusters are 2 to 1001 and the limit is 1002. The smallest of
  // the three bounds wins.
  uint64_t limit = uint64_t(params.clusterCount()) + 2;
  limit = std::min(limit, entriesInFat(entryType, params.sectorsPerFat));
  limit = std::min(limit, firstMarkerValue(entryType));
  // Never below 2, because FATDrive subtracts 2 from the limit to size its bitmap. The marker
  // bound keeps the value within 32 bits.
  return static_cast<uint32_t>(std::max<uint64_t>(limit, 2));
}

// FatsAnalyzer ---------------------------------------------------------------

void FatsAnalyzer::run(Bitmap& fatCopySelection, Driver* driver, const FAT_FS_PARAMS* params,
                       InterfaceCallback* callback) {
  FatsAnalyzer analyzer(driver, callback);
  analyzer.analyze(fatCopySelection, params);
}

// A null driver leaves the sector size at 0, which makes analyze return before it reads anything.
FatsAnalyzer::FatsAnalyzer(Driver* driver, InterfaceCallback* callback)
    : driver_(driver),
      callback_(callback),
      bytesPerSector_(driver ? driver->sectorSize() : 0),
      sectorsPerRead_(kDefaultSectorsPerRead) {
  if (driver) {
    const int64_t perRead = driver->attributes().getInt64(drive_key::kSectors, int64_t(kDefaultSectorsPerRead));
    // A hostile attribute must neither stall the reads nor exceed the block.
    if (perRead >= 1) sectorsPerRead_ = std::min<uint64_t>(uint64_t(perRead), kBlockSectors);
  }
}

void FatsAnalyzer::report(uint64_t differing) {
  if (callback_) callback_->setText(InterfaceCallback::kMainText, std::to_string(differing) + " " + _("sectors differ in FAT and FAT Mirror"));
}

void FatsAnalyzer::readPieces(uint64_t lba, uint64_t count, uint8_t* buffer) {
  uint64_t done = 0;
  while (done < count) {
    const uint64_t piece = std::min(sectorsPerRead_, count - done);
    uint8_t* target = buffer + done * bytesPerSector_;
    if (!driver_->read(lba + done, piece, target)) {
      // The buffers are reused for every block, so without this the entries of an earlier block
      // would vote here.
      std::memset(target, 0, piece * bytesPerSector_);
      *debugLog << "FatsAnalyzer(61): " << (lba + done) << ' ' << (count - done) << '\n';
    }
    done += piece;
    if (callback_) callback_->check();
  }
}

void FatsAnalyzer::analyze(Bitmap& fatCopySelection, const FAT_FS_PARAMS* params) {
  if (!driver_ || !params || bytesPerSector_ != kFatSectorBytes) return;
  const int entryType = entryTypeOf(*params);
  if (entryType == kFatEntryNone) return;
  const uint64_t limit = fatClusterLimit(*params);
  const uint64_t blockBytes = kBlockSectors * bytesPerSector_;
  std::unique_ptr<uint8_t[]> fat(new uint8_t[blockBytes]());
  std::unique_ptr<uint8_t[]> mirror(new uint8_t[blockBytes]());

  uint64_t differing = 0;
  report(differing);
  const uint64_t sectorsPerFat = params->sectorsPerFat;
  for (uint64_t blockStart = 0; blockStart < sectorsPerFat; blockStart += kBlockSectors) {
    const uint64_t n = std::min(kBlockSectors, sectorsPerFat - blockStart);
    readPieces(uint64_t(params->fatLba) + blockStart, n, fat.get());
    readPieces(uint64_t(params->fatMirrLba) + blockStart, n, mirror.get());

    for (uint64_t s = 0; s < n; ++s) {
      const uint64_t offset = s * bytesPerSector_;
      if (std::memcmp(fat.get() + offset, mirror.get() + offset, bytesPerSector_) == 0) continue;
      report(++differing);

      const uint64_t i = blockStart + s;
      uint64_t first;
      uint64_t end;
      if (entryType == kFatEntry12) {
        // Entries are counted in pairs of three bytes, and a pair that straddles two sectors goes
        // to the later one: sector 0 gets entries 0 to 339, sector 1 gets 340 to 681.
        first = (bytesPerSector_ * i / 3) * 2;
        end = (bytesPerSector_ * (i + 1) / 3) * 2;
      } else {
        const uint64_t perSector = entryType == kFatEntry16 ? 256 : 128;
        first = perSector * i;
        end = perSector * (i + 1);
      }
      // Entries 0 and 1 hold the media byte and flags, not links.
      first = std::max<uint64_t>(first, 2);
      // Entries at or above the limit belong to no cluster, so once a differing sector reaches it
      // the rest of the FAT needs no vote.
      const bool lastSector = end >= limit;
      end = std::min(end, limit);

      Votes fatVotes;
      Votes mirrorVotes;
      for (uint64_t e = first; e < end; ++e) {
        uint32_t fatValue;
        uint32_t mirrorValue;
        if (entryType == kFatEntry12) {
          // A FAT12 FAT fits in one block, so entries are addressed from its start.
          fatValue = getFatEntry(kFatEntry12, static_cast<uint32_t>(e), fat.get(), 0);
          mirrorValue = getFatEntry(kFatEntry12, static_cast<uint32_t>(e), mirror.get(), 0);
        } else {
          const uint32_t perSector = entryType == kFatEntry16 ? 256 : 128;
          // FAT16 and FAT32 entries never cross a sector, so each sector is decoded alone: FAT16
          // entry 300 is entry 44 of sector 1.
          const uint32_t within = static_cast<uint32_t>(e % perSector);
          fatValue = getFatEntry(entryType, within, fat.get() + offset, 0);
          mirrorValue = getFatEntry(entryType, within, mirror.get() + offset, 0);
        }
        countEntry(entryType, fatValue, e, limit, fatVotes);
        countEntry(entryType, mirrorValue, e, limit, mirrorVotes);
      }
      // A full tie keeps the first copy. With equal bad counts, 9 consecutive links in the mirror
      // beat 5 in the first copy.
      const bool mirrorWins = mirrorVotes.bad < fatVotes.bad ||
                              (mirrorVotes.bad == fatVotes.bad && mirrorVotes.consecutive > fatVotes.consecutive);
      if (mirrorWins && i < fatCopySelection.size()) fatCopySelection.set(i, true);
      if (lastSector) return;
    }
  }
}

// FatsReader -----------------------------------------------------------------

FatsReader::FatsReader(Driver* driver, const FAT_FS_PARAMS* params, const Bitmap* fatCopySelection)
    : driver_(driver),
      params_(params ? *params : FAT_FS_PARAMS()),
      selection_(fatCopySelection ? *fatCopySelection : Bitmap(0)),
      clusterLimit_(2),
      entryType_(entryTypeOf(params_)),
      cachedWindow_(kNoWindow) {
  if (!driver_ || driver_->sectorSize() != kFatSectorBytes || entryType_ == kFatEntryNone) {
    throw std::runtime_error("FatsReader(24)");
  }
  clusterLimit_ = fatClusterLimit(params_);
  // Three sectors are 1536 bytes, exactly 1024 FAT12 entries, so no entry crosses the edge of a
  // window.
  const uint64_t windowBytes = entryType_ == kFatEntry12 ? 3 * kFatSectorBytes : kFatSectorBytes;
  window_.reset(new uint8_t[windowBytes]());
}

FatsReader::~FatsReader() = default;

bool FatsReader::fromMirror(uint64_t fatSector) const {
  return fatSector < selection_.size() && selection_.get(fatSector);
}

void FatsReader::readFatSectors(uint64_t firstSector, uint64_t count, void* buffer) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  // Neighbouring sectors from the same copy are read together: selection bits 0 0 1 1 1 0 make
  // three reads, of 2, 3 and 1 sectors.
  while (done < count) {
    const bool mirror = fromMirror(firstSector + done);
    uint64_t run = 1;
    while (done + run < count && fromMirror(firstSector + done + run) == mirror) ++run;
    const uint64_t base = mirror ? params_.fatMirrLba : params_.fatLba;
    uint8_t* target = out + done * kFatSectorBytes;
    if (!driver_->read(base + firstSector + done, run, target)) std::memset(target, 0, run * kFatSectorBytes);
    done += run;
  }
}

uint32_t FatsReader::nextCluster(uint32_t cluster) {
  if (!isValidCluster(cluster)) return 0;
  const uint64_t sectorsPerFat = params_.sectorsPerFat;
  if (entryType_ == kFatEntry12) {
    // Cluster 1500 lies in the window starting at FAT sector 3, at byte 476 * 3 / 2 = 714.
    const uint64_t window = uint64_t(cluster / 1024) * 3;
    const uint64_t p = uint64_t(cluster % 1024) * 3 / 2;
    if (window != cachedWindow_) {
      // The entry's second byte must also lie inside the FAT.
      if (sectorsPerFat < window + (p + 1) / kFatSectorBytes + 1) return 0;
      // The FAT may end inside the window: with 10 sectors, the window at 9 gets only one, and the
      // rest must not keep bytes of the previous window.
      std::memset(window_.get(), 0, 3 * kFatSectorBytes);
      readFatSectors(window, std::min<uint64_t>(3, sectorsPerFat - window), window_.get());
      cachedWindow_ = window;
    }
    const uint8_t* bytes = window_.get();
    // Two entries share the middle byte of three. An odd cluster takes its high half as its low
    // four bits, an even one takes the low half as its top four: cluster 5 uses bytes 7 and 8.
    if (cluster % 2) return (uint32_t(bytes[p + 1]) << 4) | (bytes[p] >> 4);
    return ((uint32_t(bytes[p + 1]) << 8) & 0xFFF) | bytes[p];
  }
  const uint32_t perSector = entryType_ == kFatEntry16 ? 256 : 128;
  const uint64_t sector = cluster / perSector;
  if (sector >= sectorsPerFat) return 0;  // the cluster limit keeps this from happening
  if (sector != cachedWindow_) {
    readFatSectors(sector, 1, window_.get());
    // Set even when the read failed, so the zeros put in its place serve further lookups in this
    // sector without trying the read again.
    cachedWindow_ = sector;
  }
  return getFatEntry(entryType_, cluster % perSector, window_.get(), 0);
}
