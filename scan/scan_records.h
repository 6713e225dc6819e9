#pragma once
// The records of what a sector scan finds. Saved scans store these fields in this
// order, so the layouts are part of a file format: change nothing lightly.
#include <cstdint>
#include <cstring>

// Kinds sent through UsesInterfaceCallback::setValue during a scan.
enum ScanEvent : uint64_t {
  kScanEventSector = 0,           // the LBA now being read
  kScanEventPartitionTables = 2,  // entries in partitionTables
  kScanEventBootSectors = 3,
  kScanEventFatStarts = 4,
  kScanEventDirectoryRuns = 5,    // plus one while a run is open
  kScanEventSpecialRecords = 6,
  kScanEventFileRecords = 7,      // FILE records found in all runs, the open one included
  kScanEventFoundFiles = 8,       // sent by the content scanner
};

struct PartitionEntry {
  uint8_t type = 0;  // 0: empty or rejected slot
  uint32_t startLba = 0;
  uint32_t sectors = 0;
};

struct FoundPartitionTable {
  PartitionEntry entries[4];
};

struct FatBootParams {
  uint32_t totalSectors = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t sectorsPerFAT = 0;
  uint32_t reservedSectors = 0;
  uint32_t rootEntries = 0;
  uint32_t rootCluster = 0;
  uint32_t dataLbaOffset = 0;           // sectors from the boot sector's own LBA
  uint32_t rootDirectoryLbaOffset = 0;  // likewise
  bool operator==(const FatBootParams& other) const;
};

struct NtfsBootParams {
  uint64_t totalSectors = 0;
  uint8_t sectorsPerCluster = 0;
  uint64_t MFTCluster = 0;
  uint64_t MFTMirrCluster = 0;
  uint8_t sectorsPerFileRecord = 0;
  bool operator==(const NtfsBootParams& other) const;
};

struct BootParams {
  enum Kind : uint32_t { kNone = 0, kFat = 1, kNtfs = 2 };
  uint32_t kind = kNone;
  union {
    FatBootParams fat;
    NtfsBootParams ntfs;
  };
  // Zeroed whole, padding and the longer member included, so records compare and
  // save the same however they were filled.
  BootParams() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
  bool operator==(const BootParams& other) const;
};

enum FatKind : uint8_t {
  kFatNone = 0,
  kFat12 = 1,
  kFat16 = 2,
  kFat32 = 3,
  kFat16Or32 = 4,  // a first FAT sector that fits both
};

struct DirectoryRun {
  uint32_t sectors = 0;
  bool subdirectoryHead = false;  // starts with the "." and ".." entries
  bool continues = false;         // the last slot of the last sector is in use
  uint32_t ownCluster = 0;        // from ".", 0 unless a head
  uint32_t parentCluster = 0;     // from "..", 0 unless a head
  uint32_t maxCluster = 0;        // highest start cluster named by a short entry
};

struct SpecialFileRecord {
  enum Kind : uint8_t { kNone = 0, kMft = 1, kMftMirr = 2, kBitmap = 3 };
  uint8_t kind = kNone;
  uint64_t dataLcn = ~uint64_t(0);   // first run of the unnamed non-resident $DATA
  uint64_t dataSize = ~uint64_t(0);  // its real size in bytes
};

struct FileRecordRun {
  uint16_t sectorsPerRecord = 0;  // 1, 2, 4 or 8
  uint32_t count = 0;             // consecutive records of that size
};

// The value of one scan-results map entry; the map it sits in says which member is valid.
union ScanEvidence {
  FoundPartitionTable partitionTable;
  BootParams bootParams;
  FatKind fatKind;
  DirectoryRun directoryRun;
  SpecialFileRecord specialRecord;
  FileRecordRun recordRun;
  ScanEvidence() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
