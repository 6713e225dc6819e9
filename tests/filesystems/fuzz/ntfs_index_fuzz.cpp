// Feeds an arbitrary $INDEX_ROOT value and arbitrary index blocks to the "$I30" walk of
// a directory listing. The target builds the directory's FILE record itself: the root
// value resident in it, and an $INDEX_ALLOCATION whose clusters are the rest of the
// input, so every block the walk reads comes from the fuzzer.
// Input: a 3-byte header, the root value, then the $INDEX_ALLOCATION data. Header:
// flags (bits 0-1 the cluster size, bit 2 the allocation in two extents stored in
// reverse order), the length of the root value.
#include "filesystems/ntfs/ntfs_file_record.h"
#include "filesystems/ntfs/ntfs_index.h"
#include "foundation/byte_order.h"
#include "ntfs_fuzz_volume.h"
#include "scan/ntfs_record.h"
#include "tree/tree_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 3;
constexpr uint64_t kVolumeSectors = 8192;
constexpr uint32_t kRecordBytes = 4096;
constexpr uint64_t kSectorsPerRecord = kRecordBytes / ntfs_fuzz::kSectorSize;
constexpr uint64_t kMftByte = 64 * 1024;         // where record 0 lies
constexpr uint64_t kAllocationByte = 256 * 1024;  // where the allocation starts
constexpr uint64_t kMaxAllocationBytes = 64 * 1024;

constexpr uint32_t kUsaOffset = 48;
constexpr uint32_t kFirstAttribute = 72;
constexpr uint32_t kRootAttributeHeader = 32;  // header, then the name "$I30"
constexpr uint32_t kAllocationHeader = 72;     // header, name, then the mapping pairs
// What the record needs besides the root value: header, both attribute headers, at most
// 16 bytes of mapping pairs, the end mark and the alignment.
constexpr uint32_t kMaxRootBytes = kRecordBytes - kFirstAttribute - kRootAttributeHeader - kAllocationHeader - 16 - 16;

const uint16_t kI30[] = {'$', 'I', '3', '0'};

void put16(uint8_t* at, uint64_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
void put32(uint8_t* at, uint64_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}
void put64(uint8_t* at, uint64_t value) {
  put32(at, value);
  put32(at + 4, value >> 32);
}
uint32_t align8(uint32_t n) { return (n + 7) & ~7u; }

// One mapping pair with 2-byte length and offset fields.
void putRun(std::vector<uint8_t>& pairs, uint64_t length, int64_t delta) {
  pairs.push_back(0x22);
  pairs.push_back(uint8_t(length));
  pairs.push_back(uint8_t(length >> 8));
  pairs.push_back(uint8_t(uint64_t(delta)));
  pairs.push_back(uint8_t(uint64_t(delta) >> 8));
}

// A directory's base record: in use, the root value, the allocation, the end mark.
void buildRecord(uint8_t* record, const uint8_t* root, uint32_t rootBytes, const std::vector<uint8_t>& pairs,
                 uint64_t allocationBytes, uint64_t clusters) {
  std::memset(record, 0, kRecordBytes);
  std::memcpy(record, "FILE", 4);
  put16(record + 4, kUsaOffset);
  put16(record + 6, kSectorsPerRecord + 1);
  put16(record + 16, 1);  // sequence number
  put16(record + 18, 1);  // links
  put16(record + 20, kFirstAttribute);
  put16(record + 22, 3);  // in use, directory
  put32(record + 28, kRecordBytes);
  put16(record + kUsaOffset, 1);  // update sequence number

  uint8_t* a = record + kFirstAttribute;
  const uint32_t rootLength = align8(kRootAttributeHeader + rootBytes);
  put32(a, kNtfsIndexRoot);
  put32(a + 4, rootLength);
  a[9] = 4;  // name length
  put16(a + 10, 24);
  put32(a + 16, rootBytes);
  put16(a + 20, kRootAttributeHeader);
  for (int k = 0; k < 4; ++k) put16(a + 24 + 2 * k, kI30[k]);
  std::memcpy(a + kRootAttributeHeader, root, rootBytes);

  a += rootLength;
  const uint32_t allocationLength = align8(uint32_t(kAllocationHeader + pairs.size() + 1));
  put32(a, 0xA0);
  put32(a + 4, allocationLength);
  a[8] = 1;  // not resident
  a[9] = 4;
  put16(a + 10, 64);
  put64(a + 24, clusters - 1);  // last VCN
  put16(a + 32, kAllocationHeader);
  put64(a + 40, allocationBytes);
  put64(a + 48, allocationBytes);
  put64(a + 56, allocationBytes);
  for (int k = 0; k < 4; ++k) put16(a + 64 + 2 * k, kI30[k]);
  std::memcpy(a + kAllocationHeader, pairs.data(), pairs.size());

  a += allocationLength;
  put32(a, kNtfsEndOfAttributes);
  put32(record + 24, uint64_t(a + 8 - record));  // used size
  Array whole(record, kRecordBytes);
  NtfsRecordParser::fixup(whole, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ntfs_fuzz::silenceDebugLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  NTFS_FS_PARAMS params;
  params.totalSectors = kVolumeSectors;
  params.sectorsPerCluster = ntfs_fuzz::sectorsPerClusterChoice(data[0]);
  params.sectorsPerFileRecord = kSectorsPerRecord;
  const uint64_t clusterBytes = params.sectorsPerCluster * ntfs_fuzz::kSectorSize;
  params.mftLcn = kMftByte / clusterBytes;
  params.mftMirrLcn = params.mftLcn + kRecordBytes / clusterBytes;

  const uint32_t rootBytes =
      uint32_t(std::min<uint64_t>({readLittleEndian16(data, 1), kMaxRootBytes, size - kHeaderBytes}));
  const uint8_t* root = data + kHeaderBytes;
  const uint8_t* allocation = root + rootBytes;
  const uint64_t allocationBytes = std::min<uint64_t>(size - kHeaderBytes - rootBytes, kMaxAllocationBytes);
  const uint64_t clusters = std::max<uint64_t>((allocationBytes + clusterBytes - 1) / clusterBytes, 1);
  const uint64_t firstLcn = kAllocationByte / clusterBytes;

  // One extent, or two with the second half of the VCNs stored first.
  std::vector<uint8_t> pairs;
  if ((data[0] & 4) != 0 && clusters >= 2) {
    const uint64_t firstHalf = clusters / 2;
    const uint64_t secondHalf = clusters - firstHalf;
    putRun(pairs, firstHalf, int64_t(firstLcn + secondHalf));
    putRun(pairs, secondHalf, -int64_t(secondHalf));
  } else {
    putRun(pairs, clusters, int64_t(firstLcn));
  }
  pairs.push_back(0);

  static uint8_t record[kRecordBytes];
  buildRecord(record, root, rootBytes, pairs, clusters * clusterBytes, clusters);
  auto* reader = new ntfs_fuzz::WindowReader(kVolumeSectors * ntfs_fuzz::kSectorSize);
  reader->addWindow(kMftByte, record, kRecordBytes);
  reader->addWindow(kAllocationByte, allocation, allocationBytes);
  ntfs_fuzz::Volume volume(reader, params, nullptr);

  NtfsFileParser parser(&volume.drive);
  const uint64_t mftClusters = std::max<uint64_t>(kRecordBytes / clusterBytes, 1);
  parser.setMftRunlist({{params.mftLcn, mftClusters, mftClusters}});
  if (!parser.load(0)) return 0;
  tree::Node listing;
  parser.listDirectory(listing);
  return 0;
}
