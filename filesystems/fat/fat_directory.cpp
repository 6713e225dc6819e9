// Directories of a FAT volume: entries, VFAT long names, live and deleted directories
// and the root directory.
#include "filesystems/fat/fat_drive.h"

#include "foundation/charsets.h"
#include "foundation/debug_log.h"
#include "tree/tree_records.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <unordered_set>

namespace {

constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kSequenceMask = 0x3F;
constexpr uint8_t kDeletedPartFlag = 0x80;
constexpr uint8_t kLowerCaseBase = 0x08;
constexpr uint8_t kLowerCaseExtension = 0x10;

bool hasName(const FatDirEntry& entry, const char* name11) {
  for (uint32_t i = 0; i < FatDirEntry::kNameLength; ++i) {
    if (entry.nameByte(i) != static_cast<uint8_t>(name11[i])) return false;
  }
  return true;
}

bool isDot(const FatDirEntry& entry) { return hasName(entry, ".          "); }
bool isDotDot(const FatDirEntry& entry) { return hasName(entry, "..         "); }

// A name from the disk must not leave the folder it is shown or recovered in, nor
// read as two names in a path shown with "\".
void makeElementName(std::string& name) {
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = std::string(name.size() + 1, '_');
}

// Short names stored in capitals with the flags that say the base name or the
// extension is to be shown in lower case (byte 12), as Windows NT and Linux write them.
void applyShortNameCase(const FatDirEntry& entry, std::string& name) {
  const uint8_t flags = entry.reservedByte();
  if ((flags & (kLowerCaseBase | kLowerCaseExtension)) == 0) return;
  const size_t dot = name.rfind('.');
  for (size_t i = 0; i < name.size(); ++i) {
    const bool inExtension = dot != std::string::npos && i > dot;
    if (inExtension ? (flags & kLowerCaseExtension) : (flags & kLowerCaseBase)) {
      if (name[i] >= 'A' && name[i] <= 'Z') name[i] = char(name[i] - 'A' + 'a');
    }
  }
}

// Walks back from the short entry over its long-name parts; true with the name when
// they form a whole long name.
bool liveLongName(FatEntryWindow& window, uint8_t checksum, std::string& name) {
  std::u16string units;
  FatDirEntry part;
  uint32_t expected = 1;
  while (window.previous(part) && part.isLongNamePart()) {
    const uint8_t sequence = part.sequence();
    if ((sequence & kDeletedPartFlag) || (sequence & kSequenceMask) != expected ||
        part.longNameChecksum() != checksum) {
      return false;
    }
    fatDirLongNameUnits(part, units);
    if (sequence & FatDirEntry::kLastLongNamePart) {
      name = utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), static_cast<uint32_t>(units.size()));
      return !name.empty();
    }
    ++expected;
  }
  return false;
}

// A deleted entry's parts lost their sequence bytes: take free parts that share the
// first part's checksum.
bool deletedLongName(FatEntryWindow& window, std::string& name) {
  std::u16string units;
  FatDirEntry part;
  bool found = false;
  uint8_t checksum = 0;
  while (window.previous(part) && part.isLongNamePart() && fatDirIsFree(part)) {
    if (found && part.longNameChecksum() != checksum) break;
    if (!found) checksum = part.longNameChecksum();
    fatDirLongNameUnits(part, units);
    found = true;
  }
  if (!found) return false;
  name = utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), static_cast<uint32_t>(units.size()));
  return !name.empty();
}

}  // namespace

// FatEntryWindow ---------------------------------------------------------------

FatEntryWindow::FatEntryWindow(uint64_t count) : count_(count) {
  if (count == 0) throw std::runtime_error("FATDrive(48)");
}

void FatEntryWindow::set(const uint8_t* current, const uint8_t* previous) {
  current_ = current;
  previous_ = previous;
  cursor_ = 0;
  inPrevious_ = false;
}

FatDirEntry FatEntryWindow::entry(uint64_t k) const {
  if (!current_ || k >= count_) throw std::runtime_error("FATDrive(64)");
  return FatDirEntry(current_ + k * FatDirEntry::kSize);
}

void FatEntryWindow::seek(uint64_t k) {
  if (!current_ || k >= count_) throw std::runtime_error("FATDrive(70)");
  cursor_ = k;
  inPrevious_ = false;
}

