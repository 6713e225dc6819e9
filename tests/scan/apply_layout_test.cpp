#include "scan/disk_layout.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "devices/sector_stream.h"
#include "foundation/byte_order.h"
#include "scan/candidate_driver.h"
#include "scan/candidate_filters.h"
#include "scan/partition_table.h"
#include "scan/sector_scanner.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "disk_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace disk_fixtures;

constexpr uint32_t kBlockSectors = 256;
constexpr uint32_t kLookahead = 3;

// ---- The disk every fixture test starts from ----
// Three primaries and one logical volume behind an extended table, each with files.
constexpr uint32_t kFat16Lba = 2048, kFat16Sectors = 40960;
constexpr uint32_t kFat32Lba = 43008, kFat32Sectors = 81920;
constexpr uint32_t kNtfsLba = 124928, kNtfsSectors = 40960;
constexpr uint32_t kExtendedLba = 165888;
constexpr uint32_t kLogicalLba = 167936, kLogicalSectors = 30720;
constexpr uint32_t kDiskSectors = 200704;
constexpr uint32_t kVolumes[] = {kFat16Lba, kFat32Lba, kNtfsLba, kLogicalLba};

class ReaderListener : public Reader::Listener {
 public:
  explicit ReaderListener(ScScanner& scanner) : scanner_(scanner) { setMaxSectors(scanner.blockSectors()); }
  void* buffer() override { return scanner_.buffer(); }
  void onData(uint64_t lba, uint64_t count) override { scanner_.collect(uint32_t(lba), uint32_t(count)); }

 private:
  ScScanner& scanner_;
};

// An image opened as a source, with the results of the whole analysis: scan,
// candidates, filters, layout and the repairs worked out from it.
struct Analysis {
  explicit Analysis(const std::string& image, bool usesPartitionTables = true, bool isFloppy = false) {
    auto* file = new dt::ReaderFile;
    CountedPointer<dt::Reader> reader(file);
    if (!file->open(image)) throw std::runtime_error("cannot open " + image);
    driver = std::make_unique<Driver>(reader, kSectorSize);
    driver->attributes().setByte(drive_key::kUsesPartitionTables, usesPartitionTables ? 1 : 0);
    driver->attributes().setByte(drive_key::kIsFloppy, isFloppy ? 1 : 0);

    const uint32_t sectors = uint32_t(std::min<uint64_t>(driver->sectorCount(), 0xFFFFFFFFu));
    {
      ScScanner scanner(&results, kBlockSectors, kSectorSize, 0, kLookahead);
      ReaderListener listener(scanner);
      Reader(driver.get(), &listener, nullptr, "").read(0, sectors);
    }
    CreateFSCollectionParameters parameters(&results, driver.get(), candidateWindowSectors(*driver));
    CreateFSCollection(candidates, parameters);
    filterCandidates(filtered, candidates, driver.get());
    markSelectedCandidates(filtered);
    CreateDLayout(layout, DLayoutParameters(&filtered, sectors - 1, usesPartitionTables, true));
    std::ostringstream text;
    ApplyDLayout(layout, driver.get(), changes, text, usesPartitionTables);
    report = text.str();
  }

  const FSCandidate* node(uint32_t lba) const {
    for (const FSCandidate& n : layout) {
      if (n.lba == lba && !n.dl.isPartitionTable) return &n;
    }
    return nullptr;
  }
  std::vector<uint32_t> fileSystemLbas() const {
    std::vector<uint32_t> lbas;
    for (const FSCandidate& n : layout) {
      if (!n.dl.isPartitionTable) lbas.push_back(n.lba);
    }
    return lbas;
  }
  std::vector<uint32_t> changedLbas() const {
    std::vector<uint32_t> lbas;
    for (const SectorChange& change : changes) lbas.push_back(change.lba);
    return lbas;
  }

  std::unique_ptr<Driver> driver;
  ScanResults results;
  FSCollection candidates, filtered;
  DLayout layout;
  std::vector<SectorChange> changes;
  std::string report;
};

