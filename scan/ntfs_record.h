#pragma once
// Bounds-tested parsers of NTFS multi-sector records (FILE and INDX): the update
// sequence fix-up, the FILE record header and the walk over a record's attributes,
// with two users that live here: the scanner's recogniser of the $MFT, $MFTMirr and
// $Bitmap records, and the clearing of the volume dirty flags.
//
// All reads go through byte views and throw std::out_of_range outside them; the two
// free functions at the end catch that, other callers catch it themselves.
//
// Walking a record's attributes is the caller's loop:
//
//   NtfsAttributeHeader attr;
//   attr.offset = header.firstAttributeOffset;
//   while (attributes.nextAttribute(attr) && attr.type != kNtfsEndOfAttributes) {
//     ...;
//     attr.offset += attr.length;  // nextAttribute checked that this stays in the record
//   }
#include "foundation/byte_view.h"
#include "scan/scan_records.h"

#include <cstdint>

// Failed checks write their tag to the debug log while these are on (both are at
// start). The scanner turns them off for its lifetime, where misses are the rule.
extern bool ntfsRecordLogEnabled;      // record and fix-up checks
extern bool ntfsFileRecordLogEnabled;  // FILE header and attribute checks

// Sets a process-wide switch for the guard's lifetime and then puts the old value back.
class ScopedOverride {
 public:
  ScopedOverride(bool* target, bool value) : target_(target), saved_(*target) { *target_ = value; }
  ~ScopedOverride() { *target_ = saved_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  bool* target_;
  bool saved_;
};

inline constexpr uint32_t kNtfsFileMagic = 0x454C4946;  // "FILE"
inline constexpr uint32_t kNtfsEndOfAttributes = 0xFFFFFFFF;

// The common part of FILE and INDX records.
class NtfsRecordParser {
 public:
  // Throws std::runtime_error("NtfsRecordParser(41)") for a buffer under 512 bytes.
  explicit NtfsRecordParser(const ConstArray& buffer);

  // The magic at 0 and an update sequence count of 2, 3, 5 or 9 (records of 1, 2, 4
  // or 8 sectors). Sets sectorsInRecord either way.
  bool checkMagic(uint32_t magic);
  uint64_t sectorsInRecord() const { return sectorsInRecord_; }

  // remove: puts each sector's saved last two bytes back from the update sequence
  // array. Otherwise saves them into the array and writes the update sequence number
  // over them, ready to be written. Nothing is touched unless the array and every
  // sector of the record lie inside the view. Torn records are not detected.
  static bool fixup(Array& record, bool remove);

 protected:
  ConstArray buffer_;
  uint64_t sectorsInRecord_ = 0;
};

struct NtfsFileRecordHeader {
  bool inUse = false;
  uint64_t baseRecord = 0;  // record number of the base record; 0 in a base record
  uint64_t usedSize = 0;
  uint64_t firstAttributeOffset = 0;
};

class NtfsFileRecordParser : public NtfsRecordParser {
 public:
  explicit NtfsFileRecordParser(const ConstArray& buffer) : NtfsRecordParser(buffer) {}

  // Checks the magic, the update sequence count and the allocated, used and first
  // attribute offsets against one another.
  bool parseHeader(NtfsFileRecordHeader& out);
  // The record's own number where the record stores it (update sequence array at
  // 48), otherwise all ones.
  uint64_t xpMftIndex() const;
};

// A cursor over a record's attributes; the caller sets and advances offset.
struct NtfsAttributeHeader {
  uint32_t offset = 0;
  uint32_t type = 0;
  uint32_t length = 0;
  uint32_t nameLength = 0;  // UTF-16 units
  uint32_t nameOffset = 0;
  uint32_t headerSize = 0;  // header proper, before the name and the value
  bool resident = true;
  uint64_t startVcn = 0;  // non-resident only
};

struct NtfsResidentValue {
  uint32_t length = 0;
  uint32_t offset = 0;  // from the attribute's start
};

struct NtfsNonResidentInfo {
  uint64_t realSize = 0;
  uint32_t runlistOffset = 0;  // from the attribute's start
  uint32_t runlistLength = 0;  // up to the attribute's end
};

// Views one FILE record whose update sequence is removed, cut to its used size.
class NtfsAttributesParser {
 public:
  explicit NtfsAttributesParser(const ConstArray& record) : record_(record) {}

  // Reads the header at attr.offset. True with type kNtfsEndOfAttributes at the end of
  // the list; any other true result has a length of at least 24 that ends inside the
  // view, so a walk always moves on and stays in the record.
  bool nextAttribute(NtfsAttributeHeader& attr) const;
  // The value's place, inside the attribute. A length of 0 is accepted at once.
  bool residentValue(NtfsResidentValue& out, const NtfsAttributeHeader& attr) const;
  // The mapping pairs' place: from their offset to the attribute's end.
  bool nonResidentRunlist(NtfsNonResidentInfo& out, const NtfsAttributeHeader& attr) const;

 private:
  ConstArray record_;
};

// The record number of a file reference (its low 48 bits; the sequence number goes).
inline uint64_t fileReferenceToIndex(uint64_t fileReference) {
  return fileReference & 0x0000FFFFFFFFFFFFull;
}

// The scanner's FILE-record recogniser over the `bytes` that follow a sector. True when
// a valid FILE record of sectorsPerRecord sectors starts there; out.kind then tells
// whether it is the record of $MFT, $MFTMirr or $Bitmap, with the first cluster and
// the size of its unnamed $DATA where they are found (all ones otherwise). Works on a
// copy: the caller's bytes are never changed, nor read beyond `bytes`.
bool identifySpecialRecord(const uint8_t* sectors, uint32_t bytes, SpecialFileRecord& out,
                           uint16_t& sectorsPerRecord);

// Clears the dirty flags in the $Volume FILE record in place and re-applies the update
// sequence. False when no flag was set or the record cannot be read; the record may then
// be left with its update sequence removed.
bool clearVolumeDirtyFlags(uint8_t* record, uint32_t size);
