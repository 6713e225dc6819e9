// Whole scans of disks made by the real tools (sfdisk, mkfs.vfat, mtools, mkntfs,
// ntfscp), checked against what sleuthkit reads from the same images: the scanner
// must find every partition table, boot sector, FAT copy, directory and MFT record
// that the tools put there, and nothing where they put none of these.
#include "devices/driver.h"
#include "devices/reader_file.h"
#include "devices/sector_stream.h"
#include "foundation/byte_order.h"
#include "foundation/pointers.h"
#include "foundation/preferences.h"
#include "scan/boot_sector.h"
#include "scan/disk_fixtures.h"
#include "scan/sector_scanner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace disk_fixtures;

constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;

// ---- Scanning as a quick scan does: the sector stream over a driver feeds the scanner ----

class ScannerListener : public Reader::Listener {
 public:
  explicit ScannerListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  void onData(uint64_t lba, uint64_t count) override { scanner_.collect(uint32_t(lba), uint32_t(count)); }

 private:
  ScScanner& scanner_;
};

// Scans sectors [first, first + count) of the source into results.
void scanSource(const CountedPointer<dt::Reader>& source, ScanResults& results, uint32_t first, uint32_t count) {
  Driver driver(source, kSectorSize);
  ASSERT_LE(uint64_t(first) + count, driver.sectorCount());
  ScScanner scanner(&results, kBlockSectors, kSectorSize, first, kLookahead);
  ScannerListener listener(scanner);
  Reader stream(&driver, &listener, nullptr, "");
  stream.read(first, count);
}

CountedPointer<dt::Reader> openImage(const std::string& path) {
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  EXPECT_TRUE(file->open(path)) << path;
  return reader;
}

ScanResults scanImage(const std::string& path) {
  ScanResults results;
  const CountedPointer<dt::Reader> reader = openImage(path);
  scanSource(reader, results, 0, uint32_t(reader->size() / kSectorSize));
  return results;
}

// A source that fails every read touching one of the chosen sectors, as a disk with
// damaged sectors does; the rest comes from the wrapped source.
class FailingSectorsReader : public dt::Reader {
 public:
  FailingSectorsReader(const CountedPointer<dt::Reader>& inner, std::set<uint64_t> bad)
      : inner_(inner), bad_(std::move(bad)) {
    setSize(inner_->size());
  }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (length != 0) {
      const auto it = bad_.lower_bound(offset / kSectorSize);
      if (it != bad_.end() && *it <= (offset + length - 1) / kSectorSize) return false;
    }
    return inner_->read(offset, buffer, length);
  }

 private:
  CountedPointer<dt::Reader> inner_;
  std::set<uint64_t> bad_;
};

class ReadErrorModeScope {
 public:
  explicit ReadErrorModeScope(int32_t mode) : saved_(Preferences::instance().readErrorMode()) {
    Preferences::instance().setReadErrorMode(mode);
  }
  ~ReadErrorModeScope() { Preferences::instance().setReadErrorMode(saved_); }

 private:
  int32_t saved_;
};

// ---- What the tools say the scan must find ----

struct ExpectedEntry {
  uint8_t type;
  uint32_t start;
  uint32_t sectors;
  bool operator<(const ExpectedEntry& o) const {
    return std::tie(type, start, sectors) < std::tie(o.type, o.start, o.sectors);
  }
  bool operator==(const ExpectedEntry& o) const {
    return std::tie(type, start, sectors) == std::tie(o.type, o.start, o.sectors);
  }
};

std::ostream& operator<<(std::ostream& out, const ExpectedEntry& e) {
  return out << "{type " << std::hex << unsigned(e.type) << std::dec << ", start " << e.start << ", sectors "
             << e.sectors << '}';
}

struct Expected {
  std::map<uint32_t, std::vector<ExpectedEntry>> tables;  // sorted entries of each table sector
  std::map<uint32_t, BootParams> bootSectors;              // backups included
  std::map<uint32_t, std::string> fatStarts;               // "FAT12", "FAT16" or "FAT32"
  std::map<uint32_t, std::string> directories;             // first sector of each directory
  std::map<uint32_t, SpecialFileRecord> specialRecords;
  // [first, end) of each contiguous stretch of the MFT's and the mirror's data
  std::vector<std::pair<uint32_t, uint32_t>> recordExtents;
  std::vector<uint32_t> volumeStarts;
};

