/*
 * Keeps candidate volumes in a vector sorted by first sector, and judges a candidate by whichever
 * of its evidence parts are marked present. Lookups and inserts are binary searches, so they find
 * the right place only while that order holds. Partition-type bytes are turned into a file-system
 * class by one switch, and both the class and the expected type of a candidate rest on it. The
 * dump functions only read candidates; they pass the driver on for showing root directory sectors.
 */
#include "scan/fs_candidate.h"

#include "devices/driver.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "scan/boot_sector.h"
#include "scan/fat_structures.h"
#include "scan/partition_table.h"
#include "scan/sector_views.h"

#include <sstream>

// The collection --------------------------------------------------------------

namespace {
// The argument orders mirror each other because std::upper_bound calls its comparison with the
// value first, while std::lower_bound passes the element first.
bool lbaBefore(uint32_t lba, const FSCandidate& candidate) { return lba < candidate.lba; }
bool candidateBefore(const FSCandidate& candidate, uint32_t lba) { return candidate.lba < lba; }
}  // namespace

FSCollection::iterator FSCollection::insert(const FSCandidate& candidate) {
  // After the last equal lba, so equal keys stay in insertion order.
  auto at = std::upper_bound(items_.begin(), items_.end(), candidate.lba, lbaBefore);
  // With lbas 63, 63, 2048, a new 63 goes to index 2. Later elements shift, which is why older
  // iterators stop being usable.
  return items_.insert(at, candidate);
}

// The range is half-open. For an lba nobody has, both ends are equal and mark where it would be
// inserted.
std::pair<FSCollection::iterator, FSCollection::iterator> FSCollection::equalRange(uint32_t lba) {
  auto first = std::lower_bound(items_.begin(), items_.end(), lba, candidateBefore);
  return {first, std::upper_bound(first, items_.end(), lba, lbaBefore)};
}

std::pair<FSCollection::const_iterator, FSCollection::const_iterator> FSCollection::equalRange(
    uint32_t lba) const {
  auto first = std::lower_bound(items_.begin(), items_.end(), lba, candidateBefore);
  return {first, std::upper_bound(first, items_.end(), lba, lbaBefore)};
}

FSCollection::iterator FSCollection::lowerBound(uint32_t lba) {
  return std::lower_bound(items_.begin(), items_.end(), lba, candidateBefore);
}

FSCollection::const_iterator FSCollection::lowerBound(uint32_t lba) const {
  return std::lower_bound(items_.begin(), items_.end(), lba, candidateBefore);
}

// The sort must be stable: operator< sees only lba, so a plain std::sort could swap candidates
// that share one.
void FSCollection::reorder() { std::stable_sort(items_.begin(), items_.end()); }

// Search parameters -------------------------------------------------------------

CreateFSCollectionParameters::CreateFSCollectionParameters(ScanResults* results, Driver* driver_,
                                                           uint32_t windowSectors_)
    : partitionTables(&results->partitionTables),
      bootSectors(&results->bootSectors),
      fatStarts(&results->fatStarts),
      directoryRuns(&results->directoryRuns),
      specialRecords(&results->specialRecords),
      driver(driver_),
      windowSectors(windowSectors_) {}

uint64_t CreateFSCollectionParameters::sizeLimit() const {
  // Without a driver the source counts as 0 sectors, leaving the window alone as the limit.
  return saturatingAdd(driver ? driver->sectorCount() : 0, windowSectors);
}

// Partition-type classes ----------------------------------------------------------

void classifyPartitionType(uint8_t type, int& fsKind, int& fatKind) {
  // Both outputs are set before the switch, so an unlisted type yields defined values and an NTFS
  // type leaves fatKind at kFatNone.
  fsKind = kFsKindNone;
  fatKind = kFatNone;
  switch (type) {
    case 0x01:
      fsKind = kFsKindFat;
      fatKind = kFat12;
      break;
    case 0x04:
    case 0x06:
      fsKind = kFsKindFat;
      fatKind = kFat16;
      break;
    case 0x0B:
    case 0x0C:
      fsKind = kFsKindFat;
      fatKind = kFat32;
      break;
    case 0x07:
    case 0x17:
    case 0x86:
    case 0x87:
      fsKind = kFsKindNtfs;
      break;
    default:
      break;
  }
}

