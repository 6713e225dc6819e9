/*
 * Converts a scan to and from a flat little-endian byte image: version, description length,
 * scanned range, description, the evidence maps, the unreadable sectors and the found files. One
 * table row for each kind of evidence ties its map to the functions that write, read and check it,
 * and both directions walk that table. Errors travel differently each way: the Serializer
 * remembers an overflow that the writer asks for later, while the reader throws ScanImageError at
 * the first short or unacceptable value. Checks run only on reading.
 */
#include "analysis/scan_image.h"

#include <string>

namespace {

constexpr uint64_t kSectorBytes = 512;
// Sector numbers of the scan are 32-bit: a run may end at 2^32 at the latest.
constexpr uint64_t kSectorLimit = uint64_t(1) << 32;
constexpr uint64_t kUnreadableRecordBytes = 8;
constexpr uint8_t kMaxNtfsClusterSectors = 128;

[[noreturn]] void refuse(const std::string& what) { throw ScanImageError(what); }

// Gives texts such as "FAT cluster size 0 at sector 63".
[[noreturn]] void refuseEntry(const char* what, uint32_t lba, uint64_t value) {
  refuse(std::string(what) + " " + std::to_string(value) + " at sector " + std::to_string(lba));
}

// Coded integers are 1, 2 or 4 bytes wide.
uint64_t allOnesOf(unsigned bytes) { return (uint64_t(1) << (8 * bytes)) - 1; }

// A value below the all-ones pattern of its width is written as it is; others get all ones as a
// mark, then the full value in 8 bytes. In one byte, 254 takes 1 byte and 300 takes 9. 255 needs
// the long form as well, since alone it would be read as the mark.
void writeCoded(Serializer& out, uint64_t value, unsigned bytes) {
  const uint64_t allOnes = allOnesOf(bytes);
  const uint64_t head = value < allOnes ? value : allOnes;
  switch (bytes) {
    case 1: out.writeU8(uint8_t(head)); break;
    case 2: out.writeU16(uint16_t(head)); break;
    default: out.writeU32(uint32_t(head)); break;
  }
  if (head == allOnes) out.writeU64(value);
}

// Whatever the width, the result can be any 64-bit value once the mark is met, so callers must
// check the range themselves.
uint64_t readCoded(Unserializer& in, unsigned bytes) {
  uint64_t head;
  switch (bytes) {
    case 1: head = in.readU8(); break;
    case 2: head = in.readU16(); break;
    default: head = in.readU32(); break;
  }
  return head == allOnesOf(bytes) ? in.readU64() : head;
}

// ---- the records of the six kinds of evidence ----
//
// Each record's fields are listed once, in the order of the image, and the same
// list writes them (ImageOut) or reads them (ImageIn), so the two cannot drift apart.

class ImageOut {
 public:
  explicit ImageOut(Serializer& out) : out_(out) {}
  // The references are not const only so that one field list compiles for both classes; nothing is
  // changed here.
  void u8(uint8_t& value) { out_.writeU8(value); }
  void u16(uint16_t& value) { out_.writeU16(value); }
  void u32(uint32_t& value) { out_.writeU32(value); }
  void u64(uint64_t& value) { out_.writeU64(value); }
  void flag(bool& value) { out_.writeBool(value); }

 private:
  Serializer& out_;
};

class ImageIn {
 public:
  explicit ImageIn(Unserializer& in) : in_(in) {}
  void u8(uint8_t& value) { value = in_.readU8(); }
  void u16(uint16_t& value) { value = in_.readU16(); }
  void u32(uint32_t& value) { value = in_.readU32(); }
  void u64(uint64_t& value) { value = in_.readU64(); }
  void flag(bool& value) { value = in_.readBool(); }