// The partition tables mmls shows, with their entries as the scanner keeps them:
// absolute starts, except type 0x05, whose start stays relative to the first
// extended partition.
void expectTables(const std::vector<MmlsRow>& rows, Expected& expected) {
  std::map<int, uint32_t> tableLba;
  for (const MmlsRow& row : rows) {
    if (row.tableNumber >= 0) tableLba[row.tableNumber] = uint32_t(row.start);
  }
  ASSERT_TRUE(tableLba.count(0)) << "mmls shows no primary table";
  // An extended entry of table n points at table n + 1.
  auto tableOfExtendedEntry = [&](uint64_t start) {
    for (const auto& t : tableLba) {
      if (t.second == start && t.first > 0) return t.first - 1;
    }
    return -1;
  };
  uint64_t extendedBase = 0;
  for (const MmlsRow& row : rows) {
    if (row.slot == "Meta" && row.tableNumber < 0 && tableOfExtendedEntry(row.start) == 0) extendedBase = row.start;
  }
  for (const auto& t : tableLba) expected.tables[t.second];
  for (const MmlsRow& row : rows) {
    int table = -1;
    if (row.slot.size() == 7 && row.slot[3] == ':') {
      table = std::stoi(row.slot.substr(0, 3));
    } else if (row.slot == "Meta" && row.tableNumber < 0 && row.type >= 0) {
      table = tableOfExtendedEntry(row.start);
    }
    if (table < 0 || row.type < 0) continue;
    const uint32_t lba = tableLba.at(table);
    const uint64_t start = (row.type == 0x05 && lba != 0) ? row.start - extendedBase : row.start;
    expected.tables[lba].push_back({uint8_t(row.type), uint32_t(start), uint32_t(row.length)});
  }
  for (auto& t : expected.tables) std::sort(t.second.begin(), t.second.end());
}

void expectFatVolume(const std::string& image, uint32_t start, const Fsstat& fs, const std::string& type,
                     Expected& expected) {
  const uint32_t sectorsPerCluster = uint32_t(fs.number("Cluster Size") / kSectorSize);
  const Range fat0 = fs.layoutRange("FAT 0");
  const Range fat1 = fs.layoutRange("FAT 1");
  const Range root = fs.layoutRange("Root Directory");
  const uint64_t clusterArea = fs.layoutRange("Cluster Area").first;

  BootParams boot;
  boot.kind = BootParams::kFat;
  FatBootParams& p = boot.fat;
  p.totalSectors = uint32_t(fs.fieldRange("Total Range").count());
  p.sectorsPerCluster = sectorsPerCluster;
  p.sectorsPerFAT = uint32_t(fat0.count());
  p.reservedSectors = uint32_t(fs.layoutRange("Reserved").count());
  p.dataLbaOffset = uint32_t(clusterArea);
  p.rootDirectoryLbaOffset = uint32_t(root.first);
  if (type == "FAT32") {
    p.rootEntries = 0;
    p.rootCluster = uint32_t((root.first - clusterArea) / sectorsPerCluster + 2);
  } else {
    p.rootEntries = uint32_t(root.count() * kSectorSize / 32);
    p.rootCluster = 0;
  }
  expected.bootSectors[start] = boot;
  if (fs.hasLayout("Backup Boot Sector")) {
    expected.bootSectors[start + uint32_t(std::stoul(fs.layout.at("Backup Boot Sector")))] = boot;
  }
  expected.fatStarts[start + uint32_t(fat0.first)] = type;
  expected.fatStarts[start + uint32_t(fat1.first)] = type;

  expected.directories[start + uint32_t(root.first)] = type + " root at " + std::to_string(start);
  for (const FlsEntry& dir : readDirectories(image, start)) {
    const std::vector<uint64_t> sectors = readFatFileSectors(image, start, dir.inode);
    EXPECT_FALSE(sectors.empty()) << "istat shows no sectors for " << dir.name;
    if (!sectors.empty()) expected.directories[start + uint32_t(sectors[0])] = dir.name;
  }
}

