#pragma once
// FAT volumes made by mkfs.vfat and mtools for the tree tests, with what sleuthkit
// says about them (fls, icat, istat), and small helpers that walk a built tree.
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "foundation/pointers.h"
#include "scan/boot_sector.h"
#include "scan/disk_fixtures.h"
#include "scan/fs_params.h"
#include "scan/scan_results.h"
#include "scan/sector_scanner.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tree/recoverer.h"
#include "tree/tree_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fat_tree_fixtures {

using disk_fixtures::q;
using disk_fixtures::number;

struct VolumeShape {
  const char* label;
  int fatBits;          // 12: a 1.44 MB floppy image without a partition table
  uint32_t startLba;    // where the volume starts in the image
  uint32_t sectors;     // volume size (not for the floppy)
  uint32_t sectorsPerCluster;
};

// Sample content: nested folders, long and non-ASCII names, a folder of several
// clusters, multi-cluster files, a system file, deleted files and a deleted folder.
// Short names are upper case, so no tool needs the case bits of 8.3 entries.
inline bool fillSampleVolume(const std::string& folder, const std::string& image, uint32_t startLba) {
  const std::string target = disk_fixtures::mtoolsImage(image, startLba);
  return disk_fixtures::runTools(
      "mkdir -p " + q(folder) + "\ncd " + q(folder) +
      "\nmkdir -p src/DOCS/OLD 'src/Überweisung' 'src/Long Folder Name' del/GONEDIR\n"
      "for i in $(seq 1 40); do echo \"note $i\" > src/DOCS/NOTE$i.TXT; done\n"
      "echo old > src/DOCS/OLD/OLD1.TXT\n"
      "echo 'Gruß' > 'src/Überweisung/Grüße 1.txt'\n"
      "echo mixed > 'src/Long Folder Name/Mixed Case File.txt'\n"
      "echo readme > src/README.TXT\n"
      "python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(30000))' "
      "> 'src/Some long name data.bin'\n"
      "python3 -c 'import random, sys; random.seed(8); sys.stdout.buffer.write(random.randbytes(9000))' "
      "> 'src/Deleted long name.bin'\n"
      "echo gone > src/GONEFILE.TXT\n"
      "python3 -c 'import sys; sys.stdout.write(\"gone one \" * 400)' > del/GONEDIR/GONE1.TXT\n"
      "echo gone two > del/GONEDIR/GONE2.TXT\n"
      "echo gone long > 'del/GONEDIR/gone long name.txt'\n"
      "echo system > SYS.TXT\n"
      "cd src && mcopy -s -i " + target + " * ::/ && cd ..\n"
      "cd del && mcopy -s -i " + target + " * ::/ && cd ..\n"
      "mcopy -i " + target + " SYS.TXT ::/SYS.TXT\n"
      "mattrib -i " + target + " +s ::/SYS.TXT\n"
      "mdel -i " + target + " '::/Deleted long name.bin' ::/GONEFILE.TXT\n"
      "mdeltree -i " + target + " ::/GONEDIR\n");
}

// Makes the image: the empty volume, then the sample content when sample is set.
inline bool makeVolume(const TempDir& dir, const VolumeShape& shape, std::string& image, bool sample = true) {
  image = dir.file("disk.img");
  if (shape.fatBits == 12) {
    if (!disk_fixtures::makeFloppy(image, shape.label)) return false;
  } else {
    if (!disk_fixtures::makeSparseImage(image, uint64_t(shape.startLba) + shape.sectors)) return false;
    if (!disk_fixtures::formatFat(image, shape.startLba, shape.sectors, shape.fatBits, shape.label,
                                  shape.sectorsPerCluster)) {
      return false;
    }
  }
  return !sample || fillSampleVolume(dir.file("content"), image, shape.startLba);
}

inline CountedPointer<Driver> openDriver(const std::string& image) {
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  EXPECT_TRUE(file->open(image)) << image;
  return CountedPointer<Driver>(new Driver(reader, disk_fixtures::kSectorSize));
}

// Overwrites bytes of the image in place.
inline void patchImage(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(file.good()) << image << " at " << offset;
}

