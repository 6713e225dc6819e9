#pragma once
// Archives built byte by byte for formats that Debian has no writer for (RAR, LZH),
// with every file stored: the tests check them with the tools that read them.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace archive_fixtures {

using Bytes = std::vector<uint8_t>;
using Entry = std::pair<std::string, Bytes>;  // a stored file's name and contents

inline void put16(Bytes& out, uint32_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}
inline void put32(Bytes& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
inline void putText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

inline uint32_t crc32Of(const Bytes& bytes, size_t from = 0) {
  return uint32_t(crc32(0, bytes.data() + from, uInt(bytes.size() - from)));
}

// Bytes 0, 1, ... repeating, `length` long.
inline Bytes counting(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i);
  return bytes;
}

// ---- RAR (the format of RAR 2.x) ----
constexpr uint32_t kDosStamp = 0x5A8E3020;  // 2025-04-14 06:01:00

// A block from its bytes after the CRC: the low 16 bits of their CRC-32 go first.
inline Bytes rarBlock(const Bytes& body) {
  Bytes block;
  put16(block, crc32Of(body) & 0xFFFF);
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

inline Bytes rarMainHeader(uint32_t size = 13) {
  Bytes body = {0x73};
  put16(body, 0);
  put16(body, size);
  body.resize(size - 2, 0);
  return rarBlock(body);
}

// A stored file's header; `flags` besides 0x8000 and the high packed size (written
// when flags holds 0x0100) are for hostile variants.
inline Bytes rarFileHeader(const std::string& name, uint32_t packed, uint32_t crc, uint16_t flags = 0x8000,
                           uint32_t highPacked = 0) {
  const bool large = (flags & 0x0100) != 0;
  Bytes body = {0x74};
  put16(body, flags);
  put16(body, uint32_t(32 + (large ? 8 : 0) + name.size()));
  put32(body, packed);
  put32(body, packed);
  body.push_back(0);  // MS-DOS host
  put32(body, crc);
  put32(body, kDosStamp);
  body.push_back(20);    // version needed
  body.push_back(0x30);  // stored
  put16(body, uint32_t(name.size()));
  put32(body, 0x20);
  if (large) {
    put32(body, highPacked);
    put32(body, highPacked);
  }
  putText(body, name);
  return rarBlock(body);
}

inline Bytes rarEnd() { return rarBlock({0x7B, 0x00, 0x40, 0x07, 0x00}); }

inline Bytes rarSignature() { return {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}; }

inline Bytes rarArchive(const std::vector<Entry>& files, bool withEnd = true) {
  Bytes out = rarSignature();
  const Bytes main = rarMainHeader();
  out.insert(out.end(), main.begin(), main.end());
  for (const Entry& file : files) {
    const Bytes header = rarFileHeader(file.first, uint32_t(file.second.size()), crc32Of(file.second));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), file.second.begin(), file.second.end());
  }
  if (withEnd) {
    const Bytes end = rarEnd();
    out.insert(out.end(), end.begin(), end.end());
  }
  return out;
}

// ---- LZH ----
inline uint16_t lzhCrc16(const Bytes& bytes) {
  uint32_t crc = 0;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return uint16_t(crc);
}

// A stored ("-lh0-") file of header level 0, 1 or 2.
inline Bytes lzhEntry(const Entry& file, int level) {
  const std::string& name = file.first;
  const Bytes& data = file.second;
  Bytes rest;
  putText(rest, "-lh0-");
  put32(rest, uint32_t(data.size()));
  put32(rest, uint32_t(data.size()));
  put32(rest, level == 2 ? 1700000000 : kDosStamp);
  rest.push_back(0x20);
  rest.push_back(uint8_t(level));
  Bytes header;
  if (level == 2) {
    put16(rest, lzhCrc16(data));
    rest.push_back('U');
    put16(rest, uint32_t(3 + name.size()));  // the name's extended header
    rest.push_back(0x01);
    putText(rest, name);
    put16(rest, 0);
    put16(header, uint32_t(2 + rest.size()));
  } else {
    rest.push_back(uint8_t(name.size()));
    putText(rest, name);
    put16(rest, lzhCrc16(data));
    if (level == 1) {
      rest.push_back('U');
      put16(rest, 0);  // no extended headers
    }
    uint8_t sum = 0;
    for (uint8_t byte : rest) sum = uint8_t(sum + byte);
    header = {uint8_t(rest.size()), sum};
  }
  header.insert(header.end(), rest.begin(), rest.end());
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

// The entries and the closing zero byte.
inline Bytes lzhArchive(const std::vector<Entry>& files, int level) {
  Bytes out;
  for (const Entry& file : files) {
    const Bytes entry = lzhEntry(file, level);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  out.push_back(0);
  return out;
}

}  // namespace archive_fixtures
