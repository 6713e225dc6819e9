/*
 * Tests the sliding window that hands sectors on with their look-ahead, and the scanner built on
 * it that turns sectors into evidence. Sectors are built byte by byte or taken from a disk image,
 * served by a small in-memory disk, read into the scanner's buffer and collected block by block.
 * Runs still open and sectors still waiting reach the results only when the scanner is destroyed,
 * so the tests look at most results after its scope has ended. A scanner built over filled results
 * first cuts them back to its start LBA, which is what the resume tests rest on. The last tests
 * feed random and extreme values, many of them at the top of the 32-bit LBA range.
 */
#include "scan/sector_scanner.h"

#include "devices/unreadable_fill.h"
#include "foundation/byte_order.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kBlockSectors = 256;
// A sector is processed once three more follow it, so it normally has at least four sectors at
// hand, itself included. Fewer are at hand only when a flush or a break in the LBAs forces the
// waiting sectors out.
constexpr uint32_t kLookahead = 3;

using Sector = std::vector<uint8_t>;
using Event = std::pair<uint64_t, uint64_t>;

class RecordingCallback : public InterfaceCallback {
 public:
  void setValue(uint64_t kind, uint64_t value) override { events.emplace_back(kind, value); }
  std::vector<uint64_t> valuesOf(uint64_t kind) const {
    std::vector<uint64_t> values;
    for (const Event& event : events) {
      if (event.first == kind) values.push_back(event.second);
    }
    return values;
  }
  std::vector<Event> events;
};

// ---- Sectors built byte by byte ----

Sector zeroSector() { return Sector(kSectorSize, 0); }

// A short-name entry with a valid write time and date.
void putDirEntry(Sector& sector, int slot, const char* name11, uint8_t attribute, uint32_t cluster) {
  // A sector holds 16 slots of 32 bytes, so slot 3 starts at byte 96. The slot is not checked here
  // and must lie in 0 to 15.
  uint8_t* entry = sector.data() + 32 * slot;
  std::memcpy(entry, name11, 11);
  entry[11] = attribute;
  // The cluster number is split in two: the high half goes to byte 20 and the low half to byte 26,
  // on either side of the time and date.
  writeLittleEndian16(entry, 20, uint16_t(cluster >> 16));
  writeLittleEndian16(entry, 22, uint16_t((12 << 11) | (30 << 5)));     // 12:30:00
  // The year is counted from 1980, so 44 stands for 2024.
  writeLittleEndian16(entry, 24, uint16_t((44 << 9) | (6 << 5) | 15));  // 2024-06-15
  writeLittleEndian16(entry, 26, uint16_t(cluster));
  // A directory entry carries size 0 on a FAT volume; files get an arbitrary size that is not
  // zero.
  writeLittleEndian32(entry, 28, attribute & 0x10 ? 0 : 1000);
}

// Fills slots from up to, but not including, to. The cluster follows the slot number and not the
// position in the group: slot 2 with firstCluster 200 names cluster 202.
void putFiles(Sector& sector, int from, int to, uint32_t firstCluster) {
  for (int slot = from; slot < to; ++slot) {
    char name[24];
    // Gives the 11 bytes of a short name without its dot, such as FILE0002TXT. The remainder keeps
    // the number at four digits, so the extension stays in its place.
    std::snprintf(name, sizeof name, "FILE%04dTXT", slot % 10000);
    putDirEntry(sector, slot, name, 0x20, firstCluster + uint32_t(slot));
  }
}

// A directory sector whose first `used` slots hold files; the rest is the end marker
// and zeros. The run may go on after it when all 16 slots are used.
Sector directorySector(int used, uint32_t firstCluster = 100) {
  Sector sector = zeroSector();
  putFiles(sector, 0, used, firstCluster);
  return sector;
}

// Writes the two dot entries that open a subdirectory, then files. The dot entries count towards
// used, so 16 means 14 files, naming clusters 202 to 215, and 2 or less means none.
Sector subdirectoryHead(uint32_t own, uint32_t parent, int used) {
  Sector sector = zeroSector();
  putDirEntry(sector, 0, ".          ", 0x10, own);
  putDirEntry(sector, 1, "..         ", 0x10, parent);
  putFiles(sector, 2, used, 200);
  return sector;
}

// A valid, empty FILE record of the given number of sectors, update sequence applied.
std::vector<uint8_t> fileRecord(uint16_t sectorsPerRecord) {
  std::vector<uint8_t> record(size_t(sectorsPerRecord) * kSectorSize, 0);
  uint8_t* r = record.data();
  const uint16_t usaOffset = 48;
  const uint16_t usaCount = uint16_t(sectorsPerRecord + 1);
  // Rounds the end of the update sequence array up to a multiple of 8. One sector gives 48 + 4 =
  // 52, rounded to 56; eight sectors give 48 + 18 = 66, rounded to 72. Tests that overwrite the
  // first attribute of a one-sector record rely on the 56.
  const uint16_t firstAttribute = uint16_t((usaOffset + 2 * usaCount + 7) & ~7);
  std::memcpy(r, "FILE", 4);
  writeLittleEndian16(r, 4, usaOffset);
  writeLittleEndian16(r, 6, usaCount);
  writeLittleEndian16(r, 16, 1);  // sequence number
  writeLittleEndian16(r, 18, 1);  // link count
  writeLittleEndian16(r, 20, firstAttribute);
  writeLittleEndian16(r, 22, 1);  // in use
  // The used size covers the end marker and the four bytes after it, 64 bytes for a one-sector
  // record.
  writeLittleEndian32(r, 24, firstAttribute + 8u);
  writeLittleEndian32(r, 28, uint32_t(record.size()));
  // The end marker stands where the first attribute would be, so the record has no attributes at
  // all.
  writeLittleEndian32(r, firstAttribute, 0xFFFFFFFF);
  const uint16_t usn = 0x0007;
  writeLittleEndian16(r, usaOffset, usn);
  for (uint32_t i = 0; i < sectorsPerRecord; ++i) {
    const uint32_t tail = 510 + kSectorSize * i;
    // The last two bytes of each sector are saved in the array before the sequence number replaces
    // them; the other way round they would be lost. This loop must also stay the last step,
    // because a field written later over a sector's tail would break the match with the sequence
    // number.
    writeLittleEndian16(r, usaOffset + 2 + 2 * i, readLittleEndian16(r, tail));
    writeLittleEndian16(r, tail, usn);
  }
  return record;
}

// One slot of a partition table as it is stored on disk, with the start not yet made absolute.
struct TableEntry {
  uint8_t bootFlag;
  uint8_t type;
  uint32_t start;
  uint32_t sectors;
};

