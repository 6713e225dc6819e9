/*
 * Reads NTFS FILE records through the runlist of the $MFT and turns their attributes into names,
 * sizes, data locations and tree elements. loadMftRunlist comes first, because readRecord and
 * recordLba place each record by walking the runlist it installs. After that, load brings in one
 * file's base record and the extension records named by its attribute list, and the query methods
 * work on that set until the next load. The cache keeps the record bytes beside a flat list of
 * attribute headers, and a resident descriptor refers to those bytes by record number and offset.
 */
#include "filesystems/ntfs/ntfs_file_record.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "filesystems/ntfs/ntfs_text_views.h"
#include "foundation/charsets.h"
#include "foundation/debug_log.h"
#include "foundation/file_time.h"
#include "foundation/i18n.h"
#include "scan/ntfs_record.h"
#include "tree/tree_records.h"

namespace {

// Doubles as "no record" and "no address" in results and cache keys, and as the ceiling of
// saturated sector counts.
constexpr uint64_t kNone = ~uint64_t(0);

// a x b, or all ones when the product does not fit.
uint64_t saturatedProduct(uint64_t a, uint64_t b) {
  // Dividing first finds the overflow without causing it: for a = 8 the limit is 2^61 - 1, so b =
  // 2^61 saturates. The test for 0 guards the division.
  if (a != 0 && b > kNone / a) return kNone;
  return a * b;
}

}  // namespace

// ---- NtfsFileRecordsCache ----

NtfsFileRecordsCache::NtfsFileRecordsCache(NTFSDrive* drive)
    : drive_(drive),
      sectorsPerFileRecord_(uint32_t(drive->sectorsPerFileRecord())),
      recordBytes_(uint32_t(drive->sectorsPerFileRecord() * drive->sectorSize())) {
  // Room for ten records, so that a file with a few extension records loads without moving the
  // buffer.
  buffer_.reserve(size_t(recordBytes_) * 10);
}

// Replaces the runlist only. Records already loaded stay, which loadMftRunlist relies on while it
// is still decoding record 0.
void NtfsFileRecordsCache::setRunlist(const Runlist& runlist) { runlist_ = runlist; }

// Counts in sectors because a cluster can be larger or smaller than a record: 10 clusters of 8
// sectors with 2-sector records give 80 / 2 = 40 records.
uint64_t NtfsFileRecordsCache::recordCount() const {
  const uint64_t sectors = saturatedProduct(ntfs::runlistClusterCount(runlist_), drive_->sectorsPerCluster());
  return sectorsPerFileRecord_ == 0 ? 0 : sectors / sectorsPerFileRecord_;
}

// Fills buffer, which must hold recordBytes_ bytes, with the record as it is stored, before any
// fixup. When it returns false, part of the buffer may already have been written.
bool NtfsFileRecordsCache::readRecord(void* buffer, uint64_t recordNumber) {
  // A record number beyond the $MFT is refused before any arithmetic with it.
  bool ok = recordNumber < recordCount() && recordBytes_ != 0;
  if (ok) {
    const uint64_t spc = drive_->sectorsPerCluster();
    // Cannot wrap: recordNumber is below sectors / sectorsPerFileRecord_, so the product stays
    // below the sector count of the runlist.
    uint64_t sector = recordNumber * sectorsPerFileRecord_;
    uint64_t remaining = sectorsPerFileRecord_;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t extentSector = 0;  // first attribute-relative sector of the extent
    for (const RunlistExtent& extent : runlist_) {
      if (remaining == 0) break;
      // Capped so that extentSector plus this length still fits in 64 bits, however large the
      // cluster count on disk claims to be.
      const uint64_t extentSectors = std::min(saturatedProduct(extent.clusters, spc), kNone - extentSector);
      // extentSector never passes sector, so the subtraction is sound: either whole extents before
      // the record are skipped here, or both stand at the same extent boundary after a partial
      // read.
      if (sector - extentSector >= extentSectors) {
        extentSector += extentSectors;
        continue;
      }
      // A sparse or compressed extent cannot hold FILE records as they stand, and the whole extent
      // must lie in the volume before its LCN becomes an address.
      if (!extent.isPlain() || !drive_->isExtentInRange(extent.lcn, extent.clusters)) {
        ok = false;
        break;
      }
      const uint64_t offset = sector - extentSector;
      // A record may straddle two extents. With 1-sector clusters, 2-sector records and a first
      // extent of 3 clusters, record 1 starts at sector 2: one sector is read here and the other
      // from the start of the next extent.
      const uint64_t n = std::min(remaining, extentSectors - offset);
      if (!drive_->readSectors(drive_->clusterToLba(extent.lcn) + offset, n, out)) {
        ok = false;
        break;
      }
      out += n * drive_->sectorSize();
      sector += n;
      remaining -= n;
      extentSector += extentSectors;
    }
    // The runlist ended before the whole record was read.
    if (remaining != 0) ok = false;
  }
  if (!ok) *debugLog << "NtfsFileRecordsCache(96): " << recordNumber << '\n';
  return ok;
}

