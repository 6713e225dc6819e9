// Feeds arbitrary FILE records to the NTFS file parser: every record of the input is
// loaded as a file (with its $ATTRIBUTE_LIST and the extension records it names), then
// its data descriptor and data layout, its element, its index root and listing, the
// places of its records and the first part of its data are taken; record 0 also
// bootstraps the $MFT runlist.
// Input: a 9-byte header, then up to 16 FILE records laid in the $MFT from record F on,
// then clusters laid from the data cluster on (where a non-resident attribute list or
// index blocks can lie), on a 16 MiB volume that is zeros elsewhere. Header: geometry
// (bits 0-1 the cluster size, 2-3 the record size), F, the $MFT cluster, a bad sector
// (counted from the $MFT's first), the number of records less one, the data cluster.
#include "filesystems/ntfs/ntfs_data_readers.h"
#include "filesystems/ntfs/ntfs_file_record.h"
#include "foundation/bitmap.h"
#include "foundation/byte_order.h"
#include "ntfs_fuzz_volume.h"
#include "tree/tree_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kHeaderBytes = 9;
constexpr uint64_t kVolumeSectors = 32768;
constexpr uint64_t kMaxRecords = 16;
constexpr uint64_t kMaxDataWindow = 16 * 1024;
// Data longer than this is described but not read: it would only read zeros.
constexpr uint64_t kMaxDataRead = 64 * 1024;

// Counts the bytes of a value instead of keeping them.
class CountingReader : public ntfs::BaseDataReader {
 public:
  explicit CountingReader(NtfsFileParser* parser) : BaseDataReader(parser) {}
  uint64_t bytes = 0;

 protected:
  void write(const void*, int length) override { bytes += uint64_t(length); }
};

void examineCurrentFile(NtfsFileParser& parser, Bitmap& records) {
  NtfsDataDescriptor descriptor;
  if (parser.dataDescriptor(descriptor)) {
    parser.overlapsUnreadable(descriptor);
    NtfsDataLayout layout;
    ntfs::currentDataLayout(layout, parser);
    if (descriptor.size <= kMaxDataRead) {
      CountingReader reader(&parser);
      reader.read(descriptor, layout);
    }
  }
  tree::Element element;
  parser.makeNode(element);
  if (parser.isDirectory()) {
    tree::Node listing;
    parser.listDirectory(listing);
  }
  parser.markRecords(records);
  parser.storedRecordNumber();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ntfs_fuzz::silenceDebugLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  static const uint64_t kSectorsPerRecord[] = {2, 1, 4, 8};
  NTFS_FS_PARAMS params;
  params.totalSectors = kVolumeSectors;
  params.sectorsPerCluster = ntfs_fuzz::sectorsPerClusterChoice(data[0]);
  params.sectorsPerFileRecord = kSectorsPerRecord[(data[0] >> 2) & 3];
  const uint64_t totalClusters = kVolumeSectors / params.sectorsPerCluster;
  const uint64_t first = readLittleEndian16(data, 1);
  params.mftLcn = readLittleEndian16(data, 3) % (totalClusters / 2);
  params.mftMirrLcn = params.mftLcn + 1;
  const uint64_t recordBytes = params.sectorsPerFileRecord * ntfs_fuzz::kSectorSize;
  const uint64_t clusterBytes = params.sectorsPerCluster * ntfs_fuzz::kSectorSize;

  const uint8_t* records = data + kHeaderBytes;
  const uint64_t recordCount = std::min<uint64_t>((size - kHeaderBytes) / recordBytes, 1 + data[6] % kMaxRecords);
  const uint8_t* clusters = records + recordCount * recordBytes;
  const uint64_t clusterBytesGiven = std::min<uint64_t>(size - kHeaderBytes - recordCount * recordBytes, kMaxDataWindow);
  const uint64_t dataCluster = readLittleEndian16(data, 7) % totalClusters;
  auto* reader = new ntfs_fuzz::WindowReader(kVolumeSectors * ntfs_fuzz::kSectorSize);
  reader->addWindow(params.mftLcn * clusterBytes + first * recordBytes, records, recordCount * recordBytes);
  reader->addWindow(dataCluster * clusterBytes, clusters, clusterBytesGiven);

  // One sector near the $MFT is both listed unreadable and fails when read.
  const uint64_t badSector = params.mftLcn * params.sectorsPerCluster + data[5];
  reader->setFailingByte(badSector * ntfs_fuzz::kSectorSize);
  UnreadableSectors unreadable;
  unreadable.addSector(uint32_t(badSector));
  unreadable.commit();
  ntfs_fuzz::Volume volume(reader, params, &unreadable);
  NtfsFileParser parser(&volume.drive);
  Bitmap marked(first + kMaxRecords);

  // The $MFT as one extent from its first cluster to the end of the volume.
  parser.setMftRunlist({{params.mftLcn, totalClusters - params.mftLcn, totalClusters - params.mftLcn}});
  for (uint64_t r = first; r < first + recordCount; ++r) {
    parser.recordLba(r);
    if (parser.load(r)) examineCurrentFile(parser, marked);
  }

  // The $MFT runlist record 0 describes, and a few records read through it.
  if (parser.loadMftRunlist(false)) {
    for (uint64_t r = first; r < first + std::min<uint64_t>(recordCount, 4); ++r) {
      if (parser.load(r)) examineCurrentFile(parser, marked);
    }
  }
  return 0;
}