bool FatEntryWindow::previous(FatDirEntry& out) {
  if (!current_) throw std::runtime_error("FATDrive(77)");
  if (cursor_ == 0) {
    if (inPrevious_ || !previous_) return false;
    inPrevious_ = true;
    cursor_ = count_;
  }
  --cursor_;
  out = FatDirEntry((inPrevious_ ? previous_ : current_) + cursor_ * FatDirEntry::kSize);
  return true;
}

// Directory entries ------------------------------------------------------------

int64_t fatDirTime(const FatDirEntry& entry) {
  const uint16_t date = entry.writeDate();
  const uint16_t time = entry.writeTime();
  std::tm fields{};
  fields.tm_year = 80 + (date >> 9);
  fields.tm_mon = ((date >> 5) & 0x0F) - 1;
  fields.tm_mday = date & 0x1F;
  fields.tm_hour = time >> 11;
  fields.tm_min = (time >> 5) & 0x3F;
  fields.tm_sec = (time & 0x1F) * 2;
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  return seconds == std::time_t(-1) ? -1 : int64_t(seconds);
}

bool FATDrive::parseDirectoryEntries(FatEntryWindow& window, uint64_t firstIndex, bool requireDot, bool forbidDot,
                                     bool directoryDeleted, bool& hasDotDot, uint32_t& parentCluster,
                                     tree::Node& list, bool& clean) {
  uint64_t empty = 0;
  uint64_t invalid = 0;
  for (uint64_t k = 0; k < window.count(); ++k) {
    const FatDirEntry entry = window.entry(k);
    // An end marker does not end the parse: entries after it are still looked at.
    if (entry.nameByte(0) == 0) {
      ++empty;
      continue;
    }
    if (k == 0) {
      if (isDot(entry)) {
        if (forbidDot) return false;
        continue;
      }
      if (requireDot) return false;
    }
    if (k == 1) {
      if (isDotDot(entry)) {
        if (forbidDot) return false;
        hasDotDot = true;
        parentCluster = fatDirStartCluster(entry);
        continue;
      }
      hasDotDot = false;
      if (requireDot) return false;
    }
    if (!fatDirIsListable(entry)) {
      ++invalid;
      continue;
    }
    if (entry.isLongNamePart()) continue;  // read with its short entry

    const uint32_t size = entry.size();
    const uint32_t cluster = fatDirStartCluster(entry);
    const bool directory = (entry.attributes() & FatDirEntry::kDirectory) != 0;
    bool sane;
    if (directory) {
      sane = size == 0 && fats_.isValidCluster(cluster);
    } else if (size == 0) {
      sane = cluster == 0;
    } else {
      // A size beyond what the chain or the volume holds does not hide the file: the
      // recovery takes what there is and reports the file with errors.
      sane = cluster == 0 || fats_.isValidCluster(cluster);
    }
    if (!sane) {
      ++invalid;
      continue;
    }

    const bool deleted = entry.nameByte(0) == kDeletedMark;
    std::string name;
    window.seek(k);
    const bool longName = deleted ? deletedLongName(window, name) : liveLongName(window, fatDirLfnChecksum(entry), name);
    if (!longName) {
      fatDirShortName(entry, name, '#');
      applyShortNameCase(entry, name);
    }
    makeElementName(name);

    const int64_t time = fatDirTime(entry);
    tree::Element element(name, cluster, firstIndex + k, size,
                          time < 0 || time > int64_t(tree::kNoTime) ? tree::kNoTime : uint32_t(time));
    if (directory) element.setFlag(tree::DIRECTORY, true);
    if (entry.attributes() & FatDirEntry::kSystem) element.setFlag(tree::SYSTEM, true);
    if (deleted || directoryDeleted) element.setFlag(tree::DELETED, true);
    list.append(element);
  }
  clean = empty == 0 && invalid == 0;
  return true;
}

// Directories -------------------------------------------------------------------