 private:
  Unserializer& in_;
};

template <typename Io>
void partitionTable(Io& io, ScanEvidence& evidence) {
  // The number of entries is not in the image, so fresh evidence on the reading side must hold as
  // many as were written.
  for (PartitionEntry& entry : evidence.partitionTable.entries) {
    io.u8(entry.type);
    io.u32(entry.startLba);
    io.u32(entry.sectors);
  }
}

// The kind in one byte, then the fields of that kind; another kind has none.
template <typename Io>
void bootParams(Io& io, ScanEvidence& evidence) {
  BootParams& boot = evidence.bootParams;
  // The local copy serves both directions: writing stores the same kind back, reading stores the
  // byte just read. That must happen before the branch, which decides what fields follow.
  uint8_t kind = uint8_t(boot.kind);
  io.u8(kind);
  boot.kind = kind;
  if (boot.kind == BootParams::kFat) {
    FatBootParams& fat = boot.fat;
    // The order of this list is the order in the image; changing it would make saved scans read
    // back with mixed-up fields.
    for (uint32_t* field : {&fat.totalSectors, &fat.sectorsPerCluster, &fat.sectorsPerFAT, &fat.reservedSectors,
                            &fat.rootEntries, &fat.rootCluster, &fat.dataLbaOffset, &fat.rootDirectoryLbaOffset}) {
      io.u32(*field);
    }
  } else if (boot.kind == BootParams::kNtfs) {
    NtfsBootParams& ntfs = boot.ntfs;
    io.u64(ntfs.totalSectors);
    io.u8(ntfs.sectorsPerCluster);
    io.u64(ntfs.MFTCluster);
    io.u64(ntfs.MFTMirrCluster);
    io.u8(ntfs.sectorsPerFileRecord);
  }
}

template <typename Io>
void fatStart(Io& io, ScanEvidence& evidence) {
  // The enum cannot be bound to a byte reference, so it goes through a local. checkFatStart tests
  // the range afterwards.
  uint8_t kind = evidence.fatKind;
  io.u8(kind);
  evidence.fatKind = FatKind(kind);
}

template <typename Io>
void directoryRun(Io& io, ScanEvidence& evidence) {
  DirectoryRun& run = evidence.directoryRun;
  io.u32(run.sectors);
  io.flag(run.subdirectoryHead);
  io.flag(run.continues);
  io.u32(run.ownCluster);
  io.u32(run.parentCluster);
  io.u32(run.maxCluster);
}

template <typename Io>
void specialRecord(Io& io, ScanEvidence& evidence) {
  SpecialFileRecord& record = evidence.specialRecord;
  io.u8(record.kind);
  io.u64(record.dataLcn);
  io.u64(record.dataSize);
}

template <typename Io>
void recordRun(Io& io, ScanEvidence& evidence) {
  io.u16(evidence.recordRun.sectorsPerRecord);
  io.u32(evidence.recordRun.count);
}

// ---- what the recognisers guarantee of each kind, refused otherwise ----

void checkNothing(uint32_t, const ScanEvidence&) {}

// Guards the entries read from an image, where any byte may stand in these fields. A kind other
// than FAT or NTFS is read without fields and then refused here.
void checkBootParams(uint32_t lba, const ScanEvidence& evidence) {
  const BootParams& boot = evidence.bootParams;
  if (boot.kind == BootParams::kFat) {
    // The recogniser takes the cluster byte as it is, zero aside.
    const uint32_t sectors = boot.fat.sectorsPerCluster;
    if (sectors == 0 || sectors > UINT8_MAX) refuseEntry("FAT cluster size", lba, sectors);
  } else if (boot.kind == BootParams::kNtfs) {
    // The recogniser keeps a plain count up to 128 (zero too: the analysis judges it)
    // and powers of two that fit the byte, which are at most 128 as well.
    const uint8_t sectors = boot.ntfs.sectorsPerCluster;
    if (sectors > kMaxNtfsClusterSectors) refuseEntry("NTFS cluster size", lba, sectors);
  } else {
    refuseEntry("boot kind", lba, boot.kind);
  }
}

void checkFatStart(uint32_t lba, const ScanEvidence& evidence) {
  // Compares by number, so kFat12 and kFat16Or32 have to stay the lowest and highest kinds.
  if (evidence.fatKind < kFat12 || evidence.fatKind > kFat16Or32) refuseEntry("FAT kind", lba, evidence.fatKind);
}

void checkDirectoryRun(uint32_t lba, const ScanEvidence& evidence) {
  const uint32_t sectors = evidence.directoryRun.sectors;
  // Subtracting avoids a sum that could pass the limit: at sector 4294967290 six sectors are left,
  // so a run of 6 passes and 7 is refused.
  if (sectors == 0 || sectors > kSectorLimit - lba) refuseEntry("directory run of sectors", lba, sectors);
}

void checkSpecialRecord(uint32_t lba, const ScanEvidence& evidence) {
  const uint8_t kind = evidence.specialRecord.kind;
  if (kind < SpecialFileRecord::kMft || kind > SpecialFileRecord::kBitmap)
    refuseEntry("special record kind", lba, kind);
}

void checkRecordRun(uint32_t lba, const ScanEvidence& evidence) {
  // Both are widened to 64 bits for the product below: 536870912 records of 8 sectors make 2^32,
  // which would wrap to 0 in 32 bits and pass.
  const uint64_t size = evidence.recordRun.sectorsPerRecord;
  const uint64_t count = evidence.recordRun.count;
  if (size != 1 && size != 2 && size != 4 && size != 8) refuseEntry("FILE records of sectors", lba, size);
  if (count == 0 || count * size > kSectorLimit - lba) refuseEntry("FILE records", lba, count);
}

// One row of the table below. A new kind needs its field list in both forms and a check; a changed
// row order changes the image.
struct EvidenceMap {
  ScanEvidenceMap ScanResults::*map;
  void (*write)(ImageOut&, ScanEvidence&);
  void (*read)(ImageIn&, ScanEvidence&);
  void (*check)(uint32_t, const ScanEvidence&);
};

// In the order of the members of ScanResults, which is the order of the image.
const EvidenceMap kEvidenceMaps[] = {
    {&ScanResults::partitionTables, partitionTable<ImageOut>, partitionTable<ImageIn>, checkNothing},
    {&ScanResults::bootSectors, bootParams<ImageOut>, bootParams<ImageIn>, checkBootParams},
    {&ScanResults::fatStarts, fatStart<ImageOut>, fatStart<ImageIn>, checkFatStart},
    {&ScanResults::directoryRuns, directoryRun<ImageOut>, directoryRun<ImageIn>, checkDirectoryRun},
    {&ScanResults::specialRecords, specialRecord<ImageOut>, specialRecord<ImageIn>, checkSpecialRecord},
    {&ScanResults::recordRuns, recordRun<ImageOut>, recordRun<ImageIn>, checkRecordRun},
};

// False means a count or the unreadable block does not fit 32 bits. An image over its size limit
// is not reported here but stays noted in the Serializer.
bool writeScanResults(Serializer& out, const ScanResults& results) {
  for (const EvidenceMap& kind : kEvidenceMaps) {
    const ScanEvidenceMap& map = results.*kind.map;
    if (map.size() > UINT32_MAX) return false;
    out.writeU32(uint32_t(map.size()));
    ImageOut fields(out);
    for (const auto& entry : map) {
      out.writeU32(entry.first);
      ScanEvidence evidence = entry.second;  // the field list takes what it writes by reference
      kind.write(fields, evidence);
    }
  }
  std::vector<uint8_t> unreadable;
  // This block has its own format, so it is stored with its length in bytes in front.
  results.unreadable.serialize(unreadable);
  if (unreadable.size() > UINT32_MAX) return false;
  out.writeU32(uint32_t(unreadable.size()));
  out.append(unreadable.data(), unreadable.size());
  return true;
}

void readScanResults(Unserializer& in, ScanResults& results) {
  for (const EvidenceMap& kind : kEvidenceMaps) {
    ScanEvidenceMap& map = results.*kind.map;
    // Every entry takes bytes of the image, so a hostile count ends at its end.
    const uint32_t count = in.readU32();
    ImageIn fields(in);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t lba = in.readU32();
      // Fresh for each entry, so fields the image does not hold keep their defaults and nothing
      // carries over from the entry before.
      ScanEvidence evidence;
      kind.read(fields, evidence);
      // Checked before the insert, so a refused entry never reaches the map.
      kind.check(lba, evidence);
      // Written in ascending order, so the hint makes each insert cheap; an entry
      // whose sector is already taken is dropped, as the scanner does.
      map.emplace_hint(map.end(), lba, evidence);
    }
  }
  const uint32_t bytes = in.readU32();
  // The block must be whole records: 16 bytes pass, 12 are refused.
  if (bytes % kUnreadableRecordBytes != 0) refuse("unreadable block of " + std::to_string(bytes) + " bytes");
  // take checks the length against the image before the vector allocates that much.
  const uint8_t* block = in.take(bytes);
  results.unreadable.deserialize(std::vector<uint8_t>(block, block + bytes));
}

