#include "analysis/scan_image.h"

#include <string>

namespace {

constexpr uint64_t kSectorBytes = 512;
// Sector numbers of the scan are 32-bit: a run may end at 2^32 at the latest.
constexpr uint64_t kSectorLimit = uint64_t(1) << 32;
constexpr uint64_t kUnreadableRecordBytes = 8;
constexpr uint8_t kMaxNtfsClusterSectors = 128;

[[noreturn]] void refuse(const std::string& what) { throw ScanImageError(what); }

[[noreturn]] void refuseEntry(const char* what, uint32_t lba, uint64_t value) {
  refuse(std::string(what) + " " + std::to_string(value) + " at sector " + std::to_string(lba));
}

// Coded integers are 1, 2 or 4 bytes wide.
uint64_t allOnesOf(unsigned bytes) { return (uint64_t(1) << (8 * bytes)) - 1; }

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

uint64_t readCoded(Unserializer& in, unsigned bytes) {
  uint64_t head;
  switch (bytes) {
    case 1: head = in.readU8(); break;
    case 2: head = in.readU16(); break;
    default: head = in.readU32(); break;
  }
  return head == allOnesOf(bytes) ? in.readU64() : head;
}

// ---- one writer and one reader per kind of evidence, by the map's place ----

void writePartitionTable(Serializer& out, const ScanEvidence& evidence) {
  for (const PartitionEntry& entry : evidence.partitionTable.entries) {
    out.writeU8(entry.type);
    out.writeU32(entry.startLba);
    out.writeU32(entry.sectors);
  }
}

void readPartitionTable(Unserializer& in, uint32_t, ScanEvidence& evidence) {
  for (PartitionEntry& entry : evidence.partitionTable.entries) {
    entry.type = in.readU8();
    entry.startLba = in.readU32();
    entry.sectors = in.readU32();
  }
}

void writeBootParams(Serializer& out, const ScanEvidence& evidence) {
  const BootParams& boot = evidence.bootParams;
  out.writeU8(uint8_t(boot.kind));
  if (boot.kind == BootParams::kFat) {
    const FatBootParams& fat = boot.fat;
    for (uint32_t field : {fat.totalSectors, fat.sectorsPerCluster, fat.sectorsPerFAT, fat.reservedSectors,
                           fat.rootEntries, fat.rootCluster, fat.dataLbaOffset, fat.rootDirectoryLbaOffset}) {
      out.writeU32(field);
    }
  } else if (boot.kind == BootParams::kNtfs) {
    const NtfsBootParams& ntfs = boot.ntfs;
    out.writeU64(ntfs.totalSectors);
    out.writeU8(ntfs.sectorsPerCluster);
    out.writeU64(ntfs.MFTCluster);
    out.writeU64(ntfs.MFTMirrCluster);
    out.writeU8(ntfs.sectorsPerFileRecord);
  }
}

void readBootParams(Unserializer& in, uint32_t lba, ScanEvidence& evidence) {
  BootParams& boot = evidence.bootParams;
  boot.kind = in.readU8();
  if (boot.kind == BootParams::kFat) {
    FatBootParams& fat = boot.fat;
    for (uint32_t* field : {&fat.totalSectors, &fat.sectorsPerCluster, &fat.sectorsPerFAT, &fat.reservedSectors,
                            &fat.rootEntries, &fat.rootCluster, &fat.dataLbaOffset, &fat.rootDirectoryLbaOffset}) {
      *field = in.readU32();
    }
    // The recogniser takes the cluster byte as it is, zero aside.
    if (fat.sectorsPerCluster == 0 || fat.sectorsPerCluster > UINT8_MAX) {
      refuseEntry("FAT cluster size", lba, fat.sectorsPerCluster);
    }
  } else if (boot.kind == BootParams::kNtfs) {
    NtfsBootParams& ntfs = boot.ntfs;
    ntfs.totalSectors = in.readU64();
    ntfs.sectorsPerCluster = in.readU8();
    ntfs.MFTCluster = in.readU64();
    ntfs.MFTMirrCluster = in.readU64();
    ntfs.sectorsPerFileRecord = in.readU8();
    // The recogniser keeps a plain count up to 128 (zero too: the analysis judges it)
    // and powers of two that fit the byte, which are at most 128 as well.
    if (ntfs.sectorsPerCluster > kMaxNtfsClusterSectors) {
      refuseEntry("NTFS cluster size", lba, ntfs.sectorsPerCluster);
    }
  } else {
    refuseEntry("boot kind", lba, boot.kind);
  }
}

void writeFatStart(Serializer& out, const ScanEvidence& evidence) { out.writeU8(evidence.fatKind); }

void readFatStart(Unserializer& in, uint32_t lba, ScanEvidence& evidence) {
  const uint8_t kind = in.readU8();
  if (kind < kFat12 || kind > kFat16Or32) refuseEntry("FAT kind", lba, kind);
  evidence.fatKind = FatKind(kind);
}

void writeDirectoryRun(Serializer& out, const ScanEvidence& evidence) {
  const DirectoryRun& run = evidence.directoryRun;
  out.writeU32(run.sectors);
  out.writeBool(run.subdirectoryHead);
  out.writeBool(run.continues);
  out.writeU32(run.ownCluster);
  out.writeU32(run.parentCluster);
  out.writeU32(run.maxCluster);
}

void readDirectoryRun(Unserializer& in, uint32_t lba, ScanEvidence& evidence) {
  DirectoryRun& run = evidence.directoryRun;
  run.sectors = in.readU32();
  run.subdirectoryHead = in.readBool();
  run.continues = in.readBool();
  run.ownCluster = in.readU32();
  run.parentCluster = in.readU32();
  run.maxCluster = in.readU32();
  if (run.sectors == 0 || run.sectors > kSectorLimit - lba) refuseEntry("directory run of sectors", lba, run.sectors);
}

void writeSpecialRecord(Serializer& out, const ScanEvidence& evidence) {
  const SpecialFileRecord& record = evidence.specialRecord;
  out.writeU8(record.kind);
  out.writeU64(record.dataLcn);
  out.writeU64(record.dataSize);
}

void readSpecialRecord(Unserializer& in, uint32_t lba, ScanEvidence& evidence) {
  SpecialFileRecord& record = evidence.specialRecord;
  record.kind = in.readU8();
  record.dataLcn = in.readU64();
  record.dataSize = in.readU64();
  if (record.kind < SpecialFileRecord::kMft || record.kind > SpecialFileRecord::kBitmap) {
    refuseEntry("special record kind", lba, record.kind);
  }
}

void writeRecordRun(Serializer& out, const ScanEvidence& evidence) {
  out.writeU16(evidence.recordRun.sectorsPerRecord);
  out.writeU32(evidence.recordRun.count);
}

void readRecordRun(Unserializer& in, uint32_t lba, ScanEvidence& evidence) {
  FileRecordRun& run = evidence.recordRun;
  run.sectorsPerRecord = in.readU16();
  run.count = in.readU32();
  const uint64_t size = run.sectorsPerRecord;
  if (size != 1 && size != 2 && size != 4 && size != 8) refuseEntry("FILE records of sectors", lba, size);
  if (run.count == 0 || uint64_t(run.count) * size > kSectorLimit - lba) refuseEntry("FILE records", lba, run.count);
}

using EvidenceWriter = void (*)(Serializer&, const ScanEvidence&);
using EvidenceReader = void (*)(Unserializer&, uint32_t, ScanEvidence&);

struct EvidenceMap {
  ScanEvidenceMap ScanResults::*map;
  EvidenceWriter write;
  EvidenceReader read;
};

// In the order of the members of ScanResults, which is the order of the image.
const EvidenceMap kEvidenceMaps[] = {
    {&ScanResults::partitionTables, writePartitionTable, readPartitionTable},
    {&ScanResults::bootSectors, writeBootParams, readBootParams},
    {&ScanResults::fatStarts, writeFatStart, readFatStart},
    {&ScanResults::directoryRuns, writeDirectoryRun, readDirectoryRun},
    {&ScanResults::specialRecords, writeSpecialRecord, readSpecialRecord},
    {&ScanResults::recordRuns, writeRecordRun, readRecordRun},
};

bool writeScanResults(Serializer& out, const ScanResults& results) {
  for (const EvidenceMap& kind : kEvidenceMaps) {
    const ScanEvidenceMap& map = results.*kind.map;
    if (map.size() > UINT32_MAX) return false;
    out.writeU32(uint32_t(map.size()));
    for (const auto& entry : map) {
      out.writeU32(entry.first);
      kind.write(out, entry.second);
    }
  }
  std::vector<uint8_t> unreadable;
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
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t lba = in.readU32();
      ScanEvidence evidence;
      kind.read(in, lba, evidence);
      // Written in ascending order, so the hint makes each insert cheap; an entry
      // whose sector is already taken is dropped, as the scanner does.
      map.emplace_hint(map.end(), lba, evidence);
    }
  }
  const uint32_t bytes = in.readU32();
  if (bytes % kUnreadableRecordBytes != 0) refuse("unreadable block of " + std::to_string(bytes) + " bytes");
  const uint8_t* block = in.take(bytes);
  results.unreadable.deserialize(std::vector<uint8_t>(block, block + bytes));
}

