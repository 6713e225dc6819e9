/*
 * Lists a directory by walking its B+ tree in key order. listDirectory loads the $INDEX_ROOT value
 * and hands it to walkRoot; from there walkNode steps through the entries of one node and
 * walkBlock descends into sub-nodes, each calling the other. The virtual readBlock supplies raw
 * blocks and addEntry takes the keys, so the tree logic never touches the drive. blockBytes_,
 * visited_ and entryCounter_ belong to one walk and are set by walkRoot before the first descent.
 * The first failure ends the whole walk, and the callers log their own tags as it passes up.
 */
#include "filesystems/ntfs/ntfs_index.h"

#include "filesystems/ntfs/ntfs_file_record.h"
#include "foundation/debug_log.h"
#include "tree/tree_records.h"

namespace {

// Logs the tag and returns false so that a check can fail in one statement; nested failures leave
// their tags innermost first.
bool fail(const char* tag) {
  *debugLog << tag << '\n';
  return false;
}

// Offsets of the node header inside the $INDEX_ROOT value and inside an INDX block. Entry offsets
// count from that header, not from the start of the value or block.
constexpr uint32_t kRootNodeHeader = 16;
constexpr uint32_t kBlockNodeHeader = 24;
constexpr uint32_t kEntryHeader = 16;
constexpr uint64_t kVcnSmallUnit = 512;

}  // namespace

bool NtfsIndexRecordParser::indexVcn(uint64_t& vcn) {
  if (!checkMagic(kNtfsIndexMagic)) return fail("NtfsIndexRecordParser(41)");
  vcn = buffer_.getLE64(16, kUnchecked);  // the constructor guaranteed 512 bytes
  return true;
}

uint64_t indexVcnUnitBytes(uint64_t clusterBytes, uint64_t blockBytes) {
  if (clusterBytes == 0 || blockBytes == 0) return 0;
  // With 4096-byte clusters and blocks the unit is 4096. With 65536-byte clusters and 4096-byte
  // blocks it is 512, so neighbouring blocks are 8 VCNs apart.
  return clusterBytes <= blockBytes ? clusterBytes : kVcnSmallUnit;
}

bool indexVcnToSector(uint64_t vcn, uint64_t clusterBytes, uint64_t blockBytes, uint64_t bytesPerSector,
                      uint64_t& sector) {
  const uint64_t unit = indexVcnUnitBytes(clusterBytes, blockBytes);
  if (unit == 0 || bytesPerSector == 0) return false;
  // No index reaches 2^48 bytes, so a larger offset is damage (and the product cannot wrap).
  if (vcn >= (uint64_t(1) << 48) / unit) return false;
  // VCN 3 with a unit of 4096 is byte 12288, sector 24 of 512 bytes. With a unit of 512 and
  // 4096-byte sectors, VCN 8 is sector 1 and VCN 1 is refused.
  const uint64_t offset = vcn * unit;
  if (offset % bytesPerSector != 0) return false;
  sector = offset / bytesPerSector;
  return true;
}

NtfsIndexNodeWalker::NtfsIndexNodeWalker(uint64_t clusterBytes, uint64_t bytesPerSector)
    : clusterBytes_(clusterBytes), bytesPerSector_(bytesPerSector) {
  // Deeper levels are added while shallower ones are in use: never reallocate.
  levels_.reserve(kMaxIndexDepth);
}

NtfsIndexNodeWalker::~NtfsIndexNodeWalker() = default;

bool NtfsIndexNodeWalker::walkRoot(const ConstArray& rootValue) {
  if (rootValue.size() <= 15) return fail("NtfsFileParser(429)");
  blockBytes_ = rootValue.getLE32(8, kUnchecked);
  // readBlock later divides the block size by the sector size, so it must divide evenly. The size
  // range is left to walkBlock, because a root without sub-nodes reads no block.
  if (bytesPerSector_ == 0 || blockBytes_ % bytesPerSector_ != 0) return fail("NtfsFileParser(434)");
  entryCounter_ = 0;
  visited_.clear();
  // A root of exactly 16 bytes has no node header; walkNode refuses the empty view.
  const ConstArray node =
      rootValue.size() > kRootNodeHeader ? ConstArray(rootValue, kRootNodeHeader) : ConstArray(rootValue.data(), 0);
  if (!walkNode(node, 0)) return fail("NtfsFileParser(443)");
  return true;
}

