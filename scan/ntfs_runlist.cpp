/*
 * Turns mapping pairs into extents while holding one run back, so that adjacent runs can be joined
 * before they are stored. parse passes each pair through decodeRun to addRun, which either
 * lengthens the pending run or flushes it; flushing appends extents and advances nextVcn_. A hole
 * that begins inside a compression unit also makes closeCompressionUnit rework extents already
 * stored. A sparse run at the end of an array stays pending, so finish must follow the last parse.
 */
#include "scan/ntfs_runlist.h"

#include "foundation/debug_log.h"

namespace {

constexpr uint64_t kUnitClusters = 16;  // clusters per compression unit

bool fail(const char* tag) {
  *debugLog << tag << '\n';
  return false;
}

// base + delta as a cluster number, or false when it leaves [0, kClusterLimit).
bool addDelta(uint64_t base, int64_t delta, uint64_t& out) {
  // Negating as unsigned gives the right magnitude even for the lowest int64_t, where signed
  // negation would overflow.
  const uint64_t magnitude = delta < 0 ? uint64_t(0) - uint64_t(delta) : uint64_t(delta);
  if (delta < 0) {
    if (magnitude > base) return false;
    out = base - magnitude;
  } else {
    // The base is 0 or an LCN that already passed this function, so it is below the limit and the
    // subtraction cannot wrap.
    if (magnitude >= ntfs::kClusterLimit - base) return false;
    out = base + magnitude;
  }
  return out < ntfs::kClusterLimit;
}

}  // namespace

namespace ntfs {

uint64_t runlistClusterCount(const Runlist& runlist) {
  uint64_t total = 0;
  for (const RunlistExtent& extent : runlist) total += extent.clusters;
  return total;
}

}  // namespace ntfs

RunlistParser::RunlistParser(bool compressed) : compressed_(compressed) {}

uint64_t RunlistParser::endVcn() const { return nextVcn_ + (pending_ ? pendingRun_.length : 0); }

bool RunlistParser::decodeRun(DecodedRun& out, const uint8_t* bytes, uint32_t available) {
  if (available == 0) return fail("RunlistParser(88)");
  const uint8_t header = bytes[0];
  // A header of 0x21 means one length byte and two offset bytes, 4 bytes in all. The pair 21 18 34
  // 56 gives length 24 and offset 0x5634.
  const uint32_t lengthBytes = header & 0x0F;
  const uint32_t offsetBytes = header >> 4;
  out.size = static_cast<uint8_t>(1 + lengthBytes + offsetBytes);
  out.offsetBytes = static_cast<uint8_t>(offsetBytes);
  // Must come before any field is read. The two nibbles can claim up to 31 bytes.
  if (out.size > available) return fail("RunlistParser(88)");
  if (lengthBytes > 8 || offsetBytes > 8) return fail("RunlistParser(90)");

  // Field sizes are at most 8 here, so every shift below stays under 64.
  uint64_t length = 0;
  for (uint32_t i = 0; i < lengthBytes; ++i) length |= uint64_t(bytes[1 + i]) << (8 * i);
  if (length == 0) return fail("RunlistParser(99)");
  if (length >= ntfs::kClusterLimit) return fail("RunlistParser(100)");
  out.length = length;
  if (offsetBytes == 0) return true;  // sparse

  uint64_t offset = 0;
  for (uint32_t i = 0; i < offsetBytes; ++i) offset |= uint64_t(bytes[1 + lengthBytes + i]) << (8 * i);
  const uint32_t bits = 8 * offsetBytes;
  // Copies the field's top bit upwards: the single byte 0xF0 becomes -16. Eight-byte fields are
  // left out because they are complete and a shift by 64 is undefined.
  if (bits < 64 && (offset >> (bits - 1)) & 1) offset |= ~uint64_t(0) << bits;
  out.offset = static_cast<int64_t>(offset);
  return true;
}

bool RunlistParser::parse(const uint8_t* bytes, uint32_t length) {
  runningLcn_ = 0;  // each array counts its deltas from LCN 0
  uint32_t position = 0;
  for (;;) {
    if (position >= length) return fail("RunlistParser(30)");
    if (bytes[position] == 0) {
      // A sparse run may go on in the next array; a data run cannot.
      if (pending_ && !pendingRun_.sparse) {
        // The next array's deltas start again from 0, so a first delta that happened to equal
        // lastLength_ would look adjacent if this run were still pending.
        if (!flushPending()) return false;
        pending_ = false;
      }
      return true;
    }
    DecodedRun run;
    if (!decodeRun(run, bytes + position, length - position)) return fail("RunlistParser(35)");
    if (!addRun(run)) return fail("RunlistParser(41)");
    position += run.size;  // at least 2: the walk always moves on
  }
}