void writeFoundFile(Serializer& out, const cbr::FoundFile& file) {
  // The fixed offset (8 bytes), coded size (4) and coded length (1) make the least size of 13
  // bytes. With 1000 bytes of attributes the length takes 9, so the file takes 1021.
  out.writeU64(file.offset());
  writeCodedU32(out, file.size());
  const std::string& attributes = file.attributes().encoded();
  writeCodedU8(out, attributes.size());
  out.append(attributes.data(), attributes.size());
}

void readFoundFiles(Unserializer& in, std::vector<cbr::FoundFile>& files) {
  // Each file takes at least 13 bytes of the image: no count can outrun it.
  const uint64_t count = readCodedU32(in);
  for (uint64_t i = 0; i < count; ++i) {
    cbr::FoundFile file;
    file.setOffset(in.readU64());
    file.setSize(readCodedU32(in));
    const uint64_t length = readCodedU8(in);
    // The length may be any 64-bit number; once take accepts it, that many bytes are really there
    // and the string can be built.
    const uint8_t* attributes = in.take(length);
    file.setAttributes(std::string(reinterpret_cast<const char*>(attributes), size_t(length)));

    const uint64_t offset = file.offset();
    // A found file starts on a sector boundary below sector 2^32: byte 1536 is sector 3 and
    // passes, byte 1000 is refused.
    if (offset % kSectorBytes != 0 || offset / kSectorBytes >= kSectorLimit) {
      refuse("found file at byte " + std::to_string(offset));
    }
    // Offsets must rise strictly, so a repeated offset is refused here, while a repeated sector in
    // the evidence maps is only dropped.
    if (!files.empty() && offset <= files.back().offset()) {
      refuse("found file at byte " + std::to_string(offset) + " out of order");
    }
    files.push_back(file);
  }
}

}  // namespace