// Appends one record and its attribute headers to the cache. expectedBase is 0 for a base record
// and the base record's number for an extension record, so a record that belongs to another file
// is refused. notInUse is written only on success.
bool NtfsFileRecordsCache::load(uint64_t recordNumber, uint64_t expectedBase, bool& notInUse) {
  const size_t slot = recordNumbers_.size();
  // Resizing may move the buffer, so pointers and views taken from recordData or recordView must
  // not be kept across a load.
  buffer_.resize((slot + 1) * size_t(recordBytes_));
  uint8_t* record = buffer_.data() + slot * size_t(recordBytes_);
  if (!readRecord(record, recordNumber)) {
    *debugLog << "NtfsFileRecordsCache(63)\n";
    return false;
  }
  try {
    NtfsFileRecordParser parser(ConstArray(record, recordBytes_));
    NtfsFileRecordHeader header;
    if (!parser.parseHeader(header)) {
      *debugLog << "NtfsFileRecordsCache(67)\n";
      return false;
    }
    if (header.baseRecord != expectedBase) {
      *debugLog << "NtfsFileRecordsCache(70): " << header.baseRecord << '\n';
      return false;
    }
    Array writable(record, recordBytes_);
    // The update sequence replaces the last two bytes of each protected stride on disk. They must
    // be put back before the attributes are walked, since an attribute may lie across them.
    if (!NtfsRecordParser::fixup(writable, true)) {
      *debugLog << "NtfsFileRecordsCache(75)\n";
      return false;
    }
    // Entered only after the checks above, so a record refused there leaves its slot to the next
    // load. The position in this list is the record's slot in buffer_, so both must grow together.
    recordNumbers_.push_back(recordNumber);
    // The used size comes from the disk and is cut to the record, which keeps the attribute walk
    // inside this slot rather than letting it run on.
    const uint32_t used = uint32_t(std::min<uint64_t>(header.usedSize, recordBytes_));
    NtfsAttributesParser attributes(ConstArray(record, used));
    NtfsAttributeHeader attr;
    attr.offset = uint32_t(header.firstAttributeOffset);
    while (attributes.nextAttribute(attr)) {
      // Only the end marker counts as success. A walk that stops for another reason falls through
      // to the log line and fails.
      if (attr.type == kNtfsEndOfAttributes) {
        notInUse = !header.inUse;
        return true;
      }
      NtfsCachedAttribute cached;
      cached.offset = attr.offset;
      cached.type = attr.type;
      cached.length = attr.length;
      cached.nameLength = attr.nameLength;
      cached.nameOffset = attr.nameOffset;
      cached.headerSize = attr.headerSize;
      cached.resident = attr.resident;
      cached.startVcn = attr.startVcn;
      cached.recordNumber = recordNumber;
      attributes_.push_back(cached);
      attr.offset += attr.length;  // nextAttribute keeps this inside the record
    }
  } catch (const std::exception&) {
  }
  *debugLog << "NtfsFileRecordsCache(83)\n";
  return false;
}

bool NtfsFileRecordsCache::isLoaded(uint64_t recordNumber) const {
  return std::find(recordNumbers_.begin(), recordNumbers_.end(), recordNumber) != recordNumbers_.end();
}

// Finds the record's bytes by its slot. For a record that is not loaded it throws when mustExist
// is set and returns null otherwise. The pointer holds until the next load.
const uint8_t* NtfsFileRecordsCache::recordData(uint64_t recordNumber, bool mustExist) {
  const auto it = std::find(recordNumbers_.begin(), recordNumbers_.end(), recordNumber);
  if (it == recordNumbers_.end()) {
    if (mustExist) throw std::runtime_error("NtfsFileRecordsCache(142)");
    return nullptr;
  }
  return buffer_.data() + size_t(it - recordNumbers_.begin()) * recordBytes_;
}

// Throws when the record is not loaded, so callers use it inside a try block or with record
// numbers taken from the cached attributes.
ConstArray NtfsFileRecordsCache::recordView(uint64_t recordNumber) {
  return ConstArray(recordData(recordNumber, true), recordBytes_);
}

