#pragma once
// Disk images made by the real tools, for tests that read or scan whole disks, and
// readers of what sleuthkit says about them, so expected values come from programs
// we did not write.
//
// Builders: a sparse image, an MBR with primary and logical partitions (sfdisk),
// FAT12/16/32 volumes written in place at a partition's offset (mkfs.vfat --offset)
// and filled with mmd/mcopy, NTFS volumes made in a file of their own (mkntfs, files
// added with ntfscp) and written in with dd, a floppy image, and damage (zeroed
// sectors) on a copy. Every builder returns false, with the tool's output added to
// the test's failure, when a tool fails.
//
// Readers: mmls (tables and partitions), fsstat (fields and layout ranges), fls -r -D
// (directories) and istat (sectors of a FAT file, the $DATA clusters of an NTFS file).
#include "support/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace disk_fixtures {

constexpr uint32_t kSectorSize = 512;

// Runs the commands in bash with `set -e` and the mtools drive check off; the
// output is shown only when they fail.
inline bool runTools(const std::string& commands) {
  const std::string script = "set -e\nexport MTOOLS_SKIP_CHECK=1\n" + commands;
  const CommandResult result = runCommand("bash -c " + shellQuote(script) + " 2>&1");
  if (result.status != 0) {
    ADD_FAILURE() << "tools failed (status " << result.status << "):\n"
                  << commands << "\n--- output:\n"
                  << result.output;
    return false;
  }
  return true;
}

// Shorthands for building command lines.
inline std::string q(const std::string& text) { return shellQuote(text); }
inline std::string number(uint64_t value) { return std::to_string(value); }

// ---- Builders ----

// A sparse file of that many sectors, all zeros.
inline bool makeSparseImage(const std::string& image, uint64_t sectors) {
  return runTools("rm -f " + q(image) + "\ntruncate -s " + number(sectors * kSectorSize) + " " + q(image));
}

struct PartitionSpec {
  uint32_t start = 0;    // first sector, absolute
  uint32_t sectors = 0;  // 0: up to the end of the disk (for an extended partition)
  uint8_t type = 0;      // MBR type byte
};

// Writes an MBR with sfdisk, the partitions in the order given. After an extended
// partition (type 0x05 or 0x0F), those that lie inside it become logical ones, each
// with an extended table that sfdisk places in the gap before it.
inline bool writeDosPartitionTable(const std::string& image, const std::vector<PartitionSpec>& partitions) {
  std::string script = "label: dos\n";
  for (const PartitionSpec& p : partitions) {
    char type[8];
    std::snprintf(type, sizeof type, "%x", p.type);
    script += "start=" + number(p.start);
    if (p.sectors != 0) script += ", size=" + number(p.sectors);
    script += std::string(", type=") + type + "\n";
  }
  return runTools("printf %s " + q(script) + " | sfdisk -q " + q(image));
}

// A FAT volume of `sectors` sectors (even) written at startLba of the image;
// fatBits 12, 16 or 32; sectorsPerCluster 0 lets mkfs.vfat choose.
inline bool formatFat(const std::string& image, uint32_t startLba, uint32_t sectors, int fatBits,
                      const std::string& label, uint32_t sectorsPerCluster = 0) {
  std::string command = "mkfs.vfat -F " + number(fatBits) + " -n " + q(label) + " --offset " + number(startLba);
  if (sectorsPerCluster != 0) command += " -s " + number(sectorsPerCluster);
  // mkfs.vfat counts the volume size in 1 KiB blocks.
  return runTools(command + " " + q(image) + " " + number(sectors / 2));
}

// A 1.44 MB floppy image (FAT12, no partition table).
inline bool makeFloppy(const std::string& image, const std::string& label) {
  return runTools("rm -f " + q(image) + "\nmkfs.vfat -C -F 12 -n " + q(label) + " " + q(image) + " 1440");
}

// The mtools name of the FAT volume at startLba of the image (0 for a volume image).
inline std::string mtoolsImage(const std::string& image, uint32_t startLba) {
  return q(image + "@@" + number(uint64_t(startLba) * kSectorSize));
}

