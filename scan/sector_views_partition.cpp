// The partition-table view.
#include "scan/sector_views.h"

#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/text.h"
#include "scan/partition_table.h"

#include <cstdio>
#include <cstring>
#include <vector>

using sector_view_text::padLeft;
using sector_view_text::padRight;

namespace {

// Prints a partition-table sector as a title, a column heading, one line per entry and the
// signature. When an old sector is given and its table or signature differs, the same heading,
// entries and signature follow for the old one, so the two can be compared line by line instead of
// field by field. Reading and printing are separate: the reading function fills a buffer of at
// least 512 bytes and passes it on without an old sector.
constexpr uint32_t kSignatureOffset = 510;

std::string number(uint32_t value) { return std::to_string(value); }

// A CHS field of an entry: head byte, then sector (bits 0-5) with the cylinder's
// top two bits (6-7), then the cylinder's low byte.
void printEntryChs(std::ostream& out, const uint8_t* chs, size_t cylinderWidth) {
  // Bytes FE FF FF give cylinder 255 + 256 x 3 = 1023, head 254 and sector 63, the highest values
  // normally stored here.
  const uint32_t cylinder = chs[2] + 256u * (chs[1] >> 6);
  out << '(' << padLeft(number(cylinder), cylinderWidth) << ';' << padLeft(number(chs[0]), 3) << ';'
      << padLeft(number(chs[1] & 0x3Fu), 2) << ") ";
}

// The heading is fixed text, so a change to the column widths in printPartitionEntry has to be
// repeated here.
void printColumnLine(std::ostream& out) {
  out << _("-Boot-System---Start CHS----Start LBA----Finish CHS-----Sectors---Size--") << '\n';
}

void printEntryLines(std::ostream& out, const uint8_t* sector) {
  // Slots count from 0. With the standard table at byte 446, slot 3 covers bytes 494 to 509 and
  // ends just before the signature.
  for (uint32_t slot = 0; slot < kPartitionEntryCount; ++slot) {
    printPartitionEntry(out, static_cast<int>(slot), sector + kPartitionTableOffset + kPartitionEntrySize * slot);
    out << '\n';
  }
}

void printSignatureLine(std::ostream& out, const uint8_t* sector) {
  char text[8];
  // The bytes 55 AA are read low byte first and print as aa55; leading zeros are kept, so the text
  // has four digits.
  std::snprintf(text, sizeof text, "%04x", readLittleEndian16(sector, kSignatureOffset));
  out << _("Sector Signature") << ": " << text << "h\n";
}

}  // namespace

void printPartitionEntry(std::ostream& out, int slot, const uint8_t entry[16]) {
  out << slot << ' ';
  // Only 0x80 and 0 are proper boot flags. Another value is shown in hex, so a damaged entry or a
  // sector that is no partition table stands out.
  if (entry[0] == 0x80) {
    out << _("Yes");
  } else if (entry[0] == 0) {
    out << _(" No");
  } else {
    out << hexByte(entry[0]) << 'h';
  }
  out << ' ' << padRight(partitionTypeName(entry[4]), 6) << ' ';
  // The start CHS is in bytes 1-3 and the end CHS in bytes 5-7, with the type byte between them.
  printEntryChs(out, entry + 1, 4);
  out << padLeft(number(readLittleEndian32(entry, 8)), 10) << ' ';
  printEntryChs(out, entry + 5, 5);
  const uint32_t sectors = readLittleEndian32(entry, 12);
  // Widening comes before the multiplication, because in 32 bits the product would already wrap at
  // 8388608 sectors, which is 4 GiB.
  out << padLeft(number(sectors), 10) << ' ' << formatSize(uint64_t(sectors) * 512);
}

void printPartitionTable(std::ostream& out, const uint8_t sector[512], uint32_t lba, Driver* driver,
                         const uint8_t* oldSector) {
  out << _("Partition Table") << ' ';
  printLbaPosition(out, lba, driver);
  out << '\n';
  printColumnLine(out);
  printEntryLines(out, sector);
  printSignatureLine(out, sector);

  // The boot code does not count: only the four entries and the signature.
  if (!oldSector || std::memcmp(sector + kPartitionTableOffset, oldSector + kPartitionTableOffset,
                                512 - kPartitionTableOffset) == 0) {
    return;
  }
  // The old table is printed whole, including the entries that did not change.
  out << '\n' << _("Changed from") << ":\n";
  printColumnLine(out);
  printEntryLines(out, oldSector);
  printSignatureLine(out, oldSector);
}

void readAndPrintPartitionTable(std::ostream& out, uint32_t lba, Driver* driver) {
  std::vector<uint8_t> sector;
  if (!sector_view_text::readViewSector(out, lba, driver, sector)) return;
  printPartitionTable(out, sector.data(), lba, driver, nullptr);
}