bool NtfsIndexNodeWalker::walkNode(const ConstArray& view, uint32_t depth) {
  if (view.size() <= 15) return fail("NtfsFileParser(453)");
  const uint64_t first = view.getLE32(0, kUnchecked);
  const uint64_t usedEnd = view.getLE32(4, kUnchecked);
  if (first <= 15) return fail("NtfsFileParser(455)");
  if (usedEnd > view.size()) return fail("NtfsFileParser(457)");

  uint64_t offset = first;
  for (;;) {
    // This test must come before the subtraction below, which is unsigned and would wrap.
    if (offset > usedEnd) return fail("NtfsFileParser(459)");
    if (usedEnd - offset < kEntryHeader) return fail("NtfsFileParser(461)");
    const uint32_t at = static_cast<uint32_t>(offset);
    const uint64_t fileReference = view.getLE64(at, kUnchecked);
    const uint64_t entryLength = view.getLE16(at + 8, kUnchecked);
    const uint64_t keyLength = view.getLE16(at + 10, kUnchecked);
    const uint8_t flags = view.getU8(at + 12, kUnchecked);
    if (entryLength > usedEnd - offset) return fail("NtfsFileParser(466)");
    // The header, the key and a sub-node's VCN must all fit, which also makes every
    // entry move the walk on.
    const bool hasSubNode = (flags & kIndexEntrySubNode) != 0;
    // An 82-byte key with a sub-node needs 16 + 82 + 8 = 106 bytes.
    if (entryLength < kEntryHeader + keyLength + (hasSubNode ? 8 : 0)) return fail("NtfsFileParser(468)");

    if (hasSubNode) {
      // The sub-node's VCN is the last 8 bytes of the entry. Its keys sort before this entry's
      // key, so it is walked first.
      const uint64_t childVcn = view.getLE64(static_cast<uint32_t>(offset + entryLength - 8), kUnchecked);
      if (!walkBlock(childVcn, depth + 1)) return fail("NtfsFileParser(478)");
    }
    // The last entry has no key but may have a sub-node, so this test follows the descent.
    if ((flags & kIndexEntryLast) != 0) return true;
    const ConstArray key(view.data() + at + kEntryHeader, static_cast<uint32_t>(keyLength));
    if (!addEntry(key, fileReferenceToIndex(fileReference))) return fail("NtfsFileParser(488)");
    offset += entryLength;
  }
}

bool NtfsIndexNodeWalker::walkBlock(uint64_t vcn, uint32_t depth) {
  // Both bounds hold over the whole walk: a block met again (a cycle, or an entry that
  // points to its own block) and a chain deeper than any real index end it.
  if (depth > kMaxIndexDepth) {
    fail("NtfsFileParser(534)");
    return fail("NtfsFileParser(498)");
  }
  // The VCN is recorded before the read, so a child that points back to an ancestor is caught too.
  if (!visited_.insert(vcn).second) {
    fail("NtfsFileParser(534)");
    return fail("NtfsFileParser(498)");
  }
  if (blockBytes_ < kMinIndexBlockBytes || blockBytes_ > kMaxIndexBlockBytes) {
    *debugLog << "NtfsFileParser(550): block bytes " << blockBytes_ << '\n';
    return fail("NtfsFileParser(498)");
  }
  // Depth is 1 to kMaxIndexDepth here, so the resize stays within the reserved capacity and the
  // buffers that callers up the stack are still reading do not move.
  if (levels_.size() < depth) levels_.resize(depth);
  std::vector<uint8_t>& buffer = levels_[depth - 1];
  buffer.assign(blockBytes_, 0);
  Array block(buffer.data(), blockBytes_);
  if (!readBlock(vcn, block)) return fail("NtfsFileParser(498)");

  NtfsIndexRecordParser parser(block);
  uint64_t storedVcn = 0;
  if (!parser.indexVcn(storedVcn)) return fail("NtfsFileParser(502)");
  // The stored VCN, at bytes 16 to 23, is clear of the sector ends that the fix-ups replace, so it
  // can be compared before they are removed.
  if (storedVcn != vcn) {
    *debugLog << "NtfsFileParser(504): " << storedVcn << " != " << vcn << '\n';
    return false;
  }
  // Must precede walkNode: until then the last two bytes of each sector hold the update sequence
  // number instead of index data.
  if (!NtfsRecordParser::fixup(block, true)) return fail("NtfsFileParser(507)");
  if (!walkNode(ConstArray(block, kBlockNodeHeader), depth)) return fail("NtfsFileParser(512)");
  return true;
}

