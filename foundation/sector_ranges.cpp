#include "foundation/sector_ranges.h"

#include "foundation/byte_view.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <limits>

namespace {

constexpr uint64_t kSectorLimit = uint64_t(1) << 32;  // one past the last 32-bit sector
constexpr uint32_t kRecordBytes = 8;

bool startsBefore(const SectorRange& a, const SectorRange& b) { return a.start < b.start; }

// Sorts ranges by start and joins those that overlap or touch.
SectorRangeList normalized(std::vector<SectorRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), startsBefore);
  SectorRangeAccumulator accumulator;
  for (const SectorRange& range : ranges) accumulator.add(range);
  accumulator.flush();
  return accumulator.list();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SectorRange& range) {
  return out << '{' << range.start << ", " << range.count << '}';
}

bool SectorRangeList::overlaps(uint32_t start, uint32_t count) const {
  if (count == 0) return false;
  const uint64_t end = uint64_t(start) + count;
  // Ranges from the first one starting at or after the end are clear of the query.
  const auto after = std::partition_point(ranges_.begin(), ranges_.end(),
                                          [end](const SectorRange& range) { return range.start < end; });
  if (after == ranges_.begin()) return false;
  // The last range starting before the end ends latest of all before it, as the
  // ranges neither overlap nor go backwards.
  return std::prev(after)->end() > start;
}

void SectorRangeAccumulator::add(const SectorRange& range) {
  const uint64_t end = range.end();
  if (openStart_ == openEnd_) {
    openStart_ = range.start;
    openEnd_ = end;
  } else if (openEnd_ < range.start || range.start < openStart_) {
    // A gap after the open range, or a range out of order (it is flushed on its own
    // rather than lost; UnreadableSectors::commit sorts such a list).
    flush();
    openStart_ = range.start;
    openEnd_ = end;
  } else if (end > openEnd_) {
    openEnd_ = end;
  }
}

void SectorRangeAccumulator::flush() {
  // All 2^32 sectors do not fit one 32-bit count: such a run is stored as two ranges.
  while (openStart_ != openEnd_) {
    const uint64_t count = std::min<uint64_t>(openEnd_ - openStart_, std::numeric_limits<uint32_t>::max());
    list_.ranges().push_back(SectorRange{uint32_t(openStart_), uint32_t(count)});
    openStart_ += count;
  }
}

void SectorRangeAccumulator::merge(const SectorRangeList& a, const SectorRangeList& b) {
  auto nextA = a.ranges().begin();
  auto nextB = b.ranges().begin();
  const auto endA = a.ranges().end();
  const auto endB = b.ranges().end();
  while (nextA != endA || nextB != endB) {
    if (nextB == endB || (nextA != endA && nextA->start < nextB->start)) {
      add(*nextA++);
    } else {
      add(*nextB++);
    }
  }
  flush();
}

void UnreadableSectors::addSector(uint32_t sector) { added_.add(SectorRange{sector, 1}); }

void UnreadableSectors::commit() {
  added_.flush();
  SectorRangeList added;
  const std::vector<SectorRange>& ranges = added_.list().ranges();
  if (std::is_sorted(ranges.begin(), ranges.end(), startsBefore)) {
    added.assign(added_.list());
  } else {
    added = normalized(ranges);
  }
  SectorRangeAccumulator merged;
  merged.merge(committed_, added);
  committed_.assign(merged.list());
  added_ = SectorRangeAccumulator();
}

void UnreadableSectors::discardAdded() { added_ = SectorRangeAccumulator(); }

void UnreadableSectors::serialize(std::vector<uint8_t>& out) const {
  const std::vector<SectorRange>& ranges = committed_.ranges();
  out.assign(ranges.size() * kRecordBytes, 0);
  for (size_t i = 0; i < ranges.size(); ++i) {
    Array record(out.data() + i * kRecordBytes, kRecordBytes);
    record.setBE32(0, ranges[i].start);
    record.setBE32(4, ranges[i].count);
  }
}

void UnreadableSectors::deserialize(const std::vector<uint8_t>& in) {
  std::vector<SectorRange> records;
  records.reserve(in.size() / kRecordBytes);
  for (size_t offset = 0; in.size() - offset >= kRecordBytes; offset += kRecordBytes) {
    const ConstArray record(in.data() + offset, kRecordBytes);
    const uint32_t start = record.getBE32(0);
    const uint32_t count = record.getBE32(4);
    if (count == 0) continue;
    const uint64_t end = std::min<uint64_t>(uint64_t(start) + count, kSectorLimit);
    records.push_back(SectorRange{start, uint32_t(end - start)});
  }
  committed_ = normalized(std::move(records));
}
