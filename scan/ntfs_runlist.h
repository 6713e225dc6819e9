#pragma once
// NTFS runlists: where the clusters of a non-resident attribute lie, decoded from the
// attribute's mapping pairs. The scanner needs the first pair of the special records;
// the NTFS volume reader decodes whole attributes.
#include <cstdint>
#include <vector>

// One run of clusters of an attribute. Exactly one kind holds, tested in the order
// plain, sparse, compressed piece; readers treat any other combination as plain.
struct RunlistExtent {
  uint64_t lcn = 0;             // first cluster on the volume; undefined when sparse
  uint64_t clusters = 0;        // logical clusters (VCNs) covered
  uint64_t clustersOnDisk = 0;  // clusters stored on the volume

  bool isPlain() const { return clusters == clustersOnDisk && clusters != 0; }
  bool isSparse() const { return clustersOnDisk == 0 && clusters != 0; }
  // One stored piece of a 16-cluster compression unit: the unit's earlier pieces
  // carry 0 logical clusters and its last piece carries all 16.
  bool isCompressedPiece() const {
    return clustersOnDisk != 0 && (clusters == 0 || (clusters == 16 && clustersOnDisk < 16));
  }
  bool operator==(const RunlistExtent& other) const {
    return lcn == other.lcn && clusters == other.clusters && clustersOnDisk == other.clustersOnDisk;
  }
};

// Extents in VCN order; an extent's VCN is the sum of the clusters before it.
using Runlist = std::vector<RunlistExtent>;

namespace ntfs {

// No cluster number, run length or VCN of a real volume comes near this (2^48 clusters
// is far beyond any volume NTFS can address), so anything at or above it is damage.
inline constexpr uint64_t kClusterLimit = uint64_t(1) << 48;

// The sum of the logical clusters of the whole runlist.
uint64_t runlistClusterCount(const Runlist& runlist);

}  // namespace ntfs

// One mapping pair as stored.
struct DecodedRun {
  uint8_t size = 0;         // bytes taken: header byte and both fields
  uint8_t offsetBytes = 0;  // 0: a sparse run, the offset is not set
  int64_t offset = 0;       // LCN delta from the previous data run, sign-extended
  uint64_t length = 0;      // clusters
};

// Decodes the mapping pairs of one attribute, merging physically adjacent runs and
// marking the stored pieces of 16-cluster compression units. One parser takes the
// arrays of all pieces of the attribute in VCN order, then finish().
//
// Every pair takes at least two bytes and yields at most two extents, so the runlist
// can never be longer than the bytes fed in.
class RunlistParser {
 public:
  // compressed: the attribute's compressed flag. Without it a hole after a data run
  // in mid-unit is an ordinary hole, not the end of a compression unit.
  explicit RunlistParser(bool compressed = true);

  // Decodes one mapping-pairs array ending with a 0 header byte.
  bool parse(const uint8_t* bytes, uint32_t length);
  // Flushes a run still pending; call after the last array of the attribute.
  bool finish();

  const Runlist& extents() const { return extents_; }
  // The VCN after everything decoded so far, a pending run included.
  uint64_t endVcn() const;

  // One mapping pair from at most `available` bytes.
  static bool decodeRun(DecodedRun& out, const uint8_t* bytes, uint32_t available);

 private:
  // The run not yet turned into extents, kept ready to append.
  struct PendingRun {
    bool sparse = false;
    uint64_t lcn = 0;  // where a data run starts; the first of merged runs
    uint64_t length = 0;
  };

  bool addRun(const DecodedRun& run);
  bool flushPending();
  bool flushRun(const PendingRun& run);
  bool closeCompressionUnit(uint64_t stored);

  Runlist extents_;
  uint64_t nextVcn_ = 0;     // VCN just after the last flushed run
  uint64_t runningLcn_ = 0;  // LCN of the last data run of the current array
  bool pending_ = false;
  PendingRun pendingRun_;
  uint64_t lastLength_ = 0;  // length of the run decoded last
  bool compressed_ = true;
};
