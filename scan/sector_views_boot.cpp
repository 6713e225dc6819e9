// The boot-sector view: the BIOS parameter block of a FAT or NTFS boot sector and
// the extension fields of its kind, one line per field.
#include "scan/sector_views.h"

#include "foundation/byte_order.h"
#include "foundation/i18n.h"
#include "scan/boot_sector.h"
#include "scan/fat_structures.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// A field's value text from its stored bytes.
using FieldFormat = std::string (*)(const uint8_t* bytes, uint32_t length);

// Bytes 00 02 with length 2 give 512. Lengths other than 1 and 2 read four bytes, so a field
// passed here with such a length needs at least four bytes behind it.
std::string decimalText(const uint8_t* bytes, uint32_t length) {
  switch (length) {
    case 1: return std::to_string(bytes[0]);
    case 2: return std::to_string(readLittleEndian16(bytes, 0));
    default: return std::to_string(readLittleEndian32(bytes, 0));  // 64-bit fields show their low half
  }
}

// The digits are not padded to the field's width: the signature bytes 55 AA read as aa55h, and a
// zero field as 0h. Lengths other than 2 read four bytes, so a one-byte field belongs to
// byteHexText instead. The longest result, eight digits and the h, fits the buffer.
std::string hexText(const uint8_t* bytes, uint32_t length) {
  char text[16];
  std::snprintf(text, sizeof text, "%xh", length == 2 ? readLittleEndian16(bytes, 0) : readLittleEndian32(bytes, 0));
  return text;
}

// The media byte and the bytes shown like it.
std::string byteHexText(const uint8_t* bytes, uint32_t) {
  char text[8];
  // A single digit is padded with a blank, not a zero: F8 gives "f8h " and 0 gives " 0h ". The
  // trailing blank is part of the value, so it also stands before the closing bracket of a change
  // mark.
  std::snprintf(text, sizeof text, "%2xh ", bytes[0]);
  return text;
}

std::string jumpText(const uint8_t* bytes, uint32_t length) {
  std::string text;
  for (uint32_t i = 0; i < length; ++i) {
    char one[8];
    // Bytes keep their disk order here, unlike in hexText: EB 58 90 becomes "ebh 58h 90h".
    std::snprintf(one, sizeof one, "%s%02xh", i ? " " : "", bytes[i]);
    text += one;
  }
  return text;
}

// The quotes make the blanks that pad a short name or label visible.
std::string quotedText(const uint8_t* bytes, uint32_t length) {
  std::ostringstream text;
  text << '\'';
  printPrintable(text, bytes, length);
  text << '\'';
  return text.str();
}

// This takes the low four bits of the same word activeMirrorText reads. A word of 0081h gives 1
// here and "0" there, while 0000h gives 0 and "1".
std::string mirroredFatsText(const uint8_t* bytes, uint32_t) {
  return std::to_string(readLittleEndian16(bytes, 0) & 0x0Fu);
}

// Bit 7 set means only one FAT is kept up to date, so mirroring is off.
std::string activeMirrorText(const uint8_t* bytes, uint32_t) {
  return (readLittleEndian16(bytes, 0) & 0x80u) ? "0" : "1";
}

// Borrows the stream and both sectors for as long as it lives, copying nothing. The old sector
// must not be null, because every line formats its bytes as well; printBootSector puts the current
// sector in its place when there is none.
class FieldLines {
 public:
  FieldLines(std::ostream& out, const uint8_t* sector, const uint8_t* oldSector)
      : out_(out), sector_(sector), old_(oldSector) {}

  // label ": " value, and the old value when any of the field's bytes differ.
  void line(const char* label, uint32_t offset, uint32_t length, FieldFormat format) {
    out_ << label << ": " << format(sector_ + offset, length);
    // The old value goes through the same format at the same offset, so both texts can be compared
    // directly. It is formatted before the comparison, even if the bytes turn out equal.
    sector_view_text::printChangedFrom(out_, sector_ + offset, old_ + offset, length, format(old_ + offset, length));
    out_ << '\n';
  }

 private:
  std::ostream& out_;
  const uint8_t* sector_;
  const uint8_t* old_;
};

// These fields fill bytes 0 to 35, which FAT and NTFS boot sectors lay out alike; the extension
// fields of each kind start at 36. On NTFS several of them, such as the number of FATs, are
// normally zero and are still printed.
void printCommonFields(FieldLines& lines) {
  lines.line(_("Jump Code"), 0, 3, jumpText);
  lines.line(_("OEM Name"), 3, 8, quotedText);
  lines.line(_("Sector Size"), 11, 2, decimalText);
  lines.line(_("Sectors Per Cluster"), 13, 1, decimalText);
  lines.line(_("Reserved Sectors"), 14, 2, decimalText);
  lines.line(_("Number of FATs"), 16, 1, decimalText);
  lines.line(_("Root Entries Count"), 17, 2, decimalText);
  lines.line(_("Total Sectors (16)"), 19, 2, decimalText);
  lines.line(_("Media Descriptor"), 21, 1, byteHexText);
  lines.line(_("Sectors Per FAT"), 22, 2, decimalText);
  lines.line(_("Sectors Per Track"), 24, 2, decimalText);
  lines.line(_("Number of Heads"), 26, 2, decimalText);
  lines.line(_("Hidden Sectors"), 28, 4, decimalText);
  lines.line(_("Total Sectors (32)"), 32, 4, decimalText);
}