// Slots are filled from the first on and the rest stay zero. At most four entries fit: a fifth
// would begin at byte 510, where the signature belongs, and run past the sector.
Sector partitionTableSector(const std::vector<TableEntry>& entries) {
  Sector sector = zeroSector();
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* entry = sector.data() + 446 + 16 * i;
    entry[0] = entries[i].bootFlag;
    entry[4] = entries[i].type;
    writeLittleEndian32(entry, 8, entries[i].start);
    writeLittleEndian32(entry, 12, entries[i].sectors);
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// A sector holding the text that stands in for data that could not be read; the scanner must list
// it as unreadable and not search it for evidence.
Sector fillSector() {
  Sector sector(kSectorSize);
  tree::fillUnreadable(sector.data(), sector.size());
  return sector;
}

// ---- Feeding a scanner as the sector stream does ----

// Sectors of a small disk; those not set are zeros.
class SparseDisk {
 public:
  void set(uint32_t lba, const Sector& sector) { sectors_[lba] = sector; }
  // Spreads a record over consecutive sectors from lba on. Bytes beyond the last whole sector
  // would be dropped, so the record should be a multiple of 512 bytes long.
  void setRecord(uint32_t lba, const std::vector<uint8_t>& record) {
    for (size_t i = 0; i < record.size() / kSectorSize; ++i) {
      set(lba + uint32_t(i), Sector(record.begin() + i * kSectorSize, record.begin() + (i + 1) * kSectorSize));
    }
  }
  // Writes all count sectors in any case, since the buffer is reused and would otherwise show
  // sectors of an earlier block.
  void read(uint32_t lba, uint32_t count, uint8_t* out) const {
    for (uint32_t i = 0; i < count; ++i) {
      const auto found = sectors_.find(lba + i);
      if (found == sectors_.end()) {
        std::memset(out + size_t(i) * kSectorSize, 0, kSectorSize);
      } else {
        std::memcpy(out + size_t(i) * kSectorSize, found->second.data(), kSectorSize);
      }
    }
  }

 private:
  std::map<uint32_t, Sector> sectors_;
};

// Works with anything that offers read(lba, count, out). The last block is shortened to the range:
// 0 to 300 is fed as 256 and then 44 sectors. As end is a 32-bit value and is excluded, the very
// last 32-bit sector cannot be fed this way.
template <typename Source>
void feed(ScScanner& scanner, const Source& source, uint32_t first, uint32_t end) {
  for (uint32_t lba = first; lba < end;) {
    const uint32_t count = std::min(scanner.blockSectors(), end - lba);
    source.read(lba, count, scanner.buffer());
    scanner.collect(lba, count);
    lba += count;
  }
}

// Scans [first, end) of the source into the results with a scanner that starts at
// first; the callback, when given, stays attached through the destructor.
template <typename Source>
void scan(ScanResults& results, const Source& source, uint32_t first, uint32_t end,
          InterfaceCallback* callback = nullptr) {
  // The scanner lives only inside this function, so its destructor has processed the waiting
  // sectors and written the open runs by the time the caller looks at the results. Building it
  // also cuts off what the results hold from first on, so a second call with the same results
  // resumes a scan.
  ScScanner scanner(&results, kBlockSectors, kSectorSize, first, kLookahead);
  scanner.setCallback(callback);
  feed(scanner, source, first, end);
}

// The parts of a directory run that joining and splitting decide, flattened for comparison.
// Cluster numbers are left out and have a test of their own.
struct RunView {
  uint32_t lba;
  uint32_t sectors;
  bool head;
  bool continues;
  bool operator==(const RunView& o) const {
    return lba == o.lba && sectors == o.sectors && head == o.head && continues == o.continues;
  }
};

// Lets gtest print runs in readable form when a comparison fails. It has to stay in the namespace
// of the type, where argument lookup finds it.
std::ostream& operator<<(std::ostream& out, const RunView& run) {
  return out << "{" << run.lba << ", " << run.sectors << (run.head ? ", head" : "")
             << (run.continues ? ", continues" : "") << "}";
}

// The map yields its entries by rising LBA, so the expected lists must be written in that order.
std::vector<RunView> directoryRunsOf(const ScanResults& results) {
  std::vector<RunView> runs;
  for (const auto& entry : results.directoryRuns) {
    const DirectoryRun& run = entry.second.directoryRun;
    runs.push_back({entry.first, run.sectors, run.subdirectoryHead, run.continues});
  }
  return runs;
}

// {lba, sectorsPerRecord, count}
using RecordRunView = std::vector<uint32_t>;

std::vector<RecordRunView> recordRunsOf(const ScanResults& results) {
  std::vector<RecordRunView> runs;
  for (const auto& entry : results.recordRuns) {
    runs.push_back({entry.first, entry.second.recordRun.sectorsPerRecord, entry.second.recordRun.count});
  }
  return runs;
}

// ---- The sliding window ----

struct Processed {
  // One call of processSector. The available count includes the sector itself, so the last sector
  // of a range has 1.
  uint32_t lba;
  uint32_t available;
  bool operator==(const Processed& o) const { return lba == o.lba && available == o.available; }
};

std::ostream& operator<<(std::ostream& out, const Processed& p) {
  return out << "{" << p.lba << ", " << p.available << "}";
}

// Records each call and checks that the sector and every following sector it may
// read hold their own LBA.
class RecordingCollector : public SectorsCollector {
 public:
  // Sectors of 16 bytes are enough, as a test sector carries only its own LBA in the first four
  // bytes.
  RecordingCollector(uint32_t blockSectors, uint32_t lookahead) : SectorsCollector(blockSectors, lookahead, 16) {}

  void processSector(const uint8_t* sector, uint32_t lba, uint32_t available) override {
    calls.push_back({lba, available});
    // Looks at every sector promised as available and not just the first, so a window that was
    // moved or joined wrongly is noticed even when the LBA passed along is right.
    for (uint32_t i = 0; i < available; ++i) {
      if (readLittleEndian32(sector, i * sectorSize()) != lba + i) ++wrongContents;
    }
  }

  // Writes the block's LBAs into the buffer, as a read would, then collects it.
  uint32_t collectNumbered(uint32_t lba, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) writeLittleEndian32(buffer(), i * sectorSize(), lba + i);
    return collect(lba, count);
  }
  // The same block read elsewhere, collected where it lies.
  uint32_t collectNumberedFrom(uint32_t lba, uint32_t count) {
    // This memory is gone when the function returns, so the collector must have copied the sectors
    // it keeps for later. Their contents are checked when a later call processes them.
    std::vector<uint8_t> block(size_t(count) * sectorSize());
    for (uint32_t i = 0; i < count; ++i) writeLittleEndian32(block.data(), i * sectorSize(), lba + i);
    return collectFrom(lba, count, block.data());
  }

  std::vector<Processed> calls;
  int wrongContents = 0;
};

// Sectors first..last with available counting down from firstAvailable.
std::vector<Processed> countingDown(uint32_t first, uint32_t last, uint32_t firstAvailable) {
  std::vector<Processed> calls;
  // The counter is 64 bits wide because last may be 0xFFFFFFFF, where a 32-bit one would wrap and
  // never end the loop. As an example, 253, 255 and 3 give {253, 3}, {254, 2} and {255, 1}.
  for (uint64_t lba = first; lba <= last; ++lba) calls.push_back({uint32_t(lba), uint32_t(firstAvailable - (lba - first))});
  return calls;
}