std::vector<uint8_t> readBytes(const std::string& image, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream file(image, std::ios::binary);
  file.seekg(std::streamoff(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
  EXPECT_TRUE(file.good()) << image << " @" << offset;
  return bytes;
}

void writeBytes(const std::string& image, uint64_t offset, const uint8_t* bytes, size_t count) {
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(offset));
  file.write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
  ASSERT_TRUE(file.good()) << image << " @" << offset;
}

// What a user who accepts the proposal would get.
void writeChanges(const std::string& image, const std::vector<SectorChange>& changes) {
  for (const SectorChange& change : changes) {
    writeBytes(image, uint64_t(change.lba) * kSectorSize, change.newSector, kSectorSize);
  }
}

// The partition rows of mmls: start, length and the class of the type, which a
// table rebuilt from nothing cannot know more precisely (0x06 and 0x04 alike).
std::vector<std::string> mmlsSummary(const std::string& image) {
  std::vector<std::string> rows;
  for (const MmlsRow& row : readMmls(image)) {
    std::string text = row.slot + " " + std::to_string(row.start) + " " + std::to_string(row.length);
    if (row.type >= 0) text += " class " + std::to_string(partitionTypeClass(uint8_t(row.type)));
    rows.push_back(text);
  }
  return rows;
}

// fsstat without the volume's identity (OEM name, serial number, label in the boot
// sector): a boot sector made from nothing has none.
std::map<std::string, std::string> fsstatWithoutIdentity(const std::string& image, uint32_t lba) {
  Fsstat stat = readFsstat(image, lba);
  for (const char* identity : {"OEM Name", "Volume ID", "Volume Serial Number", "Volume Label (Boot Sector)"}) {
    stat.fields.erase(identity);
  }
  std::map<std::string, std::string> all = stat.fields;
  for (const auto& entry : stat.layout) all["* " + entry.first] = entry.second;
  return all;
}

std::string flsOf(const std::string& image, uint32_t lba) {
  return runChecked("fls -r -o " + number(lba) + " " + q(image));
}

// The volume at lba copied into a file of its own, for tools without an offset option.
std::string extractVolume(const TempDir& dir, const std::string& image, uint32_t lba, uint32_t sectors) {
  const std::string volume = dir.file("volume-" + number(lba) + ".img");
  EXPECT_TRUE(runTools("dd if=" + q(image) + " of=" + q(volume) + " bs=512 skip=" + number(lba) + " count=" +
                       number(sectors) + " status=none"));
  return volume;
}

// A FAT16 volume as DOS and Windows lay it out: one reserved sector, no alignment
// padding, hidden sectors counting the sectors before it.
bool formatClassicFat16(const std::string& image, uint32_t startLba, uint32_t sectors, const std::string& label) {
  return runTools("mkfs.vfat -F 16 -R 1 -a -h " + number(startLba) + " -n " + q(label) + " --offset " +
                  number(startLba) + " " + q(image) + " " + number(sectors / 2));
}

// fsck.fat -n finds nothing to mend. A boot sector made from nothing carries no
// volume label, so the one note allowed is that the root directory's label differs.
void expectFsckFatClean(const std::string& volume) {
  const CommandResult result = runCommand("fsck.fat -n " + q(volume) + " 2>&1");
  if (result.status == 0) return;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const bool allowed = line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find("Volume label '") == 0 ||
                         line.find("There is no label in boot sector") == 0 ||
                         line.find("Auto-copying volume label") != std::string::npos ||
                         line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos;
    EXPECT_TRUE(allowed) << volume << ": " << line << "\n" << result.output;
  }
}

// A disk made once for a test suite; the tests work on copies of it.
template <typename Disk>
class SharedDisk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("apply-layout");
    const std::string tree = dir_->file("tree");
    ok_ = writeSampleTree(tree) && Disk::make(intact(), tree);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << "the disk could not be made"; }

  static std::string intact() { return dir_->file("intact.img"); }
  // A fresh copy of the intact disk.
  static std::string copy(const std::string& name) {
    const std::string path = dir_->file(name);
    EXPECT_TRUE(copyImage(intact(), path));
    return path;
  }

  static inline TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
};

// Three primaries and one logical volume behind an extended table, each with files;
// the FAT16 volumes laid out as DOS does.
struct ClassicDisk {
  static bool make(const std::string& image, const std::string& tree) {
    return makeSparseImage(image, kDiskSectors) &&
           writeDosPartitionTable(image, {{kFat16Lba, kFat16Sectors, 0x06},
                                          {kFat32Lba, kFat32Sectors, 0x0C},
                                          {kNtfsLba, kNtfsSectors, 0x07},
                                          {kExtendedLba, 0, 0x0F},
                                          {kLogicalLba, kLogicalSectors, 0x06}}) &&
           formatClassicFat16(image, kFat16Lba, kFat16Sectors, "PRIMARY16") && copyTreeToFat(image, kFat16Lba, tree) &&
           formatFat(image, kFat32Lba, kFat32Sectors, 32, "PRIMARY32", 1) && copyTreeToFat(image, kFat32Lba, tree) &&
           writeNtfs(image, kNtfsLba, kNtfsSectors, 4096, "PRIMARYNT", tree) &&
           formatClassicFat16(image, kLogicalLba, kLogicalSectors, "LOGICAL16") &&
           copyTreeToFat(image, kLogicalLba, tree);
  }
};

