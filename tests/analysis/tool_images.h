#pragma once
// Disk images the analysis tests scan, made by the real tools: FAT volumes filled
// with the sample content of the tree tests (nested and long names, deleted files
// and a deleted folder), on a floppy or behind a partition table, and an NTFS volume
// of its own filled through an ntfs-3g mount. Beside them: what a built tree lists,
// named as sleuthkit names it, and the digests of recovered files by path.
#include "support/command.h"
#include "support/temp_dir.h"
#include "tree/fat_tree_fixtures.h"
#include "tree/ntfs_volume_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tool_images {

using disk_fixtures::number;
using disk_fixtures::q;

struct ImageKind {
  const char* name;
  int fatBits;  // 12, 16 or 32; 0 for NTFS
  uint32_t volumeLba;
  uint32_t sectors;  // of the volume
  uint32_t sectorsPerCluster;
};

// A floppy, FAT16 and FAT32 volumes behind a partition table, an NTFS volume of its own.
inline const std::vector<ImageKind>& imageKinds() {
  static const std::vector<ImageKind> kinds = {
      {"Fat12Floppy", 12, 0, 2880, 1},
      {"Fat16Disk", 16, 63, 40000, 4},
      {"Fat32Disk", 32, 2048, 80000, 1},
      {"NtfsVolume", 0, 0, 32768, 8},
  };
  return kinds;
}

constexpr const char* kLabel = "QUARVIK";

// An NTFS volume filling the image: folders, files of a few clusters, a file that
// was deleted. Without FUSE only the root can take files (ntfscp).
inline bool makeNtfsVolume(const TempDir& dir, const std::string& image, uint32_t sectors) {
  const std::string mount = dir.file("mnt");
  if (!disk_fixtures::runTools("export PATH=\"$PATH:/usr/sbin:/sbin\"\nrm -f " + q(image) + "\ntruncate -s " +
                               number(uint64_t(sectors) * 512) + " " + q(image) + "\nmkntfs -q -F -Q -s 512 -c 4096 -L " +
                               kLabel + " " + q(image) + " >/dev/null 2>&1\nmkdir -p " + q(mount))) {
    return false;
  }
  if (runCommand("ntfs-3g " + q(image) + " " + q(mount) + " 2>/dev/null").status == 0) {
    const bool filled = disk_fixtures::runTools(
        "cd " + q(mount) + "\nmkdir -p 'docs/inner deep' Pictures empty\n"
        "echo hello > hello.txt\nseq 1 20000 > 'docs/numbers list.txt'\n"
        "python3 -c 'import random, sys; random.seed(11); sys.stdout.buffer.write(random.randbytes(50000))' "
        "> 'docs/inner deep/data.bin'\n"
        "python3 -c 'import random, sys; random.seed(12); sys.stdout.buffer.write(random.randbytes(9000))' "
        "> Pictures/gone.bin\nsync\nrm Pictures/gone.bin\ncd /\n");
    const bool unmounted = runCommand("fusermount -u " + q(mount) + " 2>/dev/null").status == 0;
    return filled && unmounted;
  }
  return disk_fixtures::runTools("export PATH=\"$PATH:/usr/sbin:/sbin\"\ncd " + q(dir.path()) +
                                 "\necho hello > hello.txt\nseq 1 20000 > numbers.txt\n"
                                 "ntfscp -q " + q(image) + " hello.txt hello.txt\n"
                                 "ntfscp -q " + q(image) + " numbers.txt numbers.txt\n");
}

// The image of the kind, in the folder: the sample content on a FAT volume (behind a
// partition table of one entry unless it starts at sector 0), or the NTFS volume.
inline bool makeImage(const TempDir& dir, const ImageKind& kind, std::string& image) {
  if (kind.fatBits == 0) {
    image = dir.file("ntfs.img");
    return makeNtfsVolume(dir, image, kind.sectors);
  }
  const fat_tree_fixtures::VolumeShape shape{kLabel, kind.fatBits, kind.volumeLba, kind.sectors,
                                             kind.sectorsPerCluster};
  if (!fat_tree_fixtures::makeVolume(dir, shape, image)) return false;
  if (kind.volumeLba == 0) return true;
  const uint8_t type = kind.fatBits == 32 ? 0x0C : 0x06;
  return disk_fixtures::writeDosPartitionTable(image, {{kind.volumeLba, kind.sectors, type}});
}