std::vector<Processed> concat(std::vector<Processed> a, const std::vector<Processed>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SectorsCollectorWindow, ProcessesEachSectorOnceWithItsLookahead) {
  // One call on the collector and what it must cause. For a flush, lba and kept are not looked at;
  // otherwise kept is the number of sectors left waiting, as collect returns it.
  struct Step {
    uint32_t lba;
    uint32_t count;  // 0: flush
    uint32_t kept;
    std::vector<Processed> processed;
  };
  struct Case {
    const char* name;
    uint32_t blockSectors;
    uint32_t lookahead;
    std::vector<Step> steps;
  };
  // In the first case 256 sectors arrive and sector 252 is the last with three behind it, so 253
  // to 255 wait. The next block joins them, and sector 253 now has 3 + 256 = 259 sectors at hand,
  // itself included. The flush hands out the last three with 3, 2 and 1. When a block does not
  // continue the window, the waiting sectors go out first in the same way, so no sector ever sees
  // data from beyond the seam.
  const std::vector<Case> cases = {
      {"three continuing blocks",
       256,
       3,
       {{0, 256, 3, countingDown(0, 252, 256)},
        {256, 256, 3, countingDown(253, 508, 259)},
        {512, 256, 3, countingDown(509, 764, 259)},
        {0, 0, 0, countingDown(765, 767, 3)}}},
      {"a block that does not continue flushes the old window first",
       256,
       3,
       {{0, 256, 3, countingDown(0, 252, 256)},
        {1000, 10, 3, concat(countingDown(253, 255, 3), countingDown(1000, 1006, 10))},
        {0, 0, 0, countingDown(1007, 1009, 3)}}},
      {"a block before the window does not continue it either",
       8,
       3,
       {{100, 8, 3, countingDown(100, 104, 8)}, {50, 4, 3, concat(countingDown(105, 107, 3), {{50, 4}})}}},
      {"single sectors wait for the look-ahead",
       256,
       3,
       {{0, 1, 1, {}}, {1, 1, 2, {}}, {2, 1, 3, {}}, {3, 1, 3, {{0, 4}}}, {4, 2, 3, {{1, 5}, {2, 4}}}}},
      {"a short range is processed only by the flush",
       256,
       3,
       {{7, 2, 2, {}}, {0, 0, 0, countingDown(7, 8, 2)}, {0, 0, 0, {}}}},
      {"no look-ahead",
       4,
       0,
       {{0, 4, 0, countingDown(0, 3, 4)}, {4, 2, 0, countingDown(4, 5, 2)}, {0, 0, 0, {}}}},
      {"a block ending at the last 32-bit sector",
       256,
       3,
       {{0xFFFFFF00, 256, 3, countingDown(0xFFFFFF00, 0xFFFFFFFC, 256)},
        {0, 0, 0, countingDown(0xFFFFFFFD, 0xFFFFFFFF, 3)}}},
  };
  for (const Case& c : cases) {
    RecordingCollector collector(c.blockSectors, c.lookahead);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Each step is compared with its own calls only, while wrongContents adds up over the whole
      // case and is checked once at its end.
      collector.calls.clear();
      // What flush returns is not compared here, since it counts sectors processed and not sectors
      // kept.
      const uint32_t kept = step.count == 0 ? collector.flush() : collector.collectNumbered(step.lba, step.count);
      if (step.count != 0) {
        EXPECT_EQ(kept, step.kept) << c.name << ", step " << i;
      }
      EXPECT_EQ(collector.calls, step.processed) << c.name << ", step " << i;
    }
    EXPECT_EQ(collector.wrongContents, 0) << c.name;
  }
}

// Blocks collected where they lie give the same sectors in the same order, each
// with at least the look-ahead after it (or what is left before a seam), and the
// window left behind is the same.
TEST(SectorsCollectorWindow, BlocksCollectedWhereTheyLieGiveTheSameSectors) {
  struct Block {
    uint32_t lba, count;  // count 0: flush
  };
  // Between them the cases cover a short last block, seams forwards and backwards, blocks smaller
  // than the look-ahead, a repeated LBA and the end of the 32-bit range.
  const std::vector<std::vector<Block>> cases = {
      {{0, 256}, {256, 256}, {512, 100}, {0, 0}},
      {{0, 256}, {1000, 10}, {1010, 2}, {1012, 3}, {1015, 4}, {0, 0}},
      {{0, 1}, {1, 1}, {1, 5}, {6, 256}, {0, 0}},  // LBA 1 again does not continue the window
      {{100, 8}, {50, 4}, {54, 256}, {0, 0}},
      {{0xFFFFFF00, 256}, {0, 0}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    // Both collectors get the same blocks; one is filled through its own buffer and the other
    // reads the caller's memory.
    RecordingCollector copied(256, 3), inPlace(256, 3);
    for (const Block& b : cases[c]) {
      const uint32_t keptCopied = b.count == 0 ? copied.flush() : copied.collectNumbered(b.lba, b.count);
      const uint32_t keptInPlace = b.count == 0 ? inPlace.flush() : inPlace.collectNumberedFrom(b.lba, b.count);
      EXPECT_EQ(keptInPlace, keptCopied) << "case " << c << ", block at " << b.lba;
    }
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the length
    // of one.
    ASSERT_EQ(inPlace.calls.size(), copied.calls.size()) << "case " << c;
    for (size_t i = 0; i < copied.calls.size(); ++i) {
      EXPECT_EQ(inPlace.calls[i].lba, copied.calls[i].lba) << "case " << c << ", call " << i;
      // The counts may differ, because a collector reading in place need not see the whole joined
      // window. It must still offer the sector and its three followers, or as many as the copying
      // collector had when that was fewer, and never more than that one had.
      EXPECT_GE(inPlace.calls[i].available, std::min(copied.calls[i].available, 4u)) << "case " << c << ", call " << i;
      EXPECT_LE(inPlace.calls[i].available, copied.calls[i].available) << "case " << c << ", call " << i;
    }
    EXPECT_EQ(inPlace.wrongContents, 0) << "case " << c;
  }
  // The block limit holds for the caller's memory as well: nine sectors are refused although the
  // memory has room for them.
  RecordingCollector collector(8, 3);
  std::vector<uint8_t> block(9 * 16);
  EXPECT_THROW(collector.collectFrom(0, 9, block.data()), std::out_of_range);
}

TEST(SectorsCollectorWindow, FlushReturnsTheSectorsItProcessed) {
  RecordingCollector collector(256, 3);
  collector.collectNumbered(0, 256);
  // Of 256 sectors 253 were processed on arrival, which leaves three for the first flush and none
  // for the second.
  EXPECT_EQ(collector.flush(), 3u);
  EXPECT_EQ(collector.flush(), 0u);
  // The window goes on after a flush.
  collector.calls.clear();
  // Nothing is waiting after the flush, so only the five new sectors count: 256 and 257 have three
  // behind them, and the other three are kept.
  EXPECT_EQ(collector.collectNumbered(256, 5), 3u);
  EXPECT_EQ(collector.calls, countingDown(256, 257, 5));
}

TEST(SectorsCollectorWindow, RefusesBlocksThatDoNotFit) {
  RecordingCollector collector(8, 3);
  EXPECT_THROW(collector.collect(0, 9), std::out_of_range);
  // Four sectors remain from 0xFFFFFFFC to the end of the 32-bit range, so a block of five passes
  // it by one. A block that ends exactly at the last sector is accepted, as the window cases above
  // show.
  EXPECT_THROW(collector.collect(0xFFFFFFFC, 5), std::out_of_range);
  // A refused block must be turned away before any of its sectors is processed.
  EXPECT_TRUE(collector.calls.empty());
  EXPECT_THROW(RecordingCollector(0, 3), std::invalid_argument);
}

// ---- The scanner's runs ----

TEST(ScScannerDirectoryRuns, JoinAndSplitAsTheirLastSlotsSay) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, Sector>> sectors;
    std::vector<RunView> runs;
    std::vector<SectorRange> unreadable;
  };
  // Whether a run may go on depends on the last slot of its latest sector. With 15 files slot 15
  // is free, so sector 10 stands alone; sector 11 is full and takes in sector 12, whose four files
  // then close the run. A run cut off by a gap, a new head or a fill sector keeps continues set,
  // since its last sector was full.
  const std::vector<Case> cases = {
      {"three full sectors form one run",
       {{10, directorySector(16)}, {11, directorySector(16)}, {12, directorySector(16)}},
       {{10, 3, false, true}},
       {}},
      {"a sector whose last slot is free ends the run",
       {{10, directorySector(15)}, {11, directorySector(16)}, {12, directorySector(4)}},
       {{10, 1, false, false}, {11, 2, false, false}},
       {}},
      {"a subdirectory head always opens a new run",
       {{10, directorySector(16)}, {11, subdirectoryHead(5, 0, 16)}, {12, directorySector(3)}},
       {{10, 1, false, true}, {11, 2, true, false}},
       {}},
      {"a gap ends the run",
       {{10, directorySector(16)}, {12, directorySector(16)}},
       {{10, 1, false, true}, {12, 1, false, true}},
       {}},
      {"a fill sector inside a run is unreadable, not part of the run",
       {{10, directorySector(16)}, {11, directorySector(16)}, {12, fillSector()}, {13, directorySector(16)},
        {14, directorySector(2)}},
       {{10, 2, false, true}, {13, 2, false, false}},
       {{12, 1}}},
  };
  for (const Case& c : cases) {
    SparseDisk disk;
    for (const auto& sector : c.sectors) disk.set(sector.first, sector.second);
    ScanResults results;
    // The range goes well past the last directory sector, so each run is closed by the zero
    // sectors after it and not by the end of the scan.
    scan(results, disk, 0, 40);
    EXPECT_EQ(directoryRunsOf(results), c.runs) << c.name;
    EXPECT_EQ(results.unreadable.ranges(), c.unreadable) << c.name;
  }
}

