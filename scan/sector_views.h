#pragma once
// Single on-disk structures printed as fixed-layout text for a person: a partition
// table, a FAT or NTFS boot sector, the first sector of a FAT and a run of FAT
// directory sectors. Every position is shown as CHS (in the drive's display
// geometry) and as LBA.
//
// A view given an old version of its sector marks each field that differs with
// " (Changed from <old value>)"; a null old sector means the sector itself. The
// views read the drive one sector at a time, report an unreadable sector in the
// text and never throw for what they read.
#include "scan/chs.h"
#include "scan/scan_records.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Driver;
class FatDirEntry;

// The views ---------------------------------------------------------------

void printPartitionTable(std::ostream& out, const uint8_t sector[512], uint32_t lba, Driver* driver,
                         const uint8_t* oldSector);
void readAndPrintPartitionTable(std::ostream& out, uint32_t lba, Driver* driver);

void printBootSector(std::ostream& out, const uint8_t sector[512], uint32_t lba, Driver* driver, bool backup,
                     const uint8_t* oldSector);
void readAndPrintBootSector(std::ostream& out, uint32_t lba, Driver* driver, bool backup);

// The FAT entries of one sector; kFatNone lets the view find the kind from the
// signature of a FAT's first sector.
void printFatSector(std::ostream& out, uint32_t lba, Driver* driver, FatKind kind);

// The entries of the directory that starts at lba, up to its end marker, the head
// of another directory or 16 sectors.
void printDirectorySectors(std::ostream& out, uint32_t lba, Driver* driver);

// The pieces the views are made of ------------------------------------------

// fsKind 1 (FAT with fatKind 1-4), 2 (NTFS), else the name of partitionType.
void printFsTypeName(std::ostream& out, int fsKind, int fatKind, uint8_t partitionType);
// "(cylinder;head;sector;LBA=lba)".
void printChsAddress(std::ostream& out, const ChsAddress& address);
void printLbaAsChs(std::ostream& out, uint32_t lba, const DiskGeometry& geometry);
// In the drive's display geometry.
void printLbaPosition(std::ostream& out, uint32_t lba, Driver* driver);

// Reads count sectors into buffer, which holds count x the drive's sector size
// bytes. On failure writes "Cannot read LBA <lba> (<count> sectors)" and a line
// break, and answers false.
bool readSectorsOrReport(std::ostream& out, uint32_t lba, uint32_t count, void* buffer, Driver* driver);

// Bytes 0x20 to 0x7E as themselves, every other byte as '.'.
void printPrintable(std::ostream& out, const uint8_t* bytes, size_t count);

// Slot number, boot flag, type, start CHS, start, end CHS, count and size of the
// 16-byte entry, without a line break.
void printPartitionEntry(std::ostream& out, int slot, const uint8_t entry[16]);

// The field lines after the title, each compared with the old sector (not null).
void printFatBootSectorFields(std::ostream& out, const uint8_t sector[512], const uint8_t oldSector[512],
                              FatKind fatKind);
void printNtfsBootSectorFields(std::ostream& out, const uint8_t sector[512], const uint8_t oldSector[512]);

// One directory-entry line without its line break.
void printDirectoryEntry(std::ostream& out, const FatDirEntry& entry);
// The characters of a long-name part, padded with blanks to 13 bytes.
void printLongNamePart(std::ostream& out, const FatDirEntry& entry);
// "RHSVDA" for the attribute bits 0 to 5, '-' for each clear bit.
void printAttributeLetters(std::ostream& out, uint8_t attributes);

// Text helpers shared by the views.
namespace sector_view_text {
// text padded with blanks on the right (left-aligned) or left (right-aligned) to width bytes.
std::string padRight(const std::string& text, size_t width);
std::string padLeft(const std::string& text, size_t width);
// " (Changed from " old ")" when the two byte ranges differ, else nothing.
void printChangedFrom(std::ostream& out, const uint8_t* bytes, const uint8_t* oldBytes, size_t count,
                      const std::string& oldText);
// One view buffer: max(512, sector size) bytes, zeroed. False (with the unreadable
// line written) when the sector cannot be read, or when its size is unusable.
bool readViewSector(std::ostream& out, uint32_t lba, Driver* driver, std::vector<uint8_t>& buffer);
}  // namespace sector_view_text
