// The pieces shared by the sector text views: kind names, positions, reading.
#include "scan/sector_views.h"

#include "devices/driver.h"
#include "foundation/i18n.h"
#include "scan/partition_table.h"

#include <algorithm>
#include <cstring>

namespace {

// Larger sectors are not read into a view buffer: no real drive has them, and a
// damaged description must not make the view allocate without bound.
constexpr uint64_t kLargestViewSector = 64 * 1024;

}  // namespace

namespace sector_view_text {

// Text already at or beyond width comes back whole, so a long value pushes the later columns along
// instead of losing characters. The test is also needed because width - text.size() is unsigned
// and would wrap to a huge count.
std::string padRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string padLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void printChangedFrom(std::ostream& out, const uint8_t* bytes, const uint8_t* oldBytes, size_t count,
                      const std::string& oldText) {
  // The stored bytes are compared, not their texts, so a change the text cannot show, such as one
  // unprintable byte replaced by another, is still marked.
  if (std::memcmp(bytes, oldBytes, count) == 0) return;
  out << " (" << _("Changed from") << ' ' << oldText << ')';
}

bool readViewSector(std::ostream& out, uint32_t lba, Driver* driver, std::vector<uint8_t>& buffer) {
  // A smaller sector leaves the rest of the 512 bytes zero.
  const bool usable = driver && driver->sectorSize() <= kLargestViewSector;
  // The views read fixed offsets up to byte 511, hence the floor of 512. assign also clears what
  // an earlier sector left, which matters to printDirectorySectors because it reuses one buffer.
  buffer.assign(usable ? std::max<uint64_t>(512, driver->sectorSize()) : 512, 0);
  // A null driver sends readSectorsOrReport down its failure path, so an unusable sector size
  // gives the usual message and no read into a buffer too small for it.
  return readSectorsOrReport(out, lba, 1, buffer.data(), usable ? driver : nullptr);
}

}  // namespace sector_view_text

void printFsTypeName(std::ostream& out, int fsKind, int fatKind, uint8_t partitionType) {
  if (fsKind == 1) {
    switch (fatKind) {
      case kFat12: out << "FAT12"; return;
      case kFat16: out << "FAT16"; return;
      case kFat32: out << "FAT32"; return;
      case kFat16Or32: out << "FAT16_32"; return;
      default: out << "FATXX"; return;
    }
  }
  if (fsKind == 2) {
    out << "NTFS";
    return;
  }
  out << partitionTypeName(partitionType);
}

void printChsAddress(std::ostream& out, const ChsAddress& address) {
  out << '(' << address.cylinder << ';' << address.head << ';' << address.sector << ';' << _("LBA") << '='
      << address.lba << ')';
}

void printLbaAsChs(std::ostream& out, uint32_t lba, const DiskGeometry& geometry) {
  // lbaToChs gets the LBA through the structure itself, so it has to be set before the call.
  ChsAddress address;
  address.lba = lba;
  lbaToChs(address, geometry);
  printChsAddress(out, address);
}

void printLbaPosition(std::ostream& out, uint32_t lba, Driver* driver) {
  printLbaAsChs(out, lba, driveGeometry(driver));
}

bool readSectorsOrReport(std::ostream& out, uint32_t lba, uint32_t count, void* buffer, Driver* driver) {
  // The null test must come first, since it keeps a missing driver from being called and reports
  // it like a failed read.
  if (driver && driver->read(lba, count, buffer)) return true;
  out << _("Cannot read LBA") << ' ' << lba << " (" << count << ' ' << ngettext("sector", "sectors", count)
      << ")\n";
  return false;
}

void printPrintable(std::ostream& out, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The range test runs on the unsigned byte, so 0x80 and above become dots whether or not char
    // is signed. Control bytes such as a line break would otherwise spoil the layout.
    out << (bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.');
  }
}
