/*
 * Empties, counts and truncates the results of a scan, the truncation keeping only what lies below
 * a given sector so that scanning can go on from there.
 */
#include "scan/scan_results.h"

#include "foundation/byte_view.h"

#include <vector>

namespace {

// A committed unreadable range as a saved block stores it: start and count, big-endian.
constexpr size_t kRangeRecordBytes = 8;

void appendRange(std::vector<uint8_t>& block, uint32_t start, uint32_t count) {
  block.resize(block.size() + kRangeRecordBytes);
  // The view is taken after the resize, which may move the block's storage.
  Array record(block.data() + block.size() - kRangeRecordBytes, kRangeRecordBytes);
  record.setBE32(0, start);
  record.setBE32(4, count);
}

}  // namespace

void ScanResults::clear() {
  partitionTables.clear();
  bootSectors.clear();
  fatStarts.clear();
  directoryRuns.clear();
  specialRecords.clear();
  recordRuns.clear();
  // Replacing the committed ranges by an empty block keeps the added sectors.
  unreadable.deserialize(std::vector<uint8_t>());
}

uint64_t reportScanCounts(const ScanResults& results, UsesInterfaceCallback* callback) {
  uint64_t records = 0;
  // Map entries here are runs, so their counts are summed: runs of 3 and 5 records give 8, not 2.
  // The sum is returned even without a callback.
  for (const auto& entry : results.recordRuns) records += entry.second.recordRun.count;
  if (callback) {
    callback->setValue(kScanEventPartitionTables, results.partitionTables.size());
    callback->setValue(kScanEventBootSectors, results.bootSectors.size());
    callback->setValue(kScanEventFatStarts, results.fatStarts.size());
    callback->setValue(kScanEventDirectoryRuns, results.directoryRuns.size());
    callback->setValue(kScanEventSpecialRecords, results.specialRecords.size());
    callback->setValue(kScanEventFileRecords, records);
  }
  return records;
}

void eraseFromLba(ScanEvidenceMap& map, uint32_t lba) { map.erase(map.lower_bound(lba), map.end()); }

void eraseUnreadableFromLba(UnreadableSectors& unreadable, uint32_t lba) {
  std::vector<uint8_t> kept;
  for (const SectorRange& range : unreadable.ranges()) {
    if (range.start >= lba) break;  // the ranges are sorted
    // The end is exclusive: with lba 120, a range of 50 sectors from 100 keeps 20. Since start is
    // below lba, the subtraction cannot go negative at the cut.
    const uint64_t end = range.end() < lba ? range.end() : lba;
    appendRange(kept, range.start, uint32_t(end - range.start));
  }
  // With nothing kept, this passes an empty block, just as clear() does.
  unreadable.deserialize(kept);
}
