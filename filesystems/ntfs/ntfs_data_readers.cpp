/*
 * Turns an attribute's value into an ordered stream of bytes handed to write(), and derives from
 * the attribute header which of those bytes the disk really holds. A resident value is copied out
 * of the record cache; any other is walked sector by sector position, each step being a hole, a
 * stored chunk or the zero tail. One chunk buffer serves reading, filling and zeroing, so its
 * contents must reach write() before the next step reuses it. Failed reads change the return value
 * but not the number of bytes delivered.
 */
#include "filesystems/ntfs/ntfs_data_readers.h"

#include "devices/unreadable_fill.h"
#include "foundation/debug_log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace ntfs {

namespace {

constexpr uint16_t kAttributeCompressed = 0x0001;
constexpr uint32_t kFlagsOffset = 0x0C;
// The eight-byte field here ends at 0x40, so a view shorter than 64 bytes makes dataLayoutOf
// return false.
constexpr uint32_t kInitializedSizeOffset = 0x38;

}  // namespace

bool dataLayoutOf(NtfsDataLayout& out, const ConstArray& attributeHeader) {
  try {
    out.compressed = (attributeHeader.getLE16(kFlagsOffset) & kAttributeCompressed) != 0;
    out.initializedSize = attributeHeader.getLE64(kInitializedSizeOffset);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

bool currentDataLayout(NtfsDataLayout& out, NtfsFileParser& parser) {
  NtfsFileRecordsCache& records = parser.recordsCache();
  std::vector<NtfsCachedAttribute> pieces;
  records.findAttributes(pieces, kNtfsDataAttribute, nullptr, 0);
  for (const NtfsCachedAttribute& piece : pieces) {
    // Only the piece that starts at VCN 0 carries the sizes of the whole attribute; continuation
    // pieces are passed over.
    if (piece.resident || piece.startVcn != 0) continue;
    const uint8_t* record = records.recordData(piece.recordNumber, false);
    if (!record) continue;
    try {
      const ConstArray view(record, records.recordBytes());
      return dataLayoutOf(out, ConstArray(view, piece.offset, piece.length));
    } catch (const std::out_of_range&) {
      return false;
    }
  }
  return false;
}

// The initializers build on each other, so the members must stay declared in this order. With 8
// sectors of 512 bytes per cluster, a chunk is 128 sectors or 65536 bytes.
BaseDataReader::BaseDataReader(NtfsFileParser* parser)
    : parser_(parser),
      reader_(parser->drive()),
      bytesPerSector_(parser->drive()->sectorSize()),
      chunkSectors_(16 * parser->drive()->sectorsPerCluster()),
      chunkBytes_(chunkSectors_ * bytesPerSector_),
      chunk_(new uint8_t[chunkBytes_]) {}

BaseDataReader::~BaseDataReader() = default;

// The default layout's initialized size is all ones, which read() caps to the value's size, so no
// tail is zeroed.
bool BaseDataReader::read(const NtfsDataDescriptor& descriptor) { return read(descriptor, NtfsDataLayout()); }

bool BaseDataReader::readResident(const NtfsDataDescriptor& descriptor) {
  NtfsFileRecordsCache& records = parser_->recordsCache();
  const uint8_t* record = records.recordData(descriptor.recordNumber, false);
  const uint64_t recordBytes = records.recordBytes();
  // Subtracting after the offset test avoids a sum that could wrap. In a 1024-byte record, a value
  // at offset 1000 may have 24 bytes, not 25.
  if (record && descriptor.valueOffset <= recordBytes && descriptor.size <= recordBytes - descriptor.valueOffset) {
    write(record + descriptor.valueOffset, int(descriptor.size));
    return true;
  }
  // A value that is not where the descriptor says: keep its size, mark it lost.
  *debugLog << "BaseDataReader(40): " << descriptor.recordNumber << '\n';
  uint64_t left = descriptor.size;
  while (left != 0) {
    const uint64_t n = std::min(left, chunkBytes_);
    tree::fillUnreadable(chunk_.get(), n);
    write(chunk_.get(), int(n));
    left -= n;
  }
  return false;
}

bool BaseDataReader::readChunk(uint64_t sector, uint64_t sectors, uint64_t bytes, uint64_t runlistSectors) {
  uint8_t* chunk = chunk_.get();
  // Beyond the runlist nothing is stored: no read, no retry.
  if (sector >= runlistSectors) {
    tree::fillUnreadable(chunk, bytes);
    return false;
  }
  if (reader_.read(sector, sectors, chunk)) return true;
  // A lone sector has just failed, so the retry loop would only repeat the same read.
  if (sectors == 1) {
    tree::fillUnreadable(chunk, bytes);
    return false;
  }
  for (uint64_t k = 0; k < sectors; ++k) {
    uint8_t* at = chunk + k * bytesPerSector_;
    if (!reader_.read(sector + k, 1, at)) tree::fillUnreadable(at, bytesPerSector_);
  }
  return false;
}

bool BaseDataReader::read(const NtfsDataDescriptor& descriptor, const NtfsDataLayout& layout) {
  if (descriptor.resident) return readResident(descriptor);

  reader_.setRunlist(descriptor.runlist, layout.compressed);
  const uint64_t clusters = runlistClusterCount(descriptor.runlist);
  const uint64_t sectorsPerCluster = parser_->drive()->sectorsPerCluster();
  // Saturates instead of wrapping, since a wrapped product would make stored sectors look as if
  // they lay beyond the runlist.
  const uint64_t runlistSectors = clusters > std::numeric_limits<uint64_t>::max() / sectorsPerCluster
                                      ? std::numeric_limits<uint64_t>::max()
                                      : clusters * sectorsPerCluster;
  const uint64_t initialized = std::min(layout.initializedSize, descriptor.size);

  // Sectors of the value that hold written bytes; beyond them it is zeros.
  const uint64_t writtenSectors = initialized / bytesPerSector_ + (initialized % bytesPerSector_ != 0);
  uint64_t sector = 0;
  uint64_t offset = 0;  // bytes of the value written so far
  uint64_t remaining = descriptor.size;
  bool result = true;
  while (remaining != 0) {
    // Holes and the part never written are handed on as zeros in one piece, however
    // long: a forged runlist may claim petabytes of them.
    if (sector >= writtenSectors) {
      writeZeros(remaining);
      break;
    }
    const uint64_t hole = reader_.holeSectors(sector, writtenSectors - sector);
    if (hole != 0) {
      const uint64_t remainingSectors = remaining / bytesPerSector_ + (remaining % bytesPerSector_ != 0);
      // A hole reaching the value's last sector yields only what remains: with 1000 bytes left, a
      // two-sector hole gives 1000, not 1024.
      const uint64_t bytes = hole >= remainingSectors ? remaining : hole * bytesPerSector_;
      writeZeros(bytes);
      sector += hole;
      offset += bytes;
      remaining -= bytes;
      continue;
    }
    // A chunk ends before the next hole and where the written bytes end.
    uint64_t sectors = std::min(chunkSectors_, writtenSectors - sector);
    const uint64_t stored = reader_.dataSectors(sector, sectors);
    // A count of 0 keeps the full chunk length, so the loop still advances.
    if (stored != 0) sectors = stored;
    const uint64_t bytes = std::min(sectors * bytesPerSector_, remaining);
    uint8_t* chunk = chunk_.get();
    if (!readChunk(sector, sectors, bytes, runlistSectors)) {
      *debugLog << "BaseDataReader(85): " << sector << ' ' << sectors << '\n';
      result = false;
    }
    // Clears what follows the initialized size within its last sector. With 5000 initialized bytes
    // of 8000 and a first chunk of ten 512-byte sectors, bytes 5000 to 5119 are cleared here and
    // the other 2880 come from writeZeros().
    if (initialized - offset < bytes) std::memset(chunk + (initialized - offset), 0, bytes - (initialized - offset));
    write(chunk, int(bytes));
    sector += sectors;
    offset += bytes;
    remaining -= bytes;
  }
  return result;
}

void BaseDataReader::writeZeros(uint64_t length) {
  uint8_t* chunk = chunk_.get();
  // Cleared once, as write() takes the buffer as const and each pass can send it again.
  std::memset(chunk, 0, std::min(length, chunkBytes_));
  while (length != 0) {
    const uint64_t n = std::min(length, chunkBytes_);
    write(chunk, int(n));
    length -= n;
  }
}

BufferDataReader::BufferDataReader(NtfsFileParser* parser, void* output)
    : BaseDataReader(parser), output_(static_cast<uint8_t*>(output)) {}

// Nothing here checks the room left; output_ keeps advancing, so a second read() appends to the
// first.
void BufferDataReader::write(const void* data, int length) {
  std::memcpy(output_, data, size_t(length));
  output_ += length;
}

void BufferDataReader::writeZeros(uint64_t length) {
  std::memset(output_, 0, size_t(length));
  output_ += length;
}

}  // namespace ntfs