// ---- the walk over a volume ----

namespace {

constexpr uint32_t kIndexAllocation = 0xA0;
// Not zero-terminated, so its length of 4 is passed along with it.
const uint16_t kI30[] = {'$', 'I', '3', '0'};
constexpr uint8_t kDosNameSpace = 2;

}  // namespace

bool ntfsIndexAllocationRunlist(NtfsFileParser& parser, Runlist& out) {
  std::vector<NtfsCachedAttribute> pieces;
  parser.recordsCache().findAttributes(pieces, kIndexAllocation, kI30, 4);
  NtfsDataDescriptor descriptor;
  if (!parser.buildDataDescriptor(descriptor, pieces)) return fail("NtfsFileParser(313)");
  if (descriptor.resident) return fail("NtfsFileParser(315)");
  out = descriptor.runlist;
  return true;
}

// Elements go straight into list, so a walk that fails midway returns false with the earlier ones
// already appended.
bool NtfsFileParser::listDirectory(tree::Node& list) {
  if (!loadIndexRoot()) return fail("NtfsFileParser(803)");
  NtfsIndexWalker walker(*this, list);
  const std::vector<uint8_t>& root = indexRootValue();
  if (!walker.walkRoot(ConstArray(root.data(), static_cast<uint32_t>(root.size())))) {
    return fail("NtfsFileParser(807)");
  }
  return true;
}

NtfsIndexWalker::NtfsIndexWalker(NtfsFileParser& parser, tree::Node& output)
    : NtfsIndexNodeWalker(parser.drive()->clusterBytes(), parser.drive()->sectorSize()),
      parser_(&parser),
      blockReader_(parser.drive()),
      output_(&output) {}

NtfsIndexWalker::~NtfsIndexWalker() = default;

bool NtfsIndexWalker::readBlock(uint64_t vcn, Array& block) {
  // The allocation is looked up on the first block only: a root without sub-nodes
  // never needs it.
  if (!allocationLoaded_) {
    Runlist runlist;
    if (!ntfsIndexAllocationRunlist(*parser_, runlist)) return fail("NtfsFileParser(541)");
    blockReader_.setRunlist(runlist);
    allocationLoaded_ = true;
  }
  uint64_t sector = 0;
  if (!indexVcnToSector(vcn, clusterBytes(), blockBytes(), bytesPerSector(), sector) ||
      !blockReader_.read(sector, block.size() / bytesPerSector(), block.data())) {
    *debugLog << "NtfsFileParser(550): " << vcn << '\n';
    return false;
  }
  return true;
}

bool NtfsIndexWalker::addEntry(const ConstArray& key, uint64_t record) {
  NtfsFileName fileName;
  // One key that does not parse ends the listing.
  if (!NtfsFileParser::parseFileName(fileName, key)) return fail("NtfsFileParser(520)");
  // A DOS name only doubles the long name of the same file.
  if (fileName.nameSpace != kDosNameSpace) {
    output_->append(NtfsFileParser::makeElement(fileName, key.data() + fileName.nameOffset, record, entryCounter()));
  }
  // Counted even when skipped, so indexes can have gaps: a long name, its DOS name and another
  // long name use 0, 1 and 2, and 1 never appears.
  countEntry();
  return true;
}
