// The window modules read candidates through, over a source with a bad sector: a
// read across it keeps the readable sectors and fills only the bad one, and a
// sector once found unreadable is never asked of the source again: later reads take
// the sectors around it in one piece each.
#include "carving/scan_window.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A source that holds its bytes in memory in pieces of four sectors, as the scan's
// read-ahead does, and shows them without a copy, bad sectors too (a disk may give
// a sector once and fail it the next time).
class ViewingSource : public FaultyReader {
 public:
  using FaultyReader::FaultyReader;
  static constexpr uint64_t kPiece = 4 * kSector;
  const uint8_t* view(uint64_t offset, uint64_t wanted, uint64_t& got) override {
    if (offset >= size()) return nullptr;
    got = std::min(wanted, kPiece - offset % kPiece);
    return sector(0) + offset;
  }
};

TEST(ScanWindow, ViewsAreTheSourcesCutAtTheWindowAndNeverOverAKnownUnreadableSector) {
  ViewingSource source(40, kSector, {10});
  cbr::ScanWindow window(source);
  ASSERT_TRUE(window.setWindow(8 * kSector + 100, 19 * kSector));
  uint64_t got = 0;
  // Counted from the window's start, as far as the source's piece goes.
  EXPECT_EQ(window.view(0, 10 * kSector, got), source.sector(8) + 100);
  EXPECT_EQ(got, 4 * kSector - 100);
  EXPECT_EQ(window.view(5, 7, got), source.sector(8) + 105);
  EXPECT_EQ(got, 7u);
  // Cut at the window's end, which lies 100 bytes into sector 27; none from there on.
  EXPECT_EQ(window.view(18 * kSector, 10 * kSector, got), source.sector(26) + 100);
  EXPECT_EQ(got, kSector);
  EXPECT_EQ(window.view(19 * kSector, 1, got), nullptr);
  EXPECT_EQ(window.view(0, 0, got), nullptr);

  // Once a read found sector 10 unreadable, a view over it would show what the read
  // did not: the caller reads, and gets the fill.
  std::string bytes(kSector, '\0');
  ASSERT_TRUE(window.read(2 * kSector - 100, &bytes[0], bytes.size()));
  EXPECT_TRUE(window.metUnreadable());
  EXPECT_EQ(window.view(0, 4 * kSector, got), nullptr);
  EXPECT_EQ(window.view(3 * kSector - 100, kSector, got), source.sector(11));
  EXPECT_EQ(got, kSector);
  // The sectors before it are still shown.
  EXPECT_EQ(window.view(0, kSector, got), source.sector(8) + 100);
  EXPECT_EQ(got, kSector);
}

}  // namespace