// Bytes of the image; fewer where it ends.
inline std::vector<uint8_t> readImage(const std::string& image, uint64_t offset, uint64_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream file(image, std::ios::binary);
  file.seekg(std::streamoff(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
  bytes.resize(size_t(file.gcount()));
  return bytes;
}

inline bool readFatParams(Driver& driver, uint32_t startLba, FS_PARAMS& out) {
  uint8_t sector[512];
  if (!driver.read(startLba, 1, sector)) return false;
  out.fsCode = FS_PARAMS::kFat;
  return fatFsParamsFromBootSector(startLba, sector, out.fat);
}

// Runs the sector scanner over the whole image, as the analysis does before a tree
// is built.
inline void scanWhole(Driver& driver, ScanResults& results) {
  ScScanner scanner(&results, 256, disk_fixtures::kSectorSize, 0, 3);
  for (uint64_t lba = 0; lba < driver.sectorCount();) {
    const uint32_t count = uint32_t(std::min<uint64_t>(scanner.blockSectors(), driver.sectorCount() - lba));
    ASSERT_TRUE(driver.read(lba, count, scanner.buffer()));
    scanner.collect(uint32_t(lba), count);
    lba += count;
  }
}

// Keeps every recovered file in memory.
class MemoryRecoverer : public tree::Recoverer {
 public:
  void beginFile(const tree::FileInfo& info, const std::vector<std::string>& directoryPath) override {
    ++begun;
    name = info.name();
    size = info.size();
    path = directoryPath;
    data.clear();
  }
  void write(const void* bytes, uint32_t length) override {
    data.append(static_cast<const char*>(bytes), length);
  }
  void endFile() override { ++ended; }

  int begun = 0;
  int ended = 0;
  std::string name;
  uint64_t size = 0;
  std::vector<std::string> path;
  std::string data;
};

// One entry of a built tree with its path from the root ('/' between names).
struct TreeEntry {
  std::string path;
  tree::Element element;
  uint64_t node;  // the node that lists it
};

// Every entry below the node, depth first; a directory met twice on one walk (a
// directory that lists itself or an ancestor) is not entered again.
inline void walkTree(tree::Map& map, uint64_t address, const std::string& prefix, std::vector<TreeEntry>& out,
                     std::set<uint64_t>& entered, int depth = 0) {
  if (depth > 64 || !entered.insert(address).second) return;
  const tree::Node* node = map.getNode(address);
  const std::vector<tree::Element> elements = node->elements();
  for (const tree::Element& element : elements) {
    const std::string path = prefix.empty() ? element.name() : prefix + "/" + element.name();
    out.push_back({path, element, address});
    if (element.hasFlag(tree::DIRECTORY)) walkTree(map, element.address(), path, out, entered, depth + 1);
  }
}

inline std::vector<TreeEntry> walkFromRoot(tree::MapImpl& map) {
  std::vector<TreeEntry> entries;
  std::set<uint64_t> entered;
  walkTree(map, map.rootAddress(), "", entries, entered);
  return entries;
}

// sleuthkit shows a deleted entry's lost first character as '_', the tree as '#'.
inline std::string asSleuthkitName(std::string path) {
  std::replace(path.begin(), path.end(), '#', '_');
  return path;
}

// Paths of entries the file system marks deleted, or that lie in a deleted folder.
inline std::set<std::string> deletedPaths(const std::vector<TreeEntry>& entries) {
  std::set<std::string> deletedFolders;
  std::set<std::string> out;
  for (const TreeEntry& entry : entries) {
    bool deleted = entry.element.hasFlag(tree::DELETED);
    for (const std::string& folder : deletedFolders) {
      if (entry.path.compare(0, folder.size() + 1, folder + "/") == 0) deleted = true;
    }
    if (!deleted) continue;
    out.insert(entry.path);
    if (entry.element.hasFlag(tree::DIRECTORY)) deletedFolders.insert(entry.path);
  }
  return out;
}

// The rows of a sorted list missing from another, one a line.
inline std::string onlyInFirst(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> missing;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
  std::string text;
  for (const std::string& row : missing) text += row + "\n";
  return text;
}

// A listing row: "d " or "r ", then the path.
inline std::string typed(bool directory, const std::string& path) { return (directory ? "d " : "r ") + path; }

struct FlsRow {
  bool directory = false;
  bool deleted = false;
  uint64_t inode = 0;
  std::string path;
};

// fls -r -p (deleted only with -d), without the virtual files, the volume label and
// the orphan folder.
inline std::vector<FlsRow> readFls(const std::string& image, uint32_t startLba, bool deletedOnly) {
  std::vector<FlsRow> rows;
  std::istringstream lines(runChecked(std::string("fls -r -p ") + (deletedOnly ? "-d " : "") + "-o " +
                                      number(startLba) + " " + q(image)));
  static const std::regex row(R"(^([-a-zA-Z])/([-a-zA-Z])\s+(\*\s+)?(\d+)(?:-\d+-\d+)?:\t(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    const char type = match[1].str()[0] != '-' ? match[1].str()[0] : match[2].str()[0];
    const std::string path = match[5];
    if (type != 'r' && type != 'd') continue;
    if (path.find("(Volume Label Entry)") != std::string::npos || path.compare(0, 1, "$") == 0) continue;
    rows.push_back({type == 'd', match[3].matched, std::stoull(match[4]), path});
  }
  return rows;
}

inline std::string icat(const std::string& image, uint32_t startLba, uint64_t inode) {
  return runCommand("icat -o " + number(startLba) + " " + q(image) + " " + number(inode)).output;
}

}  // namespace fat_tree_fixtures