// The FAT volumes of that disk as mkfs.vfat makes them by default: the reserved
// area padded so that the data area is aligned to the clusters (4 sectors for these
// FAT16 volumes, 32 for FAT32), the cluster size of mkfs.vfat's choice and no hidden
// sectors stated (mkfs.vfat cannot see the partition of an image file).
struct DefaultsDisk {
  static bool make(const std::string& image, const std::string& tree) {
    return makeSparseImage(image, kDiskSectors) &&
           writeDosPartitionTable(image, {{kFat16Lba, kFat16Sectors, 0x06},
                                          {kFat32Lba, kFat32Sectors, 0x0C},
                                          {kExtendedLba, 0, 0x0F},
                                          {kLogicalLba, kLogicalSectors, 0x06}}) &&
           formatFat(image, kFat16Lba, kFat16Sectors, 16, "PRIMARY16") && copyTreeToFat(image, kFat16Lba, tree) &&
           formatFat(image, kFat32Lba, kFat32Sectors, 32, "PRIMARY32") && copyTreeToFat(image, kFat32Lba, tree) &&
           formatFat(image, kLogicalLba, kLogicalSectors, 16, "LOGICAL16") && copyTreeToFat(image, kLogicalLba, tree);
  }
};

class ApplyLayoutDisk : public SharedDisk<ClassicDisk> {};
class ApplyLayoutDefaultsDisk : public SharedDisk<DefaultsDisk> {};

TEST_F(ApplyLayoutDisk, AnIntactDiskGetsNoChange) {
  const Analysis analysis(intact());
  EXPECT_EQ(analysis.fileSystemLbas(), std::vector<uint32_t>(std::begin(kVolumes), std::end(kVolumes)));
  EXPECT_TRUE(analysis.changes.empty()) << analysis.changes.front().title;

  struct Expected {
    uint32_t lba, parent;
    bool backedUp;
    uint32_t backupLba;
  };
  const Expected expected[] = {{kFat16Lba, 0, false, 0},
                               {kFat32Lba, 0, true, kFat32Lba + 6},
                               {kNtfsLba, 0, true, kNtfsLba + kNtfsSectors - 1},
                               {kLogicalLba, kExtendedLba, false, 0}};
  for (const Expected& e : expected) {
    const FSCandidate* node = analysis.node(e.lba);
    ASSERT_NE(node, nullptr) << e.lba;
    EXPECT_EQ(node->dl.tableRepair.status, SectorRepair::kUnchanged) << e.lba;
    EXPECT_EQ(node->dl.tableRepair.lba, e.parent) << e.lba;
    EXPECT_EQ(node->dl.bootRepair.status, SectorRepair::kUnchanged) << e.lba;
    EXPECT_EQ(node->dl.bootRepair.lba, e.lba);
    EXPECT_EQ(node->dl.backupRepair.status, e.backedUp ? SectorRepair::kUnchanged : SectorRepair::kNotExamined)
        << e.lba;
    if (e.backedUp) {
      EXPECT_EQ(node->dl.backupRepair.lba, e.backupLba);
    }
  }

  // One report section per file system, none showing a change.
  for (const char* heading : {"FAT16 File System:\n\n", "FAT32 File System:\n\n", "NTFS File System:\n\n"}) {
    EXPECT_NE(analysis.report.find(std::string(72, '-') + "\n\n" + heading), std::string::npos) << heading;
  }
  EXPECT_EQ(analysis.report.find("Changed from"), std::string::npos);
  EXPECT_NE(analysis.report.find("Partition Table"), std::string::npos);
}

TEST_F(ApplyLayoutDisk, StatedGeometryAndHiddenSectorsCountAsMatching) {
  const std::string image = copy("geometry.img");
  // Another formatter's geometry and a hidden-sector count of another convention,
  // in every boot sector and backup.
  const uint64_t bootSectors[] = {kFat16Lba,  kFat32Lba, kFat32Lba + 6, kNtfsLba, kNtfsLba + kNtfsSectors - 1,
                                  kLogicalLba};
  for (const uint64_t lba : bootSectors) {
    uint8_t fields[8];
    writeLittleEndian16(fields, 0, 32);      // sectors per track
    writeLittleEndian16(fields, 2, 16);      // heads
    writeLittleEndian32(fields, 4, 777777);  // hidden sectors
    writeBytes(image, lba * kSectorSize + 0x18, fields, sizeof fields);
  }
  const Analysis analysis(image);
  EXPECT_EQ(analysis.changedLbas(), std::vector<uint32_t>{});

  // Any other field is compared: a changed media byte gets the sector rebuilt.
  const uint8_t media = 0xF0;
  writeBytes(image, uint64_t(kFat16Lba) * kSectorSize + 0x15, &media, 1);
  const Analysis changed(image);
  ASSERT_EQ(changed.changedLbas(), std::vector<uint32_t>{kFat16Lba});
  EXPECT_EQ(changed.changes[0].newSector[0x15], 0xF8);
  EXPECT_EQ(changed.changes[0].title, "Boot Sector FAT16 (LBA:" + std::to_string(kFat16Lba) + ")");
}