// Appends matches in load order and does not empty out first. A nameLength of 0 matches unnamed
// attributes only, not every name. from skips attributes that were cached earlier.
void NtfsFileRecordsCache::findAttributes(std::vector<NtfsCachedAttribute>& out, uint32_t type, const uint16_t* name,
                                          uint32_t nameLength, uint32_t from) {
  for (size_t i = from; i < attributes_.size(); ++i) {
    const NtfsCachedAttribute& attr = attributes_[i];
    if (attr.type != type || attr.nameLength != nameLength) continue;
    if (nameLength != 0) {
      const uint64_t start = uint64_t(attr.offset) + attr.nameOffset;
      // The name's place comes from the disk, so it must end inside the record before it is
      // compared. An attribute that fails this is passed over as no match.
      if (name == nullptr || start + 2 * uint64_t(nameLength) > recordBytes_) continue;
      const uint8_t* stored = recordData(attr.recordNumber, true) + start;
      bool same = true;
      for (uint32_t k = 0; k < nameLength && same; ++k) {
        // Stored names are little-endian UTF-16 and are compared unit by unit, with case.
        same = uint16_t(stored[2 * k] | (stored[2 * k + 1] << 8)) == name[k];
      }
      if (!same) continue;
    }
    out.push_back(attr);
  }
}

// The buffer keeps its memory and old bytes, but without their numbers they can no longer be
// found. The runlist stays in force.
void NtfsFileRecordsCache::clear() {
  recordNumbers_.clear();
  attributes_.clear();
}

// ---- NtfsFileParser ----

NtfsFileParser::NtfsFileParser(NTFSDrive* drive)
    : drive_(drive),
      records_(drive),
      currentRecord_(kNone),
      notInUse_(false),
      dataCacheRecord_(kNone),
      indexRootRecord_(kNone) {}

// The descriptor and index root caches are keyed by record number alone. Under a new runlist the
// same number can mean other bytes, so both are emptied together with the records.
void NtfsFileParser::setMftRunlist(const Runlist& runlist) {
  records_.setRunlist(runlist);
  records_.clear();
  dataCacheRecord_ = kNone;
  indexRootRecord_ = kNone;
  dataCache_ = NtfsDataDescriptor();
  indexRootValue_.clear();
}

// Makes recordNumber the current record and loads everything its attributes are spread over. The
// deleted state is taken from the base record alone. One extension record that cannot be loaded
// fails the whole file.
bool NtfsFileParser::load(uint64_t recordNumber) {
  currentRecord_ = recordNumber;
  records_.clear();
  if (!records_.load(recordNumber, 0, notInUse_)) {
    *debugLog << "NtfsFileParser(90): " << recordNumber << '\n';
    return false;
  }
  std::vector<NtfsCachedAttribute> entries;
  if (!readAttributeListEntries(entries, "NtfsFileParser(106)", "NtfsFileParser(113)",
                                ": " + std::to_string(recordNumber))) {
    return false;
  }
  for (const NtfsCachedAttribute& entry : entries) {
    // A list has one entry per attribute piece and names the base record too, so the same number
    // comes up repeatedly. Loading it twice would duplicate its attributes.
    if (records_.isLoaded(entry.recordNumber)) continue;
    bool ignored = false;
    if (!records_.load(entry.recordNumber, recordNumber, ignored)) {
      *debugLog << "NtfsFileParser(127): " << recordNumber << '\n';
      return false;
    }
  }
  return true;
}

bool NtfsFileParser::readAttributeListEntries(std::vector<NtfsCachedAttribute>& entries, const char* readFailure,
                                              const char* parseFailure, const std::string& detail) {
  std::vector<NtfsCachedAttribute> lists;
  records_.findAttributes(lists, kNtfsAttributeList, nullptr, 0);
  // No attribute list is the ordinary case of a file that fits in one record: success, with
  // entries left as they were.
  if (lists.empty()) return true;
  std::vector<uint8_t> value;
  if (!readAttributeValue(value, lists)) {
    *debugLog << readFailure << detail << '\n';
    return false;
  }
  if (!parseAttributeList(entries, ConstArray(value.data(), uint32_t(value.size())))) {
    *debugLog << parseFailure << detail << '\n';
    return false;
  }
  return true;
}

// Walks the variable-length entries and appends them to out only when the whole list is sound. In
// these entries offset is a position in the list, not in a record, and resident keeps its default,
// so they serve to find records rather than values.
bool NtfsFileParser::parseAttributeList(std::vector<NtfsCachedAttribute>& out, const ConstArray& value) {
  std::vector<NtfsCachedAttribute> entries;
  uint64_t offset = 0;
  const uint64_t size = value.size();
  while (offset < size) {
    // 26 bytes is the fixed part of an entry, up to and including the attribute id. Once that much
    // is left, the reads below stay inside the value.
    if (size - offset < 26) {
      *debugLog << "NtfsFileParser(283)\n";
      return false;
    }
    const uint32_t o = uint32_t(offset);
    NtfsCachedAttribute entry;
    entry.type = value.getLE32(o);
    entry.length = value.getLE16(o + 4);
    if (entry.length > size - offset) {
      *debugLog << "NtfsFileParser(286)\n";
      return false;
    }
    entry.nameLength = value.getU8(o + 6);
    uint32_t minimal = 26;
    if (entry.nameLength != 0) {
      entry.nameOffset = value.getU8(o + 7);
      if (entry.nameOffset < 26) {
        *debugLog << "NtfsFileParser(290)\n";
        return false;
      }
      // The entry must also cover its name: 4 units at offset 26 need 26 + 8 = 34 bytes.
      minimal = entry.nameOffset + 2 * entry.nameLength;
    }
    if (entry.length < minimal) {  // a length of 0 ends here too, so the walk always moves on
      *debugLog << "NtfsFileParser(293)\n";
      return false;
    }
    entry.offset = o;
    entry.startVcn = value.getLE64(o + 8);
    entry.recordNumber = fileReferenceToIndex(value.getLE64(o + 16));
    entries.push_back(entry);
    offset += entry.length;
  }
  // The pieces of one attribute are decoded in VCN order whatever order the list
  // gives them in; the list's own order is kept otherwise.
  std::stable_sort(entries.begin(), entries.end(), [](const NtfsCachedAttribute& a, const NtfsCachedAttribute& b) {
    return a.type != b.type ? a.type < b.type : a.startVcn < b.startVcn;
  });
  out.insert(out.end(), entries.begin(), entries.end());
  return true;
}