// Copies everything inside the folder, subfolders included, into the root of the FAT
// volume at startLba.
inline bool copyTreeToFat(const std::string& image, uint32_t startLba, const std::string& folder) {
  return runTools("cd " + q(folder) + "\nmcopy -s -i " + mtoolsImage(image, startLba) + " * ::/");
}

// Makes a folder (path with '/' from the root) in the FAT volume at startLba.
inline bool makeFatDirectory(const std::string& image, uint32_t startLba, const std::string& path) {
  return runTools("mmd -i " + mtoolsImage(image, startLba) + " " + q("::/" + path));
}

// Deletes a file, or a folder with everything in it, from the FAT volume at startLba,
// as a user would: the entries are marked deleted and the clusters freed, their
// contents left in place.
inline bool deleteFromFat(const std::string& image, uint32_t startLba, const std::string& path, bool folder) {
  return runTools(std::string(folder ? "mdeltree" : "mdel") + " -i " + mtoolsImage(image, startLba) + " " +
                  q("::/" + path));
}

// An NTFS volume of `sectors` sectors made by mkntfs in a file of its own next to the
// image, the plain files directly inside `folder` copied into its root with ntfscp,
// then written into the image at startLba. The volume takes all but the last sector,
// where mkntfs keeps the backup boot sector.
inline bool writeNtfs(const std::string& image, uint32_t startLba, uint32_t sectors, uint32_t clusterBytes,
                      const std::string& label, const std::string& folder) {
  const std::string volume = image + ".ntfs-" + number(startLba);
  return runTools("rm -f " + q(volume) + "\ntruncate -s " + number(uint64_t(sectors) * kSectorSize) + " " +
                  q(volume) + "\nmkntfs -q -F -Q -s 512 -c " + number(clusterBytes) + " -L " + q(label) + " -p " +
                  number(startLba) + " -H 255 -S 63 " + q(volume) + "\nfor f in " + q(folder) +
                  "/*; do if [ -f \"$f\" ]; then ntfscp -q " + q(volume) +
                  " \"$f\" \"$(basename \"$f\")\"; fi; done\ndd if=" + q(volume) + " of=" + q(image) +
                  " bs=512 seek=" + number(startLba) + " conv=notrunc status=none\nrm -f " + q(volume));
}

// A copy that stays sparse.
inline bool copyImage(const std::string& from, const std::string& to) {
  return runTools("cp --sparse=always " + q(from) + " " + q(to));
}

// Overwrites sectors with zeros, as a wiped MBR or boot sector.
inline bool zeroSectors(const std::string& image, uint64_t lba, uint64_t count = 1) {
  return runTools("dd if=/dev/zero of=" + q(image) + " bs=512 seek=" + number(lba) + " count=" + number(count) +
                  " conv=notrunc status=none");
}

// A folder of sample content: short and long names, names beyond ASCII, a folder
// needing several sectors of entries, a nested folder, an empty folder and a few
// plain files at the top (which writeNtfs copies).
inline bool writeSampleTree(const std::string& folder) {
  return runTools("mkdir -p " + q(folder) + "\ncd " + q(folder) +
                  "\nmkdir -p DOCS/OLD PICS EMPTY Überweisung\n"
                  "for i in $(seq 1 40); do echo \"note $i\" > DOCS/NOTE$i.TXT; done\n"
                  "for i in 1 2 3; do echo \"old $i\" > DOCS/OLD/OLD$i.TXT; done\n"
                  "for i in $(seq 1 12); do echo \"picture $i\" > \"PICS/holiday picture $i.jpg\"; done\n"
                  "for i in 1 2 3; do echo \"Gruß $i\" > \"Überweisung/Grüße $i.txt\"; done\n"
                  "echo readme > README.TXT\n"
                  "echo Ärger > ÄRGER.TXT\n"
                  "python3 -c 'import random, sys; random.seed(1); "
                  "sys.stdout.buffer.write(random.randbytes(20000))' > \"Some Data.bin\"\n"
                  "for i in 1 2 3; do echo \"letter $i\" > \"letter $i.txt\"; done\n");
}

