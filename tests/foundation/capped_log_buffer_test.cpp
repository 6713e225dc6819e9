/*
 * Checks that CappedLogBuffer, used as the buffer of a std::ostream, keeps the first and the last
 * bytes up to two limits and puts a marker with the dropped count between them.
 */
#include "foundation/capped_log_buffer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

std::string written(uint64_t head, uint64_t tail, const std::string& pieces, size_t pieceSize) {
  CappedLogBuffer buffer(head, tail);
  std::ostream out(&buffer);
  // The last piece may be shorter, as substr stops at the end. A piece size of 0 would loop
  // forever.
  for (size_t i = 0; i < pieces.size(); i += pieceSize) out << pieces.substr(i, pieceSize);
  return buffer.text();
}

TEST(CappedLogBuffer, KeepsEverythingBelowTheLimits) {
  // The 16 bytes fill 8 + 8 exactly, so no marker appears.
  EXPECT_EQ(written(8, 8, "abcdefghijklmnop", 3), "abcdefghijklmnop");
}

TEST(CappedLogBuffer, KeepsTheFirstAndTheLastBytesWithAMarker) {
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
  // Written in pieces of every size, so each path through the ring is taken.
  for (size_t piece : {size_t(1), size_t(3), size_t(7), size_t(36)}) {
    // 36 - 10 - 8 = 18 bytes are dropped.
    EXPECT_EQ(written(10, 8, text, piece), "0123456789\n[... 18 bytes of the log left out ...]\nstuvwxyz")
        << "pieces of " << piece;
  }
}

TEST(CappedLogBuffer, CharactersAndBlocksMixed) {
  CappedLogBuffer buffer(4, 4);
  std::ostream out(&buffer);
  out << "ab" << 'c' << "defgh" << 'i' << 42;
  // Eleven bytes arrive and eight are kept, which drops "efg".
  EXPECT_EQ(buffer.droppedBytes(), 3u);
  EXPECT_EQ(buffer.text(), "abcd\n[... 3 bytes of the log left out ...]\nhi42");
}

}  // namespace
