#pragma once
// The program's own container file: a zlib stream behind two copies of the
// payload length, the whole file passed through a keyless byte chaining so it
// is not plain zlib data.
#include <cstdint>
#include <string>

// Creates the file, never replacing one: a taken name gets the next numbered name
// beside it ("Scan.bin" taken gives "Scan-1.bin"), which goes to *written when
// given. On failure errno says why (EFBIG when the payload cannot be stored, EIO
// when the compression failed) and a file that was begun is removed.
bool writeCompressedFile(const char* path, const void* bytes, uint32_t length, std::string* written = nullptr);
// On success `out` holds exactly the payload; on failure it is left as it was and
// `why` (when given) says what was wrong, for the user (translated). Only a regular
// file of at most maxFileBytes is read; the format allows no more than 32-bit
// lengths. A stated length that the stream does not produce exactly, or that more
// than deflate's largest expansion of the stream would be, is a damaged file; the
// payload grows as the stream produces it, never to a size only the header states.
bool readCompressedFile(const char* path, std::string& out, uint64_t maxFileBytes = UINT32_MAX,
                        std::string* why = nullptr);

// Each byte but the last becomes itself XOR its (original) successor.
void chainXorForward(void* buffer, uint32_t length);
// The inverse, from the end backwards.
void chainXorBackward(void* buffer, uint32_t length);

// Room the writer gives zlib for a payload of `length` bytes; beyond 32 bits
// for the largest payloads.
uint64_t compressedCapacity(uint32_t length);