// Turns the pieces of one attribute into a single descriptor. The cached headers only say where
// the pieces are, so each is parsed again from its loaded record. Callers must pass pieces of the
// same attribute, and their records must still be loaded.
bool NtfsFileParser::buildDataDescriptor(NtfsDataDescriptor& out, const std::vector<NtfsCachedAttribute>& input) {
  if (input.empty()) {
    *debugLog << "NtfsFileParser(171)\n";
    return false;
  }
  out = NtfsDataDescriptor();
  out.resident = input.front().resident;
  try {
    if (out.resident) {
      // A resident value lies whole in one record, so a second piece means damage or a mix of
      // different attributes.
      if (input.size() > 1) {
        *debugLog << "NtfsFileParser(175)\n";
        return false;
      }
      const NtfsCachedAttribute& piece = input.front();
      NtfsAttributesParser parser(records_.recordView(piece.recordNumber));
      NtfsAttributeHeader attr;
      attr.offset = piece.offset;
      NtfsResidentValue value;
      if (!parser.nextAttribute(attr) || !parser.residentValue(value, attr)) {
        *debugLog << "NtfsFileParser(179)\n";
        return false;
      }
      out.size = value.length;
      out.recordNumber = piece.recordNumber;
      out.valueOffset = piece.offset + value.offset;
      return true;
    }
    // Extension records load in list order, not VCN order: decode by start VCN.
    std::vector<NtfsCachedAttribute> pieces(input);
    std::stable_sort(pieces.begin(), pieces.end(), [](const NtfsCachedAttribute& a, const NtfsCachedAttribute& b) {
      return a.startVcn < b.startVcn;
    });
    // Holes mark the ends of compression units only in a compressed attribute; in any
    // other one they are plain sparse runs.
    const uint16_t flags = records_.recordView(pieces.front().recordNumber).getLE16(pieces.front().offset + 12);
    RunlistParser runs((flags & 0x0001) != 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const NtfsCachedAttribute& piece = pieces[i];
      if (i > 0 && piece.resident) {
        *debugLog << "NtfsFileParser(207)\n";
        return false;
      }
      // Each piece must begin exactly where the decoded runs end. After a piece that ends at VCN
      // 99 the next must start at 100, so gaps, overlaps and duplicates are refused.
      if (piece.startVcn != runs.endVcn()) {
        *debugLog << "NtfsFileParser(209)\n";
        return false;
      }
      const ConstArray record = records_.recordView(piece.recordNumber);
      NtfsAttributesParser parser(record);
      NtfsAttributeHeader attr;
      attr.offset = piece.offset;
      NtfsNonResidentInfo info;
      if (!parser.nextAttribute(attr) || !parser.nonResidentRunlist(info, attr)) {
        *debugLog << "NtfsFileParser(214)\n";
        return false;
      }
      const ConstArray bytes(record, piece.offset + info.runlistOffset, info.runlistLength);
      if (!runs.parse(bytes.data(), bytes.size())) {
        *debugLog << "NtfsFileParser(223)\n";
        return false;
      }
      // The size fields are valid only in the piece that starts the attribute, so later pieces do
      // not touch the size.
      if (i == 0) out.size = info.realSize;
    }
    if (!runs.finish()) {
      *debugLog << "NtfsFileParser(231)\n";
      return false;
    }
    for (const RunlistExtent& extent : runs.extents()) {
      if (extent.isSparse()) continue;
      // Tests the clusters really occupied: a compressed piece takes fewer on disk than the
      // clusters it stands for. Sparse extents have no place on disk to test.
      if (!drive_->isExtentInRange(extent.lcn, extent.clustersOnDisk)) {
        *debugLog << "NtfsFileParser(240): "
                  << "Invalid Runlist: ";
        ntfs::writeRunlist(*debugLog, runs.extents());
        *debugLog << ", r: ";
        ntfs::writeExtent(*debugLog, extent);
        *debugLog << ", DATA_CLUSTERS: " << drive_->totalClusters() << '\n'
                  << "NtfsFileParser(241)\n";
        return false;
      }
    }
    const uint64_t clusterBytes = drive_->clusterBytes();
    // Rounds up without adding to a size that may be close to the 64-bit limit: 10000 bytes in
    // 4096-byte clusters give 2 + 1 = 3. A runlist longer than needed is accepted, as space may be
    // allocated ahead.
    const uint64_t neededClusters = out.size / clusterBytes + (out.size % clusterBytes != 0);
    if (runs.endVcn() < neededClusters) {
      *debugLog << "NtfsFileParser(247)\n";
      return false;
    }
    out.runlist = runs.extents();
    return true;
  } catch (const std::exception&) {
    *debugLog << "NtfsFileParser(214)\n";
    return false;
  }
}