void Serializer::append(const void* bytes, uint64_t length) {
  // Testing length against the limit first keeps the subtraction from wrapping. With a limit of 10
  // and 8 bytes held, 2 more fit and 3 do not. After one overflow nothing more is added, so the
  // image cannot have a gap.
  if (overflowed_ || length > limit_ || out_->size() > limit_ - length) {
    overflowed_ = true;
    return;
  }
  out_->append(static_cast<const char*>(bytes), size_t(length));
}

// The shifts put the lowest byte first on any host: 0x1234 in two bytes becomes 34 12. bytes must
// be at most 8, the size of the buffer.
void Serializer::writeLittleEndian(uint64_t value, unsigned bytes) {
  char buffer[8];
  for (unsigned i = 0; i < bytes; ++i) buffer[i] = char(value >> (8 * i));
  append(buffer, bytes);
}

void writeCodedU8(Serializer& out, uint64_t value) { writeCoded(out, value, 1); }
void writeCodedU16(Serializer& out, uint64_t value) { writeCoded(out, value, 2); }
void writeCodedU32(Serializer& out, uint64_t value) { writeCoded(out, value, 4); }

void Unserializer::need(uint64_t n) const {
  // position_ never passes size_, so the subtraction is sound, whereas position_ + n could wrap
  // for a huge n from the image.
  if (n > size_ - position_) throw ScanImageError("Unserializer");
}

