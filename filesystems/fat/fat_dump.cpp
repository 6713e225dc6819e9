// The information-view text of a FAT directory entry.
#include "filesystems/fat/fat_drive.h"

#include "foundation/i18n.h"
#include "tree/tree_records.h"

#include <iomanip>
#include <memory>
#include <ostream>

namespace {

// Shows a directory entry as it lies on disk, for the information view. dumpNodeInfo turns an
// element's index into a sector of the fixed root region or a cluster of the directory's chain,
// reads that from the volume and hands the raw bytes to dumpFatDirEntry. What cannot be located or
// read becomes a line of text instead, and the FAT state of the two first clusters follows even
// then. Dates and times are unpacked with shifts and never converted, so impossible values such as
// month 0 stay visible.
void dateLine(std::ostream& out, const char* label, uint16_t date) {
  // Year, month and day take 7, 4 and 5 bits: 0x5A2F gives 45, 1 and 15, printed as 01:15:2025.
  // The zero padding relies on the fill character set by the caller.
  out << "  " << label << ' ' << _("[month:day:year]") << ":\t[" << std::setw(2) << ((date >> 5) & 0x0F) << ':'
      << std::setw(2) << (date & 0x1F) << ':' << std::setw(4) << (1980 + (date >> 9)) << "]\n";
}

}  // namespace

void fatClusterKindName(std::ostream& out, FatClusterKind kind) {
  switch (kind) {
    case NOT_CLUSTER: out << _("NOT_CLUSTER"); break;
    case FREE_CLUSTER: out << _("FREE_CLUSTER"); break;
    case RESERVED_CLUSTER: out << _("RESERVED_CLUSTER"); break;
    case BAD_CLUSTER: out << _("BAD_CLUSTER"); break;
    case NEXT_CLUSTER: out << _("NEXT_CLUSTER"); break;
    case EOF_CLUSTER: out << _("EOF_CLUSTER"); break;
  }
}

void dumpFatDirEntry(std::ostream& out, const FatDirEntry& entry) {
  std::string name;
  fatDirShortName(entry, name, '#');
  out << _("DOS Name") << ":\t" << name << '\n';
  out << _("Size") << ":\t\t" << entry.size() << '\n';
  out << _("Cluster") << ":\t" << fatDirStartCluster(entry) << '\n';
  out << _("Attributes") << ":\t";
  // N_ only marks the names for translation; the lookup is the _() in the loop below.
  static const struct {
    uint8_t bit;
    const char* name;
  } kAttributes[] = {{FatDirEntry::kReadOnly, N_("read-only")},  {FatDirEntry::kHidden, N_("hidden")},
                     {FatDirEntry::kSystem, N_("system")},       {FatDirEntry::kVolumeLabel, N_("volume")},
                     {FatDirEntry::kDirectory, N_("directory")}, {FatDirEntry::kArchive, N_("archive")}};
  for (const auto& attribute : kAttributes) {
    if (entry.attributes() & attribute.bit) out << _(attribute.name) << ' ';
  }

  // Unlike setw, the fill stays on the stream, so it must be set back before returning or later
  // padded output would be filled with zeros.
  out << std::setfill('0');
  out << '\n' << _("Dates") << ":\n";
  dateLine(out, _("DOS Date"), entry.writeDate());
  dateLine(out, _("Creation"), entry.creationDate());
  dateLine(out, _("Last Access"), entry.accessDate());

  const uint16_t time = entry.writeTime();
  // The low five bits count two-second units and are printed undoubled, as the label says: 0x6B5D
  // shows 13:26:29, which is 58 seconds.
  out << "  " << _("DOS Time [hour:minute:second/2]") << ":\t\t[" << std::setw(2) << (time >> 11) << ':'
      << std::setw(2) << ((time >> 5) & 0x3F) << ':' << std::setw(2) << (time & 0x1F) << "]\n";

  // The hundredths byte counts 0 to 199: whole seconds above 99 belong to the seconds.
  const uint16_t creation = entry.creationTime();
  const uint32_t hundredths = entry.creationHundredths();
  // With 29 in the seconds bits and 150 hundredths this prints 59 seconds (29 * 2 + 1) and 050.
  out << "  " << _("Creation Time [hour:minute:second:hundreds]") << ":\t[" << std::setw(2) << (creation >> 11)
      << ':' << std::setw(2) << ((creation >> 5) & 0x3F) << ':' << std::setw(2)
      << ((creation & 0x1F) * 2 + hundredths / 100) << ':' << std::setw(3) << (hundredths % 100) << "]\n";
  out << std::setfill(' ');
}

