#pragma once
// Recognising FAT and NTFS boot sectors in one 512-byte sector, and turning them
// into boot parameters (kept in the scan results) or volume parameters.
//
// The recognisers never read a device, log or throw; hostile field values give
// false, never a wrapped offset.
#include "scan/fs_params.h"
#include "scan/scan_records.h"

#include <cstdint>
#include <ostream>

// Bytes per sector 512, the signature, a nonzero cluster size, two FATs, nonzero
// sizes; the two offsets (counted from the boot sector) must fit in 32 bits, and a
// FAT32 root cluster must be at least 2. out is written only on success.
bool parseFatBootSector(const uint8_t sector[512], BootParams& out);
// Bytes per sector 512, the signature, no FATs, the OEM text "NTFS    ", and a cluster
// size and FILE record size that fit the 8-bit fields. out is written only on success.
bool parseNtfsBootSector(const uint8_t sector[512], BootParams& out);
// FAT first, then NTFS.
bool parseBootSector(const uint8_t sector[512], BootParams& out);

// A heading ("FAT" or "NTFS") and one "label: value" line per field.
void printBootParams(std::ostream& out, const BootParams& params);
void printFatBootParams(std::ostream& out, const FatBootParams& params);
void printNtfsBootParams(std::ostream& out, const NtfsBootParams& params);

// Writes text with prefix in front of the first character of every non-empty line.
void printIndented(std::ostream& out, const char* text, const char* prefix);

// ASCII letters and digits up to the first space, then only spaces (an empty text or
// one of spaces passes). A negative length is refused.
bool isBootText(const char* text, int length);

// 1, 2, 4, ..., 128 sectors.
bool isValidClusterSize(uint32_t sectorsPerCluster);

// The volume parameters of a boot sector found at lba, with absolute sector numbers.
// False when the sector is no boot sector of that kind, when a position would pass
// sector 2^32 - 1 (out is then left alone) or when the parameters are not valid.
bool fatFsParamsFromBootSector(uint32_t lba, const uint8_t sector[512], FAT_FS_PARAMS& out);
bool ntfsFsParamsFromBootSector(uint32_t lba, const uint8_t sector[512], NTFS_FS_PARAMS& out);
