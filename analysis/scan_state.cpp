/*
 * Replaces scan and analysis data as whole sets: the swapping functions leave the old contents in
 * the caller's arguments. The selected candidate is a raw pointer to a layout node, so each
 * function here that swaps or clears the layout resets it first and it cannot dangle.
 */
#include "analysis/scan_state.h"

#include <stdexcept>
#include <utility>

Driver* ScanState::driver() const {
  Driver* held = const_cast<Driver*>(driver_.get());
  if (!held) throw std::runtime_error("DriveDescr(17)");
  return held;
}

void ScanState::setDriver(Driver* driver) { driver_.reset(driver); }

void ScanState::setDriver(const CountedPointer<Driver>& driver) { driver_ = driver; }

void ScanState::replaceScan(ScanRecord& record, ScanResults& results, std::vector<cbr::FoundFile>& foundFiles) {
  dropAnalysis();
  std::swap(record_, record);
  std::swap(results_, results);
  foundFiles_.swap(foundFiles);
  saved_ = true;
  scanCutAtLimit_ = false;
}

void ScanState::installAnalysis(FSCollection& fileSystems, DLayout& layout, std::vector<SectorChange>& sectorChanges) {
  std::swap(fileSystems_, fileSystems);
  installLayout(layout, sectorChanges);
}

void ScanState::installLayout(DLayout& layout, std::vector<SectorChange>& sectorChanges) {
  selected_ = nullptr;
  std::swap(layout_, layout);
  sectorChanges_.swap(sectorChanges);
}

void ScanState::dropAnalysis() {
  selected_ = nullptr;
  fileSystems_.clear();
  layout_.clear();
  sectorChanges_.clear();
}

void ScanState::setSelectedFileSystem(const FSCandidate* candidate) {
  if (candidate) {
    bool inLayout = false;
    // Nodes are compared by address, so an equal copy of a layout node is refused, as is a
    // partition-table node. A null candidate skips this test and is stored as it is.
    for (const FSCandidate& node : layout_) inLayout = inLayout || (&node == candidate && !node.dl.isPartitionTable);
    if (!inLayout) throw std::invalid_argument("ScanState(52)");
  }
  selected_ = candidate;
}

void ScanState::resetScan() {
  results_.clear();
  recordInitialised_ = false;
  saved_ = true;
  scanCutAtLimit_ = false;
  foundFiles_.clear();
  dropAnalysis();
  map_.reset();
}