void writeFoundFile(Serializer& out, const cbr::FoundFile& file) {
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
    const uint8_t* attributes = in.take(length);
    file.setAttributes(std::string(reinterpret_cast<const char*>(attributes), size_t(length)));

    const uint64_t offset = file.offset();
    if (offset % kSectorBytes != 0 || offset / kSectorBytes >= kSectorLimit) {
      refuse("found file at byte " + std::to_string(offset));
    }
    if (!files.empty() && offset <= files.back().offset()) {
      refuse("found file at byte " + std::to_string(offset) + " out of order");
    }
    files.push_back(file);
  }
}

}  // namespace

void Serializer::append(const void* bytes, uint64_t length) {
  if (overflowed_ || length > limit_ || out_->size() > limit_ - length) {
    overflowed_ = true;
    return;
  }
  out_->append(static_cast<const char*>(bytes), size_t(length));
}

void Serializer::writeLittleEndian(uint64_t value, unsigned bytes) {
  char buffer[8];
  for (unsigned i = 0; i < bytes; ++i) buffer[i] = char(value >> (8 * i));
  append(buffer, bytes);
}

void writeCodedU8(Serializer& out, uint64_t value) { writeCoded(out, value, 1); }
void writeCodedU16(Serializer& out, uint64_t value) { writeCoded(out, value, 2); }
void writeCodedU32(Serializer& out, uint64_t value) { writeCoded(out, value, 4); }