bool NtfsFileParser::buildDescriptorFor(NtfsDataDescriptor& out, uint32_t type) {
  std::vector<NtfsCachedAttribute> pieces;
  records_.findAttributes(pieces, type, nullptr, 0);
  return buildDataDescriptor(out, pieces);
}

// Copies the value out of the loaded record. A descriptor whose record has since left the cache
// fails here instead of reading another record's bytes.
bool NtfsFileParser::readResidentValue(std::vector<uint8_t>& out, const NtfsDataDescriptor& descriptor) {
  const uint8_t* record = records_.recordData(descriptor.recordNumber, false);
  // The offset is tested first so that the subtraction cannot wrap, and the size is then compared
  // with the bytes left.
  if (record == nullptr || descriptor.valueOffset > records_.recordBytes() ||
      descriptor.size > records_.recordBytes() - descriptor.valueOffset) {
    return false;
  }
  out.assign(record + descriptor.valueOffset, record + descriptor.valueOffset + descriptor.size);
  return true;
}

bool NtfsFileParser::readNonResidentValue(std::vector<uint8_t>& out, const NtfsDataDescriptor& descriptor) {
  // Small values only (kNtfsMaxAttributeValue): read the sectors that hold them.
  const uint64_t sectorSize = drive_->sectorSize();
  const uint64_t spc = drive_->sectorsPerCluster();
  // Works in whole sectors and trims at the end: 600 bytes with 512-byte sectors read 2 sectors,
  // and the 1024 bytes are cut back to 600.
  const uint64_t sectors = descriptor.size / sectorSize + (descriptor.size % sectorSize != 0);
  std::vector<uint8_t> data(sectors * sectorSize, 0);
  uint64_t done = 0;
  bool ok = true;
  for (const RunlistExtent& extent : descriptor.runlist) {
    if (done >= sectors) break;
    const uint64_t n = std::min(sectors - done, saturatedProduct(extent.clusters, spc));
    if (extent.isSparse()) {
      // zeros already
    } else if (extent.isCompressedPiece()) {
      *debugLog << "NtfsFileParser(270)\n";  // attribute lists and index roots are never compressed
      return false;
    } else if (!drive_->isExtentInRange(extent.lcn, extent.clusters) ||
               !drive_->readSectors(drive_->clusterToLba(extent.lcn), n, data.data() + done * sectorSize)) {
      // The walk goes on after a bad extent, so out still receives what the other extents hold,
      // but the result is false.
      ok = false;
    }
    done += n;
  }
  data.resize(descriptor.size);
  out.swap(data);
  return ok && done >= sectors;
}

bool NtfsFileParser::readAttributeValue(std::vector<uint8_t>& out, const std::vector<NtfsCachedAttribute>& pieces) {
  NtfsDataDescriptor descriptor;
  if (!buildDataDescriptor(descriptor, pieces)) {
    *debugLog << "NtfsFileParser(266)\n";
    return false;
  }
  // The size comes from the disk, so it is limited before readNonResidentValue allocates memory
  // for it.
  if (descriptor.size > kNtfsMaxAttributeValue) {
    *debugLog << "NtfsFileParser(268)\n";
    return false;
  }
  const bool ok = descriptor.resident ? readResidentValue(out, descriptor) : readNonResidentValue(out, descriptor);
  if (!ok) *debugLog << "NtfsFileParser(272)\n";
  return ok;
}

// Gives a copy of the current record's unnamed data descriptor, building it on the first call and
// reusing it afterwards. For resident data the copy is usable only while that record stays loaded.
bool NtfsFileParser::dataDescriptor(NtfsDataDescriptor& out) {
  if (dataCacheRecord_ != currentRecord_) {
    if (!buildDescriptorFor(dataCache_, kNtfsDataAttribute)) {
      *debugLog << "NtfsFileParser(785)\n";
      return false;
    }
    dataCacheRecord_ = currentRecord_;
  }
  out = dataCache_;
  return true;
}

