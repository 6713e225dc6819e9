/*
 * Sorts rows by ranks worked out beforehand. A new row gets the next slot in keys_, and a hash
 * table leads from its pointer to that slot; compare finds both slots and compares their ranks,
 * which are worked out again once rows were added or the column or direction changed. Rows leave
 * all together, through clear, so probing needs no marks for removed entries.
 */
#include "wizard/file_list_keys.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace gtk {

void FileListKeys::clear() {
  std::vector<RowKeys>().swap(keys_);
  std::vector<Entry>().swap(table_);
  std::vector<uint32_t>().swap(ranks_);
  rankedColumn_ = 0;
}

size_t FileListKeys::home(const void* row) const {
  const uint64_t mixed = uint64_t(reinterpret_cast<uintptr_t>(row)) * 0x9E3779B97F4A7C15ull;
  // The table must not be empty here: add grows it before inserting, and slotOf checks first.
  return size_t(mixed >> 32) & (table_.size() - 1);
}

uint32_t FileListKeys::slotOf(const void* row) const {
  if (table_.empty()) return kNoSlot;
  for (size_t i = home(row);; i = (i + 1) & (table_.size() - 1)) {
    if (table_[i].row == row) return table_[i].slot;
    if (table_[i].slot == kNoSlot) return kNoSlot;
  }
}

void FileListKeys::insert(const void* row, uint32_t slot) {
  size_t i = home(row);
  while (table_[i].slot != kNoSlot && table_[i].row != row) i = (i + 1) & (table_.size() - 1);
  table_[i] = {row, slot};
}

void FileListKeys::add(const void* row, RowKeys keys) {
  const uint32_t slot = uint32_t(keys_.size());
  keys_.push_back(std::move(keys));
  // Fewer ranks than keys makes the next compare rank again.
  ranks_.clear();
  // The 33rd row finds 66 > 64, so the size doubles from 64 until it reaches at least 132, giving
  // 256. The free entries also end the probing in slotOf.
  if (2 * keys_.size() > table_.size()) {
    size_t size = 64;  // a power of two, for the mask in home()
    while (size < 4 * keys_.size()) size *= 2;
    std::vector<Entry> old(size);
    table_.swap(old);
    for (const Entry& entry : old) {
      if (entry.slot != kNoSlot) insert(entry.row, entry.slot);
    }
  }
  insert(row, slot);
}

void FileListKeys::rank(int column, bool descending) {
  std::vector<uint32_t> order(keys_.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto before = [this, column, descending](uint32_t a, uint32_t b) {
    return compareRowKeys(keys_[a], keys_[b], column, descending) < 0;
  };
  // A merge sort stays within bounds whatever the comparisons say.
  std::stable_sort(order.begin(), order.end(), before);
  ranks_.assign(keys_.size(), 0);
  uint32_t rank = 0;
  // Neighbours that compare equal share a rank, so compare still returns 0 for them.
  for (size_t i = 1; i < order.size(); ++i) {
    if (compareRowKeys(keys_[order[i - 1]], keys_[order[i]], column, descending) != 0) ++rank;
    ranks_[order[i]] = rank;
  }
  rankedColumn_ = column;
  rankedDescending_ = descending;
}

int FileListKeys::compare(const void* a, const void* b, int column, bool descending) {
  const uint32_t first = slotOf(a);
  const uint32_t second = slotOf(b);
  if (first == kNoSlot || second == kNoSlot) return 0;
  if (ranks_.size() != keys_.size() || column != rankedColumn_ || descending != rankedDescending_) {
    rank(column, descending);
  }
  return ranks_[first] < ranks_[second] ? -1 : (ranks_[first] > ranks_[second] ? 1 : 0);
}

}  // namespace gtk