// More permissive than classifyPartitionType, which maps 0x06 to FAT16 alone. An undecided
// kFat16Or32 may match either of the last two FAT tests: type 0x0B fails the first and passes the
// second. A FAT volume of kind kFatNone fits no type, and fatKind is ignored for NTFS.
bool isCompatiblePartitionType(uint8_t type, int fsKind, int fatKind) {
  if (fsKind == kFsKindFat) {
    if (fatKind == kFat12 && (type == 0x01 || type == 0x06)) return true;
    if ((fatKind == kFat16 || fatKind == kFat16Or32) && (type == 0x04 || type == 0x06)) return true;
    if ((fatKind == kFat32 || fatKind == kFat16Or32) && (type == 0x0B || type == 0x0C)) return true;
    return false;
  }
  if (fsKind == kFsKindNtfs) return type == 0x07 || type == 0x17 || type == 0x86 || type == 0x87;
  return false;
}

namespace {
int partitionClass(uint8_t type) {
  int fsKind, fatKind;
  classifyPartitionType(type, fsKind, fatKind);
  return fsKind;
}

// Picks one type per FAT kind, so this is no exact inverse of classifyPartitionType: 0x06 becomes
// kFat16, which comes back as 0x04. A kind outside the three, such as kFat16Or32, gives 0.
uint8_t partitionTypeOfFatKind(uint32_t kind) {
  switch (kind) {
    case kFat12: return 0x01;
    case kFat16: return 0x04;
    case kFat32: return 0x0B;
    default: return 0;
  }
}

uint8_t partitionTypeOfBootParams(const BootParams& params) {
  // The FAT kind is worked out from the length of one FAT, and the type follows from that kind.
  if (params.kind == BootParams::kFat) return partitionTypeOfFatKind(fatKindBySectorsPerFat(params.fat.sectorsPerFAT));
  if (params.kind == BootParams::kNtfs) return 0x07;
  return 0;
}
}  // namespace

int candidateFsKind(const FSCandidate& c) {
  // The type byte counts only while the partition part is present; otherwise the entry votes for
  // neither class.
  const int partClass = c.part.present ? partitionClass(c.part.type) : kFsKindNone;
  // FAT is tested first and so wins over mixed evidence: a type 0x07 entry together with a
  // subdirectory vote makes the candidate FAT.
  if (partClass == kFsKindFat || (c.boot.present && c.boot.params.kind == BootParams::kFat) ||
      (c.bootBackup.present && c.bootBackup.params.kind == BootParams::kFat) || c.fats.present ||
      c.rootDir.present || c.subDir.present) {
    return kFsKindFat;
  }
  if (partClass == kFsKindNtfs || (c.boot.present && c.boot.params.kind == BootParams::kNtfs) ||
      (c.bootBackup.present && c.bootBackup.params.kind == BootParams::kNtfs) || c.ntfsVolume.present) {
    return kFsKindNtfs;
  }
  return kFsKindNone;
}

// The first usable source decides, in the order below, and later ones are not consulted even if it
// yields 0. A boot part that is neither FAT nor NTFS thus gives 0 although a backup may be
// present.
uint8_t expectedPartitionType(const FSCandidate& c) {
  uint8_t type;
  // Other types pass through unchanged, even ones classifyPartitionType does not know. An entry of
  // 0x06 with a FAT16 boot sector ends as 0x04, and with no other evidence as 0.
  if (c.part.present && c.part.type != 0x06) {
    type = c.part.type;  // 0x06 alone does not tell FAT12 from FAT16
  } else if (c.boot.present) {
    type = partitionTypeOfBootParams(c.boot.params);
  } else if (c.bootBackup.present) {
    type = partitionTypeOfBootParams(c.bootBackup.params);
  } else if (c.fats.present) {
    type = partitionTypeOfFatKind(c.fats.kind);
  } else if (c.ntfsVolume.present) {
    type = 0x07;
  } else {
    type = 0;
  }
  // Folds 0x17, 0x86 and 0x87 into 0x07.
  return partitionClass(type) == kFsKindNtfs ? uint8_t(0x07) : type;
}