TEST(ScScannerDirectoryRuns, KeepTheClustersOfTheHeadAndTheHighestOfTheRun) {
  SparseDisk disk;
  disk.set(20, subdirectoryHead(77, 3, 16));       // files name clusters 202..215
  disk.set(21, directorySector(16, 1000));         // 1000..1015
  disk.set(22, directorySector(5, 300));           // 300..304
  disk.set(30, directorySector(2, 50));
  ScanResults results;
  scan(results, disk, 0, 40);
  ASSERT_EQ(results.directoryRuns.size(), 2u);
  const DirectoryRun& head = results.directoryRuns.at(20).directoryRun;
  EXPECT_EQ(head.sectors, 3u);
  EXPECT_EQ(head.ownCluster, 77u);
  EXPECT_EQ(head.parentCluster, 3u);
  // The highest cluster comes from the middle sector, so neither the head nor the last sector
  // alone would give the right value.
  EXPECT_EQ(head.maxCluster, 1015u);
  const DirectoryRun& plain = results.directoryRuns.at(30).directoryRun;
  // Without dot entries there is nothing to take these from, and they stay 0.
  EXPECT_EQ(plain.ownCluster, 0u);
  EXPECT_EQ(plain.parentCluster, 0u);
  EXPECT_EQ(plain.maxCluster, 51u);
}

TEST(ScScannerDirectoryRuns, CountTheOpenRunInEvent5) {
  SparseDisk disk;
  // Four files leave slots free, so the sector after this one cannot join and has to open a second
  // run.
  disk.set(10, directorySector(4));
  disk.set(11, directorySector(4));
  ScanResults results;
  RecordingCallback callback;
  scan(results, disk, 0, 20, &callback);
  // Opening the first run counts it; opening the second writes the first and counts
  // the second; the destructor writes the second and counts only what is written.
  EXPECT_EQ(callback.valuesOf(kScanEventDirectoryRuns), (std::vector<uint64_t>{1, 2, 2}));
}

TEST(ScScannerRecordRuns, JoinRecordsOfOneSizeThatFollowEachOther) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> records;  // lba, sectors per record
    std::vector<RecordRunView> runs;
  };
  // Records join only when the next one starts exactly where the last ended and has the same size.
  // In the first case 100, 102 and 104 make one run of three, and the record at 106 follows
  // directly but is one sector long, so it opens a run of its own.
  const std::vector<Case> cases = {
      {"three 2-sector records, then a 1-sector one",
       {{100, 2}, {102, 2}, {104, 2}, {106, 1}},
       {{100, 2, 3}, {106, 1, 1}}},
      {"a gap of one sector", {{100, 2}, {103, 2}}, {{100, 2, 1}, {103, 2, 1}}},
      {"a record of another size right after", {{100, 2}, {102, 4}, {106, 4}}, {{100, 2, 1}, {102, 4, 2}}},
      {"1-sector records", {{100, 1}, {101, 1}, {102, 1}, {103, 1}}, {{100, 1, 4}}},
      // Seen with a look-ahead of 3: the last sector before the flush has 4 available.
      {"a 4-sector record ending the range", {{248, 4}, {252, 4}}, {{248, 4, 2}}},
  };
  for (const Case& c : cases) {
    SparseDisk disk;
    for (const auto& record : c.records) disk.setRecord(record.first, fileRecord(record.second));
    ScanResults results;
    RecordingCallback callback;
    scan(results, disk, 0, 256, &callback);
    EXPECT_EQ(recordRunsOf(results), c.runs) << c.name;
    std::vector<uint64_t> counts;
    // Each record found sends the running total over all runs, so n records must give 1 to n
    // however they are split into runs.
    for (size_t i = 1; i <= c.records.size(); ++i) counts.push_back(i);
    EXPECT_EQ(callback.valuesOf(kScanEventFileRecords), counts) << c.name;
    // Records without attributes count as ordinary ones and must not appear among the special
    // records.
    EXPECT_TRUE(results.specialRecords.empty()) << c.name;
  }
}

