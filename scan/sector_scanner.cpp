#include "scan/sector_scanner.h"

#include "devices/unreadable_fill.h"
#include "foundation/byte_order.h"
#include "scan/boot_sector.h"
#include "scan/fat_structures.h"
#include "scan/partition_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr uint32_t kNoRun = 0xFFFFFFFF;
constexpr uint64_t kSectorLimit = uint64_t(1) << 32;
// Every recogniser but the fill test reads at least one 512-byte sector.
constexpr uint64_t kRecogniserSectorBytes = 512;

uint8_t* allocateWindow(uint32_t blockSectors, uint32_t lookaheadSectors, uint32_t sectorSize) {
  if (blockSectors == 0 || sectorSize == 0) throw std::invalid_argument("SectorsCollector: empty block");
  const uint64_t sectors = uint64_t(blockSectors) + lookaheadSectors;
  if (sectors > std::numeric_limits<size_t>::max() / sectorSize) {
    throw std::invalid_argument("SectorsCollector: window too large");
  }
  return new uint8_t[size_t(sectors * sectorSize)];
}

// An entry whose evidence is the given member of the union, set whole: the union's
// own constructor sets only its first member.
template <typename T>
ScanEvidenceEntry makeEntry(uint32_t lba, T ScanEvidence::*member, const T& value) {
  ScanEvidenceEntry entry(lba, ScanEvidence());
  entry.second.*member = value;
  return entry;
}

}  // namespace

SectorsCollector::SectorsCollector(uint32_t blockSectors, uint32_t lookaheadSectors, uint32_t sectorSize)
    : blockSectors_(blockSectors),
      lookaheadSectors_(lookaheadSectors),
      sectorSize_(sectorSize),
      window_(allocateWindow(blockSectors, lookaheadSectors, sectorSize)) {}

uint8_t* SectorsCollector::buffer() const { return window_.get() + size_t(windowCount_) * sectorSize_; }

const uint8_t* SectorsCollector::processWhileAhead(const uint8_t* first, uint64_t& firstLba, uint32_t& n) {
  while (n > lookaheadSectors_) {
    processSector(first, uint32_t(firstLba), n);
    first += sectorSize_;
    ++firstLba;
    --n;
  }
  return first;
}

void SectorsCollector::checkBlock(uint32_t blockSectors, uint32_t lba, uint32_t count) {
  if (count > blockSectors) throw std::out_of_range("SectorsCollector: block larger than the window");
  if (uint64_t(lba) + count > kSectorLimit) throw std::out_of_range("SectorsCollector: block runs past the last 32-bit sector");
}

uint32_t SectorsCollector::collectFrom(uint32_t lba, uint32_t count, const uint8_t* block) {
  checkBlock(blockSectors_, lba, count);
  const size_t bytes = sectorSize_;
  // A block no longer than the look-ahead is all seam.
  if (count <= lookaheadSectors_) {
    if (count != 0) std::memcpy(buffer(), block, count * bytes);
    return collect(lba, count);
  }
  try {
    if (uint64_t(windowStartLba_) + windowCount_ != lba) {
      flush();
      windowStartLba_ = lba;
    }
    // The window's sectors, followed by the first sectors of the block, are
    // processed in the window; then the block where it lies, all but its last
    // sectors, which stay in the window for the next block to follow.
    if (windowCount_ != 0) {
      std::memcpy(window_.get() + size_t(windowCount_) * bytes, block, lookaheadSectors_ * bytes);
      uint64_t firstLba = windowStartLba_;
      uint32_t n = windowCount_ + lookaheadSectors_;
      processWhileAhead(window_.get(), firstLba, n);
    }
    uint64_t firstLba = lba;
    uint32_t n = count;
    const uint8_t* rest = processWhileAhead(block, firstLba, n);
    if (n != 0) std::memcpy(window_.get(), rest, size_t(n) * bytes);
    windowStartLba_ = uint32_t(firstLba);
    windowCount_ = n;
    return n;
  } catch (...) {
    windowCount_ = 0;
    throw;
  }
}