// Returns 0 for failure, which cannot be mistaken for a result because valid clusters start at 2.
uint32_t FATDrive::traceDirectoryCluster(uint64_t nodeAddress, uint64_t steps) {
  if (nodeAddress > UINT32_MAX) return 0;
  uint32_t cluster = static_cast<uint32_t>(nodeAddress);
  if (!fats_.isValidCluster(cluster)) return 0;
  // A chain without loops takes each of the volume's clusters once at most.
  if (steps >= fats_.clusterLimit()) return 0;
  // A free first entry marks a deleted directory, whose links are gone, so its clusters are taken
  // as consecutive: 3 steps from cluster 10 give 13.
  if (fats_.clusterKind(fats_.nextCluster(cluster)) == FREE_CLUSTER) {
    const uint64_t target = uint64_t(cluster) + steps;
    return target <= UINT32_MAX && fats_.isValidCluster(uint32_t(target)) ? uint32_t(target) : 0;
  }
  for (uint64_t i = 0; i < steps; ++i) {
    const uint32_t next = fats_.nextCluster(cluster);
    // The kind only says that the value looks like a link; it may still lie beyond this volume's
    // last cluster.
    if (fats_.clusterKind(next) != NEXT_CLUSTER || !fats_.isValidCluster(next)) return 0;
    cluster = next;
  }
  return cluster;
}

void FATDrive::printClusterInfo(std::ostream& out, const char* label, uint64_t cluster) {
  out << '\n' << label << ' ' << cluster << ":\t";
  // The range is tested before the cast, or 0x100000005 would pass as cluster 5.
  if (cluster <= UINT32_MAX && fats_.isValidCluster(uint32_t(cluster))) {
    const uint32_t entry = fats_.nextCluster(uint32_t(cluster));
    out << entry << '(';
    fatClusterKindName(out, fats_.clusterKind(entry));
    out << ')';
  } else {
    out << _("Invalid cluster");
  }
  out << '\n';
}

void FATDrive::dumpNodeInfo(std::ostream& out, uint64_t nodeAddress, const tree::Node& /*node*/,
                            const tree::Element& element) {
  const uint64_t index = element.index();
  const uint64_t perSector = sectorSize() / FatDirEntry::kSize;
  if (index == tree::kNoIndex) {
    out << _("Invalid Index") << '\n';
  } else {
    out << _("Node Address") << ":\t" << nodeAddress << "\n---\n";
    // The fixed root region has no cluster number. Address 1 stands for it and cannot clash with a
    // real directory, since clusters start at 2.
    if (params_.rootDirectoryEntries != 0 && nodeAddress == 1) {
      const uint64_t regionSectors =
          params_.dataClusterLba > params_.rootDirectoryLba ? params_.dataClusterLba - params_.rootDirectoryLba : 0;
      // With 16 entries per sector, index 35 is entry 3 of sector 2.
      const uint64_t s = perSector != 0 ? index / perSector : regionSectors;
      if (s >= regionSectors) {
        out << _("Too big index") << '\n';
      } else {
        const uint64_t lba = params_.rootDirectoryLba + s;
        std::unique_ptr<uint8_t[]> sector(new uint8_t[sectorSize()]);
        if (readSectors(lba, 1, sector.get())) {
          dumpFatDirEntry(out, FatDirEntry(sector.get() + (index % perSector) * FatDirEntry::kSize));
        } else {
          out << _("Cannot read LBA") << ' ' << lba << '\n';
        }
      }
    } else {
      // entriesPerCluster_ is 0 when the volume has no valid clusters, and must not be divided by.
      // With 128 entries per cluster, index 300 is entry 44 of the cluster two steps on.
      const uint32_t cluster = entriesPerCluster_ != 0 ? traceDirectoryCluster(nodeAddress, index / entriesPerCluster_) : 0;
      if (cluster == 0) {
        out << _("Cannot trace FAT chain") << '\n';
      } else {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[clusterBytes_]);
        if (readCluster(cluster, buffer.get(), 0)) {
          dumpFatDirEntry(out, FatDirEntry(buffer.get() + (index % entriesPerCluster_) * FatDirEntry::kSize));
        } else {
          out << _("Cannot read cluster") << ' ' << cluster << '\n';
        }
      }
    }
  }
  printClusterInfo(out, _("Entry first cluster"), element.address());
  printClusterInfo(out, _("Node first cluster"), nodeAddress);
}
