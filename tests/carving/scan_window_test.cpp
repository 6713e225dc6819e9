// The window modules read candidates through, over a source with a bad sector: a
// read across it keeps the readable sectors and fills only the bad one, and a
// sector once found unreadable is never asked of the source again: later reads take
// the sectors around it in one piece each.
#include "carving/scan_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/faulty_reader.h"
#include "devices/unreadable_fill.h"

namespace {

constexpr uint64_t kSector = 512;

// The calls since `from` that touched the sector.
int callsTouching(const FaultyReader& source, size_t from, uint64_t sector) {
  int count = 0;
  for (size_t i = from; i < source.calls().size(); ++i) {
    const FaultyReader::Call& call = source.calls()[i];
    if (call.length != 0 && call.offset / kSector <= sector && sector <= (call.offset + call.length - 1) / kSector) {
      ++count;
    }
  }
  return count;
}

TEST(ScanWindow, ABadSectorIsFilledAloneAndAskedOnce) {
  FaultyReader source(40, kSector, {10});
  cbr::ScanWindow window(source);
  ASSERT_TRUE(window.setWindow(8 * kSector, 20 * kSector));

  // From inside sector 8 to inside sector 12.
  std::string bytes(4 * kSector, '\0');
  ASSERT_TRUE(window.read(100, &bytes[0], bytes.size()));
  std::string expected(reinterpret_cast<const char*>(source.sector(8)) + 100, bytes.size());
  std::string fill(kSector, '\0');
  tree::fillUnreadable(&fill[0], kSector);
  expected.replace(2 * kSector - 100, kSector, fill);
  EXPECT_EQ(bytes, expected);
  EXPECT_TRUE(window.metUnreadable());
  EXPECT_EQ(window.firstUnreadableEnd(), 3 * kSector);

  // Read again, and a few bytes of the bad sector alone: the fill, in phase with the
  // sector, without another try at it.
  const size_t before = source.calls().size();
  std::string again(bytes.size(), '\0');
  ASSERT_TRUE(window.read(100, &again[0], again.size()));
  EXPECT_EQ(again, expected);
  // One read for the sectors before the bad one, one for those after it.
  EXPECT_EQ(source.calls().size() - before, 2u);
  char part[5];
  ASSERT_TRUE(window.read(2 * kSector + 12, part, sizeof part));
  EXPECT_EQ(std::string(part, sizeof part), fill.substr(12, sizeof part));
  EXPECT_EQ(callsTouching(source, before, 10), 0);

  // A new window starts with nothing met; reads outside it are refused.
  ASSERT_TRUE(window.setWindow(11 * kSector, 4 * kSector));
  EXPECT_FALSE(window.metUnreadable());
  EXPECT_EQ(window.firstUnreadableEnd(), 0u);
  EXPECT_FALSE(window.read(3 * kSector, part, kSector + 1));
  EXPECT_EQ(window.refusedReads(), 1u);
}

}  // namespace
