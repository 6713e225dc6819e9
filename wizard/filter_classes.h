#pragma once
// The status classes of the browser's filter word, by the kind of tree: the
// rows of the filter dialog and of the filter block of listings and reports.
// The same bits stand for different classes in different kinds of tree.
#include <vector>

struct FilterClass {
  const char* caption;  // with its access key, for the dialog (untranslated)
  const char* label;    // the same words without it, for reports (untranslated)
  int hideBit;          // the class's "only" bit is the next higher one
};

// What the filter word asks of one class, in the order of the dialog's menu.
enum FilterChoice { kFilterNone = 0, kFilterHide = 1, kFilterOnly = 2 };

// Hide wins when both bits are set.
inline FilterChoice filterChoiceOf(int flags, int hideBit) {
  if (flags & hideBit) return kFilterHide;
  if (flags & (hideBit << 1)) return kFilterOnly;
  return kFilterNone;
}

// A FAT tree's, an NTFS tree's, or (for any other kind) the classes of the
// files found by content.
const std::vector<FilterClass>& filterClassesOf(int fileSystemKind);
