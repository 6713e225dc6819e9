#pragma once
// A source seen as numbered sectors of one fixed size, with the attributes that
// describe the drive (identity, labels, floppy and partition-table flags, geometry).
// One Driver exists per opened source; it is shared through CountedPointer and
// never copied.
#include "devices/reader.h"
#include "foundation/attribute_list.h"
#include "foundation/pointers.h"

#include <cstdint>

// Keys of the drive attributes.
namespace drive_key {
inline constexpr char kId[] = "ID";                    // text: the source's description id
inline constexpr char kIdPath[] = "ID_PATH";           // text: the row chosen in the drive selector
inline constexpr char kDescription[] = "DESCRIPTION";  // text: the translated label
inline constexpr char kDescriptionBin[] = "DESCRIPTION_BIN";  // text: the untranslated label
inline constexpr char kOptions[] = "OPTIONS";          // text: the whole description string
inline constexpr char kUsesPartitionTables[] = "USES_PARTITION_TABLES";  // 1 byte
inline constexpr char kIsFloppy[] = "IS_FLOPPY";              // 1 byte
inline constexpr char kHeads[] = "HEADS";                     // 8 bytes
inline constexpr char kSectors[] = "SECTORS";                 // 8 bytes
inline constexpr char kRepairHeads[] = "REPAIR_HEADS";        // 8 bytes
inline constexpr char kRepairSectors[] = "REPAIR_SECTORS";    // 8 bytes
}  // namespace drive_key

// Typed readers of the drive attributes, each with its default. The geometry
// readers give the default for a value no disk geometry can have (0, negative,
// more than 256 heads or 63 sectors per track), so callers may divide by them.
namespace drive_attributes {
constexpr uint64_t kDefaultHeads = 255;
constexpr uint64_t kDefaultSectorsPerTrack = 63;

bool usesPartitionTables(const AttributeList& attributes);  // default true
bool isFloppy(const AttributeList& attributes);             // default false
uint64_t heads(const AttributeList& attributes);            // default 255
uint64_t sectorsPerTrack(const AttributeList& attributes);  // default 63
uint64_t repairHeads(const AttributeList& attributes);      // default 255
uint64_t repairSectors(const AttributeList& attributes);    // default 63
}  // namespace drive_attributes

class Driver {
 public:
  // Throws std::runtime_error "Driver(12)" for a null reader and "Driver(13)"
  // for a sector size of 0. Bytes of a last partial sector are not counted.
  Driver(const CountedPointer<dt::Reader>& reader, uint64_t sectorSize);
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() = default;

  CountedPointer<dt::Reader>& reader() { return reader_; }
  const CountedPointer<dt::Reader>& reader() const { return reader_; }
  uint64_t sectorSize() const { return sectorSize_; }
  uint64_t sectorCount() const { return sectorCount_; }
  AttributeList& attributes() { return attributes_; }
  const AttributeList& attributes() const { return attributes_; }

  // Reads `count` whole sectors from `lba` into the buffer (count * sectorSize
  // bytes). Sectors outside the source are refused here with a log line, before
  // the reader is asked; a count of 0 inside the source asks the reader for 0 bytes.
  bool read(uint64_t lba, uint64_t count, void* buffer);

  bool usesPartitionTables() const { return drive_attributes::usesPartitionTables(attributes_); }
  bool isFloppy() const { return drive_attributes::isFloppy(attributes_); }
  uint64_t heads() const { return drive_attributes::heads(attributes_); }
  uint64_t sectorsPerTrack() const { return drive_attributes::sectorsPerTrack(attributes_); }
  uint64_t repairHeads() const { return drive_attributes::repairHeads(attributes_); }
  uint64_t repairSectors() const { return drive_attributes::repairSectors(attributes_); }

 private:
  // Members are destroyed in reverse order: the attributes first, then the reader share.
  CountedPointer<dt::Reader> reader_;
  uint64_t sectorSize_;
  uint64_t sectorCount_ = 0;
  AttributeList attributes_;
};