uint32_t SectorsCollector::collect(uint32_t lba, uint32_t count) {
  checkBlock(blockSectors_, lba, count);

  const uint8_t* first;
  uint64_t firstLba;
  uint32_t n;
  try {
    if (uint64_t(windowStartLba_) + windowCount_ == lba) {
      first = window_.get();
      firstLba = windowStartLba_;
      n = windowCount_ + count;
    } else {
      // The new block lies behind the old sectors, which are processed first with
      // only the old window to look ahead into.
      first = window_.get() + size_t(windowCount_) * sectorSize_;
      flush();
      firstLba = lba;
      n = count;
    }
    first = processWhileAhead(first, firstLba, n);
  } catch (...) {
    // A failed sector leaves the window in no state worth resuming from.
    windowCount_ = 0;
    throw;
  }

  if (n != 0 && first != window_.get()) std::memmove(window_.get(), first, size_t(n) * sectorSize_);
  windowStartLba_ = uint32_t(firstLba);
  windowCount_ = n;
  return n;
}

uint32_t SectorsCollector::flush() {
  const uint32_t count = windowCount_;
  const uint8_t* sector = window_.get();
  uint64_t lba = windowStartLba_;
  // Emptied first, so a sector that throws is not processed again by a later flush.
  windowCount_ = 0;
  windowStartLba_ = uint32_t(lba + count);
  for (uint32_t available = count; available != 0; --available) {
    processSector(sector, uint32_t(lba), available);
    sector += sectorSize_;
    ++lba;
  }
  return count;
}

ScScanner::ScScanner(ScanResults* results, uint32_t blockSectors, uint32_t sectorSize, uint32_t startLba,
                     uint32_t lookaheadSectors)
    : SectorsCollector(blockSectors, lookaheadSectors, sectorSize),
      results_(results),
      openDirectoryRun_(makeEntry(kNoRun, &ScanEvidence::directoryRun, DirectoryRun())),
      openRecordRun_(makeEntry(kNoRun, &ScanEvidence::recordRun, FileRecordRun())),
      recordLogOff_(&ntfsRecordLogEnabled, false),
      fileRecordLogOff_(&ntfsFileRecordLogEnabled, false) {
  if (!results_) throw std::invalid_argument("ScScanner: no results");

  eraseFromLba(results_->partitionTables, startLba);
  eraseFromLba(results_->bootSectors, startLba);
  eraseFromLba(results_->fatStarts, startLba);
  eraseFromLba(results_->directoryRuns, startLba);
  if (!results_->directoryRuns.empty()) {
    auto last = std::prev(results_->directoryRuns.end());
    DirectoryRun& run = last->second.directoryRun;
    if (startLba < uint64_t(last->first) + run.sectors) run.sectors = startLba - last->first;
  }

  eraseFromLba(results_->specialRecords, startLba);
  eraseFromLba(results_->recordRuns, startLba);
  if (!results_->recordRuns.empty()) {
    auto last = std::prev(results_->recordRuns.end());
    FileRecordRun& run = last->second.recordRun;
    // A run of records of no sectors covers nothing, so it never reaches startLba.
    if (startLba < uint64_t(last->first) + uint64_t(run.sectorsPerRecord) * run.count) {
      const uint32_t whole = (startLba - last->first) / run.sectorsPerRecord;
      if (whole == 0) {
        results_->recordRuns.erase(last);
      } else {
        run.count = whole;
      }
    }
  }

  eraseUnreadableFromLba(results_->unreadable, startLba);
  results_->unreadable.discardAdded();

  // No callback is attached yet; only the total matters here.
  recordsFound_ = reportScanCounts(*results_, this);
}

ScScanner::~ScScanner() {
  flush();
  closeDirectoryRun(false);
  closeRecordRun();
  results_->unreadable.commit();
}

