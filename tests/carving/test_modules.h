#pragma once
// File-type modules for the tests of the content scanner and its neighbours, and a
// stand-in for the modules the shipped patterns file names before they exist.
#include "carving/file_module.h"
#include "foundation/byte_order.h"
#include "foundation/config.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace test_modules {

// A tiny format made for the tests, "TMOD":
//   0  "TMOD"
//   4  the file's size S, 8 bytes little-endian (at least 28)
//   12 the type name, 4 bytes, NUL-padded
//   16 the time, 4 bytes little-endian (all ones: none)
//   20 the name's length n, 1 byte, then the name
//   S-4 "TEND"
// scan looks at the magic alone; analyze reads the header and the end mark, so a
// window that cuts the file short rejects it.
class TmodModule : public cbr::FileModule {
 public:
  static constexpr uint64_t kMinSize = 28;

  bool scan(const uint8_t* data, uint32_t available) override {
    ++scans;
    return available >= 4 && std::memcmp(data, "TMOD", 4) == 0;
  }

  bool analyze(dt::Reader& window, cbr::FoundFile& file) override {
    ++analyses;
    uint8_t header[21];
    if (!window.read(0, header, sizeof header) || std::memcmp(header, "TMOD", 4) != 0) return false;
    const uint64_t size = readLittleEndian64(header, 4);
    if (size < kMinSize) return false;
    char end[4];
    if (!window.read(size - 4, end, 4) || std::memcmp(end, "TEND", 4) != 0) return false;
    std::string name(header[20], '\0');
    if (!name.empty() && !window.read(21, &name[0], name.size())) return false;
    file.reset();
    file.setSize(size);
    file.setType(std::string(reinterpret_cast<const char*>(header + 12),
                             strnlen(reinterpret_cast<const char*>(header + 12), 4)));
    const uint32_t time = readLittleEndian32(header, 16);
    if (time != UINT32_MAX) file.setInt32(cbr::found_key::kTime, int32_t(time));
    if (!name.empty()) file.set(cbr::found_key::kName, name);
    return true;
  }

  int scans = 0;
  int analyses = 0;
};

// The bytes of a TMOD file of `size` bytes (at least 28 and room for the name);
// the filler between header and end mark is `fill`.
inline std::vector<uint8_t> tmodFile(uint64_t size, const std::string& type, const std::string& name = "",
                                     uint32_t time = UINT32_MAX, uint8_t fill = 0x5A) {
  std::vector<uint8_t> bytes(size, fill);
  std::memcpy(bytes.data(), "TMOD", 4);
  writeLittleEndian64(bytes.data(), 4, size);
  std::memset(bytes.data() + 12, 0, 4);
  std::memcpy(bytes.data() + 12, type.data(), std::min<size_t>(type.size(), 4));
  writeLittleEndian32(bytes.data(), 16, time);
  bytes[20] = uint8_t(name.size());
  std::memcpy(bytes.data() + 21, name.data(), name.size());
  std::memcpy(bytes.data() + size - 4, "TEND", 4);
  return bytes;
}

// A module whose two operations are what the test says.
class ScriptedModule : public cbr::FileModule {
 public:
  std::function<bool(const uint8_t*, uint32_t)> onScan = [](const uint8_t*, uint32_t) { return true; };
  std::function<bool(dt::Reader&, cbr::FoundFile&)> onAnalyze = [](dt::Reader&, cbr::FoundFile&) { return false; };

  bool scan(const uint8_t* data, uint32_t available) override { return onScan(data, available); }
  bool analyze(dt::Reader& window, cbr::FoundFile& file) override { return onAnalyze(window, file); }
};

// Stands in for a module still to come: accepts every sector and measures a file
// by the 32-bit little-endian size at byte 8, once the size's last byte can be read.
// It reads near both ends of its window, as real modules do.
class StandInModule : public cbr::FileModule {
 public:
  bool scan(const uint8_t*, uint32_t available) override { return available >= 512; }
  bool analyze(dt::Reader& window, cbr::FoundFile& file) override {
    uint8_t field[4];
    if (!window.read(8, field, 4)) return false;
    const uint64_t size = readLittleEndian32(field, 0);
    uint8_t last;
    if (size == 0 || !window.read(size - 1, &last, 1)) return false;
    file.reset();
    file.setSize(size);
    file.setType("standin");
    return true;
  }
};

// Registers the module under every module name the patterns file at `path` uses
// that the table does not know yet, so the shipped file loads before its modules
// are written.
inline void addMissingModules(cbr::FileModules& modules, const std::string& path,
                              const CountedPointer<cbr::FileModule>& module) {
  std::vector<Config> records;
  loadConfigRecords(records, path.c_str(), "Type", '#');
  for (const Config& record : records) {
    for (const char* key : {"Scan File Module", "Analyze File Module"}) {
      const std::string name = record.value(key, "");
      if (!name.empty() && !modules.find(name)) modules.add(name, module);
    }
  }
}

}  // namespace test_modules
