/*
 * Assembles and splits integers one byte at a time with shifts, so results depend neither on the
 * machine's byte order nor on the alignment of the position. The 64-bit readers join two 32-bit
 * reads.
 */
#pragma once
// Byte-order access at a raw position. No bounds test: the caller has the bytes.
#include <cstdint>

inline uint16_t readLittleEndian16(const void* data, uint32_t pos) {
  const uint8_t* p = static_cast<const uint8_t*>(data) + pos;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t readLittleEndian32(const void* data, uint32_t pos) {
  const uint8_t* p = static_cast<const uint8_t*>(data) + pos;
  // Each byte is widened before its shift, since p[3] << 24 in a signed int could overflow from
  // 0x80 up. Bytes 78 56 34 12 give 0x12345678.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t readLittleEndian64(const void* data, uint32_t pos) {
  return uint64_t(readLittleEndian32(data, pos)) | (uint64_t(readLittleEndian32(data, pos + 4)) << 32);
}
inline void writeLittleEndian16(void* data, uint32_t pos, uint16_t value) {
  uint8_t* p = static_cast<uint8_t*>(data) + pos;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}
inline void writeLittleEndian32(void* data, uint32_t pos, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(data) + pos;
  // Lowest byte first: 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}
inline void writeLittleEndian64(void* data, uint32_t pos, uint64_t value) {
  uint8_t* p = static_cast<uint8_t*>(data) + pos;
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(value >> (8 * i));
}
inline uint16_t readBigEndian16(const void* data, uint32_t pos) {
  const uint8_t* p = static_cast<const uint8_t*>(data) + pos;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t readBigEndian32(const void* data, uint32_t pos) {
  const uint8_t* p = static_cast<const uint8_t*>(data) + pos;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t readBigEndian64(const void* data, uint32_t pos) {
  // The high half comes first here, the reverse of the little-endian reader.
  return (uint64_t(readBigEndian32(data, pos)) << 32) | uint64_t(readBigEndian32(data, pos + 4));
}