TEST(ScScannerRecordRuns, RecordLargerThanTheWindowAheadIsNotSeen) {
  SparseDisk disk;
  disk.setRecord(253, fileRecord(8));  // only 3 sectors of it are in the range
  // The same size is found when the whole record is at hand. What counts is the number of sectors
  // available and not that eight is more than the look-ahead.
  disk.setRecord(100, fileRecord(8));
  ScanResults results;
  scan(results, disk, 0, 256);
  EXPECT_EQ(recordRunsOf(results), (std::vector<RecordRunView>{{100, 8, 1}}));
}

// ---- Other evidence ----

TEST(ScScannerPartitionTables, StoreStartsAbsoluteExceptForType05) {
  SparseDisk disk;
  disk.set(2048, partitionTableSector({{0x80, 0x07, 63, 1000},
                                       {0x00, 0x05, 63, 500},
                                       {0x00, 0x0F, 63, 100},
                                       {0x00, 0x83, 0, 5}}));  // fails the entry test
  ScanResults results;
  RecordingCallback callback;
  scan(results, disk, 2000, 2100, &callback);
  ASSERT_EQ(results.partitionTables.count(2048), 1u);
  const FoundPartitionTable& table = results.partitionTables.at(2048).partitionTable;
  // The table lies at LBA 2048, so a start of 63 becomes 2111 for types 0x07 and 0x0F, while type
  // 0x05 keeps its 63. The entry that fails the test reads as zeros, and the table is kept all the
  // same.
  const std::vector<std::vector<uint32_t>> expected = {{0x07, 2111, 1000}, {0x05, 63, 500}, {0x0F, 2111, 100}, {0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    const PartitionEntry& e = table.entries[i];
    EXPECT_EQ((std::vector<uint32_t>{e.type, e.startLba, e.sectors}), expected[i]) << "slot " << i;
  }
  EXPECT_EQ(callback.valuesOf(kScanEventPartitionTables), (std::vector<uint64_t>{1}));
}

TEST(ScScannerInsertFound, KeepsTheEntryAlreadyThere) {
  ScanResults results;
  RecordingCallback callback;
  ScScanner scanner(&results, kBlockSectors, kSectorSize, 0, kLookahead);
  scanner.setCallback(&callback);
  ScanEvidenceEntry first(7, ScanEvidence());
  first.second.fatKind = kFat16;
  ScanEvidenceEntry second(7, ScanEvidence());
  second.second.fatKind = kFat32;
  scanner.insertFound(results.fatStarts, kScanEventFatStarts, first);
  scanner.insertFound(results.fatStarts, kScanEventFatStarts, second);
  ASSERT_EQ(results.fatStarts.size(), 1u);
  EXPECT_EQ(results.fatStarts.at(7).fatKind, kFat16);
  // The rejected second entry sends an event too, with the unchanged map size of 1.
  EXPECT_EQ(callback.events, (std::vector<Event>{{4, 1}, {4, 1}}));
  scanner.setCallback(nullptr);
}

TEST(ScScannerLogSwitches, AreOffWhileAScannerLives) {
  // Both switches must be on beforehand, or finding them on at the end would show nothing about
  // the scanner.
  ASSERT_TRUE(ntfsRecordLogEnabled);
  ASSERT_TRUE(ntfsFileRecordLogEnabled);
  {
    ScanResults results;
    ScScanner scanner(&results, kBlockSectors, kSectorSize, 0, kLookahead);
    EXPECT_FALSE(ntfsRecordLogEnabled);
    EXPECT_FALSE(ntfsFileRecordLogEnabled);
  }
  // The inner scope has destroyed the scanner, which must have turned both switches on again.
  EXPECT_TRUE(ntfsRecordLogEnabled);
  EXPECT_TRUE(ntfsFileRecordLogEnabled);
}

// ---- Resuming ----

ScanEvidence directoryRunOf(uint32_t sectors) {
  ScanEvidence evidence;
  evidence.directoryRun = DirectoryRun();
  evidence.directoryRun.sectors = sectors;
  evidence.directoryRun.continues = true;
  return evidence;
}

ScanEvidence recordRunOf(uint16_t sectorsPerRecord, uint32_t count) {
  ScanEvidence evidence;
  evidence.recordRun = FileRecordRun();
  evidence.recordRun.sectorsPerRecord = sectorsPerRecord;
  evidence.recordRun.count = count;
  return evidence;
}

// Commits each range on its own, so the ranges exist before the scanner is built. The sum of start
// and count is a 32-bit one and must not wrap, or nothing would be added.
void addUnreadableRange(ScanResults& results, uint32_t start, uint32_t count) {
  for (uint32_t s = start; s < start + count; ++s) results.unreadable.addSector(s);
  results.unreadable.commit();
}

TEST(ScScannerResume, CutsTheResultsBackToTheStartLba) {
  struct Case {
    const char* name;
    uint32_t startLba;
    std::vector<std::pair<uint32_t, uint32_t>> directoryRuns;  // lba, sectors
    std::vector<RecordRunView> recordRuns;
    std::vector<SectorRange> unreadable;
    std::vector<std::pair<uint32_t, uint32_t>> expectedDirectoryRuns;
    std::vector<RecordRunView> expectedRecordRuns;
    std::vector<SectorRange> expectedUnreadable;
  };
  // Only whole records before the start LBA survive. A run of 2-sector records at 996 has 1000 -
  // 996 = 4 sectors left, so 2 records; at 997 three sectors hold 1 record; at 999 one sector
  // holds none and the run goes. Directory runs and unreadable ranges are cut by the sector: 20
  // sectors from 990 become 10. With a record size of 0 there is no length to work out, and the
  // run stays as it was.
  const std::vector<Case> cases = {
      {"straddling runs and ranges are shortened",
       1000,
       {{900, 5}, {990, 20}},
       {{500, 1, 10}, {996, 2, 4}},
       {{900, 3}, {995, 10}, {1000, 2}, {2000, 1}},
       {{900, 5}, {990, 10}},
       {{500, 1, 10}, {996, 2, 2}},
       {{900, 3}, {995, 5}}},
      {"a record run left without a whole record goes",
       1000,
       {{1000, 3}},
       {{500, 1, 10}, {999, 2, 3}},
       {{999, 1}},
       {},
       {{500, 1, 10}},
       {{999, 1}}},
      {"a part record is dropped with the rest",
       1000,
       {{990, 10}},
       {{997, 2, 4}},
       {},
       {{990, 10}},
       {{997, 2, 1}},
       {}},
      {"runs that end at the start LBA stay whole",
       1000,
       {{999, 1}},
       {{990, 2, 5}},
       {{995, 5}},
       {{999, 1}},
       {{990, 2, 5}},
       {{995, 5}}},
      {"a run of records of no size is never divided by",
       1000,
       {},
       {{990, 0, 5}},
       {},
       {},
       {{990, 0, 5}},
       {}},
      {"start 0 keeps nothing", 0, {{0, 3}}, {{0, 2, 4}}, {{0, 5}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    ScanResults results;
    for (const auto& run : c.directoryRuns) results.directoryRuns[run.first] = directoryRunOf(run.second);
    for (const auto& run : c.recordRuns) results.recordRuns[run[0]] = recordRunOf(uint16_t(run[1]), run[2]);
    for (const SectorRange& range : c.unreadable) addUnreadableRange(results, range.start, range.count);
    // Puts keys just below, at and just above the start. For start 0 the first wraps to
    // 0xFFFFFFFF, so none of the three lies below it.
    for (uint32_t lba : {c.startLba - 1, c.startLba, c.startLba + 1}) {
      results.partitionTables[lba];
      results.bootSectors[lba];
      results.fatStarts[lba];
      results.specialRecords[lba];
    }
    results.unreadable.addSector(c.startLba + 100);  // added, not committed: forgotten

    { ScScanner scanner(&results, kBlockSectors, kSectorSize, c.startLba, kLookahead); }

    // No sector was collected, so what remains is the work of building and destroying the scanner
    // alone.
    std::vector<std::pair<uint32_t, uint32_t>> directoryRuns;
    for (const auto& entry : results.directoryRuns) directoryRuns.emplace_back(entry.first, entry.second.directoryRun.sectors);
    EXPECT_EQ(directoryRuns, c.expectedDirectoryRuns) << c.name;
    EXPECT_EQ(recordRunsOf(results), c.expectedRecordRuns) << c.name;
    EXPECT_EQ(results.unreadable.ranges(), c.expectedUnreadable) << c.name;
    // Only the key just below the start may stay, and for start 0 there is none.
    const size_t below = c.startLba == 0 ? 0 : 1;
    for (const ScanEvidenceMap* map : {&results.partitionTables, &results.bootSectors, &results.fatStarts,
                                       &results.specialRecords}) {
      EXPECT_EQ(map->size(), below) << c.name;
      if (below) {
        EXPECT_EQ(map->begin()->first, c.startLba - 1) << c.name;
      }
    }
  }
}

TEST(ScScannerResume, CountsRecordsOnFromTheRunsThatStay) {
  ScanResults results;
  results.recordRuns[10] = recordRunOf(1, 5);
  results.recordRuns[2000] = recordRunOf(1, 50);  // cut away
  SparseDisk disk;
  disk.setRecord(1000, fileRecord(1));
  RecordingCallback callback;
  scan(results, disk, 1000, 1010, &callback);
  // The five records of the run at 10 stay and the new one makes 6. The 50 records at 2000 lie
  // past the start and must be gone before the counting begins.
  EXPECT_EQ(callback.valuesOf(kScanEventFileRecords), (std::vector<uint64_t>{6}));
  EXPECT_EQ(recordRunsOf(results), (std::vector<RecordRunView>{{10, 1, 5}, {1000, 1, 1}}));
}

}  // namespace

// ---- Whole images ----

namespace images {

// A disk image held in memory, read as the sector stream would.
class MemoryDisk {
 public:
  explicit MemoryDisk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t sectors() const { return uint32_t(bytes_.size() / kSectorSize); }
  // Does not check the range: lba and count must stay within sectors(), or the copy reads past the
  // image.
  void read(uint32_t lba, uint32_t count, uint8_t* out) const {
    std::memcpy(out, bytes_.data() + size_t(lba) * kSectorSize, size_t(count) * kSectorSize);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A file that cannot be opened gives an empty vector and no error; the test notices it by the
// sector count.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An MBR disk of 40 MiB: a FAT16 volume with folders and files at 2048, an NTFS volume
// with files at 36864, and the fill text over sectors 100-109 and 34900-34904.
constexpr uint32_t kFatStart = 2048;
// The script below repeats this start and the FAT one as plain numbers, in the partition table,
// the mkntfs option and the dd offsets, so they have to be changed together.
constexpr uint32_t kNtfsStart = 36864;

// Builds both volumes as separate files and copies them into the partitioned disk without
// truncating it. The fill text goes in last, outside both volumes: sector 100 lies before the
// first one, and 34900 lies between the end of the FAT volume, 2048 + 32768 = 34816, and the NTFS
// start. The text is 12 bytes long, so 43 copies give 516 bytes, cut to 512.
std::string makeDiskImage(const TempDir& dir) {
  const std::string script = R"(set -e
cd )" + shellQuote(dir.path()) + R"(
export MTOOLS_SKIP_CHECK=1
truncate -s 40M disk.img
printf 'label: dos\nstart=2048, size=32768, type=6\nstart=36864, size=40960, type=7\n' | sfdisk -q disk.img
truncate -s 16M fat.img
mkfs.vfat -F 16 -n SCANTEST fat.img >/dev/null
mkdir -p tree/DOCS/OLD tree/PICS
for i in $(seq 1 40); do echo "file $i" > tree/DOCS/NOTE$i.TXT; done
for i in $(seq 1 12); do echo "old $i" > tree/DOCS/OLD/OLD$i.TXT; done
for i in $(seq 1 20); do echo "picture number $i" > "tree/PICS/holiday picture $i.txt"; done
mcopy -s -i fat.img tree/DOCS tree/PICS ::/
truncate -s 20M ntfs.img
mkntfs -q -F -Q -s 512 -c 4096 -p 36864 -H 255 -S 63 ntfs.img
for i in $(seq 1 6); do echo "ntfs file $i" > n$i.txt; ntfscp -q ntfs.img n$i.txt file$i.txt; done
dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none
dd if=ntfs.img of=disk.img bs=512 seek=36864 conv=notrunc status=none
python3 -c "
import sys
fill = (b'(unreadable)' * 43)[:512]
with open('disk.img', 'r+b') as f:
    for start, count in ((100, 10), (34900, 5)):
        f.seek(start * 512)
        f.write(fill * count)
"
)";
  // The script ends at the first tool that fails and its output is thrown away, so a missing or
  // failing tool shows up only as an empty path.
  if (commandStatus("bash -c " + shellQuote(script) + " >/dev/null 2>&1") != 0) return std::string();
  return dir.file("disk.img");
}

// Compares the keys first and returns on a mismatch, so that at() finds every key in the second
// map. The kind picks which member of the evidence is compared; its numbers 1 to 6 are used only
// here and in expectSameResults and are not the event numbers of the callback.
void expectSameMap(const ScanEvidenceMap& a, const ScanEvidenceMap& b, int kind, const std::string& context) {
  std::vector<uint32_t> keysA, keysB;
  for (const auto& entry : a) keysA.push_back(entry.first);
  for (const auto& entry : b) keysB.push_back(entry.first);
  ASSERT_EQ(keysA, keysB) << context << ", map " << kind;
  for (const auto& entry : a) {
    const ScanEvidence& x = entry.second;
    const ScanEvidence& y = b.at(entry.first);
    // Starts as false so that a kind without a case fails for each entry and does not pass
    // unnoticed.
    bool same = false;
    switch (kind) {
      case 1:
        same = true;
        for (int i = 0; i < 4; ++i) {
          const PartitionEntry& p = x.partitionTable.entries[i];
          const PartitionEntry& q = y.partitionTable.entries[i];
          same = same && p.type == q.type && p.startLba == q.startLba && p.sectors == q.sectors;
        }
        break;
      case 2:
        same = x.bootParams == y.bootParams;
        break;
      case 3:
        same = x.fatKind == y.fatKind;
        break;
      case 4: {
        const DirectoryRun& p = x.directoryRun;
        const DirectoryRun& q = y.directoryRun;
        same = p.sectors == q.sectors && p.subdirectoryHead == q.subdirectoryHead && p.continues == q.continues &&
               p.ownCluster == q.ownCluster && p.parentCluster == q.parentCluster && p.maxCluster == q.maxCluster;
        break;
      }
      case 5:
        same = x.specialRecord.kind == y.specialRecord.kind && x.specialRecord.dataLcn == y.specialRecord.dataLcn &&
               x.specialRecord.dataSize == y.specialRecord.dataSize;
        break;
      case 6:
        same = x.recordRun.sectorsPerRecord == y.recordRun.sectorsPerRecord && x.recordRun.count == y.recordRun.count;
        break;
    }
    EXPECT_TRUE(same) << context << ", map " << kind << ", lba " << entry.first;
  }
}

// The numbers must match the switch in expectSameMap. Differing keys end only the comparison of
// that one map, and the others are still compared.
void expectSameResults(const ScanResults& a, const ScanResults& b, const std::string& context) {
  expectSameMap(a.partitionTables, b.partitionTables, 1, context);
  expectSameMap(a.bootSectors, b.bootSectors, 2, context);
  expectSameMap(a.fatStarts, b.fatStarts, 3, context);
  expectSameMap(a.directoryRuns, b.directoryRuns, 4, context);
  expectSameMap(a.specialRecords, b.specialRecords, 5, context);
  expectSameMap(a.recordRuns, b.recordRuns, 6, context);
  EXPECT_EQ(a.unreadable.ranges(), b.unreadable.ranges()) << context;
}

// Where a scan that stopped at `stopped` can resume so that nothing it found is
// split: a little before it, and never inside a directory or record run.
uint32_t resumePoint(const ScanResults& results, uint32_t stopped) {
  // The sectors just before the stop were processed with fewer sectors behind them than in an
  // uninterrupted scan, so they are scanned again. A stop at 105 goes back to 97; a stop of 8 or
  // less goes to 0 and does not wrap.
  uint32_t lba = stopped > 8 ? stopped - 8 : 0;
  // Moving to the head of one run can land inside another, so the search repeats until nothing
  // moves. It ends because lba only ever gets smaller.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& entry : results.directoryRuns) {
      // The end is worked out in 64 bits, so a run reaching the top of the LBA range does not
      // wrap. A run that begins exactly at lba is not split and needs no move.
      if (entry.first < lba && lba < uint64_t(entry.first) + entry.second.directoryRun.sectors) {
        lba = entry.first;
        moved = true;
      }
    }
    for (const auto& entry : results.recordRuns) {
      const FileRecordRun& run = entry.second.recordRun;
      if (entry.first < lba && lba < uint64_t(entry.first) + uint64_t(run.sectorsPerRecord) * run.count) {
        lba = entry.first;
        moved = true;
      }
    }
  }
  return lba;
}

}  // namespace images

TEST(ScScannerImages, ResumedScanFindsWhatAnUninterruptedScanFinds) {
  TempDir dir;
  const std::string path = images::makeDiskImage(dir);
  ASSERT_FALSE(path.empty()) << "could not build the disk image";
  const images::MemoryDisk disk(images::readFile(path));
  const uint32_t total = disk.sectors();
  // 40 MiB make 81920 sectors. This also catches an image that could not be read, which would have
  // none.
  ASSERT_EQ(total, 81920u);

  ScanResults whole;
  scan(whole, disk, 0, total);

  // What the tools put there is found at all.
  EXPECT_EQ(whole.partitionTables.count(0), 1u);
  EXPECT_EQ(whole.bootSectors.count(images::kFatStart), 1u);
  EXPECT_EQ(whole.bootSectors.count(images::kNtfsStart), 1u);
  // The first FAT follows the reserved sectors, so its place is taken from the boot sector just
  // found and not fixed here.
  EXPECT_EQ(whole.fatStarts.count(images::kFatStart + whole.bootSectors.at(images::kFatStart).bootParams.fat.reservedSectors), 1u);
  // The FAT volume has a root directory and three folders, hence at least four runs. The exact
  // numbers depend on the tools, so these are lower bounds.
  EXPECT_GE(whole.directoryRuns.size(), 4u);
  EXPECT_GE(whole.specialRecords.size(), 3u);
  ASSERT_FALSE(whole.recordRuns.empty());
  EXPECT_EQ(whole.unreadable.ranges(), (std::vector<SectorRange>{{100, 10}, {34900, 5}}));

  // Stops inside every kind of evidence: runs, fill ranges, boot sectors, the edges.
  std::vector<uint32_t> stops = {1, 105, images::kFatStart + 1, 34902, images::kNtfsStart + 2, total - 2, total};
  for (const auto& entry : whole.directoryRuns) {
    // One sector into a run, so that the first scan leaves it half found.
    if (entry.second.directoryRun.sectors > 1) stops.push_back(entry.first + 1);
  }
  // Adds the number of records and not of sectors. With 2-sector records that is the middle of the
  // run: 10 records from 500 fill 500 to 519, and the stop is 510.
  for (const auto& entry : whole.recordRuns) stops.push_back(entry.first + entry.second.recordRun.count);
  std::sort(stops.begin(), stops.end());
  // Removes equal stops, which works only because the list was sorted first.
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());

  for (uint32_t stop : stops) {
    ScanResults resumed;
    // The first scan stops here, as if it had been interrupted; the second goes into the same
    // results from the resume point. Whatever was found from that point on is cut away and found
    // again, so the outcome must equal the single scan.
    scan(resumed, disk, 0, stop);
    const uint32_t from = images::resumePoint(resumed, stop);
    scan(resumed, disk, from, total);
    images::expectSameResults(resumed, whole, "stopped at " + std::to_string(stop) + ", resumed at " + std::to_string(from));
  }
}