// Reads the index root named $I30, the file name index that directories have. Indexes with other
// names do not count. A missing one returns false without a log line, because that is normal for a
// plain file.
bool NtfsFileParser::loadIndexRoot() {
  if (indexRootRecord_ == currentRecord_) return true;
  static const uint16_t kI30[] = {'$', 'I', '3', '0'};
  std::vector<NtfsCachedAttribute> pieces;
  records_.findAttributes(pieces, kNtfsIndexRoot, kI30, 4);
  if (pieces.empty()) return false;
  indexRootValue_.clear();
  if (!readAttributeValue(indexRootValue_, pieces)) {
    *debugLog << "NtfsFileParser(853)\n";
    return false;
  }
  indexRootRecord_ = currentRecord_;
  return true;
}

bool NtfsFileParser::isDirectory() { return loadIndexRoot(); }

// Counts only the unnamed stream. A file that has nothing but named streams gives false.
bool NtfsFileParser::hasUnnamedData() {
  std::vector<NtfsCachedAttribute> pieces;
  records_.findAttributes(pieces, kNtfsDataAttribute, nullptr, 0);
  return !pieces.empty();
}

bool NtfsFileParser::parseFileName(NtfsFileName& out, const ConstArray& value) {
  if (value.size() < 66) {
    *debugLog << "NtfsFileParser(354)\n";
    return false;
  }
  const uint8_t nameLength = value.getU8(64);
  // 66 fixed bytes come before the name, whose length is in UTF-16 units: a name of 5 units needs
  // 66 + 10 = 76 bytes. out is filled only after this test.
  if (value.size() < 66 + 2 * uint32_t(nameLength)) {
    *debugLog << "NtfsFileParser(362)\n";
    return false;
  }
  out.parentRecord = fileReferenceToIndex(value.getLE64(0));
  out.modificationTime = value.getLE64(16);
  out.realSize = value.getLE64(48);
  out.flags = value.getLE32(56);
  out.nameLength = nameLength;
  out.nameSpace = value.getU8(65);
  out.nameOffset = 66;
  return true;
}

// name must point at 2 x nameLength readable bytes, which parseFileName has checked for the value
// it parsed. Size, time and flags come from the $FILE_NAME copy, and makeNode replaces the size
// and the directory flag.
tree::Element NtfsFileParser::makeElement(const NtfsFileName& fileName, const uint8_t* name, uint64_t address,
                                          uint64_t index) {
  // Converted as a whole so that surrogate pairs (characters outside the BMP) survive.
  std::vector<uint16_t> units(fileName.nameLength);
  for (uint32_t k = 0; k < fileName.nameLength; ++k) units[k] = uint16_t(name[2 * k] | (name[2 * k + 1] << 8));
  tree::Element element(utf16ToUtf8(units.data(), uint32_t(units.size())), address, index, fileName.realSize,
                        uint32_t(fileTimeToUnixTime(fileName.modificationTime)));
  element.setFlag(tree::DIRECTORY, (fileName.flags & 0x10000000) != 0);
  element.setFlag(tree::SYSTEM, (fileName.flags & 0x4) != 0);
  return element;
}

// Builds the tree element of the current record from its best name. It needs either a $I30 index
// root or a usable unnamed data attribute, and at least one readable name.
bool NtfsFileParser::makeNode(tree::Element& out) {
  const bool directory = isDirectory();
  NtfsDataDescriptor descriptor;
  if (!directory && !dataDescriptor(descriptor)) return false;
  std::vector<NtfsCachedAttribute> names;
  records_.findAttributes(names, kNtfsFileNameAttribute, nullptr, 0);
  int best = 255;
  for (const NtfsCachedAttribute& piece : names) {
    std::vector<uint8_t> value;
    NtfsFileName fileName;
    // Each $FILE_NAME is an attribute of its own, not a piece of a longer one, so they go in one
    // at a time. Passed together they would be refused as several resident pieces.
    if (!readAttributeValue(value, {piece})) continue;
    const ConstArray view(value.data(), uint32_t(value.size()));
    if (!parseFileName(fileName, view)) continue;
    // The lowest name space wins and the first of equals stays. A DOS name (2) is taken if it
    // comes first, then replaced by a Win32 name (1); a POSIX name (0) ends the search.
    if (fileName.nameSpace >= best) continue;
    best = fileName.nameSpace;
    out = makeElement(fileName, value.data() + fileName.nameOffset, fileName.parentRecord, kNone);
    if (best == 0) break;
  }
  if (best == 255) return false;
  out.setFlag(tree::DIRECTORY, directory);
  out.setFlag(tree::DELETED, notInUse_);
  out.setFlag(tree::HAS_UNREADABLE, !directory && overlapsUnreadable(descriptor));
  out.setLinkStatus(tree::FROM);
  // The size in $FILE_NAME can lag behind the file, so the data attribute's size is used. For a
  // directory the descriptor is still empty and the size becomes 0.
  out.setSize(descriptor.size);
  return true;
}