void expectNtfsVolume(const std::string& image, uint32_t start, const Fsstat& fs, Expected& expected) {
  const uint64_t clusterBytes = fs.number("Cluster Size");
  const uint64_t sectorsPerCluster = clusterBytes / kSectorSize;
  const uint64_t recordBytes = fs.number("Size of MFT Entries");
  const uint64_t totalSectors = fs.fieldRange("Total Sector Range").count();

  BootParams boot;
  boot.kind = BootParams::kNtfs;
  boot.ntfs.totalSectors = totalSectors;
  boot.ntfs.sectorsPerCluster = uint8_t(sectorsPerCluster);
  boot.ntfs.MFTCluster = fs.number("First Cluster of MFT");
  boot.ntfs.MFTMirrCluster = fs.number("First Cluster of MFT Mirror");
  boot.ntfs.sectorsPerFileRecord = uint8_t(recordBytes / kSectorSize);
  expected.bootSectors[start] = boot;
  // The backup sits in the sector after those the boot sector counts: the partition's last.
  expected.bootSectors[start + uint32_t(totalSectors)] = boot;

  const NtfsData mft = readNtfsData(image, start, 0);
  const NtfsData mirror = readNtfsData(image, start, 1);
  const NtfsData bitmap = readNtfsData(image, start, 6);
  ASSERT_FALSE(mft.clusters.empty() || mirror.clusters.empty() || bitmap.clusters.empty());
  EXPECT_EQ(mft.clusters[0], boot.ntfs.MFTCluster);
  EXPECT_EQ(mirror.clusters[0], boot.ntfs.MFTMirrCluster);

  // The sector where byte `offset` of a file's data lies.
  auto lbaOf = [&](const NtfsData& data, uint64_t offset) {
    const uint64_t cluster = data.clusters.at(offset / clusterBytes);
    return start + uint32_t(cluster * sectorsPerCluster + offset % clusterBytes / kSectorSize);
  };
  auto special = [](uint8_t kind, const NtfsData& data) {
    SpecialFileRecord record;
    record.kind = kind;
    record.dataLcn = data.clusters[0];
    record.dataSize = data.size;
    return record;
  };
  // The mirror holds as many records as its size says: four, or a whole cluster
  // when clusters are larger than four records.
  const std::pair<uint64_t, SpecialFileRecord> specials[] = {
      {0, special(SpecialFileRecord::kMft, mft)},
      {1, special(SpecialFileRecord::kMftMirr, mirror)},
      {6, special(SpecialFileRecord::kBitmap, bitmap)},
  };
  for (const NtfsData* table : {&mft, &mirror}) {
    for (const auto& record : specials) {
      const uint64_t offset = record.first * recordBytes;
      if (offset + recordBytes <= table->size) expected.specialRecords[lbaOf(*table, offset)] = record.second;
    }
    // One extent per stretch of clusters that follow each other on the volume.
    for (uint64_t offset = 0; offset < table->size; offset += clusterBytes) {
      const uint32_t first = lbaOf(*table, offset);
      const uint32_t end = first + uint32_t(std::min(clusterBytes, table->size - offset) / kSectorSize);
      if (offset != 0 && expected.recordExtents.back().second == first) {
        expected.recordExtents.back().second = end;
      } else {
        expected.recordExtents.emplace_back(first, end);
      }
    }
  }
}

void expectVolume(const std::string& image, uint32_t start, Expected& expected) {
  const Fsstat fs = readFsstat(image, start);
  const std::string type = fs.field("File System Type");
  expected.volumeStarts.push_back(start);
  if (type == "NTFS") {
    expectNtfsVolume(image, start, fs, expected);
  } else if (type == "FAT12" || type == "FAT16" || type == "FAT32") {
    expectFatVolume(image, start, fs, type, expected);
  } else {
    ADD_FAILURE() << "fsstat shows no known file system at " << start << ": " << type;
  }
}

Expected expectPartitionedDisk(const std::string& image) {
  Expected expected;
  const std::vector<MmlsRow> rows = readMmls(image);
  expectTables(rows, expected);
  for (const MmlsRow& row : rows) {
    if (row.slot.size() == 7 && row.slot[3] == ':') expectVolume(image, uint32_t(row.start), expected);
  }
  return expected;
}

// ---- Comparing a scan with the expectations ----

std::string describe(const BootParams& params) {
  std::ostringstream out;
  printBootParams(out, params);
  return out.str();
}

// A FAT12 start whose first entries are all end marks reads as a FAT16 or FAT32
// start as well, and those are tried first, so any kind fits it.
bool kindFits(FatKind found, const std::string& type) {
  if (type == "FAT12") return found != kFatNone;
  if (type == "FAT16") return found == kFat16 || found == kFat16Or32;
  return found == kFat32 || found == kFat16Or32;
}

bool inDirectoryRun(const ScanResults& results, uint32_t lba) {
  auto it = results.directoryRuns.upper_bound(lba);
  if (it == results.directoryRuns.begin()) return false;
  --it;
  return lba < uint64_t(it->first) + it->second.directoryRun.sectors;
}

bool inRecordRun(const ScanResults& results, uint32_t lba) {
  auto it = results.recordRuns.upper_bound(lba);
  if (it == results.recordRuns.begin()) return false;
  --it;
  const FileRecordRun& run = it->second.recordRun;
  return lba < uint64_t(it->first) + uint64_t(run.sectorsPerRecord) * run.count;
}

template <typename Map>
std::set<uint32_t> keysOf(const Map& map) {
  std::set<uint32_t> keys;
  for (const auto& entry : map) keys.insert(entry.first);
  return keys;
}