// ---- Damaged disks ----

// A partition of the intact disk as mmls shows it.
struct Partition {
  uint32_t lba = 0;
  uint32_t sectors = 0;
  uint32_t tableLba = 0;  // of the table that holds its entry
  bool ntfs = false;
};

std::vector<Partition> partitionsOf(const std::string& image) {
  const std::vector<MmlsRow> rows = readMmls(image);
  std::map<int, uint64_t> tables;  // table number -> LBA
  for (const MmlsRow& row : rows) {
    if (row.slot == "Meta" && row.tableNumber >= 0) tables[row.tableNumber] = row.start;
  }
  std::vector<Partition> partitions;
  for (const MmlsRow& row : rows) {
    if (row.slot.find(':') == std::string::npos) continue;  // tables, extended ranges, gaps
    Partition p;
    p.lba = uint32_t(row.start);
    p.sectors = uint32_t(row.length);
    p.tableLba = uint32_t(tables[std::stoi(row.slot.substr(0, row.slot.find(':')))]);
    p.ntfs = row.type == 0x07;
    partitions.push_back(p);
  }
  return partitions;
}

struct Damage {
  const char* what;
  uint32_t lba;       // the sector zeroed
  const char* title;  // of its change, before the LBA
  // No intact copy of the sector is left, so the proposal is made from nothing.
  bool fromNothing;
  uint32_t backupLba = 0;  // not 0: this FAT32 backup boot sector is zeroed as well
};

// Zeroes the damage in a copy of the intact disk and checks what the analysis
// proposes: a file system at the start of every partition with the length mmls
// gives, a change at each zeroed sector and nowhere else, and, with the changes
// written into a copy, a disk the tools read as they read the intact one.
void expectRepairedAsIntact(const TempDir& dir, const std::string& intact, const Damage& damage) {
  const std::string damaged = dir.file("damaged.img");
  ASSERT_TRUE(copyImage(intact, damaged));
  std::vector<uint32_t> zeroed = {damage.lba};
  if (damage.backupLba != 0) zeroed.push_back(damage.backupLba);
  for (const uint32_t lba : zeroed) ASSERT_TRUE(zeroSectors(damaged, lba));

  const Analysis analysis(damaged);
  const std::vector<Partition> partitions = partitionsOf(intact);
  ASSERT_FALSE(partitions.empty());
  std::vector<uint32_t> starts;
  for (const Partition& p : partitions) starts.push_back(p.lba);
  EXPECT_EQ(analysis.fileSystemLbas(), starts);
  for (const Partition& p : partitions) {
    const FSCandidate* node = analysis.node(p.lba);
    ASSERT_NE(node, nullptr) << p.lba;
    EXPECT_EQ(node->dl.sectors, p.sectors) << p.lba;
    EXPECT_EQ(node->dl.parentLba, p.tableLba) << p.lba;
  }

  ASSERT_EQ(analysis.changedLbas(), zeroed);
  for (const SectorChange& change : analysis.changes) {
    EXPECT_EQ(std::count(change.oldSector, change.oldSector + kSectorSize, 0), long(kSectorSize)) << change.title;
  }
  EXPECT_EQ(analysis.changes[0].title, damage.title + std::to_string(damage.lba) + ")");
  if (damage.backupLba != 0) {
    EXPECT_EQ(analysis.changes[1].title, "Boot Sector Backup FAT32 (LBA:" + std::to_string(damage.backupLba) + ")");
  }
  if (const FSCandidate* node = analysis.node(damage.lba)) {
    EXPECT_EQ(node->dl.bootRepair.status, SectorRepair::kChanged);
    EXPECT_EQ(node->dl.bootRepair.lba, damage.lba);
  } else {
    // The MBR: the primaries show their table changed, the logical volume its own intact.
    for (const Partition& p : partitions) {
      EXPECT_EQ(analysis.node(p.lba)->dl.tableRepair.status,
                p.tableLba == 0 ? SectorRepair::kChanged : SectorRepair::kUnchanged)
          << p.lba;
    }
  }

  const std::string repaired = dir.file("repaired.img");
  ASSERT_TRUE(copyImage(damaged, repaired));
  writeChanges(repaired, analysis.changes);
  EXPECT_EQ(mmlsSummary(repaired), mmlsSummary(intact));
  for (const Partition& p : partitions) {
    std::map<std::string, std::string> expected = fsstatWithoutIdentity(intact, p.lba);
    if (damage.fromNothing && p.lba == damage.lba) {
      // Only the lost sector knew what its formatter stated there; one made from
      // nothing counts the sectors before the volume from the table of its entry.
      expected["Sectors before file system"] = std::to_string(p.lba - p.tableLba);
    }
    EXPECT_EQ(fsstatWithoutIdentity(repaired, p.lba), expected) << p.lba;
    EXPECT_EQ(flsOf(repaired, p.lba), flsOf(intact, p.lba)) << p.lba;
    const std::string volume = extractVolume(dir, repaired, p.lba, p.sectors);
    if (p.ntfs) {
      EXPECT_TRUE(runTools("ntfsfix -n " + q(volume)));
    } else {
      expectFsckFatClean(volume);
    }
  }
}