bool RunlistParser::finish() {
  if (pending_) {
    if (!flushPending()) return false;
    pending_ = false;
  }
  return true;
}

bool RunlistParser::addRun(const DecodedRun& run) {
  const bool sparse = run.offsetBytes == 0;
  // endVcn includes the pending run, so the total is held to the limit before anything is changed.
  if (run.length > ntfs::kClusterLimit - endVcn()) return fail("RunlistParser(207)");
  uint64_t lcn = 0;
  if (!sparse) {
    if (!addDelta(runningLcn_, run.offset, lcn) || run.length > ntfs::kClusterLimit - lcn)
      return fail("RunlistParser(205)");
  }

  // A delta counts from the start of the previous data run, so adjacency means it equals that
  // run's length: 24 clusters at LCN 100 followed by delta 24 continue at 124.
  const bool merges = pending_ && pendingRun_.sparse == sparse &&
                      (sparse || (run.offset >= 0 && uint64_t(run.offset) == lastLength_));
  if (merges) {
    pendingRun_.length += run.length;
  } else {
    // The old run must be flushed before its fields are replaced below.
    if (pending_ && !flushPending()) return fail("RunlistParser(216)");
    pendingRun_.sparse = sparse;
    pendingRun_.lcn = lcn;
    pendingRun_.length = run.length;
    pending_ = true;
  }
  lastLength_ = run.length;
  // A sparse run leaves this alone, because the next data delta counts from the last data run.
  if (!sparse) runningLcn_ = lcn;
  return true;
}

bool RunlistParser::flushPending() {
  if (!flushRun(pendingRun_)) return fail("RunlistParser(230)");
  return true;
}

bool RunlistParser::flushRun(const PendingRun& run) {
  if (!run.sparse) {
    // Stored as plain even in a compressed attribute, since only a following hole shows that the
    // unit was compressed.
    extents_.push_back({run.lcn, run.length, run.length});
  } else {
    uint64_t remainder = run.length;
    // At VCN 37, 5 clusters of the unit are already stored and 11 are missing. A hole of 27 then
    // closes the unit and leaves 16 as an ordinary sparse extent.
    const uint64_t decodedInUnit = compressed_ ? nextVcn_ % kUnitClusters : 0;
    if (decodedInUnit != 0) {
      // The hole completes a compressed unit whose stored clusters came just before.
      const uint64_t hole = kUnitClusters - decodedInUnit;
      if (run.length < hole) return fail("RunlistParser(126)");
      if (!closeCompressionUnit(decodedInUnit)) return fail("RunlistParser(128)");
      remainder = run.length - hole;
    }
    if (remainder != 0) extents_.push_back({runningLcn_, remainder, 0});
  }
  nextVcn_ += run.length;
  return true;
}

bool RunlistParser::closeCompressionUnit(uint64_t stored) {
  size_t index = extents_.size();
  for (;;) {
    if (index == 0) return fail("RunlistParser(177)");
    --index;
    RunlistExtent& extent = extents_[index];
    // The stored part of the unit must consist of plain extents alone; a hole or an earlier unit's
    // piece reached on the way back is refused.
    if (!extent.isPlain()) return fail("RunlistParser(170)");
    extent.clusters = 0;
    // Stops at the extent that holds the unit's first stored cluster; extents passed before it lie
    // wholly inside the unit.
    if (stored <= extent.clustersOnDisk) break;
    stored -= extent.clustersOnDisk;
  }
  RunlistExtent& first = extents_[index];
  if (first.clustersOnDisk > stored) {
    // The extent begins before the unit: keep its head as a plain extent.
    const uint64_t head = first.clustersOnDisk - stored;
    // For 21 clusters at LCN 1000 with 5 in the unit, the head keeps 16 at 1000 and the piece gets
    // 5 at 1016. The insert may move the vector's storage, so first must not be used after it.
    const uint64_t pieceLcn = first.lcn + head;
    first = {first.lcn, head, head};
    extents_.insert(extents_.begin() + static_cast<std::ptrdiff_t>(index) + 1, {pieceLcn, 0, stored});
  }
  // The other pieces carry 0, so the unit counts as 16 clusters in all, which keeps later VCN sums
  // right.
  extents_.back().clusters = kUnitClusters;
  return true;
}