FSCandidate* nthSelectedFileSystem(const FSCollection& collection, int n) {
  if (n < 0) return nullptr;
  for (const FSCandidate& c : collection) {
    if (!c.selected || c.dl.isPartitionTable) continue;
    // The count drops only on candidates that qualify: for n = 1 the first match lowers it to 0
    // and the second is returned. The pointer leads into the collection's own storage, so an
    // insert or reorder makes it unusable, and writing through it needs a collection that was not
    // itself defined const.
    if (n-- == 0) return const_cast<FSCandidate*>(&c);
  }
  return nullptr;
}

// Dumps -------------------------------------------------------------------------

std::string sizeRangeText(const FSCandidate& c) {
  // Widening comes before the multiplication: 8388608 sectors times 512 is 2^32, which would wrap
  // to 0 in 32 bits.
  const std::string low = formatSize(uint64_t(c.minSectors) * 512);
  const std::string high = formatSize(uint64_t(c.maxSectors) * 512);
  return low == high ? low : low + " - " + high;
}

namespace {
void printIndentedBootParams(std::ostream& out, const BootParams& params) {
  std::ostringstream text;
  printBootParams(text, params);
  printIndented(out, text.str().c_str(), "  ");
}

// A root directory placed beyond sector 2^32 - 1 is not shown.
void printRootDirectoryAt(std::ostream& out, uint32_t lba, const FatBootParams& params, Driver* driver) {
  // The sum is taken in 64 bits so the range test can work: lba 4294967290 plus offset 10 is
  // 4294967300, which would wrap to sector 4.
  const uint64_t root = uint64_t(lba) + params.rootDirectoryLbaOffset;
  if (root <= UINT32_MAX) printDirectorySectors(out, uint32_t(root), driver);
}

const char* plusMinus(bool flag) { return flag ? "+" : "-"; }
}  // namespace