// Returns a pointer into the image, not a copy; it is good only while that buffer lives.
const uint8_t* Unserializer::take(uint64_t n) {
  need(n);
  const uint8_t* bytes = data_ + position_;
  position_ += n;
  return bytes;
}

uint64_t Unserializer::readLittleEndian(unsigned bytes) {
  const uint8_t* p = take(bytes);
  uint64_t value = 0;
  // Each byte is widened before the shift, as an int could not hold the upper ones.
  for (unsigned i = 0; i < bytes; ++i) value |= uint64_t(p[i]) << (8 * i);
  return value;
}

uint8_t Unserializer::readU8() { return uint8_t(readLittleEndian(1)); }
uint16_t Unserializer::readU16() { return uint16_t(readLittleEndian(2)); }
uint32_t Unserializer::readU32() { return uint32_t(readLittleEndian(4)); }
uint64_t Unserializer::readU64() { return readLittleEndian(8); }

uint64_t readCodedU8(Unserializer& in) { return readCoded(in, 1); }
uint64_t readCodedU16(Unserializer& in) { return readCoded(in, 2); }
uint64_t readCodedU32(Unserializer& in) { return readCoded(in, 4); }

// On false the image may hold a partial result, which must not be used.
bool writeScanImage(const std::string& description, uint64_t scannedFrom, uint64_t scannedCount,
                    const ScanResults& results, const std::vector<cbr::FoundFile>& foundFiles, std::string& image,
                    uint64_t maxBytes) {
  image.clear();
  Serializer out(&image, maxBytes);
  // The version goes first, so that parseScanImage can refuse another format before it reads
  // anything else.
  writeCodedU16(out, kScanImageVersion);
  writeCodedU16(out, description.size());
  writeCodedU32(out, scannedFrom);
  writeCodedU32(out, scannedCount);
  out.append(description.data(), description.size());
  if (!writeScanResults(out, results)) return false;
  writeCodedU32(out, foundFiles.size());
  for (const cbr::FoundFile& file : foundFiles) {
    writeFoundFile(out, file);
    // Asked after each file, so a scan that is too big stops early instead of walking the rest of
    // the list.
    if (out.overflowed()) return false;
  }
  // Catches an overflow in the header or the evidence when there are no files.
  return !out.overflowed();
}

// Fills out piece by piece, so after an exception its contents are incomplete and must be thrown
// away.
void parseScanImage(const uint8_t* data, uint64_t size, ScanImage& out) {
  Unserializer in(data, size);
  const uint64_t version = readCodedU16(in);
  if (version != kScanImageVersion) refuse("version " + std::to_string(version));
  const uint64_t descriptionBytes = readCodedU16(in);
  out.scannedFrom = readCodedU32(in);
  out.scannedCount = readCodedU32(in);
  // The coded fields can carry 64-bit values; this lets callers add start and count without
  // wrapping.
  if (out.scannedCount > UINT64_MAX - out.scannedFrom) refuse("scanned range past 64 bits");
  const uint8_t* description = in.take(descriptionBytes);
  out.description.assign(reinterpret_cast<const char*>(description), size_t(descriptionBytes));
  readScanResults(in, out.results);
  readFoundFiles(in, out.foundFiles);
}
