/*
 * Turns the raw bytes of an NTFS record into checked headers, attributes and values. The order
 * matters: parseHeader tests the first sector, fixup restores the sector tails, and only then is
 * the attribute walk run over a view cut to the used size. Value and mapping-pair offsets count
 * from the current attribute, so they are tested against that attribute's length. The two free
 * functions at the end run this sequence, one on a stack copy and one in place, and turn an
 * out-of-range read into false.
 */
#include "scan/ntfs_record.h"

#include "foundation/debug_log.h"
#include "scan/ntfs_runlist.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

bool ntfsRecordLogEnabled = true;
bool ntfsFileRecordLogEnabled = true;

namespace {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kMaxRecordSectors = 8;

constexpr uint32_t kAttributeFileName = 0x30;
constexpr uint32_t kAttributeVolumeInformation = 0x70;
constexpr uint32_t kAttributeData = 0x80;

constexpr uint32_t kResidentHeaderSize = 24;
constexpr uint32_t kNonResidentHeaderSize = 64;
constexpr uint32_t kCompressedHeaderSize = 72;

// In a $FILE_NAME value: the name's length in UTF-16 units, then the name.
constexpr uint32_t kFileNameLengthAt = 64;
constexpr uint32_t kFileNameAt = 66;

// In a $VOLUME_INFORMATION value: the low byte of the volume flags (bit 0: dirty).
constexpr uint32_t kVolumeFlagsAt = 10;

// Returns false in every case, so a check can log its tag and fail in a single return statement.
bool recordFail(const char* tag) {
  if (ntfsRecordLogEnabled) *debugLog << tag << '\n';
  return false;
}

bool fileRecordFail(const char* tag) {
  if (ntfsFileRecordLogEnabled) *debugLog << tag << '\n';
  return false;
}

// The UTF-16 text of `units` units at `at` equals the ASCII name, length included.
bool utf16NameIs(const ConstArray& view, uint32_t at, uint32_t units, const char* name) {
  // Comparing lengths first keeps "$MFT" (4 units) from matching the start of "$MFTMirr" (8
  // units).
  if (units != std::strlen(name)) return false;
  for (uint32_t i = 0; i < units; ++i)
    if (view.getLE16(at + 2 * i) != static_cast<uint8_t>(name[i])) return false;
  return true;
}

// Which special file an unnamed resident $FILE_NAME names, or kNone. A name that does
// not fit in its value names nothing.
uint8_t specialKindOfFileName(const ConstArray& record, const NtfsAttributeHeader& attr,
                              const NtfsResidentValue& value) {
  // The length byte at 64 and the start of the name at 66 must both lie inside the value before
  // either is used.
  if (value.length < kFileNameAt) return SpecialFileRecord::kNone;
  const uint32_t at = attr.offset + value.offset;
  const uint32_t units = record.getU8(at + kFileNameLengthAt);
  // The length is one byte, so the sum is at most 66 + 510 and cannot wrap. "$MFT" needs 66 + 8 =
  // 74 bytes.
  if (kFileNameAt + 2 * units > value.length) return SpecialFileRecord::kNone;
  const uint32_t name = at + kFileNameAt;
  if (utf16NameIs(record, name, units, "$MFT")) return SpecialFileRecord::kMft;
  if (utf16NameIs(record, name, units, "$MFTMirr")) return SpecialFileRecord::kMftMirr;
  if (utf16NameIs(record, name, units, "$Bitmap")) return SpecialFileRecord::kBitmap;
  return SpecialFileRecord::kNone;
}

// Size and first cluster of the unnamed $DATA that ends the walk of a special record.
void readSpecialData(const ConstArray& record, const NtfsAttributesParser& attributes,
                     const NtfsAttributeHeader& attr, SpecialFileRecord& out) {
  NtfsNonResidentInfo info;
  if (!attributes.nonResidentRunlist(info, attr)) return;
  // Stored before the first pair is decoded, so a damaged runlist still yields the size while
  // dataLcn keeps its earlier value.
  out.dataSize = info.realSize;
  DecodedRun first;
  const uint32_t pairs = attr.offset + info.runlistOffset;
  // nonResidentRunlist placed the pairs inside the attribute, and its length bounds what decodeRun
  // may read.
  if (!RunlistParser::decodeRun(first, record.data() + pairs, info.runlistLength)) return;
  // The first pair's delta counts from cluster 0; a negative one is damage.
  if (first.offsetBytes != 0 && first.offset >= 0 && uint64_t(first.offset) < ntfs::kClusterLimit)
    out.dataLcn = uint64_t(first.offset);
}

}  // namespace

