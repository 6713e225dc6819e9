#pragma once
// Picks, for one sector, the patterns worth trying, so that a sector costs a few
// table look-ups instead of a comparison per pattern. For every place in the sector
// where some pattern's signature starts there is a 256-entry table: the sector's
// byte at that place gives the set of patterns whose first signature byte it is.
// Patterns without signature bytes are candidates everywhere. The union is walked
// in file order, so the first pattern that matches is the one a plain loop over all
// patterns would find.
#include "carving/pattern.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cbr {

class PatternDispatch {
 public:
  PatternDispatch() = default;
  explicit PatternDispatch(const std::vector<Pattern>& patterns);

  // Calls visit(index) for each candidate pattern of the sector (512 bytes at
  // least), ascending, until visit returns false. A pattern that is no candidate
  // cannot match the sector; a candidate still has its whole signature to compare.
  template <typename Visit>
  void forEachCandidate(const uint8_t* sector, Visit visit) {
    if (words_ == 0) return;
    std::copy(always_.begin(), always_.end(), scratch_.begin());
    for (const Column& column : columns_) {
      const uint64_t* row = column.rows.data() + size_t(sector[column.offset]) * words_;
      for (size_t w = 0; w < words_; ++w) scratch_[w] |= row[w];
    }
    for (size_t w = 0; w < words_; ++w) {
      for (uint64_t bits = scratch_[w]; bits != 0; bits &= bits - 1) {
        if (!visit(uint32_t(w * 64 + size_t(__builtin_ctzll(bits))))) return;
      }
    }
  }

 private:
  struct Column {
    uint32_t offset;             // where in the sector the byte is taken
    std::vector<uint64_t> rows;  // 256 rows of words_ words
  };

  size_t words_ = 0;
  std::vector<uint64_t> always_;  // patterns without signature bytes
  std::vector<Column> columns_;
  std::vector<uint64_t> scratch_;
};

}  // namespace cbr
