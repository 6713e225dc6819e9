// The FAT-sector and directory-sector views.
#include "scan/sector_views.h"

#include "foundation/i18n.h"
#include "scan/fat_structures.h"

#include <cstdio>
#include <vector>

using sector_view_text::padRight;

namespace {

// A directory listing shows at most this many entries (plus the rest of the
// sector that reaches it): 16 sectors of 16 entries.
constexpr uint32_t kMostDirectoryEntries = 249;

// A long-name part holds 13 characters; shorter texts are padded to line up.
constexpr size_t kLongNamePartWidth = 13;

// How one FAT kind is printed. The column width includes the blanks between entries, so a row
// takes 12 x 6 = 72 characters for FAT12 and FAT16 and 7 x 10 = 70 for FAT32, as long as no entry
// text is wider than its column.
struct FatSectorLayout {
  int entryType;
  uint32_t entries;     // in one sector
  size_t columnWidth;
  uint32_t perRow;
};

// On false the layout is left unset, so the caller must not read it. The undecided 16-or-32 kind
// is laid out as FAT16, which is what the note in the title announces.
bool fatSectorLayout(FatKind kind, FatSectorLayout& layout) {
  switch (kind) {
    case kFat12: layout = {kFatEntry12, 340, 6, 12}; return true;
    case kFat16:
    case kFat16Or32: layout = {kFatEntry16, 256, 6, 12}; return true;
    case kFat32: layout = {kFatEntry32, 128, 10, 7}; return true;
    default: return false;
  }
}

// month:day:year of a packed date.
std::string dateText(uint16_t date) {
  char text[16];
  // The day is in bits 0-4, the month in 5-8 and the years since 1980 above them: 0x5A21 gives day
  // 1, month 1 and 45 years, so "01:01:2025". An unset date of 0 prints as "00:00:1980".
  std::snprintf(text, sizeof text, "%02u:%02u:%04u", (date >> 5) & 0x0Fu, date & 0x1Fu, 1980u + (date >> 9));
  return text;
}

std::string timeText(uint16_t time) {
  char text[16];
  // Seconds are stored in steps of two: 0x6B2F holds 13, 25 and 15 and prints "13:25:30". Values
  // out of range in a damaged entry are printed as they are.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, 2u * (time & 0x1Fu));
  return text;
}

// The end marker is tested before the free test so that it keeps its own sign.
// printDirectorySectors stops ahead of such an entry, so '0' appears only when an entry is printed
// by another route.
char statusCharacter(const FatDirEntry& entry) {
  if (entry.nameByte(0) == 0) return '0';
  return fatDirIsFree(entry) ? '-' : ' ';
}

void printEntryTail(std::ostream& out, uint32_t cluster, uint8_t attributes) {
  out << padRight(std::to_string(cluster), 10) << "  ";
  printAttributeLetters(out, attributes);
}

}  // namespace

void printFatSector(std::ostream& out, uint32_t lba, Driver* driver, FatKind kind) {
  std::vector<uint8_t> sector;
  if (!sector_view_text::readViewSector(out, lba, driver, sector)) return;
  // Detection works only on the first sector of a FAT, so a caller showing a later sector has to
  // pass the kind; a given kind is taken without a check.
  if (kind == kFatNone && !detectFatStart(sector.data(), kind)) {
    out << _("Not FAT") << '\n';
    return;
  }
  printFsTypeName(out, 1, kind, 0);
  if (kind == kFat16Or32) out << _("(will be shown as FAT16)");
  FatSectorLayout layout;
  if (!fatSectorLayout(kind, layout)) return;
  out << ' ';
  printLbaPosition(out, lba, driver);
  out << '\n';

  // The last entry of each layout ends inside the sector: FAT12 entry 339 uses
  // bytes 508-509, FAT16 entry 255 bytes 510-511, FAT32 entry 127 bytes 508-511.
  for (uint32_t i = 0; i < layout.entries; ++i) {
    out << padRight(fatEntryText(layout.entryType, getFatEntry(layout.entryType, i, sector.data(), 0)),
                    layout.columnWidth);
    // Counting from i + 1 puts the break after a full row rather than after the first entry. The
    // 256 entries of FAT16 make 21 full rows and a last one of 4, which is left open.
    if ((i + 1) % layout.perRow == 0) out << '\n';
  }
}

