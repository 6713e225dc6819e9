#pragma once
// Sets of consecutive sectors kept as sorted, merged ranges of 32-bit sector
// numbers. Their main use is UnreadableSectors: the sectors that failed to read
// during a scan, tested before every volume read and stored with a saved scan.
//
// Sector numbers are 32-bit, so a range may end exactly at 2^32 (the range
// {4294967295, 1} is valid). Every end is therefore worked out in 64 bits.
#include <cstdint>
#include <iosfwd>
#include <vector>

// Orders sector-keyed maps as unsigned numbers, ascending.
struct lessUint32 {
  bool operator()(uint32_t a, uint32_t b) const { return a < b; }
};

struct SectorRange {
  uint32_t start;
  uint32_t count;

  // One past the last sector; up to 2^32.
  uint64_t end() const { return uint64_t(start) + count; }
  bool operator==(const SectorRange& other) const { return start == other.start && count == other.count; }
  bool operator!=(const SectorRange& other) const { return !(*this == other); }
};

std::ostream& operator<<(std::ostream& out, const SectorRange& range);

// Ranges in ascending order of start; built by the accumulator, no two of them
// overlap or touch (except the split of a run longer than a count can hold).
class SectorRangeList {
 public:
  std::vector<SectorRange>& ranges() { return ranges_; }
  const std::vector<SectorRange>& ranges() const { return ranges_; }
  void assign(const SectorRangeList& other) { ranges_ = other.ranges_; }

  // True when the sectors [start, start + count) share a sector with a range of the
  // list. Needs the list sorted and free of overlaps, as the accumulator builds it.
  bool overlaps(uint32_t start, uint32_t count) const;

 private:
  std::vector<SectorRange> ranges_;
};

// Joins ranges that arrive in ascending order of start into a SectorRangeList:
// overlapping and touching ranges become one.
class SectorRangeAccumulator {
 public:
  void add(const SectorRange& range);
  // Appends the open range to the list, if it is not empty.
  void flush();
  // Adds every range of both sorted lists in ascending order of start (b's first on
  // equal starts), then flushes.
  void merge(const SectorRangeList& a, const SectorRangeList& b);

  const SectorRangeList& list() const { return list_; }

 private:
  SectorRangeList list_;
  // The open range [openStart_, openEnd_), empty when both are equal. 64-bit so an
  // end at 2^32 does not wrap to 0.
  uint64_t openStart_ = 0;
  uint64_t openEnd_ = 0;
};

// The unreadable sectors of a source: the committed ranges, which readers and saving
// see, and the ranges added since the last commit.
class UnreadableSectors {
 public:
  // Between two commits the sectors must come in ascending order.
  void addSector(uint32_t sector);
  // Merges the sectors added since the last commit into the committed ranges.
  void commit();
  // Forgets the sectors added since the last commit.
  void discardAdded();

  bool overlaps(uint32_t start, uint32_t count) const { return committed_.overlaps(start, count); }
  size_t size() const { return committed_.ranges().size(); }
  const std::vector<SectorRange>& ranges() const { return committed_.ranges(); }

  // 8 bytes per committed range, in list order: start then count, each a big-endian
  // unsigned 32-bit number. No header.
  void serialize(std::vector<uint8_t>& out) const;
  // Replaces the committed ranges by the records of a saved block (bytes after the
  // last whole record are ignored). The block comes from a file, so the records are
  // sorted and merged, records of no sectors dropped and ends beyond 2^32 cut there.
  // The sectors added since the last commit are kept.
  void deserialize(const std::vector<uint8_t>& in);

 private:
  SectorRangeList committed_;
  SectorRangeAccumulator added_;
};