void ScScanner::processSector(const uint8_t* sector, uint32_t lba, uint32_t available) {
  const uint64_t bytes = uint64_t(available) * sectorSize();
  if (bytes >= kRecogniserSectorBytes) {
    if (isPartitionTable(sector)) {
      insertFound(results_->partitionTables, kScanEventPartitionTables,
                  makeEntry(lba, &ScanEvidence::partitionTable, buildFoundPartitionTable(sector, lba)));
    }

    BootParams boot;
    if (parseBootSector(sector, boot)) {
      insertFound(results_->bootSectors, kScanEventBootSectors, makeEntry(lba, &ScanEvidence::bootParams, boot));
    }

    FatKind fatKind = kFatNone;
    if (detectFatStart(sector, fatKind)) {
      insertFound(results_->fatStarts, kScanEventFatStarts, makeEntry(lba, &ScanEvidence::fatKind, fatKind));
    }

    recordDirectorySector(sector, lba);
    // The record recogniser sets up parsers before its first test; nearly every
    // sector fails that test, so it is made here first.
    if (readLittleEndian32(sector, 0) == kNtfsFileMagic) recordFileRecord(sector, lba, bytes);
  }

  if (sector[0] == uint8_t(tree::kUnreadableText[0]) && tree::isUnreadableFill(sector, sectorSize())) {
    addUnreadable(lba);
  }
}

void ScScanner::recordDirectorySector(const uint8_t* sector, uint32_t lba) {
  bool head = false;
  bool lastSlotUsed = false;
  uint32_t ownCluster = 0;
  uint32_t parentCluster = 0;
  uint32_t maxCluster = 0;
  if (!analyzeDirectorySector(sector, head, lastSlotUsed, ownCluster, parentCluster, maxCluster, 0)) return;

  DirectoryRun& run = openDirectoryRun_.second.directoryRun;
  // No open run has continues set, so only a real run is extended.
  if (run.continues && !head && uint64_t(openDirectoryRun_.first) + run.sectors == lba) {
    ++run.sectors;
    run.continues = lastSlotUsed;
    run.maxCluster = std::max(run.maxCluster, maxCluster);
    return;
  }

  closeDirectoryRun(true);
  openDirectoryRun_.first = lba;
  run = DirectoryRun();
  run.sectors = 1;
  run.subdirectoryHead = head;
  run.continues = lastSlotUsed;
  run.ownCluster = head ? ownCluster : 0;
  run.parentCluster = head ? parentCluster : 0;
  run.maxCluster = maxCluster;
}

void ScScanner::recordFileRecord(const uint8_t* sector, uint32_t lba, uint64_t bytes) {
  SpecialFileRecord special;
  uint16_t sectorsPerRecord = 0;
  const uint32_t viewBytes = uint32_t(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
  if (!identifySpecialRecord(sector, viewBytes, special, sectorsPerRecord)) return;

  ++recordsFound_;
  setValue(kScanEventFileRecords, recordsFound_);

  if (special.kind != SpecialFileRecord::kNone) {
    insertFound(results_->specialRecords, kScanEventSpecialRecords,
                makeEntry(lba, &ScanEvidence::specialRecord, special));
  }

  FileRecordRun& run = openRecordRun_.second.recordRun;
  // No open run has a record size, so only a real run is extended.
  if (sectorsPerRecord != 0 && sectorsPerRecord == run.sectorsPerRecord &&
      uint64_t(openRecordRun_.first) + uint64_t(sectorsPerRecord) * run.count == lba) {
    ++run.count;
    return;
  }

  closeRecordRun();
  openRecordRun_.first = lba;
  run = FileRecordRun();
  run.sectorsPerRecord = sectorsPerRecord;
  run.count = 1;
}

void ScScanner::insertFound(ScanEvidenceMap& map, ScanEvent kind, const ScanEvidenceEntry& entry) {
  map.insert(entry);
  setValue(kind, map.size());
}

void ScScanner::closeDirectoryRun(bool anotherOpen) {
  if (openDirectoryRun_.second.directoryRun.sectors != 0) results_->directoryRuns.insert(openDirectoryRun_);
  setValue(kScanEventDirectoryRuns, results_->directoryRuns.size() + (anotherOpen ? 1 : 0));
}

void ScScanner::closeRecordRun() {
  if (openRecordRun_.second.recordRun.count != 0) results_->recordRuns.insert(openRecordRun_);
}

void ScScanner::addUnreadable(uint32_t lba) { results_->unreadable.addSector(lba); }
