#pragma once
// Whole attribute values of NTFS files, read in chunks of 16 clusters through a
// RunlistReader. A chunk that fails is read again sector by sector and what cannot be
// read is replaced by the "(unreadable)" fill, so the value keeps its size and its
// readable data its place; every chunk goes to write(), failed or not. Holes and the
// bytes beyond the initialized size are not read: they go to writeZeros() as one run
// each.
#include "filesystems/ntfs/ntfs_drive.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "filesystems/ntfs/runlist_reader.h"
#include "foundation/byte_view.h"
#include "foundation/pointers.h"

#include <cstdint>

// What a non-resident attribute header says about its data beyond the runlist.
struct NtfsDataLayout {
  bool compressed = false;                  // attribute flag 0x0001: LZNT1 units
  uint64_t initializedSize = ~uint64_t(0);  // bytes written; beyond them the value is zeros
};

namespace ntfs {

// The layout of the non-resident attribute header at the start of the view; false
// when the view is too short to hold one.
bool dataLayoutOf(NtfsDataLayout& out, const ConstArray& attributeHeader);
// The layout of the unnamed $DATA of the parser's current file, from the header of its
// first non-resident piece; false (out untouched) for resident or missing data.
bool currentDataLayout(NtfsDataLayout& out, NtfsFileParser& parser);

class BaseDataReader {
 public:
  // The parser is not owned; its drive must outlive the reader.
  explicit BaseDataReader(NtfsFileParser* parser);
  virtual ~BaseDataReader();
  BaseDataReader(const BaseDataReader&) = delete;
  BaseDataReader& operator=(const BaseDataReader&) = delete;

  // Writes the whole value (descriptor.size bytes) in order. A resident value comes
  // from the parser's record cache (its record must be loaded). True when every byte
  // was read; false when some were replaced by the fill.
  bool read(const NtfsDataDescriptor& descriptor);
  // The same with the attribute's compressed flag and initialized size: bytes from
  // the initialized size to the real size are zeros and are not read.
  bool read(const NtfsDataDescriptor& descriptor, const NtfsDataLayout& layout);

 protected:
  virtual void write(const void* data, int length) = 0;
  // length zero bytes, which may be far more than any buffer holds; this one hands
  // them to write() chunk by chunk.
  virtual void writeZeros(uint64_t length);

 private:
  bool readResident(const NtfsDataDescriptor& descriptor);
  // One chunk into the chunk buffer; false when some of it was filled.
  bool readChunk(uint64_t sector, uint64_t sectors, uint64_t bytes, uint64_t runlistSectors);

  NtfsFileParser* parser_;
  RunlistReader reader_;
  uint64_t bytesPerSector_;
  uint64_t chunkSectors_;
  uint64_t chunkBytes_;
  ScopedArray chunk_;
};

// Collects the value in memory; the caller provides room for descriptor.size bytes.
class BufferDataReader : public BaseDataReader {
 public:
  BufferDataReader(NtfsFileParser* parser, void* output);

 protected:
  void write(const void* data, int length) override;
  void writeZeros(uint64_t length) override;

 private:
  uint8_t* output_;
};

}  // namespace ntfs
