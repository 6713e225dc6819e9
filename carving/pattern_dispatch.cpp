/*
 * Builds the bit sets that forEachCandidate later unites: pattern i is bit i % 64 of word i / 64,
 * so ascending bits follow file order.
 */
#include "carving/pattern_dispatch.h"

#include <algorithm>

namespace cbr {

PatternDispatch::PatternDispatch(const std::vector<Pattern>& patterns)
    : words_((patterns.size() + 63) / 64), always_(words_, 0), scratch_(words_, 0) {
  for (size_t i = 0; i < patterns.size(); ++i) {
    const Pattern& pattern = patterns[i];
    const uint64_t bit = uint64_t(1) << (i % 64);
    if (pattern.length() == 0) {
      always_[i / 64] |= bit;
      continue;
    }
    const uint32_t offset = uint32_t(pattern.offset());
    auto column =
        std::find_if(columns_.begin(), columns_.end(), [offset](const Column& c) { return c.offset == offset; });
    if (column == columns_.end()) {
      columns_.push_back(Column{offset, std::vector<uint64_t>(256 * words_, 0)});
      column = columns_.end() - 1;
    }
    // With 70 patterns a row has two words, so pattern 65 with first byte 3 sets bit 1 of word 3 *
    // 2 + 1 = 7.
    column->rows[size_t(pattern.bytes()[0]) * words_ + i / 64] |= bit;
  }
}

}  // namespace cbr