std::string damageName(const ::testing::TestParamInfo<Damage>& param) { return param.param.what; }
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.what; }

class ApplyLayoutDamage : public ApplyLayoutDisk, public ::testing::WithParamInterface<Damage> {};

TEST_P(ApplyLayoutDamage, RepairsExactlyTheDamagedSector) { expectRepairedAsIntact(*dir_, intact(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Zeroed, ApplyLayoutDamage,
                         ::testing::Values(Damage{"MBR", 0, "Partition Table (LBA:", false},
                                           Damage{"FAT16", kFat16Lba, "Boot Sector FAT16 (LBA:", true},
                                           Damage{"FAT32", kFat32Lba, "Boot Sector FAT32 (LBA:", false},
                                           Damage{"NTFS", kNtfsLba, "Boot Sector NTFS (LBA:", false}),
                         damageName);

// Intact, the padded reserved areas and the stated geometry and hidden sectors of
// another formatter need no change either.
TEST_F(ApplyLayoutDefaultsDisk, AnIntactDiskGetsNoChange) {
  const Analysis analysis(intact());
  EXPECT_EQ(analysis.changedLbas(), std::vector<uint32_t>{});
  const std::vector<Partition> partitions = partitionsOf(intact());
  ASSERT_EQ(partitions.size(), 3u);
  for (const Partition& p : partitions) {
    EXPECT_EQ(readFsstat(intact(), p.lba).number("Sectors before file system"), 0u) << p.lba;
    const FSCandidate* node = analysis.node(p.lba);
    ASSERT_NE(node, nullptr) << p.lba;
    EXPECT_EQ(node->dl.sectors, p.sectors) << p.lba;
    EXPECT_EQ(node->dl.bootRepair.status, SectorRepair::kUnchanged) << p.lba;
    EXPECT_EQ(node->dl.tableRepair.status, SectorRepair::kUnchanged) << p.lba;
  }
  EXPECT_EQ(readFsstat(intact(), kFat16Lba).layoutRange("Reserved").count(), 4u);
  EXPECT_EQ(readFsstat(intact(), kFat32Lba).layoutRange("Reserved").count(), 32u);
}

class ApplyLayoutDefaultsDamage : public ApplyLayoutDefaultsDisk, public ::testing::WithParamInterface<Damage> {};

// Without its boot sector a FAT volume is known from its partition entry, its FATs
// and its directories; a padded reserved area must not move it off its entry.
TEST_P(ApplyLayoutDefaultsDamage, RepairsExactlyTheDamagedSector) {
  expectRepairedAsIntact(*dir_, intact(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Zeroed, ApplyLayoutDefaultsDamage,
    ::testing::Values(Damage{"FAT16", kFat16Lba, "Boot Sector FAT16 (LBA:", true},
                      Damage{"FAT32", kFat32Lba, "Boot Sector FAT32 (LBA:", false},
                      Damage{"FAT32AndBackup", kFat32Lba, "Boot Sector FAT32 (LBA:", true, kFat32Lba + 6},
                      Damage{"LogicalFAT16", kLogicalLba, "Boot Sector FAT16 (LBA:", true}),
    damageName);

// A backed-up boot sector that is damaged gets its intact backup, byte for byte.
TEST_F(ApplyLayoutDisk, AnIntactBackupIsProposedForTheDamagedBootSector) {
  const std::string image = copy("backup.img");
  ASSERT_TRUE(zeroSectors(image, kNtfsLba));
  ASSERT_TRUE(zeroSectors(image, kFat32Lba + 6));  // the other way round for FAT32
  const Analysis analysis(image);
  ASSERT_EQ(analysis.changedLbas(), (std::vector<uint32_t>{kFat32Lba + 6, kNtfsLba}));
  const std::vector<uint8_t> fat32Main = readBytes(image, uint64_t(kFat32Lba) * kSectorSize, kSectorSize);
  const std::vector<uint8_t> ntfsBackup =
      readBytes(image, uint64_t(kNtfsLba + kNtfsSectors - 1) * kSectorSize, kSectorSize);
  EXPECT_TRUE(std::equal(fat32Main.begin(), fat32Main.end(), analysis.changes[0].newSector));
  EXPECT_TRUE(std::equal(ntfsBackup.begin(), ntfsBackup.end(), analysis.changes[1].newSector));
  EXPECT_EQ(analysis.changes[0].title, "Boot Sector Backup FAT32 (LBA:" + std::to_string(kFat32Lba + 6) + ")");

  const FSCandidate* ntfs = analysis.node(kNtfsLba);
  EXPECT_EQ(ntfs->dl.bootRepair.status, SectorRepair::kChanged);
  EXPECT_EQ(ntfs->dl.backupRepair.status, SectorRepair::kUnchanged);
  const FSCandidate* fat32 = analysis.node(kFat32Lba);
  EXPECT_EQ(fat32->dl.bootRepair.status, SectorRepair::kUnchanged);
  EXPECT_EQ(fat32->dl.backupRepair.status, SectorRepair::kChanged);
  EXPECT_EQ(fat32->dl.backupRepair.lba, kFat32Lba + 6);
  // The report shows the changed sectors against what the disk holds.
  EXPECT_NE(analysis.report.find("Changed from"), std::string::npos);
}

// ---- The NTFS dirty flag ----

class ApplyLayoutDirtyNtfs : public ApplyLayoutDisk {
 protected:
  void SetUp() override {
    ApplyLayoutDisk::SetUp();
    image_ = copy("dirty.img");
    const Fsstat stat = readFsstat(image_, kNtfsLba);
    const uint64_t clusterBytes = stat.number("Cluster Size");
    ASSERT_EQ(clusterBytes, 4096u);
    const uint64_t volume = uint64_t(kNtfsLba) * kSectorSize + 3 * 1024;  // $Volume is record 3
    volumeLba_[0] = uint32_t((volume + stat.number("First Cluster of MFT") * clusterBytes) / kSectorSize);
    volumeLba_[1] = uint32_t((volume + stat.number("First Cluster of MFT Mirror") * clusterBytes) / kSectorSize);
    // Set the dirty bit of the VOLUME_INFORMATION value in both copies. It lies in the
    // record's first sector, away from the update-sequence bytes at its end.
    for (const uint32_t lba : volumeLba_) {
      std::vector<uint8_t> record = readBytes(image_, uint64_t(lba) * kSectorSize, 1024);
      uint32_t at = readLittleEndian16(record.data(), 0x14);
      while (at + 8 <= 504 && readLittleEndian32(record.data(), at) != 0x70) {
        const uint32_t length = readLittleEndian32(record.data(), at + 4);
        ASSERT_NE(length, 0u);
        at += length;
      }
      ASSERT_EQ(readLittleEndian32(record.data(), at), 0x70u);
      const uint32_t flags = at + readLittleEndian16(record.data(), at + 0x14) + 10;
      ASSERT_LT(flags, 508u);
      record[flags] |= 0x01;
      writeBytes(image_, uint64_t(lba) * kSectorSize, record.data(), record.size());
    }
    ntfs_ = extractVolume(*dir_, image_, kNtfsLba, kNtfsSectors);
    ASSERT_EQ(commandOutput("ntfsinfo -f -m " + q(ntfs_) + " 2>/dev/null | sed -n 's/^\\s*Volume Flags: //p'"),
              "0x0001 DIRTY\n");
  }

  std::string image_, ntfs_;
  uint32_t volumeLba_[2] = {};
};

TEST_F(ApplyLayoutDirtyNtfs, ClearingTheFlagChangesTheRecordAndItsMirror) {
  const Analysis analysis(image_);
  ASSERT_EQ(analysis.changedLbas(), (std::vector<uint32_t>{volumeLba_[0], volumeLba_[1]}));
  EXPECT_EQ(analysis.changes[0].title, "Volume Information (LBA:" + std::to_string(volumeLba_[0]) + ")");
  EXPECT_EQ(analysis.changes[1].title, "Volume Information Mirror (LBA:" + std::to_string(volumeLba_[1]) + ")");
  EXPECT_TRUE(std::equal(analysis.changes[0].newSector, analysis.changes[0].newSector + kSectorSize,
                         analysis.changes[1].newSector));

  const std::string repaired = dir_->file("undirtied.img");
  ASSERT_TRUE(copyImage(image_, repaired));
  writeChanges(repaired, analysis.changes);
  const std::string volume = extractVolume(*dir_, repaired, kNtfsLba, kNtfsSectors);
  EXPECT_EQ(commandOutput("ntfsinfo -f -m " + q(volume) + " 2>/dev/null | sed -n 's/^\\s*Volume Flags: //p'"),
            "0x0000\n");
  EXPECT_TRUE(runTools("ntfsfix -n " + q(volume)));
  // The intact disk's $Volume, byte for byte.
  EXPECT_EQ(readBytes(repaired, uint64_t(volumeLba_[0]) * kSectorSize, 1024),
            readBytes(intact(), uint64_t(volumeLba_[0]) * kSectorSize, 1024));
}

TEST_F(ApplyLayoutDirtyNtfs, ASecondRunGivesTheSameList) {
  Analysis analysis(image_);
  const std::vector<SectorChange> first = analysis.changes;
  std::ostringstream report;
  ApplyDLayout(analysis.layout, analysis.driver.get(), analysis.changes, report, true);
  ASSERT_EQ(analysis.changes.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(analysis.changes[i].lba, first[i].lba);
    EXPECT_EQ(analysis.changes[i].title, first[i].title);
    EXPECT_TRUE(std::equal(first[i].newSector, first[i].newSector + kSectorSize, analysis.changes[i].newSector));
  }
  EXPECT_EQ(report.str(), analysis.report);
}

TEST_F(ApplyLayoutDirtyNtfs, AnUnreadableBackupStopsEveryNtfsRepair) {
  Analysis analysis(image_);
  for (FSCandidate& node : analysis.layout) {
    if (node.lba != kNtfsLba) continue;
    node.bootBackup.present = false;
    node.dl.sectors = kDiskSectors;  // the backup would lie past the end of the disk
    node.dl.bootRepair = node.dl.backupRepair = SectorRepair();
  }
  ASSERT_TRUE(zeroSectors(image_, kNtfsLba));  // a main sector that would need a change
  std::vector<SectorChange> changes;
  std::ostringstream report;
  LogCapture log;
  ApplyDLayout(analysis.layout, analysis.driver.get(), changes, report, true);
  EXPECT_TRUE(changes.empty());
  const FSCandidate* ntfs = analysis.node(kNtfsLba);
  EXPECT_EQ(ntfs->dl.bootRepair.status, SectorRepair::kNotExamined);
  EXPECT_EQ(ntfs->dl.backupRepair.status, SectorRepair::kNotExamined);
  EXPECT_NE(log.text().find("DL(969): " + std::to_string(uint64_t(kNtfsLba) + kDiskSectors - 1)), std::string::npos);
}

// ---- Tables that must be left alone ----

TEST(ApplyLayout, AGptProtectiveTableIsNeverReplaced) {
  TempDir dir("apply-layout-gpt");
  const std::string image = dir.file("gpt.img");
  ASSERT_TRUE(makeSparseImage(image, 90112));
  ASSERT_TRUE(runTools("printf 'label: gpt\\nstart=2048, size=81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | "
                       "sfdisk -q " +
                       q(image)));
  ASSERT_TRUE(formatFat(image, 2048, 81920, 32, "GPTDATA", 1));
  ASSERT_TRUE(makeFatDirectory(image, 2048, "ONE") && makeFatDirectory(image, 2048, "TWO"));

  const Analysis analysis(image);
  ASSERT_EQ(analysis.fileSystemLbas(), std::vector<uint32_t>{2048});
  EXPECT_EQ(analysis.changedLbas(), std::vector<uint32_t>{});
  EXPECT_EQ(analysis.node(2048)->dl.tableRepair.status, SectorRepair::kUnchanged);
}

TEST(ApplyLayout, AnEntryPastCylinder1023AsToolsWriteItIsIntact) {
  // sfdisk writes the CHS of a position past cylinder 1023 as FE FF FF.
  TempDir dir("apply-layout-chs");
  const std::string image = dir.file("large.img");
  const uint32_t start = 16777216, sectors = 204800;
  ASSERT_TRUE(makeSparseImage(image, uint64_t(start) + sectors));
  ASSERT_TRUE(writeDosPartitionTable(image, {{2048, 4096, 0x06}, {start, sectors, 0x0C}}));
  const std::vector<uint8_t> mbr = readBytes(image, 0, kSectorSize);
  ASSERT_EQ(mbr[kPartitionTableOffset + 16 + 1], 0xFE);

  DLayout layout;
  FSCandidate table;
  table.minSectors = table.maxSectors = 1;
  table.dl.valid = table.dl.isPartitionTable = true;
  table.dl.entries[0] = {0x06, 2048, 4096};
  table.dl.entries[1] = {0x0C, start, sectors};
  layout.insert(table);
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  ASSERT_TRUE(file->open(image));
  Driver driver(reader, kSectorSize);
  std::vector<SectorChange> changes(1);  // emptied first
  std::ostringstream report;
  ApplyDLayout(layout, &driver, changes, report, true);
  EXPECT_TRUE(changes.empty());
}

// ---- Without partition tables ----

TEST(ApplyLayout, AFloppyWithoutTables) {
  TempDir dir("apply-layout-floppy");
  const std::string image = dir.file("floppy.img");
  const std::string tree = dir.file("tree");
  ASSERT_TRUE(makeFloppy(image, "FLOPPY"));
  ASSERT_TRUE(runTools("mkdir -p " + q(tree) + "/A/B " + q(tree) + "/C\necho x > " + q(tree) + "/A/B/F.TXT"));
  ASSERT_TRUE(copyTreeToFat(image, 0, tree));

  const Analysis analysis(image, false, true);
  ASSERT_EQ(analysis.layout.size(), 1u);
  const FSCandidate& node = *analysis.layout.begin();
  EXPECT_EQ(node.lba, 0u);
  EXPECT_TRUE(analysis.changes.empty());
  EXPECT_EQ(node.dl.tableRepair.status, SectorRepair::kUnchanged);
  EXPECT_EQ(node.dl.tableRepair.lba, 0u);
  EXPECT_EQ(node.dl.bootRepair.status, SectorRepair::kUnchanged);
  EXPECT_EQ(node.dl.backupRepair.status, SectorRepair::kNotExamined);
  EXPECT_NE(analysis.report.find("FAT12 File System:\n\n"), std::string::npos);
  EXPECT_EQ(analysis.report.find("Partition Table"), std::string::npos);

  // Damaged, it gets a fresh sector that fsck.fat accepts.
  ASSERT_TRUE(zeroSectors(image, 0));
  const Analysis damaged(image, false, true);
  ASSERT_EQ(damaged.changedLbas(), std::vector<uint32_t>{0});
  EXPECT_EQ(damaged.changes[0].title, "Boot Sector FAT12 (LBA:0)");
  writeChanges(image, damaged.changes);
  expectFsckFatClean(image);
}

// ---- Broken layouts and helpers ----

TEST(ApplyLayout, RefusesANodeWithoutValidFlag) {
  DLayout layout;
  FSCandidate node;
  node.lba = 63;
  layout.insert(node);
  std::vector<SectorChange> changes;
  std::ostringstream report;
  EXPECT_THROW(
      {
        try {
          ApplyDLayout(layout, nullptr, changes, report, true);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "DL(1169)");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(DLReconstructFileSystem(*layout.begin(), nullptr, changes, report, false), std::runtime_error);
}

TEST(ApplyLayout, UnreadableSectorsAreSkipped) {
  // No driver: every read fails, so nothing is examined and nothing recorded.
  DLayout layout;
  for (const uint8_t kind : {uint8_t(BootParams::kFat), uint8_t(BootParams::kNtfs)}) {
    FSCandidate node;
    node.lba = kind == BootParams::kFat ? 63 : 5000;
    node.selected = true;
    node.boot.present = true;
    node.boot.params.kind = kind;
    node.boot.params.fat.sectorsPerFAT = 100;  // FAT16
    node.dl.valid = true;
    layout.insert(node);
  }
  std::vector<SectorChange> changes;
  std::ostringstream report;
  LogCapture log;
  ApplyDLayout(layout, nullptr, changes, report, false);
  EXPECT_TRUE(changes.empty());
  for (const FSCandidate& node : layout) {
    EXPECT_EQ(node.dl.bootRepair.status, SectorRepair::kNotExamined);
    EXPECT_EQ(node.dl.tableRepair.status, SectorRepair::kUnchanged);
  }
  EXPECT_NE(log.text().find("DL(548): 63\n"), std::string::npos);
  EXPECT_NE(log.text().find("DL(949): 5000\n"), std::string::npos);
}

TEST(ApplyLayout, CountDifferentBytes) {
  const uint8_t a[] = {1, 2, 3, 4, 5};
  const uint8_t b[] = {1, 0, 3, 0, 0};
  EXPECT_EQ(countDifferentBytes(a, b, 5), 3);
  EXPECT_EQ(countDifferentBytes(a, b, 1), 0);
  EXPECT_EQ(countDifferentBytes(a, a, 5), 0);
  EXPECT_EQ(countDifferentBytes(a, b, 0), 0);
}

}  // namespace