// ---- NtfsRecordParser ----

NtfsRecordParser::NtfsRecordParser(const ConstArray& buffer) : buffer_(buffer) {
  // With one whole sector guaranteed, the unchecked reads at fixed header offsets in checkMagic,
  // parseHeader and xpMftIndex stay inside the buffer.
  if (buffer.size() < kSectorBytes) throw std::runtime_error("NtfsRecordParser(41)");
}

bool NtfsRecordParser::checkMagic(uint32_t magic) {
  if (buffer_.getLE32(0, kUnchecked) != magic) return recordFail("NtfsRecordParser(47)");
  const uint16_t count = buffer_.getLE16(6, kUnchecked);
  // The count includes the sequence number itself, so 3 means 2 sectors or 1024 bytes. A count of
  // 0 wraps to all ones here and is refused by the next test.
  sectorsInRecord_ = uint64_t(count) - 1;
  if (count != 2 && count != 3 && count != 5 && count != 9) return recordFail("NtfsRecordParser(53)");
  return true;
}

bool NtfsRecordParser::fixup(Array& record, bool remove) {
  const uint64_t size = record.size();
  // The array's offset and count occupy bytes 4 to 7, and both are read unchecked.
  if (size < 8) return recordFail("NtfsRecordParser(72)");
  const uint64_t usa = record.getLE16(4, kUnchecked);
  const uint64_t count = record.getLE16(6, kUnchecked);
  // The array holds the update sequence number and one entry per sector; both it and
  // every sector it protects must lie in the view before anything is written.
  if (count == 0) return recordFail("NtfsRecordParser(72)");
  const uint64_t sectors = count - 1;
  // With the array at 48 and a count of 3, the array ends at 54 and the sectors at 1024, so 1024
  // bytes are needed. The 64-bit sums cannot wrap.
  if (std::max(usa + 2 * count, kSectorBytes * sectors) > size) return recordFail("NtfsRecordParser(72)");

  const uint32_t arrayAt = static_cast<uint32_t>(usa);
  const uint16_t sequenceNumber = record.getLE16(arrayAt, kUnchecked);
  for (uint32_t i = 0; i < sectors; ++i) {
    // The protected bytes are the last two of each sector: 510, 1022 and so on. Their entries
    // follow the sequence number, at 50 and 52 for an array at 48.
    const uint32_t tail = kSectorBytes - 2 + kSectorBytes * i;
    const uint32_t entry = arrayAt + 2 + 2 * i;
    if (remove) {
      record.setLE16(tail, record.getLE16(entry, kUnchecked), kUnchecked);
    } else {
      // The tail must be saved before the next line overwrites it, or the record's real bytes
      // would be lost.
      record.setLE16(entry, record.getLE16(tail, kUnchecked), kUnchecked);
      record.setLE16(tail, sequenceNumber, kUnchecked);
    }
  }
  return true;
}

// ---- NtfsFileRecordParser ----

bool NtfsFileRecordParser::parseHeader(NtfsFileRecordHeader& out) {
  // The header lies in the first sector, which the constructor guaranteed.
  if (!checkMagic(kNtfsFileMagic)) return fileRecordFail("NtfsFileRecordParser(49)");
  const uint64_t allocated = buffer_.getLE32(28, kUnchecked);
  // The allocated size must agree with the update sequence count: a count of 3 accepts 1024 and
  // nothing else.
  if (allocated != sectorsInRecord_ * kSectorBytes) return fileRecordFail("NtfsFileRecordParser(52)");
  const uint64_t used = buffer_.getLE32(24, kUnchecked);
  if (used > allocated) return fileRecordFail("NtfsFileRecordParser(55)");
  const uint64_t firstAttribute = buffer_.getLE16(20, kUnchecked);
  // Being strict, this also refuses a used size of 0.
  if (firstAttribute >= used) return fileRecordFail("NtfsFileRecordParser(58)");

  // The result is filled in after the last check, so a failed call leaves it as it was.
  out.inUse = (buffer_.getLE16(22, kUnchecked) & 1) != 0;
  out.baseRecord = fileReferenceToIndex(buffer_.getLE64(32, kUnchecked));
  out.usedSize = used;
  out.firstAttributeOffset = firstAttribute;
  return true;
}