// ---- Hostile input ----

TEST(ScScannerHostileInput, RandomBytesEndWithoutHarm) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(20240615);
  std::vector<uint8_t> bytes(8u << 20);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  // Give many sectors the first marks the recognisers look for, so they go deeper.
  for (size_t s = 0; s < bytes.size() / kSectorSize; ++s) {
    uint8_t* sector = bytes.data() + s * kSectorSize;
    switch (s % 6) {
      case 0: std::memcpy(sector, "FILE", 4); break;
      case 1: sector[510] = 0x55; sector[511] = 0xAA; break;
      case 2: writeLittleEndian16(sector, 11, 512); sector[510] = 0x55; sector[511] = 0xAA; sector[16] = 2; break;
      case 3: std::memcpy(sector + 3, "NTFS    ", 8); writeLittleEndian16(sector, 11, 512); sector[510] = 0x55; sector[511] = 0xAA; break;
      case 4: sector[0] = 0xF8; sector[1] = 0xFF; sector[2] = 0xFF; sector[3] = 0xFF; break;
      // Every sixth sector stays wholly random.
      default: break;
    }
  }
  const images::MemoryDisk disk(std::move(bytes));
  ScanResults results;
  // The top of the 32-bit range, so every sum of an LBA and a count would wrap.
  const uint32_t first = 0xFFFFFFFF - disk.sectors() + 1;
  {
    ScScanner scanner(&results, kBlockSectors, kSectorSize, first, kLookahead);
    // The disk has 16384 sectors, so first is 0xFFFFC000 and the range ends at 2^32. That end does
    // not fit the 32-bit parameter of feed, so this loop counts the disk's own sectors from 0 and
    // adds first only for the scanner.
    for (uint32_t i = 0; i < disk.sectors();) {
      const uint32_t count = std::min(kBlockSectors, disk.sectors() - i);
      disk.read(i, count, scanner.buffer());
      scanner.collect(first + i, count);
      i += count;
    }
  }
  // An LBA that had wrapped would show up as a small key.
  for (const auto& entry : results.directoryRuns) EXPECT_GE(entry.first, first);
  for (const auto& entry : results.recordRuns) {
    // A run may end exactly at 2^32 but not beyond. The product and the sum are done in 64 bits so
    // that the check itself cannot wrap.
    EXPECT_LE(uint64_t(entry.first) + uint64_t(entry.second.recordRun.sectorsPerRecord) * entry.second.recordRun.count,
              uint64_t(1) << 32);
  }
}

