#include "tree/ntfs_tree.h"

#include "filesystems/ntfs/runlist_reader.h"
#include "foundation/debug_log.h"
#include "foundation/file_time.h"
#include "foundation/i18n.h"
#include "foundation/pointers.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

void RecovererDataReader::write(const void* data, int length) {
  if (recoverer_ && length > 0) recoverer_->write(data, uint32_t(length));
}

void RecovererDataReader::writeZeros(uint64_t length) {
  if (recoverer_ && length > 0) recoverer_->writeZeros(length);
}

}  // namespace ntfs

namespace tree {

namespace {

// Records the runlist holds, never more than the volume could hold, so a forged
// runlist cannot make the bitmap huge.
uint64_t processedRecordCount(NTFSDrive& drive, NtfsFileParser& parser) {
  return std::min(parser.recordsCache().recordCount(), ntfsVolumeRecordCapacity(drive.fsParams()));
}

// Lists the loaded directory into node, marking element when the listing failed. An
// index entry naming a record the volume cannot hold is corrupt or forged: no record
// will ever confirm it, so it is not listed.
void listLoadedDirectory(NtfsFileParser& parser, NTFSDrive& drive, Node& node, Element& element) {
  bool listed;
  {
    // Index sectors that cannot be read are counted: the names they held are missing.
    Drive::DirectoryReads counted(drive);
    listed = parser.listDirectory(node);
  }
  if (!listed) element.setFlag(INVALID_DIRECTORY, true);
  const uint64_t volumeRecords = ntfsVolumeRecordCapacity(drive.fsParams());
  std::vector<Element> kept;
  for (const Element& entry : node.elements()) {
    if (entry.address() < volumeRecords) kept.push_back(entry);
  }
  if (kept.size() == node.elements().size()) return;
  node.clear();
  for (const Element& entry : kept) node.append(entry);
}

// The modification time of the loaded record's $STANDARD_INFORMATION, which every
// change of the file renews; the record's $FILE_NAME times are those of its naming.
bool standardModificationTime(NtfsFileParser& parser, uint32_t& out) {
  const uint32_t kStandardInformation = 0x10;
  std::vector<NtfsCachedAttribute> pieces;
  parser.recordsCache().findAttributes(pieces, kStandardInformation, nullptr, 0);
  std::vector<uint8_t> value;
  if (pieces.empty() || !parser.readAttributeValue(value, {pieces.front()}) || value.size() < 16) return false;
  out = uint32_t(fileTimeToUnixTime(ConstArray(value.data(), uint32_t(value.size())).getLE64(8)));
  return true;
}

}  // namespace

NTFSMapImpl::NTFSMapImpl(const CountedPointer<Driver>& driver, const NTFS_FS_PARAMS& params, const Runlist& mftRunlist,
                         UnreadableSectors* unreadable)
    : MapImpl(kRootRecord, false, true),
      drive_(driver, params, unreadable),
      parser_(&drive_),
      dataReader_(&parser_),
      processed_(0) {
  parser_.setMftRunlist(mftRunlist);
  processed_ = Bitmap(processedRecordCount(drive_, parser_));
  Element root;
  Node* node = readDirectory(kRootRecord, &root);
  node->setParent(kTopNodeAddress);
}

NTFSMapImpl::~NTFSMapImpl() = default;

bool NTFSMapImpl::readElement(uint64_t address, Element* out) {
  if (address >= processed_.size() || processed_.get(address)) return false;
  // A record is tried once, whether it reads or not.
  processed_.set(address, true);
  // Record sectors that cannot be read are counted: the file or folder they describe
  // is missing, or a folder shows without its name.
  Drive::DirectoryReads counted(drive_);
  if (!parser_.load(address)) return false;
  parser_.markRecords(processed_);
  Element element;
  if (!parser_.makeNode(element)) return false;
  uint32_t modified;
  if (standardModificationTime(parser_, modified)) element.setTime(modified);
  element.setLinkStatus(FROM);
  if (out) *out = element;
  return true;
}

Node* NTFSMapImpl::readDirectory(uint64_t address, Element* own) {
  Node node(ATTACHED, kNoAddress);
  Element element;
  if (readElement(address, &element)) {
    node.setParent(element.address());
    listLoadedDirectory(parser_, drive_, node, element);
  } else {
    element = Element(std::string(), kNoAddress, kNoIndex, kNoSize, kNoTime);
    element.setLinkStatus(FROM);
    element.setFlag(DIRECTORY, true);
    element.setFlag(INVALID_DIRECTORY, true);
  }
  element.setAddress(address);
  if (own) *own = element;
  return insertPendingNode(address, node);
}

void NTFSMapImpl::analyzeFoundFiles() {
  // Records in holes of a rebuilt runlist fail without a read, so the sweep polls for
  // a cancel itself instead of relying on the reads to do it.
  constexpr uint64_t kPollEvery = 4096;
  for (uint64_t record = 0; record < processed_.size(); ++record) {
    if (record % kPollEvery == 0) drive_.check();
    if (processed_.get(record)) continue;
    Element element;
    if (!readElement(record, &element)) continue;
    const uint64_t parent = element.address();
    element.setAddress(record);
    if (parser_.isDirectory()) {
      if (findNode(record)) continue;
      Node node(ATTACHED, parent);
      listLoadedDirectory(parser_, drive_, node, element);
      Node* stored = insertPendingNode(record, node);
      attachNode(*stored, Element(element));
      reportPath(record);
    } else {
      attachFile(parent, element);
    }
  }
  checkIntegrity();
}

void NTFSMapImpl::checkStatuses(Node* node) { node->setState(STATUSES_CHECKED); }

bool NTFSMapImpl::linkMatches(const Element& listed, const Element& found) {
  return listed.hasFlag(DIRECTORY) == found.hasFlag(DIRECTORY) && listed.name() == found.name();
}

uint64_t NTFSMapImpl::addressToLba(uint64_t address) { return parser_.recordLba(address); }

void NTFSMapImpl::ostreamPartitionInfo(std::ostream& out) {
  out << _("NTFS Volume Parameters") << ":\n";
  printNtfsFsParams(out, drive_.fsParams());
}

void NTFSMapImpl::ostreamInfo(std::ostream& out, const MapPosition&, Node*, const Element& element) {
  out << "---\n";
  parser_.dumpRecord(out, element.address());
  out << "---\n";
}

bool NTFSMapImpl::recoverFile(Recoverer* recoverer, const std::vector<std::string>& path, const Element& file) {
  NtfsDataDescriptor descriptor;
  if (!parser_.load(file.address())) {
    *debugLog << "NTFSMapImpl(120): " << file.address() << '\n';
    return false;
  }
  // A file that never had data of its own ($Secure, the $Extend indexes) is written
  // empty, and whole; one that shows a size has lost its data.
  if (file.size() == 0 && !parser_.hasUnnamedData()) {
    recoverer->beginFile(FileInfo(file.name(), 0, file.time()), path);
    recoverer->endFile();
    return true;
  }
  if (!parser_.dataDescriptor(descriptor)) {
    *debugLog << "NTFSMapImpl(120): " << file.address() << '\n';
    return false;
  }
  NtfsDataLayout layout;
  ntfs::currentDataLayout(layout, parser_);
  recoverer->beginFile(FileInfo(file.name(), descriptor.size, file.time()), path);
  dataReader_.setRecoverer(recoverer);
  bool complete = false;
  try {
    complete = dataReader_.read(descriptor, layout);
  } catch (...) {
    dataReader_.setRecoverer(nullptr);
    throw;
  }
  dataReader_.setRecoverer(nullptr);
  recoverer->endFile();
  return complete;
}

int NTFSMapImpl::readFileData(const Element& file, void* destination, uint32_t length, uint64_t offset) {
  NtfsDataDescriptor descriptor;
  if (!parser_.load(file.address()) || !parser_.dataDescriptor(descriptor)) return -5;
  const uint64_t size = std::min(file.size(), descriptor.size);
  if (offset >= size) return 0;
  if (length > size - offset) length = uint32_t(size - offset);
  if (length == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);

  if (descriptor.resident) {
    const uint8_t* record = parser_.recordsCache().recordData(descriptor.recordNumber, false);
    const uint64_t recordBytes = parser_.recordsCache().recordBytes();
    const uint64_t start = uint64_t(descriptor.valueOffset) + offset;
    if (!record || start > recordBytes || length > recordBytes - start) return -5;
    std::memcpy(out, record + start, length);
    return int(length);
  }

  NtfsDataLayout layout;
  ntfs::currentDataLayout(layout, parser_);
  RunlistReader reader(&drive_);
  reader.setRunlist(descriptor.runlist, layout.compressed);
  const uint64_t sectorBytes = drive_.sectorSize();
  if (sectorBytes == 0) return -5;
  ScopedArray one(new uint8_t[sectorBytes]);
  uint64_t sector = offset / sectorBytes;
  uint64_t remaining = length;
  const uint64_t within = offset % sectorBytes;
  if (within != 0) {
    if (!reader.read(sector, 1, one.get())) return -5;
    const uint64_t piece = std::min(remaining, sectorBytes - within);
    std::memcpy(out, one.get() + within, piece);
    out += piece;
    remaining -= piece;
    ++sector;
  }
  const uint64_t whole = remaining / sectorBytes;
  if (whole != 0) {
    if (!reader.read(sector, whole, out)) return -5;
    out += whole * sectorBytes;
    remaining -= whole * sectorBytes;
    sector += whole;
  }
  if (remaining != 0) {
    if (!reader.read(sector, 1, one.get())) return -5;
    std::memcpy(out, one.get(), remaining);
  }
  // Bytes past the initialized size read as zeros.
  if (layout.initializedSize < offset + length) {
    const uint64_t from = layout.initializedSize > offset ? layout.initializedSize - offset : 0;
    std::memset(static_cast<uint8_t*>(destination) + from, 0, length - from);
  }
  return int(length);
}

}  // namespace tree
