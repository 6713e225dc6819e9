#pragma once
// What to tell a user whose quick scan cannot start at a sector: a volume whose
// boot sector states logical sectors of another size than 512 bytes is named as
// such, so it is not taken for a missing boot sector.
#include <cstdint>
#include <string>

class Driver;

// The reason the sector at lba of the source starts no volume a quick scan reads.
std::string quickStartRefusal(Driver& source, uint64_t lba);

// The logical sector size the sector states when it is a FAT or NTFS boot sector
// in every other respect, else 0.
unsigned statedSectorBytes(const uint8_t sector[512]);