uint64_t NtfsFileRecordParser::xpMftIndex() const {
  // The number occupies bytes 44 to 47, directly before an array at 48. An array starting earlier
  // could cover those bytes itself.
  if (buffer_.getLE16(4, kUnchecked) != 48) return ~uint64_t(0);
  return buffer_.getLE32(44, kUnchecked);
}

// ---- NtfsAttributesParser ----

bool NtfsAttributesParser::nextAttribute(NtfsAttributeHeader& attr) const {
  const uint64_t o = attr.offset;
  const uint64_t size = record_.size();
  // The end marker is just a 4-byte type, so no more than that may be demanded before the type is
  // known. The offset is widened to 64 bits so that the sum cannot wrap.
  if (size < o + 4) return fileRecordFail("NtfsFileRecordParser(75)");
  attr.type = record_.getLE32(attr.offset);
  // The length still belongs to the previous attribute here, so a caller must test the type before
  // advancing.
  if (attr.type == kNtfsEndOfAttributes) return true;

  attr.headerSize = kResidentHeaderSize;
  if (size < o + kResidentHeaderSize) return fileRecordFail("NtfsFileRecordParser(80)");
  attr.length = record_.getLE32(attr.offset + 4);
  // Tested against what is left, so offset + length can never pass the record's end.
  if (attr.length > size - o) return fileRecordFail("NtfsFileRecordParser(82)");

  const uint8_t nonResident = record_.getU8(attr.offset + 8);
  if (nonResident == 0) {
    attr.resident = true;
  } else if (nonResident == 1) {
    attr.resident = false;
    attr.startVcn = record_.getLE64(attr.offset + 16);
    attr.headerSize = kNonResidentHeaderSize;
    // Must come before the read of byte 34, which lies in the longer non-resident header.
    if (attr.length < kNonResidentHeaderSize) return fileRecordFail("NtfsFileRecordParser(91)");
    if (record_.getU8(attr.offset + 34) != 0) attr.headerSize = kCompressedHeaderSize;
  } else {
    return fileRecordFail("NtfsFileRecordParser(96)");
  }

  attr.nameLength = record_.getU8(attr.offset + 9);
  attr.nameOffset = record_.getLE16(attr.offset + 10);
  if (attr.nameLength != 0) {
    if (attr.nameOffset < attr.headerSize) return fileRecordFail("NtfsFileRecordParser(103)");
    // From here headerSize covers the name too, so the value and runlist checks refuse an offset
    // that points into it. A 4-unit name at 24 gives 24 + 8 = 32.
    attr.headerSize = attr.nameOffset + 2 * attr.nameLength;  // at most 65535 + 510
  }
  // At least 24 bytes in every case, so the walk advances.
  if (attr.length < attr.headerSize) return fileRecordFail("NtfsFileRecordParser(106)");
  return true;
}

bool NtfsAttributesParser::residentValue(NtfsResidentValue& out, const NtfsAttributeHeader& attr) const {
  out.length = record_.getLE32(attr.offset + 16);
  // An empty value returns before its offset is read, leaving out.offset unchanged.
  if (out.length == 0) return true;
  out.offset = record_.getLE16(attr.offset + 20);
  if (out.offset < attr.headerSize) return fileRecordFail("NtfsFileRecordParser(116)");
  // Added in 64 bits because the length is a full 32-bit field: 24 + 0xFFFFFFF0 would wrap to 8
  // and pass.
  if (uint64_t(out.offset) + out.length > attr.length) return fileRecordFail("NtfsFileRecordParser(117)");
  return true;
}

bool NtfsAttributesParser::nonResidentRunlist(NtfsNonResidentInfo& out,
                                              const NtfsAttributeHeader& attr) const {
  out.runlistOffset = record_.getLE16(attr.offset + 32);
  if (out.runlistOffset < attr.headerSize) return fileRecordFail("NtfsFileRecordParser(126)");
  // Leaves at least one byte of mapping pairs, so runlistLength is never 0 on success.
  if (out.runlistOffset >= attr.length) return fileRecordFail("NtfsFileRecordParser(127)");
  out.runlistLength = attr.length - out.runlistOffset;
  out.realSize = record_.getLE64(attr.offset + 48);
  return true;
}

// ---- the two users ----