// Everything expected is found where it was not destroyed (`lost`: sectors zeroed or
// unreadable), nothing is found there, and no table, boot sector, FAT start or
// special record is found where the tools put none.
void checkScan(const ScanResults& results, const Expected& expected, const std::set<uint32_t>& lost = {}) {
  for (const auto& table : expected.tables) {
    SCOPED_TRACE("partition table at " + std::to_string(table.first));
    const auto found = results.partitionTables.find(table.first);
    if (lost.count(table.first)) {
      EXPECT_TRUE(found == results.partitionTables.end());
      continue;
    }
    ASSERT_TRUE(found != results.partitionTables.end());
    std::vector<ExpectedEntry> entries;
    for (const PartitionEntry& e : found->second.partitionTable.entries) {
      if (e.type != 0) entries.push_back({e.type, e.startLba, e.sectors});
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, table.second);
  }
  for (const uint32_t lba : keysOf(results.partitionTables)) {
    EXPECT_TRUE(expected.tables.count(lba)) << "a partition table where mmls shows none: " << lba;
  }

  for (const auto& boot : expected.bootSectors) {
    const auto found = results.bootSectors.find(boot.first);
    if (lost.count(boot.first)) {
      EXPECT_TRUE(found == results.bootSectors.end()) << "boot sector at " << boot.first;
      continue;
    }
    ASSERT_TRUE(found != results.bootSectors.end()) << "no boot sector at " << boot.first;
    EXPECT_TRUE(found->second.bootParams == boot.second)
        << "boot sector at " << boot.first << "\nfound:\n" << describe(found->second.bootParams)
        << "fsstat:\n" << describe(boot.second);
  }
  for (const uint32_t lba : keysOf(results.bootSectors)) {
    EXPECT_TRUE(expected.bootSectors.count(lba)) << "a boot sector where the tools wrote none: " << lba;
  }

  for (const auto& fat : expected.fatStarts) {
    const auto found = results.fatStarts.find(fat.first);
    if (lost.count(fat.first)) {
      EXPECT_TRUE(found == results.fatStarts.end()) << "FAT start at " << fat.first;
      continue;
    }
    ASSERT_TRUE(found != results.fatStarts.end()) << "no " << fat.second << " start at " << fat.first;
    EXPECT_TRUE(kindFits(found->second.fatKind, fat.second))
        << fat.second << " start at " << fat.first << " found as kind " << int(found->second.fatKind);
  }
  for (const uint32_t lba : keysOf(results.fatStarts)) {
    EXPECT_TRUE(expected.fatStarts.count(lba)) << "a FAT start where fsstat shows none: " << lba;
  }

  for (const auto& dir : expected.directories) {
    if (lost.count(dir.first)) continue;
    EXPECT_TRUE(inDirectoryRun(results, dir.first)) << "directory " << dir.second << " at " << dir.first;
  }

  for (const auto& special : expected.specialRecords) {
    const auto found = results.specialRecords.find(special.first);
    if (lost.count(special.first)) continue;
    ASSERT_TRUE(found != results.specialRecords.end()) << "no special record at " << special.first;
    const SpecialFileRecord& f = found->second.specialRecord;
    EXPECT_EQ(int(f.kind), int(special.second.kind)) << special.first;
    EXPECT_EQ(f.dataLcn, special.second.dataLcn) << special.first;
    EXPECT_EQ(f.dataSize, special.second.dataSize) << special.first;
  }
  for (const uint32_t lba : keysOf(results.specialRecords)) {
    EXPECT_TRUE(expected.specialRecords.count(lba)) << "a special record where istat shows none: " << lba;
  }

  // Records that follow each other make one run, so each stretch of the MFT is one
  // run unless a lost sector splits it.
  for (const auto& extent : expected.recordExtents) {
    const auto lostInside = lost.lower_bound(extent.first);
    if (lostInside != lost.end() && *lostInside < extent.second) {
      for (uint32_t lba = extent.first; lba < extent.second; ++lba) {
        if (lost.count(lba)) continue;
        EXPECT_TRUE(inRecordRun(results, lba)) << "MFT sector " << lba << " is in no FILE-record run";
      }
      continue;
    }
    auto run = results.recordRuns.upper_bound(extent.first);
    ASSERT_TRUE(run != results.recordRuns.begin()) << "no FILE-record run at " << extent.first;
    --run;
    const FileRecordRun& found = run->second.recordRun;
    const uint64_t runEnd = uint64_t(run->first) + uint64_t(found.sectorsPerRecord) * found.count;
    EXPECT_TRUE(run->first <= extent.first && runEnd >= extent.second)
        << "MFT sectors " << extent.first << "-" << extent.second - 1 << " are not one run: the run at " << run->first
        << " ends at " << runEnd;
  }
}

// ---- The fixtures ----