void Unserializer::need(uint64_t n) const {
  if (n > size_ - position_) throw ScanImageError("Unserializer");
}

const uint8_t* Unserializer::take(uint64_t n) {
  need(n);
  const uint8_t* bytes = data_ + position_;
  position_ += n;
  return bytes;
}

uint64_t Unserializer::readLittleEndian(unsigned bytes) {
  const uint8_t* p = take(bytes);
  uint64_t value = 0;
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

bool writeScanImage(const std::string& description, uint64_t scannedFrom, uint64_t scannedCount,
                    const ScanResults& results, const std::vector<cbr::FoundFile>& foundFiles, std::string& image,
                    uint64_t maxBytes) {
  image.clear();
  Serializer out(&image, maxBytes);
  writeCodedU16(out, kScanImageVersion);
  writeCodedU16(out, description.size());
  writeCodedU32(out, scannedFrom);
  writeCodedU32(out, scannedCount);
  out.append(description.data(), description.size());
  if (!writeScanResults(out, results)) return false;
  writeCodedU32(out, foundFiles.size());
  for (const cbr::FoundFile& file : foundFiles) {
    writeFoundFile(out, file);
    if (out.overflowed()) return false;
  }
  return !out.overflowed();
}

void parseScanImage(const uint8_t* data, uint64_t size, ScanImage& out) {
  Unserializer in(data, size);
  const uint64_t version = readCodedU16(in);
  if (version != kScanImageVersion) refuse("version " + std::to_string(version));
  const uint64_t descriptionBytes = readCodedU16(in);
  out.scannedFrom = readCodedU32(in);
  out.scannedCount = readCodedU32(in);
  if (out.scannedCount > UINT64_MAX - out.scannedFrom) refuse("scanned range past 64 bits");
  const uint8_t* description = in.take(descriptionBytes);
  out.description.assign(reinterpret_cast<const char*>(description), size_t(descriptionBytes));
  readScanResults(in, out.results);
  readFoundFiles(in, out.foundFiles);
}