TEST(ScScannerHostileInput, AbsurdCountsAreRejectedWithinTheBytesGiven) {
  std::vector<std::pair<const char*, Sector>> sectors;
  {
    // A FILE record claiming 8 sectors where only this one is given.
    std::vector<uint8_t> record = fileRecord(8);
    // Keeps 512 of the record's 4096 bytes, while its header still claims them all.
    sectors.emplace_back("8-sector record cut", Sector(record.begin(), record.begin() + kSectorSize));
  }
  {
    Sector s = fileRecord(1);
    // An offset of 65520 with 65535 entries of two bytes would put the array far outside the 512
    // bytes given.
    writeLittleEndian16(s.data(), 4, 0xFFF0);
    writeLittleEndian16(s.data(), 6, 0xFFFF);
    sectors.emplace_back("update sequence array far away", s);
  }
  {
    Sector s = fileRecord(1);
    // In a one-sector record the first attribute sits at byte 56, where the end marker was. Added
    // in 32 bits, 56 and the length 0xFFFFFFF8 wrap to 48, so a careless end check would find the
    // attribute inside the record.
    writeLittleEndian32(s.data(), 56, 0x80);
    writeLittleEndian32(s.data(), 60, 0xFFFFFFF8);
    sectors.emplace_back("attribute of absurd length", s);
  }
  {
    Sector s = fileRecord(1);
    writeLittleEndian32(s.data(), 56, 0x30);
    // A walk over the attributes that simply adds the length would stay on this one for ever.
    writeLittleEndian32(s.data(), 60, 0);
    sectors.emplace_back("attribute of no length", s);
  }
  {
    Sector s = zeroSector();
    writeLittleEndian16(s.data(), 11, 512);
    s[13] = 0xFF;
    writeLittleEndian16(s.data(), 14, 0xFFFF);
    s[16] = 2;
    writeLittleEndian16(s.data(), 17, 0);
    writeLittleEndian32(s.data(), 32, 0xFFFFFFFF);
    // Two FATs of 0xFFFFFFFF sectors and 65535 reserved sectors add up to more than 32 bits can
    // hold.
    writeLittleEndian32(s.data(), 36, 0xFFFFFFFF);
    writeLittleEndian32(s.data(), 44, 0);
    s[510] = 0x55;
    s[511] = 0xAA;
    sectors.emplace_back("FAT32 boot sector of absurd sizes", s);
  }
  // NTFS reads this byte as signed, and a negative value -n means a record of 2^n bytes. So 0x80,
  // 0x81 and 0xC0 ask for 2^128, 2^127 and 2^64 bytes, all beyond a 64-bit shift, while 0x7F is
  // 127 clusters.
  for (uint8_t clustersPerRecord : {0x80, 0x81, 0xC0, 0x7F}) {
    Sector s = zeroSector();
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    writeLittleEndian16(s.data(), 11, 512);
    s[13] = 0xFF;
    writeLittleEndian64(s.data(), 40, ~uint64_t(0));
    writeLittleEndian64(s.data(), 48, ~uint64_t(0));
    s[64] = clustersPerRecord;
    s[510] = 0x55;
    s[511] = 0xAA;
    sectors.emplace_back("NTFS boot sector with an absurd record size", s);
  }
  // Both starts leave the 32-bit range as soon as the LBA of the table or the length is added.
  sectors.emplace_back("partition table of the largest numbers",
                       partitionTableSector({{0x80, 0x07, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0x0F, 0xFFFFFFFF, 1}}));
  {
    Sector s = subdirectoryHead(0xFFFFFFFF, 0xFFFFFFFF, 16);
    // Sets the high half of each file's cluster, so slot 2 with its low half of 202 names
    // 0xFFFF00CA.
    for (int slot = 2; slot < 16; ++slot) writeLittleEndian16(s.data(), 32 * slot + 20, 0xFFFF);
    sectors.emplace_back("directory of the largest clusters", s);
  }
  {
    Sector s(kSectorSize, 0xFF);
    s[0] = 0xF8;
    sectors.emplace_back("FAT sector of all ones", s);
  }

  ScanResults results;
  {
    ScScanner scanner(&results, kBlockSectors, kSectorSize, 0, kLookahead);
    for (auto& entry : sectors) {
      // A buffer of exactly the sector, so a read past it is reported.
      std::vector<uint8_t> exact(entry.second);
      // Calls processSector directly, past the window, because the buffer then holds this one
      // sector and nothing after it. The three LBAs are the lowest and the two highest; only
      // 0xFFFFFFFF + 1 wraps to 0.
      for (uint32_t lba : {0u, 0xFFFFFFFEu, 0xFFFFFFFFu}) scanner.processSector(exact.data(), lba, 1);
      // The sector must be unchanged afterwards, so undoing an update sequence may not be done in
      // the caller's buffer.
      EXPECT_EQ(exact, entry.second) << entry.first;
    }
  }
  // Checked after the scanner is gone, when a run still open would have been written too.
  EXPECT_TRUE(results.recordRuns.empty());
}
