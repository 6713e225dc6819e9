#pragma once
// LZNT1, the compression of NTFS compression units: a sequence of chunks, each a
// 16-bit header (bit 15: compressed; low 12 bits: stored size - 1) and up to 4096
// bytes of data, ended by a 0 header or by the end of the input.
//
// Both functions decode into a fixed output view and never write beyond it; every
// length and offset in the stream is tested before use, so hostile input fails
// cleanly. On failure the bytes decoded so far stay in the output and the positions
// tell how far decoding got.
#include "foundation/byte_view.h"

#include <cstdint>

namespace ntfs {

// Decodes the chunks of `in` from inPos into `out` from outPos, advancing both.
// True at a 0 chunk header; false (logged) when a chunk does not decode or the input
// ends without one.
bool lznt1Decompress(Array out, uint32_t& outPos, ConstArray in, uint32_t& inPos);

// Decodes the data of one compressed chunk (the view holds exactly its stored
// bytes) from pos on into `out` at outPos. Back-references reach only bytes of this
// chunk: outPos at entry is the chunk's first output byte. Stops at the end of the
// chunk or of the output.
bool lznt1DecompressChunk(Array out, uint32_t& outPos, ConstArray chunk, uint32_t& pos);

}  // namespace ntfs
