#pragma once
// The window a module's analysis reads the candidate file through: [start, start +
// size) of the source, moved for every candidate instead of being rebuilt. Reads
// outside it fail without a log line, because modules probe past the end of files
// on nearly every rejected candidate and a deep scan meets candidates on every few
// sectors; the failures are only counted. Reads of the source itself log as the
// source does.
//
// An unreadable sector never fails a read inside the window: a failed read is read
// again sector by sector, and each sector that still fails comes back filled with
// "(unreadable)", as the sector stream hands it to the scan. So a module measures a
// file across a bad sector, and a read running past a file's end into a bad sector
// beyond it does not cost the file. The window remembers the first unreadable
// sector its reads met since it was last set, and the sectors known to be
// unreadable, which later reads fill without asking a failing disk again.
#include "devices/reader.h"

#include <cstddef>
#include <cstdint>
#include <set>

namespace cbr {

class ScanWindow : public dt::Reader {
 public:
  static constexpr uint64_t kSectorBytes = 512;

  // A window over the whole source, which must outlive it.
  explicit ScanWindow(dt::Reader& source);

  // Needs start below the source's size; the window then ends after maxLength bytes
  // or at the source's end, whichever comes first, and no unreadable sector has been
  // met in it yet. On false nothing changes.
  bool setWindow(uint64_t start, uint64_t maxLength);
  uint64_t start() const { return start_; }

  // False only for a read that leaves the window; unreadable sectors are filled.
  bool read(uint64_t offset, void* buffer, uint64_t length) override;
  // What the source holds in memory, cut at the window's end; null across a sector
  // known to be unreadable, which only read fills.
  const uint8_t* view(uint64_t offset, uint64_t wanted, uint64_t& got) override;

  // Reads refused because they left the window, since construction.
  uint64_t refusedReads() const { return refusedReads_; }

  // True when a read since the window was set met an unreadable sector.
  bool metUnreadable() const { return firstUnreadable_ != kNone; }
  // Where, in the window, the lowest unreadable sector met since the window was set
  // ends (cut at the window's end); 0 when none was met.
  uint64_t firstUnreadableEnd() const;

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};
  // Sectors remembered as unreadable at most: a disk failing everywhere still costs
  // a bounded amount of memory, and the sectors beyond it are merely asked again.
  static constexpr size_t kRememberedSectors = 65536;

  // True when [first, first + length) of the source holds a sector known unreadable.
  bool touchesKnownUnreadable(uint64_t first, uint64_t length) const;
  // Reads the source bytes [first, first + length) around the sectors known to be
  // unreadable, which it fills: each run between them in one read when wholeRuns
  // (the run was never asked for as such), else, and when that read fails, one
  // sector's part at a time, filling each part that fails.
  void readAround(uint64_t first, uint8_t* out, uint64_t length, bool wholeRuns);
  // Fills the part [first, first + length) of one sector as that sector's fill, and
  // notes the sector as unreadable.
  void fillPart(uint64_t first, uint8_t* out, uint64_t length);

  dt::Reader& source_;
  uint64_t start_ = 0;
  uint64_t refusedReads_ = 0;
  uint64_t firstUnreadable_ = kNone;  // source sector
  std::set<uint64_t> knownUnreadable_;
};

}  // namespace cbr