bool identifySpecialRecord(const uint8_t* sectors, uint32_t bytes, SpecialFileRecord& out,
                           uint16_t& sectorsPerRecord) {
  // The constructor throws std::runtime_error for a short buffer, which the handler below does not
  // catch, so the size is tested first.
  if (bytes < kSectorBytes) return false;
  try {
    NtfsFileRecordParser parser(ConstArray(sectors, bytes));
    NtfsFileRecordHeader header;
    // The header can be read before the fix-up because its fields lie well ahead of the first
    // sector's last two bytes.
    if (!parser.parseHeader(header)) return false;
    // This and out are written before the remaining checks, so they may change even when the
    // result is false.
    sectorsPerRecord = static_cast<uint16_t>(parser.sectorsInRecord());
    out = SpecialFileRecord();

    // checkMagic allows at most 8 sectors, so the scratch copy fits on the stack.
    const uint32_t recordBytes = sectorsPerRecord * kSectorBytes;
    if (sectorsPerRecord > kMaxRecordSectors || bytes < recordBytes) return false;
    uint8_t scratch[kMaxRecordSectors * kSectorBytes];
    std::memcpy(scratch, sectors, recordBytes);
    Array copy(scratch, recordBytes);
    if (!NtfsRecordParser::fixup(copy, true)) return false;

    if (header.usedSize > recordBytes) return false;
    // Cutting the view at the used size keeps the walk from taking leftover bytes behind it for
    // attributes.
    const ConstArray used(scratch, static_cast<uint32_t>(header.usedSize));
    const NtfsAttributesParser attributes(used);
    NtfsAttributeHeader attr;
    attr.offset = static_cast<uint32_t>(header.firstAttributeOffset);
    for (;;) {
      if (!attributes.nextAttribute(attr)) return false;
      // A well-formed record that is none of the special files also ends here, with true and kind
      // still kNone.
      if (attr.type == kNtfsEndOfAttributes) return true;
      if (attr.type == kAttributeFileName && attr.resident && attr.nameLength == 0) {
        NtfsResidentValue value;
        if (attributes.residentValue(value, attr)) {
          const uint8_t kind = specialKindOfFileName(used, attr, value);
          // A record may hold several names; one that matches nothing must not erase a kind
          // already found.
          if (kind != SpecialFileRecord::kNone) out.kind = kind;
        }
      } else if (out.kind != SpecialFileRecord::kNone && attr.type == kAttributeData && !attr.resident &&
                 attr.nameLength == 0 && attr.startVcn == 0) {
        // NTFS sorts attributes by type, so the name (0x30) has been seen before the data (0x80).
        // The piece starting at VCN 0 is the one that holds the size and the first cluster.
        readSpecialData(used, attributes, attr, out);
        return true;
      }
      attr.offset += attr.length;
    }
  } catch (const std::out_of_range&) {
    return false;
  }
}

bool clearVolumeDirtyFlags(uint8_t* record, uint32_t size) {
  if (size < kSectorBytes) return false;
  try {
    NtfsFileRecordParser parser(ConstArray(record, size));
    NtfsFileRecordHeader header;
    if (!parser.parseHeader(header)) return false;
    // This view and the attribute view below share the caller's bytes, so the restored tails are
    // what the walk reads.
    Array whole(record, size);
    if (!NtfsRecordParser::fixup(whole, true)) return false;
    if (header.usedSize > size) return false;

    const NtfsAttributesParser attributes(ConstArray(record, static_cast<uint32_t>(header.usedSize)));
    NtfsAttributeHeader attr;
    attr.offset = static_cast<uint32_t>(header.firstAttributeOffset);
    for (;;) {
      if (!attributes.nextAttribute(attr)) return false;
      if (attr.type == kNtfsEndOfAttributes) return false;
      if (attr.type == kAttributeVolumeInformation && attr.resident) break;
      attr.offset += attr.length;
    }
    NtfsResidentValue value;
    // The flags byte is at index 10, so the value needs at least 11 bytes.
    if (!attributes.residentValue(value, attr) || value.length <= kVolumeFlagsAt) return false;
    // The whole low byte goes (dirty and the other repair-at-mount requests); the
    // high byte stays.
    const uint32_t flags = attr.offset + value.offset + kVolumeFlagsAt;
    // With nothing to clear, the caller gets the same false as for a failure and has no changed
    // record to write.
    if (whole.getU8(flags) == 0) return false;
    whole.setU8(flags, 0);
    // Must follow the change: if the flags byte lies in a sector's tail, the array has to save its
    // new value.
    return NtfsRecordParser::fixup(whole, false);
  } catch (const std::out_of_range&) {
    return false;
  }
}
