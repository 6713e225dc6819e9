/*
 * Picks one of three constant tables that tie a class of files to its bit in the filter word. The
 * tables are built on first use and live until the program ends, so callers may keep the returned
 * reference.
 */
#include "wizard/filter_classes.h"

#include "foundation/i18n.h"
#include "tree/tree_map.h"

const std::vector<FilterClass>& filterClassesOf(int fileSystemKind) {
  // A bit changes meaning with the table: kFilterHideLinkTo is valid FAT here, invalid files for
  // NTFS and poor files for found ones. Row order is the order in which the filter dialog lists
  // the classes.
  static const std::vector<FilterClass> fat = {
      {N_("Files with _Valid FAT"), N_("Files with Valid FAT"), tree::kFilterHideLinkTo},
      {N_("_Deleted Files"), N_("Deleted Files"), tree::kFilterHideDeleted},
      {N_("_System Files"), N_("System Files"), tree::kFilterHideSystem},
      {N_("Files With _Invalid FAT"), N_("Files With Invalid FAT"), tree::kFilterHideLinkFrom},
      {N_("Files With Sector _Errors"), N_("Files With Sector Errors"), tree::kFilterHideUnreadable},
  };
  static const std::vector<FilterClass> ntfs = {
      {N_("_Good Files"), N_("Good Files"), tree::kFilterHideLinkGood},
      {N_("_Found Files"), N_("Found Files"), tree::kFilterHideLinkFrom},
      {N_("_Deleted Files"), N_("Deleted Files"), tree::kFilterHideDeleted},
      {N_("_System Files"), N_("System Files"), tree::kFilterHideSystem},
      {N_("_Invalid Files"), N_("Invalid Files"), tree::kFilterHideLinkTo},
      {N_("Files With Sector _Errors"), N_("Files With Sector Errors"), tree::kFilterHideUnreadable},
  };
  // Found files have no FAT chain: their classes are those of the link status.
  static const std::vector<FilterClass> found = {
      {N_("_Good Files"), N_("Good Files"), tree::kFilterHideLinkGood},
      {N_("_Possible Files"), N_("Possible Files"), tree::kFilterHideLinkFrom},
      {N_("Poor _Files"), N_("Poor Files"), tree::kFilterHideLinkTo},
      {N_("Files With Sector _Errors"), N_("Files With Sector Errors"), tree::kFilterHideUnreadable},
  };
  // An unknown kind is no error; it gets the last table.
  if (fileSystemKind == tree::Map::kFat) return fat;
  if (fileSystemKind == tree::Map::kNtfs) return ntfs;
  return found;
}
