#pragma once
// Recognising an MBR-style partition table in one 512-byte sector.
#include "scan/scan_records.h"

#include <cstdint>
#include <string>

constexpr uint32_t kPartitionTableOffset = 446;  // first of the four 16-byte entries
constexpr uint32_t kPartitionEntrySize = 16;
constexpr uint32_t kPartitionEntryCount = 4;

// Boot flag 0x00 or 0x80 and, for a nonzero type, a nonzero start and count.
bool isValidPartitionEntry(const uint8_t entry[16]);
// The types whose presence makes a sector count as a partition table: FAT, NTFS and
// extended partitions, hidden and LBA variants included.
bool isKnownPartitionType(uint8_t type);
bool isExtendedPartitionType(uint8_t type);
// The FAT kind a partition type announces, kFatNone for a type that is no FAT.
FatKind fatKindOfPartitionType(uint8_t type);
inline bool isFatPartitionType(uint8_t type) { return fatKindOfPartitionType(type) != kFatNone; }

// Signature present, every known-type entry valid and at least one of them.
bool isPartitionTable(const uint8_t sector[512]);
// Signature present, all four entries valid and at least one used, whatever their
// types: a disk's table also when it names no FAT or NTFS volume (or only a GPT).
bool isAnyPartitionTable(const uint8_t sector[512]);

// The short name of a type, or "(XXh)" for a type without one.
std::string partitionTypeName(uint8_t type);

// The four slots of the table found at lba. Valid entries get absolute starts (the
// types 0x00 and 0x05 keep the stored relative start); an invalid entry, or one
// whose absolute start would pass sector 2^32 - 1, is stored as an empty slot.
FoundPartitionTable buildFoundPartitionTable(const uint8_t sector[512], uint32_t lba);