// An MBR disk of 81 MiB: FAT16 and NTFS primaries, then an extended partition (0x0F)
// holding FAT32, FAT12 and two NTFS logical partitions, all filled with the sample
// tree. The NTFS volumes have clusters of 4 KiB, of 512 bytes (a FILE record takes
// two) and of 64 KiB (the mirror takes a whole cluster). The disk ends with the last
// volume, so its backup boot sector is the disk's last sector.
constexpr uint32_t kDiskSectors = 165888;
const std::vector<PartitionSpec> kPartitions = {
    {2048, 32768, 0x06},  {34816, 16384, 0x07},  {51200, 0, 0x0F},      {53248, 69632, 0x0C},
    {124928, 8192, 0x01}, {135168, 12288, 0x07}, {149504, 16384, 0x07},
};

// The images and what the tools say of them, each made on first use, so a test
// process (ctest runs each test in its own) builds only what its test needs.
class Fixtures {
 public:
  // Empty when the tools failed (the failure is reported once).
  const std::string& disk() { return lazy(disk_, diskTried_, [this] { return buildDisk(); }); }
  // The disk with its MBR and the first sector of every volume zeroed.
  const std::string& damaged() { return lazy(damaged_, damagedTried_, [this] { return buildDamaged(); }); }
  const std::string& floppy() { return lazy(floppy_, floppyTried_, [this] { return buildFloppy(); }); }

  const Expected& diskExpected() {
    if (!diskExpected_) diskExpected_.reset(new Expected(expectPartitionedDisk(disk())));
    return *diskExpected_;
  }
  const Expected& floppyExpected() {
    if (!floppyExpected_) {
      floppyExpected_.reset(new Expected);
      expectVolume(floppy(), 0, *floppyExpected_);
    }
    return *floppyExpected_;
  }

 private:
  template <typename Build>
  const std::string& lazy(std::string& path, bool& tried, Build build) {
    if (!tried) {
      tried = true;
      path = build();
    }
    return path;
  }

  const std::string& tree() {
    return lazy(tree_, treeTried_, [this] {
      const std::string folder = dir_.file("tree");
      return writeSampleTree(folder) ? folder : std::string();
    });
  }

  std::string buildDisk() {
    const std::string& source = tree();
    const std::string image = dir_.file("disk.img");
    if (source.empty() || !makeSparseImage(image, kDiskSectors) || !writeDosPartitionTable(image, kPartitions)) {
      return std::string();
    }
    // Deleted folders and files stay on the FAT16 and FAT32 volumes as a user leaves them.
    const bool made =
        formatFat(image, 2048, 32768, 16, "FAT16VOL") && copyTreeToFat(image, 2048, source) &&
        deleteFromFat(image, 2048, "PICS", true) && deleteFromFat(image, 2048, "DOCS/NOTE7.TXT", false) &&
        writeNtfs(image, 34816, 16384, 4096, "NTFSONE", source) &&
        formatFat(image, 53248, 69632, 32, "FAT32VOL", 1) && copyTreeToFat(image, 53248, source) &&
        makeFatDirectory(image, 53248, "DOCS/OLD/DEEPER") && deleteFromFat(image, 53248, "Überweisung", true) &&
        formatFat(image, 124928, 8192, 12, "FAT12VOL") && copyTreeToFat(image, 124928, source) &&
        writeNtfs(image, 135168, 12288, 512, "NTFSTWO", source) &&
        writeNtfs(image, 149504, 16384, 65536, "NTFSTHREE", source);
    return made ? image : std::string();
  }

  std::string buildDamaged() {
    const std::string image = dir_.file("damaged.img");
    if (disk().empty() || !copyImage(disk(), image) || !zeroSectors(image, 0)) return std::string();
    for (const PartitionSpec& p : kPartitions) {
      if (p.type != 0x0F && !zeroSectors(image, p.start)) return std::string();
    }
    return image;
  }

  // The DOCS folder of the sample tree at the top, and one empty folder.
  std::string buildFloppy() {
    const std::string image = dir_.file("floppy.img");
    const bool made = !tree().empty() && makeFloppy(image, "FLOPPY") && copyTreeToFat(image, 0, tree() + "/DOCS") &&
                      makeFatDirectory(image, 0, "EMPTY");
    return made ? image : std::string();
  }

  TempDir dir_{"quarvik-scan-fixtures"};
  std::string tree_, disk_, damaged_, floppy_;
  bool treeTried_ = false, diskTried_ = false, damagedTried_ = false, floppyTried_ = false;
  std::unique_ptr<Expected> diskExpected_, floppyExpected_;
};

Fixtures* fixtures = nullptr;

class ScanFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures = new Fixtures; }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }

  // The image, or a fatal failure when it could not be built.
  static const std::string& disk() { return fixtures->disk(); }
  static const std::string& floppy() { return fixtures->floppy(); }
  static const Expected& diskExpected() { return fixtures->diskExpected(); }
  static const Expected& floppyExpected() { return fixtures->floppyExpected(); }
};

TEST_F(ScanFixtures, PartitionedDiskYieldsEverythingTheToolsShow) {
  ASSERT_FALSE(disk().empty());
  const Expected& expected = diskExpected();
  // First the expectations themselves: a tool output misread would otherwise let the
  // scan pass on nothing.
  EXPECT_EQ(keysOf(expected.tables), (std::set<uint32_t>{0, 51200, 122880, 133120, 147456}));
  EXPECT_EQ(expected.volumeStarts, (std::vector<uint32_t>{2048, 34816, 53248, 124928, 135168, 149504}));
  EXPECT_EQ(expected.bootSectors.size(), 6u + 4u);  // FAT32 and the NTFS volumes have a backup
  EXPECT_EQ(expected.fatStarts.size(), 6u);
  // root, DOCS, OLD, PICS, EMPTY, Überweisung; FAT32 also DEEPER
  EXPECT_EQ(expected.directories.size(), 6u + 7u + 6u);
  // $MFT, $MFTMirr and $Bitmap, and the first two again in the mirror (all three
  // where the mirror is a 64 KiB cluster)
  EXPECT_EQ(expected.specialRecords.size(), 5u + 5u + 6u);
  EXPECT_EQ(expected.recordExtents.size(), 6u);  // each volume's MFT and mirror in one stretch

  checkScan(scanImage(disk()), expected);
}

TEST_F(ScanFixtures, WipedMbrAndBootSectorsLeaveTheExtendedTablesBackupsAndStructures) {
  ASSERT_FALSE(fixtures->damaged().empty());
  std::set<uint32_t> lost = {0};
  for (const uint32_t start : diskExpected().volumeStarts) lost.insert(start);
  // The boot sectors left are the backups: FAT32 at its sector 6, NTFS at the end.
  checkScan(scanImage(fixtures->damaged()), diskExpected(), lost);
}

TEST_F(ScanFixtures, FloppyWithoutPartitionTableYieldsItsVolume) {
  ASSERT_FALSE(floppy().empty());
  const Expected& expected = floppyExpected();
  EXPECT_EQ(expected.directories.size(), 3u);  // root, OLD, EMPTY
  checkScan(scanImage(floppy()), expected);
}

// ---- Unreadable sectors ----

// The floppy read through a source with damaged sectors, each failed chunk re-read
// sector by sector: exactly the damaged sectors become unreadable ranges, and the
// rest of the volume is found as from a sound source.
TEST_F(ScanFixtures, DamagedSectorsBecomeUnreadableRangesAndTheRestIsFound) {
  ASSERT_FALSE(floppy().empty());
  ReadErrorModeScope sectorBySector(0);
  // In a FAT, in the root directory, across the first chunk boundary, in the data
  // area and the last sector.
  const std::set<uint64_t> bad = {5, 20, 255, 256, 700, 701, 702, 2879};
  ScanResults results;
  scanSource(CountedPointer<dt::Reader>(new FailingSectorsReader(openImage(floppy()), bad)), results, 0, 2880);
  EXPECT_EQ(results.unreadable.ranges(),
            (std::vector<SectorRange>{{5, 1}, {20, 1}, {255, 2}, {700, 3}, {2879, 1}}));
  checkScan(results, floppyExpected(), std::set<uint32_t>(bad.begin(), bad.end()));
}

// Chunks given up whole: every sector of a chunk that touched a damaged one is
// unreadable, the last short chunk included, and nothing outside them is lost.
TEST_F(ScanFixtures, ChunksGivenUpWholeBecomeUnreadableRanges) {
  ASSERT_FALSE(floppy().empty());
  ReadErrorModeScope wholeChunks(1);
  ScanResults results;
  scanSource(CountedPointer<dt::Reader>(new FailingSectorsReader(openImage(floppy()), {700, 2879})),
             results, 0, 2880);
  EXPECT_EQ(results.unreadable.ranges(), (std::vector<SectorRange>{{512, 256}, {2816, 64}}));
  std::set<uint32_t> lost;
  for (uint32_t lba = 512; lba < 768; ++lba) lost.insert(lba);
  for (uint32_t lba = 2816; lba < 2880; ++lba) lost.insert(lba);
  checkScan(results, floppyExpected(), lost);
}

// ---- Hostile sectors ----

