// The BMP module on file headers built byte by byte.
#include "carving/module_bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/byte_order.h"
#include "module_fixtures.h"

namespace {

using module_fixtures::Bytes;

// A file header with this size field in a source of `sourceSize` bytes.
Bytes bitmap(uint32_t sizeField, uint64_t sourceSize) {
  Bytes out(std::max<uint64_t>(sourceSize, 14), 0);
  out[0] = 'B';
  out[1] = 'M';
  writeLittleEndian32(out.data(), 2, sizeField);
  out[10] = 26;
  out.resize(sourceSize);
  return out;
}

TEST(BmpModule, ScanWantsBmAndZeroReservedBytes) {
  cbr::FileModuleBmp module;
  const std::vector<std::pair<Bytes, bool>> cases = {
      {{'B', 'M', 0x36, 0x10, 0, 0, 0, 0}, true},  {{'B', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, true},
      {{'B', 'M', 0x36, 0x10, 0, 0, 1, 0}, false}, {{'B', 'M', 0x36, 0x10, 0, 0, 0, 1}, false},
      {{'B', 'A', 0x36, 0x10, 0, 0, 0, 0}, false}, {{'B', 'M', 0x36, 0x10, 0, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(module.scan(c.first.data(), uint32_t(c.first.size())), c.second);
}

TEST(BmpModule, SizeFieldFromTheSmallestHeaderToTheWindow) {
  struct Case {
    uint32_t sizeField;
    uint64_t source;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {0, 1000, false},    {25, 1000, false},  // less than the file header and the smallest information header
      {26, 1000, true},    {999, 1000, true},         {1000, 1000, true},
      {1001, 1000, false}, {0xFFFFFFFF, 1000, false}, {26, 5, false},  // the size field cannot be read
  };
  cbr::FileModuleBmp module;
  for (const Case& c : cases) {
    const module_fixtures::Outcome outcome = module_fixtures::runAlone(module, bitmap(c.sizeField, c.source));
    EXPECT_EQ(outcome.accepted, c.accepted) << c.sizeField;
    EXPECT_EQ(outcome.file, module_fixtures::record(c.accepted ? int64_t(c.sizeField) : -1, "bmp")) << c.sizeField;
  }
}

}  // namespace
