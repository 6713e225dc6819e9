/*
 * Turns one tree element into the texts its row shows and the keys it sorts by. An element is read
 * once by rowKeys; the status class and deleted flag found there go through recoveryQuality, whose
 * number picks the coloured word in statusMarkup. compareRowKeys later orders two rows from such
 * keys alone. The functions keep no state between calls.
 */
#include "wizard/file_list_cells.h"

#include <glib.h>

#include <cstring>

#include "app/markup.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "tree/tree_map.h"

namespace gtk {
namespace {

struct QualityLook {
  const char* word;
  const char* colour;
};

// The position is the quality number, so the order must stay in step with recoveryQuality and the
// clamp in statusMarkup. N_ marks the words for translation; _() looks them up when a cell is
// made.
const QualityLook kQualityLooks[] = {
    {N_("Excellent"), "#008000"}, {N_("Good"), "#B06813"},          {N_("Possible"), "#910092"},
    {N_("Poor"), "#FF0000"},      {N_("Unrecoverable"), "#FF0000"},
};

template <typename T>
int compareValues(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::string casefolded(const std::string& name) {
  // g_utf8_casefold needs valid UTF-8, which rowKeys provides, and returns a string to be freed
  // here.
  gchar* folded = g_utf8_casefold(name.c_str(), static_cast<gssize>(name.size()));
  std::string result(folded);
  g_free(folded);
  return result;
}

}  // namespace

int recoveryQuality(int fileSystemKind, int statusClass, bool deleted) {
  if (fileSystemKind == tree::Map::kFat) {
    if (statusClass <= 0) return 0;
    if (statusClass == 1) return 1;
    return deleted ? 3 : 2;
  }
  if (fileSystemKind == tree::Map::kNtfs) {
    if (statusClass <= 0) return deleted ? 1 : 0;
    if (statusClass == 1) return deleted ? 2 : 1;
    return 4;
  }
  // For other kinds deletion does not count, and the best answer is 1, "Good".
  if (statusClass <= 0) return 1;
  return statusClass == 1 ? 2 : 3;
}

std::string statusMarkup(bool folder, int quality, bool deleted, const std::string& technical) {
  const std::string text = deleted ? std::string(_("Deleted")) + ": " + technical : technical;
  if (folder) return markupEscape(std::string(_("Folder")) + "  /  " + text);
  const QualityLook& look = kQualityLooks[quality < 0 ? 0 : (quality > 4 ? 4 : quality)];
  return std::string("<span foreground=\"") + look.colour + "\">" + markupEscape(_(look.word)) + "</span>" +
         markupEscape("  /  " + text);
}

std::string sizeCell(bool folder, uint64_t size) { return folder ? _("<DIR>") : formatThousands(size); }

RowKeys rowKeys(tree::MapIterator& element, std::string* technical) {
  RowKeys keys;
  keys.name = validUtf8(element.name());
  keys.folded = casefolded(keys.name);
  keys.size = element.size();
  keys.time = element.time();
  std::string unused;
  const bool wantText = technical != nullptr;
  keys.statusClass = element.statusText(technical ? *technical : unused, wantText);
  keys.folder = element.isDirectory();
  keys.deleted = element.isDeleted();
  return keys;
}

namespace {

// Names without regard to letter case (Unicode case folding), then byte by
// byte, so that the order never depends on the locale.
int compareKeyNames(const RowKeys& a, const RowKeys& b) {
  const int folded = std::strcmp(a.folded.c_str(), b.folded.c_str());
  if (folded != 0) return folded < 0 ? -1 : 1;
  return compareValues(a.name, b.name);
}

}  // namespace

int compareRowKeys(const RowKeys& a, const RowKeys& b, int column, bool descending) {
  // A result that must hold in either order.
  const auto fixed = [descending](int order) { return descending ? -order : order; };
  // If a is a folder and b a file, descending gives 1; the store turns that into -1, so the folder
  // still comes first.
  if (a.folder != b.folder) return fixed(a.folder ? -1 : 1);
  int order = 0;
  switch (column) {
    case kSortByName:
      return compareKeyNames(a, b);
    case kSortBySize:
      // Two folders leave order at 0 and so sort by name.
      if (!a.folder) order = compareValues(a.size, b.size);
      break;
    case kSortByTime:
      // The times differ, so at most one is kNoTime here; two rows without a time go on to the
      // name.
      if (a.time != b.time && (a.time == tree::kNoTime || b.time == tree::kNoTime))
        return fixed(a.time == tree::kNoTime ? 1 : -1);
      order = compareValues(a.time, b.time);
      break;
    case kSortByStatus:
      if (a.deleted != b.deleted) return fixed(a.deleted ? 1 : -1);
      order = compareValues(a.statusClass, b.statusClass);
      break;
    default:
      break;
  }
  return order != 0 ? order : fixed(compareKeyNames(a, b));
}

}  // namespace gtk