std::vector<uint8_t> readSectors(const std::string& image, uint64_t lba, uint32_t count) {
  std::vector<uint8_t> bytes(size_t(count) * kSectorSize);
  std::ifstream in(image, std::ios::binary);
  in.seekg(std::streamoff(lba * kSectorSize));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_TRUE(in.good()) << "cannot read sector " << lba << " of " << image;
  return bytes;
}

// The offset of the first attribute of that type in a FILE record, 0 when none.
uint32_t attributeOffset(const std::vector<uint8_t>& record, uint32_t type) {
  for (uint32_t at = readLittleEndian16(record.data(), 20); at + 8 <= 510;) {
    const uint32_t found = readLittleEndian32(record.data(), at);
    const uint32_t length = readLittleEndian32(record.data(), at + 4);
    if (found == type) return at;
    if (found == 0xFFFFFFFF || length == 0) break;
    at += length;
  }
  return 0;
}

// A structure planted in the hostile image and what the scan must make of it.
struct Plant {
  const char* name;
  std::vector<uint8_t> bytes;
  std::function<void(const ScanResults&, uint32_t lba)> check;
};

// Random bytes near the top of the 32-bit sector range of a sparse 2 TiB image,
// with real structures from the fixtures bent into near-valid hostile ones planted
// among them over and over: the scan ends, with no sanitizer report, and makes of
// each what its bytes allow and no more.
TEST_F(ScanFixtures, HostileSectorsNearTheLastSectorEndWithoutHarm) {
  const std::string& image = disk();
  ASSERT_FALSE(image.empty());
  // The real structures to bend, found with the tools.
  const Fsstat ntfs = readFsstat(image, 34816);
  const uint64_t mftByte = ntfs.number("First Cluster of MFT") * ntfs.number("Cluster Size");
  const uint32_t mftLba = 34816 + uint32_t(mftByte / kSectorSize);
  uint32_t docs = 0;
  for (const FlsEntry& dir : readDirectories(image, 2048)) {
    if (dir.name == "DOCS") docs = 2048 + uint32_t(readFatFileSectors(image, 2048, dir.inode).at(0));
  }
  ASSERT_NE(docs, 0u) << "fls shows no DOCS";
  const std::vector<uint8_t> mftRecord = readSectors(image, mftLba, 2);
  const uint32_t firstAttribute = readLittleEndian16(mftRecord.data(), 20);
  const uint32_t dataAttribute = attributeOffset(mftRecord, 0x80);
  ASSERT_NE(dataAttribute, 0u) << "no $DATA in the $MFT record";

  auto noRecord = [](const ScanResults& results, uint32_t lba) {
    EXPECT_FALSE(inRecordRun(results, lba));
    EXPECT_EQ(results.specialRecords.count(lba), 0u);
  };
  auto noBootSector = [](const ScanResults& results, uint32_t lba) {
    EXPECT_EQ(results.bootSectors.count(lba), 0u);
  };

  std::vector<Plant> plants;
  {
    // An attribute of length 0: a walk that trusts it never moves on.
    std::vector<uint8_t> r = mftRecord;
    writeLittleEndian32(r.data(), firstAttribute + 4, 0);
    plants.push_back({"attribute of length 0", r, noRecord});
  }
  {
    // A length that wraps the 32-bit offset back onto the attribute before.
    std::vector<uint8_t> r = mftRecord;
    writeLittleEndian32(r.data(), dataAttribute + 4, 0xFFFFFFF8);
    plants.push_back({"attribute length wrapping back", r, noRecord});
  }
  {
    std::vector<uint8_t> r = mftRecord;
    writeLittleEndian16(r.data(), 4, 1022);  // the update sequence array over the record's end
    plants.push_back({"update sequence array outside", r, noRecord});
  }
  {
    std::vector<uint8_t> r = mftRecord;
    writeLittleEndian32(r.data(), 24, 0xFFFFFFF0);  // used size
    plants.push_back({"absurd used size", r, noRecord});
  }
  {
    // A mapping pair announcing 16 bytes of fields where the attribute has only a
    // few left: the record is still the $MFT's, without a first cluster.
    std::vector<uint8_t> r = mftRecord;
    r[dataAttribute + readLittleEndian16(r.data(), dataAttribute + 32)] = 0x88;
    plants.push_back({"mapping pair past the attribute", r, [](const ScanResults& results, uint32_t lba) {
                        ASSERT_EQ(results.specialRecords.count(lba), 1u);
                        EXPECT_EQ(int(results.specialRecords.at(lba).specialRecord.kind), int(SpecialFileRecord::kMft));
                        EXPECT_EQ(results.specialRecords.at(lba).specialRecord.dataLcn, ~uint64_t(0));
                      }});
  }
  {
    // A folder head naming clusters no volume has: kept as found, for later checks
    // against the volume to judge.
    std::vector<uint8_t> s = readSectors(image, docs, 1);
    ASSERT_EQ(std::memcmp(s.data(), ".          ", 11), 0) << "sector " << docs << " is no folder head";
    writeLittleEndian16(s.data(), 20, 0xFFFF);
    writeLittleEndian16(s.data(), 26, 0xFFFF);
    writeLittleEndian16(s.data(), 32 + 20, 0x0FFF);
    writeLittleEndian16(s.data(), 64 + 20, 0xFFFF);
    writeLittleEndian16(s.data(), 64 + 26, 0xFFF0);
    plants.push_back({"folder head with huge clusters", s, [](const ScanResults& results, uint32_t lba) {
                        ASSERT_EQ(results.directoryRuns.count(lba), 1u);
                        const DirectoryRun& run = results.directoryRuns.at(lba).directoryRun;
                        EXPECT_TRUE(run.subdirectoryHead);
                        EXPECT_EQ(run.ownCluster, 0xFFFFFFFFu);
                        EXPECT_GE(run.maxCluster, 0xFFFFFFF0u);
                      }});
  }
  const std::vector<uint8_t> fat32Boot = readSectors(image, 53248, 1);
  {
    std::vector<uint8_t> s = fat32Boot;
    writeLittleEndian16(s.data(), 14, 0xFFFF);      // reserved sectors
    writeLittleEndian32(s.data(), 36, 0xFFFFFFFF);  // sectors per FAT
    plants.push_back({"FAT32 boot sector with FATs past 2^32", s, noBootSector});
  }
  {
    std::vector<uint8_t> s = fat32Boot;
    s[13] = 128;
    writeLittleEndian32(s.data(), 44, 0xFFFFFFFF);  // root cluster
    plants.push_back({"FAT32 boot sector with its root past 2^32", s, noBootSector});
  }
  {
    std::vector<uint8_t> s = readSectors(image, 34816, 1);
    s[13] = 0xE0;  // 2^32 sectors a cluster
    plants.push_back({"NTFS boot sector of huge clusters", s, noBootSector});
  }
  {
    // An extended table whose logical partition would start past sector 2^32 - 1.
    std::vector<uint8_t> s = readSectors(image, 51200, 1);
    writeLittleEndian32(s.data(), 446 + 8, 0xFFFFFFF0);
    writeLittleEndian32(s.data(), 446 + 12, 0xFFFFFFFF);
    plants.push_back({"extended table pointing past the end", s, [](const ScanResults& results, uint32_t lba) {
                        ASSERT_EQ(results.partitionTables.count(lba), 1u);
                        const FoundPartitionTable& table = results.partitionTables.at(lba).partitionTable;
                        EXPECT_EQ(table.entries[0].type, 0);
                        EXPECT_EQ(table.entries[1].type, 0x05);
                      }});
  }

  // Plants every 16 sectors, in turn, between random bytes, and the first half of the
  // real $MFT record in the very last sector, whose second half lies beyond 2^32 - 1.
  constexpr uint32_t kSectors = 8192;
  const uint32_t first = uint32_t((uint64_t(1) << 32) - kSectors);
  std::vector<uint8_t> bytes(size_t(kSectors) * kSectorSize);
  std::mt19937 random(20240617);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  std::vector<std::pair<uint32_t, const Plant*>> planted;
  for (uint32_t at = 0, i = 0; at + 2 <= kSectors; at += 16, ++i) {
    const Plant& plant = plants[i % plants.size()];
    std::memcpy(bytes.data() + size_t(at) * kSectorSize, plant.bytes.data(), plant.bytes.size());
    planted.emplace_back(first + at, &plant);
  }
  std::memcpy(bytes.data() + size_t(kSectors - 1) * kSectorSize, mftRecord.data(), kSectorSize);

  TempDir dir;
  const std::string hostile = dir.file("hostile.img");
  {
    std::ofstream out(hostile, std::ios::binary);
    out.seekp(std::streamoff(uint64_t(first) * kSectorSize));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write a sparse 2 TiB image";
  }
  ScanResults results;
  scanSource(openImage(hostile), results, first, kSectors);

  for (const auto& p : planted) {
    SCOPED_TRACE(std::string(p.second->name) + " at " + std::to_string(p.first));
    p.second->check(results, p.first);
  }
  noRecord(results, 0xFFFFFFFF);
  for (const auto& run : results.recordRuns) {
    EXPECT_LE(uint64_t(run.first) + uint64_t(run.second.recordRun.sectorsPerRecord) * run.second.recordRun.count,
              uint64_t(1) << 32);
  }
  for (const auto& run : results.directoryRuns) {
    EXPECT_LE(uint64_t(run.first) + run.second.directoryRun.sectors, uint64_t(1) << 32);
  }
}

}  // namespace