void printAttributeLetters(std::ostream& out, uint8_t attributes) {
  static const char kLetters[] = "RHSVDA";
  // 0x11 gives "R---D-" and 0x20 gives "-----A". Bits 6 and 7 are ignored.
  for (int bit = 0; bit < 6; ++bit) out << ((attributes >> bit) & 1 ? kLetters[bit] : '-');
}

void printLongNamePart(std::ostream& out, const FatDirEntry& entry) {
  std::string text;
  fatDirLongNamePart(entry, text);
  out << padRight(text, kLongNamePartWidth);
}

void printDirectoryEntry(std::ostream& out, const FatDirEntry& entry) {
  const char status = statusCharacter(entry);
  // This test comes first because a long-name part keeps name characters where a short entry has
  // its dates and size.
  if (entry.isLongNamePart()) {
    printLongNamePart(out, entry);
    // The low six bits are the part's position and the bits above them the last-part mark: 0x43
    // shows order 3 and last 1.
    out << "  " << status << "LFN " << "   " << _("Order") << ':'
        << padRight(std::to_string(entry.sequence() & 0x3Fu), 2) << "    " << _("Last") << ':'
        << (entry.sequence() >> 6) << std::string(15, ' ');
    printEntryTail(out, entry.clusterLow(), entry.attributes());
    return;
  }
  std::string name;
  fatDirShortName(entry, name, '#');
  out << padRight(name, 15) << status << ((entry.attributes() & FatDirEntry::kDirectory) ? _("Dir ") : _("File"))
      << "  " << dateText(entry.writeDate()) << "  " << timeText(entry.writeTime()) << "  "
      << padRight(std::to_string(entry.size()), 10) << "  ";
  // The high half is widened before multiplying, since 65535 x 65536 would overflow an int. High 2
  // and low 5 give cluster 131077.
  printEntryTail(out, uint32_t(entry.clusterHigh()) * 65536u + entry.clusterLow(), entry.attributes());
}

// Consecutive sectors are followed from lba without consulting the FAT, so a directory whose
// clusters are scattered is shown only as far as its first contiguous stretch.
void printDirectorySectors(std::ostream& out, uint32_t lba, Driver* driver) {
  std::vector<uint8_t> sector;
  uint32_t shown = 0;
  for (uint32_t current = lba;; ++current) {
    if (!sector_view_text::readViewSector(out, current, driver, sector)) return;
    bool subdirectoryHead = false;
    bool lastSlotUsed = false;
    uint32_t ownCluster = 0;
    uint32_t parentCluster = 0;
    uint32_t maxCluster = 0;
    // Every sector has to pass this test before anything of it is printed. If the first one fails,
    // the output stays empty, without even a title.
    if (!analyzeDirectorySector(sector.data(), subdirectoryHead, lastSlotUsed, ownCluster, parentCluster,
                                maxCluster, 0)) {
      return;
    }
    // In the first sector a subdirectory head chooses the title; in a later one it means a
    // different directory, so the two cases must stay apart.
    if (current == lba) {
      out << (subdirectoryHead ? _("Directory") : _("Root Directory")) << ' ';
      printLbaPosition(out, lba, driver);
      out << '\n' << _("--Name----Ext---Type-----Date-------Time------Size-------Cluster-----Attr-") << '\n';
    } else if (subdirectoryHead) {
      return;  // the next directory begins here
    }
    FatDirEntry entries[FatDirEntry::kPerSector];
    fatDirEntriesOfSector(sector.data(), entries);
    for (const FatDirEntry& entry : entries) {
      // A zero first byte ends the directory, so this leaves the whole listing and not just the
      // current sector.
      if (entry.nameByte(0) == 0) return;
      printDirectoryEntry(out, entry);
      out << '\n';
      ++shown;
    }
    // The limit is checked between sectors: 15 full ones give 240 entries and reading goes on, the
    // 16th gives 256 and stops it. The second test keeps current from wrapping round to sector 0.
    if (shown > kMostDirectoryEntries || current == UINT32_MAX) return;
  }
}