// The signature stays at byte 510 even when the drive's sectors are larger than 512 bytes.
void printSignatureField(FieldLines& lines) { lines.line(_("Sector Signature"), 510, 2, hexText); }

}  // namespace

void printFatBootSectorFields(std::ostream& out, const uint8_t sector[512], const uint8_t oldSector[512],
                              FatKind fatKind) {
  FieldLines lines(out, sector, oldSector);
  printCommonFields(lines);
  // The FAT32 extension puts 28 more bytes before the fields it shares with FAT16, so the drive
  // number moves from 36 to 64 and the label from 43 to 71. Using one kind's offsets for the other
  // would show unrelated bytes. A kind other than these two gets the common fields and the
  // signature.
  if (fatKind == kFat16) {
    lines.line(_("Drive Number (FAT16)"), 36, 1, byteHexText);
    lines.line(_("Extended Signature (FAT16)"), 38, 1, byteHexText);
    lines.line(_("Serial Number (FAT16)"), 39, 4, decimalText);
    lines.line(_("Volume Label (FAT16)"), 43, 11, quotedText);
    lines.line(_("File System (FAT16)"), 54, 8, quotedText);
  } else if (fatKind == kFat32) {
    lines.line(_("Sectors Per FAT (FAT32)"), 36, 4, decimalText);
    // This line and the next decode the same two bytes, so a change in either part marks both
    // lines.
    lines.line(_("Mirrored FATs (FAT32)"), 40, 2, mirroredFatsText);
    lines.line(_("Active Mirror (FAT32)"), 40, 2, activeMirrorText);
    lines.line(_("FS Ver. (major) (FAT32)"), 42, 1, decimalText);
    lines.line(_("FS Ver. (minor) (FAT32)"), 43, 1, decimalText);
    lines.line(_("Root Cluster (FAT32)"), 44, 4, decimalText);
    lines.line(_("Info Sector (FAT32)"), 48, 2, decimalText);
    lines.line(_("Backup Sector (FAT32)"), 50, 2, decimalText);
    lines.line(_("Drive Number (FAT32)"), 64, 1, byteHexText);
    lines.line(_("Extended Signature (FAT32)"), 66, 1, byteHexText);
    lines.line(_("Serial Number (FAT32)"), 67, 4, decimalText);
    lines.line(_("Volume Label (FAT32)"), 71, 11, quotedText);
    lines.line(_("File System Type (FAT32)"), 82, 8, quotedText);
  }
  printSignatureField(lines);
}

void printNtfsBootSectorFields(std::ostream& out, const uint8_t sector[512], const uint8_t oldSector[512]) {
  FieldLines lines(out, sector, oldSector);
  printCommonFields(lines);
  lines.line(_("Flags (NTFS)"), 36, 4, hexText);
  // The length of 8 matters for the comparison: a change confined to the upper four bytes is still
  // marked, although the number before and after then reads the same.
  lines.line(_("Total Sectors (NTFS)"), 40, 8, decimalText);
  lines.line(_("$MFT Start Cluster (NTFS)"), 48, 8, decimalText);
  lines.line(_("$MFT Mirror Start Cluster (NTFS)"), 56, 8, decimalText);
  // The stored number is shown as it is, with no conversion into a size in bytes.
  lines.line(_("File Record Size (NTFS)"), 64, 4, decimalText);
  lines.line(_("Index Buffer Size (NTFS)"), 68, 4, decimalText);
  lines.line(_("Serial Number (NTFS)"), 72, 4, decimalText);
  printSignatureField(lines);
}

void printBootSector(std::ostream& out, const uint8_t sector[512], uint32_t lba, Driver* driver, bool backup,
                     const uint8_t* oldSector) {
  BootParams params;
  // 0 stands for a sector the parser rejects, and params is not consulted in that case. The number
  // is also passed to printFsTypeName, so the BootParams kinds have to agree with its 1 for FAT
  // and 2 for NTFS.
  const int kind = parseBootSector(sector, params) ? static_cast<int>(params.kind) : 0;
  // The FAT part of params is read only once the kind is known to be FAT; otherwise kFatNone is
  // passed along and has no effect on the title.
  const FatKind fatKind = kind == BootParams::kFat ? fatKindBySectorsPerFat(params.fat.sectorsPerFAT) : kFatNone;

  printFsTypeName(out, kind, fatKind, 0);
  out << ' ' << (backup ? _("Boot Sector Backup") : _("Boot Sector")) << ' ';
  printLbaPosition(out, lba, driver);
  out << '\n';

  // Comparing the sector with itself finds no difference, so no line is marked. This has to happen
  // before the field printers, which do not accept null.
  if (!oldSector) oldSector = sector;
  // An unrecognised sector gets the title line alone, named after partition type 0.
  if (kind == BootParams::kFat) {
    printFatBootSectorFields(out, sector, oldSector, fatKind);
  } else if (kind == BootParams::kNtfs) {
    printNtfsBootSectorFields(out, sector, oldSector);
  }
}

void readAndPrintBootSector(std::ostream& out, uint32_t lba, Driver* driver, bool backup) {
  std::vector<uint8_t> sector;
  if (!sector_view_text::readViewSector(out, lba, driver, sector)) return;
  // The buffer holds at least 512 bytes whatever the drive's sector size, as the view requires.
  // Null is passed because a fresh read has no older version to compare with.
  printBootSector(out, sector.data(), lba, driver, backup, nullptr);
}