// An absent part still prints its name with a minus, so dumps of different candidates can be
// compared part by part.
void printFSCandidate(std::ostream& out, int index, const FSCandidate& c, Driver* driver) {
  out << "Index:" << index << " LBA: " << c.lba << '\n';

  if (c.part.present) {
    out << "Part+ " << partitionTypeName(c.part.type) << " Sects:" << c.part.sectors
        << " PTableLBA:" << c.part.tableLba << " PTableEntry:" << c.part.entryIndex << '\n';
  } else {
    out << "Part-\n";
  }

  if (c.boot.present) {
    out << "Boot+\n";
    printIndentedBootParams(out, c.boot.params);
  } else {
    out << "Boot-\n";
  }

  if (c.bootBackup.present) {
    out << "BootBackup+ LBA: " << c.bootBackup.lba << '\n';
    printIndentedBootParams(out, c.bootBackup.params);
  } else {
    out << "BootBackup-\n";
  }

  if (c.fats.present) {
    out << "FATs+ ";
    printFsTypeName(out, kFsKindFat, int(c.fats.kind), 0);
    out << " FAT Sects:" << c.fats.sectorsPerFat
        << " FATLBA:" << c.fats.fatLba << " (" << plusMinus(c.fats.fat1Found) << plusMinus(c.fats.fat2Found)
        << ")\n";
  } else {
    out << "FATs-\n";
  }

  if (c.rootDir.present) {
    out << "RootDir+ Root LBA:" << c.rootDir.lba << " \n        Last Cl:" << c.rootDir.lastCluster << '\n';
  } else {
    out << "RootDir-\n";
  }

  if (c.subDir.present) {
    const FSCandidate::SubDirPart& s = c.subDir;
    out << "SubDir+ Cl.Sect:" << s.sectorsPerCluster << " Cl2.LBA:" << s.cluster2Lba
        << " \n        Last Cl:" << s.lastCluster << " max_this_cl:" << s.maxThisCluster << " Num:" << s.count
        << ' ';
    if (c.fats.present) {
      // The size the voted geometry implies, in 32 bits as the on-disk fields are.
      const uint32_t perSector = c.fats.kind == kFat32 ? 128 : 256;
      // End of the highest named cluster, counted from the volume start. Numbering begins at 2, so
      // clusters 2 to 101 are 100 clusters: at 8 sectors each, with cluster 2 at 2600 and the
      // volume at 2048, this gives 800 + 552 = 1352.
      const uint32_t a = (s.lastCluster - 1) * s.sectorsPerCluster + s.cluster2Lba - c.lba;
      // End of the last cluster the FAT has room for; its first two entries stand for no cluster.
      // Ten FAT16 sectors in the same volume give 2558 * 8 + 552 = 21016.
      const uint32_t b = (c.fats.sectorsPerFat * perSector - 2) * s.sectorsPerCluster + s.cluster2Lba - c.lba;
      out << "Ss:[[" << a << ':' << b << ']';
    }
    out << '\n';
  } else {
    out << "SubDir-\n";
  }

  if (c.ntfsVolume.present) {
    const FSCandidate::NtfsVolumePart& v = c.ntfsVolume;
    // $Bitmap has one bit per cluster and is padded to 8 bytes, so up to 63 bits may be surplus.
    // For 1000 bytes and 8 sectors per cluster the range below reads 63496 to 64001.
    const uint64_t bits = v.bitmapSize * 8;
    out << "NTFS_volume+ MFTLBA:" << v.mftLba << " MFTMirrLBA:" << v.mftMirrLba << '\n'
        << " S/C=" << v.sectorsPerCluster << " S/FR=" << v.sectorsPerFileRecord << " BitmapSize=" << v.bitmapSize
        << '\n'
        << "Ss:[[" << uint32_t((bits - 63) * v.sectorsPerCluster) << ':'
        << uint32_t(bits * v.sectorsPerCluster + 1) << "]\n";
  } else {
    out << "NTFS_volume-\n";
  }

  out << "MinSs:" << c.minSectors << " MaxSs:" << c.maxSectors << '\n';

  // The first root-directory sector, wherever the evidence puts it.
  if (c.rootDir.present) {
    // A directory run the scan found outranks a position computed from boot parameters.
    printDirectorySectors(out, c.rootDir.lba, driver);
  } else if (c.boot.present && c.boot.params.kind == BootParams::kFat) {
    printRootDirectoryAt(out, c.lba, c.boot.params.fat, driver);
  } else if (c.bootBackup.present && c.bootBackup.params.kind == BootParams::kFat) {
    // The offset is counted from the volume start, hence c.lba and not the sector where the backup
    // was found.
    printRootDirectoryAt(out, c.lba, c.bootBackup.params.fat, driver);
  }
}

// The index counts selected and unselected candidates alike, so it is not the n that
// nthSelectedFileSystem takes.
void printFSCollection(std::ostream& out, const FSCollection& collection, Driver* driver) {
  int index = 0;
  for (const FSCandidate& c : collection) {
    if (index > 0) out << '\n';
    out << (c.selected ? "(selected) " : "(not selected) ");
    printFSCandidate(out, index, c, driver);
    ++index;
  }
}

// Does not test whether the part is present; an untouched part prints zeros. Composing the text in
// its own stream keeps number formatting set on out, such as hex, from affecting the values.
void printNtfsVolume(std::ostream& out, const FSCandidate& c) {
  const FSCandidate::NtfsVolumePart& v = c.ntfsVolume;
  std::ostringstream text;
  text << "NTFS Volume\n"
       << _("$MFT LBA") << ": " << v.mftLba << '\n'
       << _("$MFT Mirror LBA") << ": " << v.mftMirrLba << '\n'
       << _("Sectors Per Cluster") << ": " << v.sectorsPerCluster << '\n'
       << _("Sectors Per File Record") << ": " << v.sectorsPerFileRecord << '\n'
       << _("$Bitmap File Size") << ": " << v.bitmapSize;
  out << text.str();
}
