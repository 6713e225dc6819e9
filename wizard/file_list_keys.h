#pragma once
// What the file list's rows sort by, read once as each row is listed and kept
// beside the rows, so that sorting compares kept values and never reads the tree.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wizard/file_list_cells.h"

namespace gtk {

class FileListKeys {
 public:
  // Forgets every row.
  void clear();
  // Keeps the keys of a new row, known by the identity of its row (a list
  // store's row keeps it for as long as the row exists).
  void add(const void* row, RowKeys keys);
  // The order of two rows for the column, as compareRowKeys gives it; 0 when
  // either row was never added. The first call for a column and order ranks
  // every row once, so that each comparison after it is two look-ups.
  int compare(const void* a, const void* b, int column, bool descending);

 private:
  static constexpr uint32_t kNoSlot = ~uint32_t{0};
  struct Entry {
    const void* row = nullptr;
    uint32_t slot = kNoSlot;
  };

  uint32_t slotOf(const void* row) const;
  size_t home(const void* row) const;
  void insert(const void* row, uint32_t slot);
  void rank(int column, bool descending);

  std::vector<RowKeys> keys_;
  std::vector<Entry> table_;  // open addressing, at most half full
  std::vector<uint32_t> ranks_;  // by slot, for rankedColumn_ in rankedDescending_ order
  int rankedColumn_ = 0;
  bool rankedDescending_ = false;
};

}  // namespace gtk