// ---- What sleuthkit says ----

struct Range {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t count() const { return last - first + 1; }
};

// "12 - 34".
inline bool parseRange(const std::string& text, Range& out) {
  std::smatch match;
  static const std::regex pattern(R"(^\s*(\d+)\s*-\s*(\d+))");
  if (!std::regex_search(text, match, pattern)) return false;
  out.first = std::stoull(match[1]);
  out.last = std::stoull(match[2]);
  return true;
}

struct MmlsRow {
  std::string slot;  // "000:001" for a partition, "Meta" or "-------"
  uint64_t start = 0;
  uint64_t length = 0;
  std::string description;
  int type = -1;        // from "(0xNN)", -1 when none
  int tableNumber = -1;  // from "Primary Table (#0)" / "Extended Table (#n)"
};

// The rows mmls prints for the image.
inline std::vector<MmlsRow> readMmls(const std::string& image) {
  std::vector<MmlsRow> rows;
  std::istringstream lines(runChecked("mmls " + q(image)));
  static const std::regex row(R"(^\d+:\s+(\S+)\s+(\d+)\s+\d+\s+(\d+)\s+(.*?)\s*$)");
  static const std::regex type(R"(\(0x([0-9a-fA-F]{2})\)$)");
  static const std::regex table(R"(Table \(#(\d+)\)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    MmlsRow r;
    r.slot = match[1];
    r.start = std::stoull(match[2]);
    r.length = std::stoull(match[3]);
    r.description = match[4];
    std::smatch found;
    if (std::regex_search(r.description, found, type)) r.type = std::stoi(found[1], nullptr, 16);
    if (std::regex_search(r.description, found, table)) r.tableNumber = std::stoi(found[1]);
    rows.push_back(r);
  }
  return rows;
}

// What fsstat prints for the volume at startLba: the plain "name: value" lines, and
// the layout lines (those starting with '*', stars taken off) apart, since both
// have a "Root Directory".
struct Fsstat {
  std::map<std::string, std::string> fields;
  std::map<std::string, std::string> layout;

  const std::string& field(const std::string& name) const {
    static const std::string none;
    const auto it = fields.find(name);
    return it == fields.end() ? none : it->second;
  }
  uint64_t number(const std::string& name) const { return std::strtoull(field(name).c_str(), nullptr, 10); }
  bool hasLayout(const std::string& name) const { return layout.count(name) != 0; }
  Range layoutRange(const std::string& name) const {
    Range range;
    const auto it = layout.find(name);
    EXPECT_TRUE(it != layout.end() && parseRange(it->second, range)) << "fsstat shows no range for " << name;
    return range;
  }
  Range fieldRange(const std::string& name) const {
    Range range;
    EXPECT_TRUE(parseRange(field(name), range)) << "fsstat shows no range for " << name;
    return range;
  }
};

inline Fsstat readFsstat(const std::string& image, uint64_t startLba) {
  Fsstat out;
  std::istringstream lines(runChecked("fsstat -o " + number(startLba) + " " + q(image)));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (!name.empty() && name[0] == '*') {
      name.erase(0, name.find_first_not_of("* "));
      out.layout.emplace(name, value);
    } else {
      out.fields.emplace(name, value);
    }
  }
  return out;
}

struct FlsEntry {
  uint64_t inode = 0;
  std::string name;
};

// The directories of the volume at startLba, at every depth (fls -r -D), deleted
// ones included (named with " (deleted)" after them), without the virtual ones
// sleuthkit adds.
inline std::vector<FlsEntry> readDirectories(const std::string& image, uint64_t startLba) {
  std::vector<FlsEntry> entries;
  std::istringstream lines(runChecked("fls -r -D -o " + number(startLba) + " " + q(image)));
  static const std::regex row(R"(^[+ ]*d/d\s+(\*\s+)?(\d+)(-\d+-\d+)?:\s+(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    entries.push_back({std::stoull(match[2]), match[4].str() + (match[1].matched ? " (deleted)" : "")});
  }
  return entries;
}