// What sleuthkit lists of a volume, or a tree shows of it: "d path" and "r path"
// rows, sorted, live and deleted apart.
struct Listing {
  std::vector<std::string> live;
  std::vector<std::string> deleted;
};

inline void sortListing(Listing& listing) {
  std::sort(listing.live.begin(), listing.live.end());
  std::sort(listing.deleted.begin(), listing.deleted.end());
}

// fls -r -p without metadata files, the volume label and the orphan folder.
inline Listing flsListing(const std::string& image, uint32_t volumeLba) {
  Listing listing;
  for (const fat_tree_fixtures::FlsRow& row : fat_tree_fixtures::readFls(image, volumeLba, false)) {
    if (!row.deleted) listing.live.push_back(fat_tree_fixtures::typed(row.directory, row.path));
  }
  for (const fat_tree_fixtures::FlsRow& row : fat_tree_fixtures::readFls(image, volumeLba, true)) {
    listing.deleted.push_back(fat_tree_fixtures::typed(row.directory, row.path));
  }
  sortListing(listing);
  return listing;
}

// The same of a built tree: entries gathered in "Found" count at the root, where
// sleuthkit shows them; metadata files and the volume label's entry are left out.
inline Listing treeListing(tree::MapImpl& map) {
  std::vector<fat_tree_fixtures::TreeEntry> entries;
  const std::string foundPrefix = "Found/";
  for (fat_tree_fixtures::TreeEntry entry : fat_tree_fixtures::walkFromRoot(map)) {
    if (entry.element.address() == tree::kFoundNodeAddress) continue;
    if (entry.node == tree::kFoundNodeAddress && entry.path.compare(0, foundPrefix.size(), foundPrefix) == 0) {
      entry.path = entry.path.substr(foundPrefix.size());
    }
    std::string bare = entry.path;
    bare.erase(std::remove(bare.begin(), bare.end(), '.'), bare.end());
    if (entry.node == map.rootAddress() && bare == kLabel) continue;
    if (ntfs_volume_fixtures::isSystemPath(entry.path)) continue;
    entries.push_back(entry);
  }
  const std::set<std::string> deleted = fat_tree_fixtures::deletedPaths(entries);
  Listing listing;
  for (const fat_tree_fixtures::TreeEntry& entry : entries) {
    const std::string row = fat_tree_fixtures::typed(entry.element.hasFlag(tree::DIRECTORY),
                                                     fat_tree_fixtures::asSleuthkitName(entry.path));
    (deleted.count(entry.path) ? listing.deleted : listing.live).push_back(row);
  }
  sortListing(listing);
  return listing;
}

// The md5 digest of every regular file below the folder, by relative path. The tree
// shows a deleted entry's lost first character as '#', sleuthkit as '_'.
inline std::map<std::string, std::string> digestsBelow(const std::string& folder) {
  std::map<std::string, std::string> digests;
  std::istringstream lines(
      commandOutput("cd " + q(folder) + " && find . -type f -print0 | xargs -0 -r md5sum"));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 36) continue;
    std::string path = line.substr(36);  // digest, two blanks, "./"
    std::replace(path.begin(), path.end(), '#', '_');
    digests[path] = line.substr(0, 32);
  }
  return digests;
}

// The paths in which two digest maps differ, for failure messages.
inline std::string digestDifference(const std::map<std::string, std::string>& got,
                                    const std::map<std::string, std::string>& expected) {
  std::ostringstream out;
  for (const auto& entry : got) {
    const auto it = expected.find(entry.first);
    if (it == expected.end()) {
      out << "  extra: " << entry.first << '\n';
    } else if (it->second != entry.second) {
      out << "  differs: " << entry.first << '\n';
    }
  }
  for (const auto& entry : expected) {
    if (got.count(entry.first) == 0) out << "  missing: " << entry.first << '\n';
  }
  return out.str();
}

// What tsk_recover -e writes of the volume at volumeLba: every file, live or deleted.
inline std::map<std::string, std::string> sleuthkitDigests(const TempDir& dir, const std::string& image,
                                                           uint32_t volumeLba) {
  const std::string out = dir.file("sleuthkit-" + number(volumeLba));
  runChecked("tsk_recover -e -o " + number(volumeLba) + " " + q(image) + " " + q(out) + " >/dev/null");
  return digestsBelow(out);
}

}  // namespace tool_images
