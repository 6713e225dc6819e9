#pragma once
// NTFS files one at a time: the FILE records that make up a file (its base record and
// the extension records its $ATTRIBUTE_LIST names), read through the $MFT runlist
// (NtfsFileRecordsCache), and what the readers need of the file (NtfsFileParser): its
// tree element, where its unnamed $DATA lies, whether it is a directory, the $MFT
// runlist bootstrapped from record 0, and the place of a record on the disk.
//
// Record numbers come from the disk too: a record is only read when it lies inside the
// $MFT runlist, and no buffer is ever sized from a record number or an on-disk count.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "filesystems/ntfs/ntfs_drive.h"
#include "foundation/bitmap.h"
#include "foundation/byte_view.h"

namespace tree {
class Element;
class Node;
}  // namespace tree

inline constexpr uint32_t kNtfsAttributeList = 0x20;
inline constexpr uint32_t kNtfsFileNameAttribute = 0x30;
inline constexpr uint32_t kNtfsDataAttribute = 0x80;
inline constexpr uint32_t kNtfsIndexRoot = 0x90;
// The largest $ATTRIBUTE_LIST or $INDEX_ROOT value read whole.
inline constexpr uint64_t kNtfsMaxAttributeValue = 100000;

// The records of the current file, read through the $MFT runlist.
class NtfsFileRecordsCache {
 public:
  explicit NtfsFileRecordsCache(NTFSDrive* drive);

  // Installs a new $MFT runlist (the loaded records stay).
  void setRunlist(const Runlist& runlist);
  const Runlist& mftRunlist() const { return runlist_; }
  // Records the $MFT runlist holds (its logical size in whole records).
  uint64_t recordCount() const;

  // Reads record recordNumber (recordBytes() bytes) into buffer through the $MFT
  // runlist. A record beyond the runlist, a hole or an extent outside the volume fails
  // ("NtfsFileRecordsCache(96): " with the number).
  bool readRecord(void* buffer, uint64_t recordNumber);
  // Appends one record: checked header, base record equal to expectedBase, fix-ups
  // removed, attribute headers cached. notInUse is the inverse of the in-use flag.
  bool load(uint64_t recordNumber, uint64_t expectedBase, bool& notInUse);
  // The loaded record; not loaded: throws std::runtime_error "NtfsFileRecordsCache(142)"
  // when mustExist, else null. Valid until the next load.
  const uint8_t* recordData(uint64_t recordNumber, bool mustExist);
  ConstArray recordView(uint64_t recordNumber);
  bool isLoaded(uint64_t recordNumber) const;

  // Appends to out, in cache order from position from on, the attributes of the type
  // with exactly this name (nameLength 0: unnamed only).
  void findAttributes(std::vector<NtfsCachedAttribute>& out, uint32_t type, const uint16_t* name, uint32_t nameLength,
                      uint32_t from = 0);
  void clear();

  NTFSDrive* drive() const { return drive_; }
  uint32_t recordBytes() const { return recordBytes_; }
  const std::vector<uint64_t>& recordNumbers() const { return recordNumbers_; }
  const std::vector<NtfsCachedAttribute>& attributes() const { return attributes_; }

 private:
  NTFSDrive* drive_;
  Runlist runlist_;
  uint32_t sectorsPerFileRecord_;
  uint32_t recordBytes_;
  std::vector<uint8_t> buffer_;  // record i at i x recordBytes_
  std::vector<uint64_t> recordNumbers_;
  std::vector<NtfsCachedAttribute> attributes_;
};

class NtfsFileParser {
 public:
  explicit NtfsFileParser(NTFSDrive* drive);

  // Installs the $MFT runlist, clearing the records and the keyed caches.
  void setMftRunlist(const Runlist& runlist);
  const Runlist& mftRunlist() const { return records_.mftRunlist(); }
  // Bootstraps the $MFT runlist from record 0 of $MFT (or $MFTMirr) and installs it.
  bool loadMftRunlist(bool fromMirror);

  // Makes the record the current file (its base record and extension records).
  bool load(uint64_t recordNumber);
  uint64_t currentRecord() const { return currentRecord_; }
  bool notInUse() const { return notInUse_; }

  // The element of the current file; its address is the parent directory's record.
  bool makeNode(tree::Element& out);
  // The current file's unnamed $DATA.
  bool dataDescriptor(NtfsDataDescriptor& out);
  // The current file has a readable "$I30" $INDEX_ROOT.
  bool isDirectory();
  // Whether the current file has an unnamed $DATA attribute at all; an index or a
  // file of named streams only has none.
  bool hasUnnamedData();
  bool loadIndexRoot();
  // The "$I30" $INDEX_ROOT value after a successful loadIndexRoot.
  const std::vector<uint8_t>& indexRootValue() const { return indexRootValue_; }
  // The listing of the current directory (written with the index walk).
  bool listDirectory(tree::Node& list);

  // Sets the bit of every record of the current file.
  void markRecords(Bitmap& bitmap);
  // LBA of the record's first sector; all ones when it cannot be placed.
  uint64_t recordLba(uint64_t recordNumber);
  // The record number written in the current record's header; all ones without one.
  uint64_t storedRecordNumber();
  bool overlapsUnreadable(const NtfsDataDescriptor& descriptor);
  // The record as text for the information view: its number and LBA, then the FILE
  // record field by field, or "Cannot read file record" and the number.
  void dumpRecord(std::ostream& out, uint64_t recordNumber);

  NTFSDrive* drive() { return drive_; }
  NtfsFileRecordsCache& recordsCache() { return records_; }

  // Inner steps, public for the other NTFS readers.
  bool buildDataDescriptor(NtfsDataDescriptor& out, const std::vector<NtfsCachedAttribute>& pieces);
  // The descriptor of the unnamed attribute of this type.
  bool buildDescriptorFor(NtfsDataDescriptor& out, uint32_t type);
  // The whole value of the pieces of one attribute (at most kNtfsMaxAttributeValue).
  bool readAttributeValue(std::vector<uint8_t>& out, const std::vector<NtfsCachedAttribute>& pieces);
  // $ATTRIBUTE_LIST entries, appended to out in start-VCN order within each type and
  // name (the order the pieces of one attribute must be decoded in).
  static bool parseAttributeList(std::vector<NtfsCachedAttribute>& out, const ConstArray& value);
  static bool parseFileName(NtfsFileName& out, const ConstArray& value);
  static tree::Element makeElement(const NtfsFileName& fileName, const uint8_t* name, uint64_t address, uint64_t index);

 private:
  // The entries of the loaded records' $ATTRIBUTE_LIST; none when there is no list.
  // A list that cannot be read or parsed gives false and the debug line readFailure
  // or parseFailure followed by detail.
  bool readAttributeListEntries(std::vector<NtfsCachedAttribute>& entries, const char* readFailure,
                                const char* parseFailure, const std::string& detail);
  bool readResidentValue(std::vector<uint8_t>& out, const NtfsDataDescriptor& descriptor);
  bool readNonResidentValue(std::vector<uint8_t>& out, const NtfsDataDescriptor& descriptor);

  NTFSDrive* drive_;
  NtfsFileRecordsCache records_;
  uint64_t currentRecord_;
  bool notInUse_;
  uint64_t dataCacheRecord_;
  NtfsDataDescriptor dataCache_;
  uint64_t indexRootRecord_;
  std::vector<uint8_t> indexRootValue_;
};
