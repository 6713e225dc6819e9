/*
 * Checks the record of what a scan found: how its counts are sent to a callback, how it is
 * emptied, and how it is cut back at an LBA. Evidence sits in maps keyed by LBA, while unreadable
 * sectors are first added and become ranges only with a commit. Clearing and cutting act on the
 * committed ranges and leave added sectors waiting for the next commit, so the tests commit once
 * more afterwards to see what was still waiting.
 */
#include "scan/scan_results.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Event = std::pair<uint64_t, uint64_t>;

class RecordingCallback : public InterfaceCallback {
 public:
  void setValue(uint64_t kind, uint64_t value) override { events.emplace_back(kind, value); }
  std::vector<Event> events;
};

ScanEvidence recordRun(uint16_t sectorsPerRecord, uint32_t count) {
  ScanEvidence evidence;
  evidence.recordRun = FileRecordRun();
  evidence.recordRun.sectorsPerRecord = sectorsPerRecord;
  evidence.recordRun.count = count;
  return evidence;
}

std::vector<uint32_t> keysOf(const ScanEvidenceMap& map) {
  std::vector<uint32_t> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// Changes its argument: sectors still waiting are committed and so show up in the ranges.
std::vector<SectorRange> committedAfterCommit(UnreadableSectors& unreadable) {
  unreadable.commit();
  return unreadable.ranges();
}

TEST(ScanResultsReportCounts, EmptyResultsSendZeroForEveryKind) {
  ScanResults results;
  RecordingCallback callback;
  UsesInterfaceCallback worker;
  worker.setCallback(&callback);

  EXPECT_EQ(reportScanCounts(results, &worker), 0u);
  const std::vector<Event> expected = {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
  EXPECT_EQ(callback.events, expected);
}

TEST(ScanResultsReportCounts, SendsMapSizesInOrderAndSumsRecordCounts) {
  ScanResults results;
  // Naming a key creates an entry with default content, which is enough where only the size of the
  // map counts.
  results.partitionTables[0];
  results.bootSectors[63];
  results.bootSectors[2048];
  for (uint32_t lba : {100u, 101u, 102u}) results.fatStarts[lba];
  for (uint32_t lba : {7u, 8u, 9u, 10u}) results.directoryRuns[lba];
  for (uint32_t lba : {1u, 2u, 3u, 4u, 5u}) results.specialRecords[lba];
  results.recordRuns[500] = recordRun(2, 3);
  results.recordRuns[900] = recordRun(2, 5);
  RecordingCallback callback;
  UsesInterfaceCallback worker;
  worker.setCallback(&callback);

  // Kind 7 carries records, not runs: the two runs hold 3 + 5 = 8, which is also the total
  // returned.
  EXPECT_EQ(reportScanCounts(results, &worker), 8u);
  const std::vector<Event> expected = {{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 8}};
  EXPECT_EQ(callback.events, expected);
}

TEST(ScanResultsReportCounts, SumsRecordCountsBeyond32Bits) {
  ScanResults results;
  results.recordRuns[0] = recordRun(1, 0xFFFFFFFF);
  results.recordRuns[10] = recordRun(1, 0xFFFFFFFF);
  // Without a worker (or a worker without a sink) only the total comes back.
  EXPECT_EQ(reportScanCounts(results, nullptr), 0x1FFFFFFFEull);
  UsesInterfaceCallback silent;
  EXPECT_EQ(reportScanCounts(results, &silent), 0x1FFFFFFFEull);
}

TEST(ScanResultsClear, EmptiesMapsAndCommittedRangesButKeepsAddedSectors) {
  ScanResults results;
  results.partitionTables[1];
  results.bootSectors[2];
  results.fatStarts[3];
  results.directoryRuns[4];
  results.specialRecords[5];
  results.recordRuns[6] = recordRun(2, 1);
  results.unreadable.addSector(10);
  results.unreadable.addSector(11);
  results.unreadable.commit();
  results.unreadable.addSector(40);

  results.clear();

  for (const ScanEvidenceMap* map : {&results.partitionTables, &results.bootSectors, &results.fatStarts,
                                     &results.directoryRuns, &results.specialRecords, &results.recordRuns}) {
    EXPECT_TRUE(map->empty());
  }
  EXPECT_EQ(results.unreadable.size(), 0u);
  EXPECT_EQ(committedAfterCommit(results.unreadable), (std::vector<SectorRange>{{40, 1}}));
}

TEST(ScanResultsEraseFromLba, ErasesKeysAtOrAboveTheLbaOnly) {
  struct Case {
    uint32_t lba;
    std::vector<uint32_t> kept;
  };
  // A key equal to the LBA goes too: 5 leaves only key 0, while 6 leaves 0 and 5. The last case
  // shows that the highest key can still be cut.
  const std::vector<Case> cases = {
      {0, {}},
      {5, {0}},
      {6, {0, 5}},
      {11, {0, 5, 10}},
      {0xFFFFFFFF, {0, 5, 10}},
  };
  for (const Case& c : cases) {
    ScanEvidenceMap map;
    for (uint32_t key : {0u, 5u, 10u, 0xFFFFFFFFu}) map[key];
    eraseFromLba(map, c.lba);
    EXPECT_EQ(keysOf(map), c.kept) << "lba " << c.lba;
  }
}

TEST(ScanResultsEraseFromLba, CutsCommittedUnreadableRangesAtTheLba) {
  struct Case {
    uint32_t lba;
    std::vector<SectorRange> kept;
  };
  // A cut inside a range shortens it: 25 falls within 20 to 29 and leaves 5 sectors. At 0xFFFFFFFF
  // the top range loses just its last sector, 16 becoming 15.
  const std::vector<Case> cases = {
      {0, {}},
      {10, {}},
      {11, {{10, 1}}},
      {15, {{10, 5}}},
      {20, {{10, 5}}},
      {25, {{10, 5}, {20, 5}}},
      {1000, {{10, 5}, {20, 10}, {40, 1}}},
      {0xFFFFFFFF, {{10, 5}, {20, 10}, {40, 1}, {0xFFFFFFF0, 15}}},
  };
  for (const Case& c : cases) {
    UnreadableSectors unreadable;
    for (SectorRange range : {SectorRange{10, 5}, SectorRange{20, 10}, SectorRange{40, 1}, SectorRange{0xFFFFFFF0, 16}}) {
      // The last range ends at 2^32, which a 32-bit counter could never reach, hence the 64-bit
      // one.
      for (uint64_t s = range.start; s < range.end(); ++s) unreadable.addSector(uint32_t(s));
    }
    unreadable.commit();
    unreadable.addSector(0xFFFFFFFF);  // added, not committed: untouched by the cut

    eraseUnreadableFromLba(unreadable, c.lba);
    EXPECT_EQ(unreadable.ranges(), c.kept) << "lba " << c.lba;

    std::vector<SectorRange> withAdded = c.kept;
    // Only in the last case does the waiting sector touch a kept range: 0xFFFFFFF0 + 15 is
    // 0xFFFFFFFF, so the commit grows that range to 16. Elsewhere it forms a range of its own.
    if (!withAdded.empty() && withAdded.back().end() == 0xFFFFFFFF) {
      ++withAdded.back().count;
    } else {
      withAdded.push_back({0xFFFFFFFF, 1});
    }
    EXPECT_EQ(committedAfterCommit(unreadable), withAdded) << "lba " << c.lba;
  }
}

}  // namespace