bool FATDrive::readDirectory(uint64_t firstCluster, tree::Node& list, bool& deleted, bool requireDot, bool forbidDot,
                             bool markVisited, bool entryDeleted) {
  enum Mode { kUndetermined, kLive, kDeleted };
  Mode mode = kUndetermined;
  deleted = false;
  if (firstCluster > UINT32_MAX || entriesPerCluster_ == 0) return false;
  uint32_t cluster = static_cast<uint32_t>(firstCluster);

  FatEntryWindow window(entriesPerCluster_);
  uint8_t* current = directoryBuffer_.get();
  uint8_t* previous = nullptr;
  uint64_t firstIndex = 0;
  // The chain is followed as far as it goes: it can take each of the volume's
  // clusters once at most, so a long folder is read whole and a loop ends it.
  std::unordered_set<uint32_t> taken;
  for (uint64_t n = 0;; ++n) {
    if (!fats_.isValidCluster(cluster)) return false;
    if (markVisited && visited_.get(cluster - 2)) return false;
    // A chain that comes back to a cluster it already took ends here.
    if (!taken.insert(cluster).second) return false;
    const uint32_t next = fats_.nextCluster(cluster);
    const FatClusterKind kind = fats_.clusterKind(next);

    if (n == 0) {
      if (kind == NEXT_CLUSTER || kind == EOF_CLUSTER) {
        // A deleted entry whose first cluster is in use names a cluster that was
        // reused: what is there now belongs to someone else.
        if (entryDeleted) return false;
        mode = kLive;
      } else if (kind == FREE_CLUSTER) {
        mode = kDeleted;
      }
    } else {
      // The halves swap, so the previous cluster is always the one read just before.
      previous = current;
      current = current == directoryBuffer_.get() ? directoryBuffer_.get() + clusterBytes_ : directoryBuffer_.get();
      if (n == 1) {
        requireDot = false;
        forbidDot = true;
      }
    }

    // Sectors that cannot be read are zeros and counted; the entries of the others
    // are still listed.
    bool whole;
    {
      DirectoryReads counted(*this);
      whole = readCluster(cluster, current, 0);
    }
    deleted = mode == kDeleted;
    window.set(current, previous);
    bool hasDotDot = false;
    uint32_t parentCluster = 0;
    bool clean = false;
    if (!parseDirectoryEntries(window, firstIndex, requireDot, forbidDot, deleted, hasDotDot, parentCluster, list,
                               clean)) {
      return false;
    }
    if (markVisited) visited_.set(cluster - 2, true);
    if (n == 0 && hasDotDot) list.setParent(parentCluster);
    // A cluster not read whole cannot say where the directory ends: a live chain goes
    // on as the FAT says, a deleted directory's free clusters are no longer known to
    // be its own.
    if (!whole && mode != kLive) return true;
    if (!clean && whole) return true;

    if (mode == kLive) {
      if (kind == EOF_CLUSTER) return true;
      if (kind != NEXT_CLUSTER) return false;
      cluster = next;
    } else if (mode == kDeleted) {
      // A deleted directory lies on free clusters only: one in use belongs to a live
      // file or directory, which must neither be marked nor listed as deleted.
      const uint32_t following = cluster + 1;
      if (!fats_.isValidCluster(following) || fats_.nextCluster(following) != 0) return true;
      cluster = following;
    } else {
      return true;
    }

    firstIndex += entriesPerCluster_;
  }
}

void FATDrive::readRootDirectory(tree::Node& list) {
  if (params_.rootDirectoryEntries == 0) {
    bool deleted = false;
    readDirectory(params_.rootDirectoryCluster, list, deleted, false, true, true);
    return;
  }
  if (params_.dataClusterLba <= params_.rootDirectoryLba || sectorSize() < FatDirEntry::kSize) return;
  uint64_t sectors = uint64_t(params_.dataClusterLba) - params_.rootDirectoryLba;
  const uint64_t maxSectors = kMaxFatDirectoryBytes / sectorSize();
  if (sectors > maxSectors) {
    *debugLog << "FATDrive(153): " << sectors << '\n';
    sectors = std::max<uint64_t>(maxSectors, 1);
  }
  const uint64_t bytes = sectors * sectorSize();
  std::unique_ptr<uint8_t[]> region(new uint8_t[bytes]);
  {
    // Sectors that cannot be read are zeros and counted; the others are listed.
    DirectoryReads counted(*this);
    readSectors(params_.rootDirectoryLba, sectors, region.get());
  }
  FatEntryWindow window(bytes / FatDirEntry::kSize);
  window.set(region.get(), nullptr);
  bool hasDotDot = false;
  uint32_t parentCluster = 0;
  bool clean = false;
  parseDirectoryEntries(window, 0, false, true, false, hasDotDot, parentCluster, list, clean);
}