// The sectors istat lists for a file of a FAT volume, relative to the volume.
inline std::vector<uint64_t> readFatFileSectors(const std::string& image, uint64_t startLba, uint64_t inode) {
  const std::string text = runChecked("istat -o " + number(startLba) + " " + q(image) + " " + number(inode));
  std::vector<uint64_t> sectors;
  const size_t at = text.find("Sectors:");
  if (at == std::string::npos) return sectors;
  std::istringstream numbers(text.substr(at + 8));
  for (uint64_t sector; numbers >> sector;) sectors.push_back(sector);
  return sectors;
}

// The unnamed non-resident $DATA of an NTFS file as istat shows it.
struct NtfsData {
  uint64_t size = 0;
  std::vector<uint64_t> clusters;  // every cluster, in file order
};

inline NtfsData readNtfsData(const std::string& image, uint64_t startLba, uint64_t inode) {
  const std::string text = runChecked("istat -o " + number(startLba) + " " + q(image) + " " + number(inode));
  NtfsData data;
  std::istringstream lines(text);
  static const std::regex header(R"(^Type: \$DATA \(128-\d+\)\s+Name: N/A\s+Non-Resident\s+size: (\d+))");
  bool inData = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!inData) {
      if (std::regex_search(line, match, header)) {
        data.size = std::stoull(match[1]);
        inData = true;
      }
      continue;
    }
    if (line.empty() || line.compare(0, 5, "Type:") == 0) break;
    std::istringstream numbers(line);
    for (uint64_t cluster; numbers >> cluster;) data.clusters.push_back(cluster);
  }
  return data;
}

// A disk with FAT16 and FAT32 primaries and an NTFS logical volume, made by the real
// tools: the FAT16 volume holds the sample tree, the FAT32 volume (2 sectors per
// cluster) the given top-level folders, the NTFS volume one small file.
namespace three_volume_disk {
inline constexpr uint32_t kFat16Lba = 2048;
inline constexpr uint32_t kFat16Sectors = 65536;
inline constexpr uint32_t kFat32Lba = 67584;
inline constexpr uint32_t kFat32Sectors = 139264;
inline constexpr uint32_t kExtendedLba = 206848;
inline constexpr uint32_t kNtfsLba = 208896;
inline constexpr uint32_t kNtfsSectors = 90000;
inline constexpr uint32_t kDiskSectors = 300000;

inline bool build(const std::string& workFolder, const std::string& image, const std::vector<std::string>& fat32Folders) {
  const std::string tree = workFolder + "/tree";
  const std::string ntfsFiles = workFolder + "/ntfs-files";
  bool ok = makeSparseImage(image, kDiskSectors) &&
            writeDosPartitionTable(image, {{kFat16Lba, kFat16Sectors, 0x06},
                                           {kFat32Lba, kFat32Sectors, 0x0C},
                                           {kExtendedLba, 0, 0x05},
                                           {kNtfsLba, kNtfsSectors, 0x07}}) &&
            formatFat(image, kFat16Lba, kFat16Sectors, 16, "SIXTEEN") && writeSampleTree(tree) &&
            copyTreeToFat(image, kFat16Lba, tree) && formatFat(image, kFat32Lba, kFat32Sectors, 32, "THIRTYTWO", 2);
  for (const std::string& folder : fat32Folders) ok = ok && makeFatDirectory(image, kFat32Lba, folder);
  return ok && runTools("mkdir -p " + q(ntfsFiles) + " && echo hello > " + q(ntfsFiles + "/a.txt")) &&
         writeNtfs(image, kNtfsLba, kNtfsSectors, 4096, "NEWTFS", ntfsFiles);
}
}  // namespace three_volume_disk

}  // namespace disk_fixtures