// Marks the base record and the extension records of the last load, so that a caller can tell
// which records are already accounted for.
void NtfsFileParser::markRecords(Bitmap& bitmap) {
  for (uint64_t number : records_.recordNumbers()) {
    if (number >= bitmap.size()) {
      *debugLog << "NtfsFileParser(155): " << number << '\n';
      continue;
    }
    bitmap.set(number, true);
  }
}

// Gives the address of the record's first sector, or all ones when it has none. With 8-sector
// clusters and 2-sector records, record 13 starts at sector 26, which is VCN 3 and 2 sectors. If
// the first extent has 2 clusters, the result is the second extent's start + 8 + 2.
uint64_t NtfsFileParser::recordLba(uint64_t recordNumber) {
  if (recordNumber >= records_.recordCount()) return kNone;
  const uint64_t spc = drive_->sectorsPerCluster();
  const uint64_t sector = recordNumber * drive_->sectorsPerFileRecord();
  const uint64_t vcn = sector / spc;
  uint64_t start = 0;
  for (const RunlistExtent& extent : records_.mftRunlist()) {
    if (vcn - start < extent.clusters) {  // start <= vcn here
      if (!extent.isPlain() || !drive_->isClusterInRange(extent.lcn) ||
          !drive_->isClusterInRange(extent.lcn + (vcn - start))) {
        return kNone;
      }
      return drive_->clusterToLba(extent.lcn) + (vcn - start) * spc + sector % spc;
    }
    // Stops before the running VCN could wrap, which would break the start <= vcn rule used above.
    if (extent.clusters > kNone - start) break;
    start += extent.clusters;
  }
  return kNone;
}

// Returns the number written in the current record's own header, not the one it was loaded by. All
// ones means that the record is not loaded or its header could not be read.
uint64_t NtfsFileParser::storedRecordNumber() {
  const uint8_t* record = records_.recordData(currentRecord_, false);
  if (record == nullptr) return kNone;
  try {
    return NtfsFileRecordParser(ConstArray(record, records_.recordBytes())).xpMftIndex();
  } catch (const std::exception&) {
    return kNone;
  }
}

bool NtfsFileParser::overlapsUnreadable(const NtfsDataDescriptor& descriptor) {
  const uint64_t sectorSize = drive_->sectorSize();
  if (descriptor.resident) {
    const uint64_t lba = recordLba(descriptor.recordNumber);
    // Without an address there is nothing to compare, so the value is not reported as unreadable.
    if (lba == kNone) return false;
    const uint64_t first = descriptor.valueOffset / sectorSize;
    // Rounds the end up so that a value crossing a sector boundary counts both sectors: offset 400
    // and size 200 with 512-byte sectors give first 0 and end 1111 / 512 = 2.
    const uint64_t end = (uint64_t(descriptor.valueOffset) + descriptor.size + sectorSize - 1) / sectorSize;
    return drive_->overlapsUnreadable(uint32_t(lba + first), uint32_t(end - first));
  }
  const uint64_t spc = drive_->sectorsPerCluster();
  uint64_t remaining = descriptor.size / sectorSize + (descriptor.size % sectorSize != 0);
  for (const RunlistExtent& extent : descriptor.runlist) {
    if (remaining == 0) break;
    const uint64_t n = std::min(saturatedProduct(extent.clusters, spc), remaining);
    if (!extent.isSparse() && drive_->isClusterInRange(extent.lcn)) {
      // Compressed data does not lie on disk sector for sector, so the whole stored piece is
      // tested. remaining still goes down by n, the sectors of file data the extent stands for.
      const uint64_t count = extent.isCompressedPiece() ? saturatedProduct(extent.clustersOnDisk, spc) : n;
      if (drive_->overlapsUnreadable(uint32_t(drive_->clusterToLba(extent.lcn)), uint32_t(count))) return true;
    }
    remaining -= n;
  }
  return false;
}

// Reads into a buffer of its own, so the loaded file and its cached descriptors are not disturbed.
void NtfsFileParser::dumpRecord(std::ostream& out, uint64_t recordNumber) {
  out << _("MFT Index") << ": " << recordNumber << ", " << _("LBA") << ": " << recordLba(recordNumber) << '\n';
  std::vector<uint8_t> record(records_.recordBytes());
  // The record view needs at least one whole sector.
  if (records_.recordBytes() >= 512 && records_.readRecord(record.data(), recordNumber)) {
    ntfs::dumpFileRecord(out, record.data(), uint32_t(record.size()));
  } else {
    out << _("Cannot read file record") << ' ' << recordNumber;
  }
}

