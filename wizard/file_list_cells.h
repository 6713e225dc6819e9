#pragma once
// The texts of the file list's cells and the order of its rows, apart from GTK
// so that the rules can be read (and checked) in one place.
#include <cstdint>
#include <string>

namespace tree {
class MapIterator;
}

namespace gtk {

// How likely a file comes back whole, from the tree's kind (tree::Map::kFat,
// kNtfs, or files found by content), the entry's status class and whether it
// was deleted: 0 "Excellent" to 4 "Unrecoverable".
int recoveryQuality(int fileSystemKind, int statusClass, bool deleted);

// The status cell as Pango markup: for a file the coloured word of its
// quality, for a folder "Folder", then the technical text ("Deleted: " in
// front for a deleted entry). Every text is escaped.
std::string statusMarkup(bool folder, int quality, bool deleted, const std::string& technical);

// "<DIR>" for a folder, else the size with thousands separators.
std::string sizeCell(bool folder, uint64_t size);

// What the list sorts by, read once from an element and kept with its row, so
// that sorting never reads the tree again.
struct RowKeys {
  std::string name;    // as shown: valid UTF-8
  std::string folded;  // the name with its letter case folded, compared first
  uint64_t size = 0;
  uint32_t time = 0;
  int statusClass = 0;
  bool folder = false;
  bool deleted = false;
};
// With `technical`, the element's technical status text is read into it as well
// (its status is read only once).
RowKeys rowKeys(tree::MapIterator& element, std::string* technical = nullptr);

// The list's sort columns.
enum SortColumn { kSortByName = 1, kSortBySize = 2, kSortByTime = 3, kSortByStatus = 4 };

// The order of two rows for the column, as the list store wants it: the store
// turns the result round in descending order, so the rules that hold in both
// orders (folders first, rows without a time and deleted rows last, equal keys
// by name ascending) come out turned round already. Names compare without
// regard to letter case (Unicode case folding), then byte by byte, so that the
// order never depends on the locale.
int compareRowKeys(const RowKeys& a, const RowKeys& b, int column, bool descending);

}  // namespace gtk