// The $MFT is described by its own record 0, so a temporary extent just large enough for that
// record is installed first. With fromMirror the record is read from the mirror, but its data
// attribute still describes the main $MFT. A failure may leave the temporary or a partial runlist
// in place, so records should be loaded only after true.
bool NtfsFileParser::loadMftRunlist(bool fromMirror) {
  const uint64_t spc = drive_->sectorsPerCluster();
  const uint64_t spr = drive_->sectorsPerFileRecord();
  RunlistExtent bootstrap;
  bootstrap.lcn = drive_->mftLcn(fromMirror);
  // Rounds up to whole clusters: a 2-sector record takes (2 + 7) / 8 = 1 cluster of 8 sectors, or
  // 2 clusters of 1 sector.
  bootstrap.clusters = bootstrap.clustersOnDisk = (spr + spc - 1) / spc;
  Runlist initial{bootstrap};
  *debugLog << "NtfsFileParser(562): ";
  ntfs::writeRunlist(*debugLog, initial);
  *debugLog << '\n';
  setMftRunlist(initial);
  if (!load(0)) {
    *debugLog << "NtfsFileParser(566)\n";
    return false;
  }
  try {
    std::vector<NtfsCachedAttribute> data;
    records_.findAttributes(data, kNtfsDataAttribute, nullptr, 0);
    // Only the base record's own piece here; the list's pieces follow below.
    data.erase(
        std::remove_if(data.begin(), data.end(), [](const NtfsCachedAttribute& a) { return a.recordNumber != 0; }),
        data.end());
    // Without exactly one unnamed data piece in record 0 there is no clear start for the runlist.
    if (data.size() != 1) {
      *debugLog << "NtfsFileParser(570)\n";
      return false;
    }
    if (data.front().resident) {
      *debugLog << "NtfsFileParser(572)\n";
      return false;
    }
    RunlistParser runs(false);  // the $MFT is never compressed
    // Decodes one piece onto the end of runs. The piece must start at the VCN reached so far, so
    // pieces have to come in VCN order.
    auto decodePiece = [&](const NtfsCachedAttribute& piece, const char* placeFail, const char* decodeFail) {
      const ConstArray record = records_.recordView(piece.recordNumber);
      NtfsAttributesParser parser(record);
      NtfsAttributeHeader attr;
      attr.offset = piece.offset;
      NtfsNonResidentInfo info;
      if (!parser.nextAttribute(attr) || !parser.nonResidentRunlist(info, attr)) {
        *debugLog << placeFail << '\n';
        return false;
      }
      const ConstArray bytes(record, piece.offset + info.runlistOffset, info.runlistLength);
      if (piece.startVcn != runs.endVcn() || !runs.parse(bytes.data(), bytes.size())) {
        *debugLog << decodeFail << '\n';
        return false;
      }
      return true;
    };
    if (!decodePiece(data.front(), "NtfsFileParser(578)", "NtfsFileParser(582)")) return false;
    *debugLog << "NtfsFileParser(584): ";
    ntfs::writeRunlist(*debugLog, runs.extents());
    *debugLog << '\n';
    // setMftRunlist would clear the cache here, but record 0 is still needed to look up its
    // attribute list below.
    records_.setRunlist(runs.extents());

    std::vector<NtfsCachedAttribute> entries;
    if (!readAttributeListEntries(entries, "NtfsFileParser(595)", "NtfsFileParser(599)", "")) return false;
    for (const NtfsCachedAttribute& entry : entries) {
      if (entry.type != kNtfsDataAttribute || entry.recordNumber == 0 || entry.nameLength != 0) continue;
      const uint32_t from = uint32_t(records_.attributes().size());
      if (!records_.isLoaded(entry.recordNumber)) {
        bool ignored = false;
        if (!records_.load(entry.recordNumber, 0, ignored)) {
          *debugLog << "NtfsFileParser(610)\n";
          return false;
        }
      }
      std::vector<NtfsCachedAttribute> piece;
      records_.findAttributes(piece, kNtfsDataAttribute, nullptr, 0, from);
      if (piece.size() != 1) {
        *debugLog << "NtfsFileParser(615)\n";
        return false;
      }
      if (piece.front().resident) {
        *debugLog << "NtfsFileParser(617)\n";
        return false;
      }
      if (!decodePiece(piece.front(), "NtfsFileParser(621)", "NtfsFileParser(625)")) return false;
      *debugLog << "NtfsFileParser(628): ";
      ntfs::writeRunlist(*debugLog, runs.extents());
      *debugLog << '\n';
      records_.setRunlist(runs.extents());
    }
    if (!runs.finish()) {
      *debugLog << "NtfsFileParser(634)\n";
      return false;
    }
    *debugLog << "NtfsFileParser(635): ";
    ntfs::writeRunlist(*debugLog, runs.extents());
    *debugLog << '\n';
    // Installs the finished runlist and drops record 0 and both caches, so the caller has to call
    // load before asking about any record, record 0 included.
    setMftRunlist(runs.extents());
    return true;
  } catch (const std::exception&) {
    *debugLog << "NtfsFileParser(578)\n";
    return false;
  }
}
