// The first two stages of the candidate search, over hand-made scan results.
#include "devices/driver.h"
#include "scan/fs_candidate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDefaultWindow = 255 * 4 * 63;  // 64260
constexpr uint64_t kThreeTbSectors = 3000000000000ull / 512;
constexpr uint32_t kOneTbSectors = uint32_t(1000000000000ull / 512);

// A source of the given size that reads as zeros; nothing is stored.
class ZeroReader : public dt::Reader {
 public:
  explicit ZeroReader(uint64_t bytes) { setSize(bytes); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    std::memset(buffer, 0, length);
    return true;
  }
};

BootParams fatBoot(uint32_t sectorsPerFat, uint32_t totalSectors) {
  BootParams p;
  p.kind = BootParams::kFat;
  p.fat.totalSectors = totalSectors;
  p.fat.sectorsPerCluster = 8;
  p.fat.sectorsPerFAT = sectorsPerFat;
  p.fat.reservedSectors = 32;
  p.fat.rootCluster = 2;
  p.fat.dataLbaOffset = 32 + 2 * sectorsPerFat;
  p.fat.rootDirectoryLbaOffset = p.fat.dataLbaOffset;
  return p;
}

BootParams ntfsBoot(uint64_t totalSectors) {
  BootParams p;
  p.kind = BootParams::kNtfs;
  p.ntfs.totalSectors = totalSectors;
  p.ntfs.sectorsPerCluster = 8;
  p.ntfs.MFTCluster = 4;
  p.ntfs.MFTMirrCluster = 2000;
  p.ntfs.sectorsPerFileRecord = 2;
  return p;
}

// One line per candidate: its LBA and the parts stages 1 and 2 fill.
std::vector<std::string> describe(const FSCollection& collection) {
  std::vector<std::string> lines;
  for (const FSCandidate& c : collection) {
    char text[160];
    int n = std::snprintf(text, sizeof text, "%u", c.lba);
    if (c.part.present) {
      n += std::snprintf(text + n, sizeof text - n, " part %02X/%u@%u.%u", c.part.type, c.part.sectors,
                         c.part.tableLba, c.part.entryIndex);
    }
    if (c.boot.present) {
      const bool fat = c.boot.params.kind == BootParams::kFat;
      const uint64_t total = fat ? c.boot.params.fat.totalSectors : c.boot.params.ntfs.totalSectors;
      n += std::snprintf(text + n, sizeof text - n, " boot %s/%llu", fat ? "fat" : "ntfs", (unsigned long long)total);
    }
    if (c.bootBackup.present) n += std::snprintf(text + n, sizeof text - n, " backup@%u", c.bootBackup.lba);
    lines.push_back(text);
  }
  return lines;
}

class CandidateStagesBoot : public ::testing::Test {
 protected:
  void useSource(uint64_t sectors) {
    reader_ = CountedPointer<dt::Reader>(new ZeroReader(sectors * 512));
    driver_.reset(new Driver(reader_, 512));
  }

  void addTable(uint32_t lba, std::vector<PartitionEntry> entries) {
    ScanEvidence evidence;
    for (size_t i = 0; i < entries.size() && i < 4; ++i) evidence.partitionTable.entries[i] = entries[i];
    results_.partitionTables.emplace(lba, evidence);
  }

  void addBoot(uint32_t lba, const BootParams& params) {
    ScanEvidence evidence;
    evidence.bootParams = params;
    results_.bootSectors.emplace(lba, evidence);
  }

  std::vector<std::string> runStages(uint32_t window = kDefaultWindow) {
    if (!driver_) useSource(1000000);
    CreateFSCollectionParameters params(&results_, driver_.get(), window);
    FSCollection out;
    addPartitionEntryCandidates(out, params);
    addBootSectorCandidates(out, params);
    return describe(out);
  }

  ScanResults results_;
  CountedPointer<dt::Reader> reader_;
  std::unique_ptr<Driver> driver_;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(CandidateStagesBoot, PartitionEntriesThatCount) {
  useSource(1000);  // limit 65260 with the default window
  addTable(0, {{0x06, 63, 1000}, {0x05, 2000, 5000}, {0x0F, 3000, 500}, {0x07, 4000, 0}});
  addTable(2000, {{0x00, 2100, 100}, {0x83, 2063, 63197}, {0x0C, 2063, 63198}, {0x0B, 65260, 1}});
  addTable(5000, {{0x06, 63, 1000}, {0x07, 65259, 1}});
  EXPECT_EQ(runStages(), (Lines{
                             "63 part 06/1000@0.0",
                             "63 part 06/1000@5000.0",  // twin entries both make candidates, in table order
                             "2063 part 83/63197@2000.1",  // ends exactly at the limit
                             "65259 part 07/1@5000.1",
                         }));
}

TEST_F(CandidateStagesBoot, LargeDiskLimitsDoNotWrap) {
  // A 1 TB partition on a 3 TB disk: the limit is far beyond 32 bits and must not
  // be cut to them (that would leave about 1.56e9 sectors and refuse the volume).
  useSource(kThreeTbSectors);
  addTable(0, {{0x07, 2048, kOneTbSectors}, {0x0C, 4000000000u, 294967295u}});
  addBoot(2048, ntfsBoot(kOneTbSectors - 1));
  addBoot(2048 + kOneTbSectors - 1, ntfsBoot(kOneTbSectors - 1));
  addBoot(4000000000u, fatBoot(30000, 294967295u));
  EXPECT_EQ(runStages(), (Lines{
                             "2048 part 07/1953125000@0.0 boot ntfs/1953124999 backup@1953127047",
                             "1953127047 boot ntfs/1953124999",
                             "3999999994 backup@4000000000",  // the FAT32 sector tried as a backup too
                             "4000000000 part 0C/294967295@0.1 boot fat/294967295",
                         }));
}

TEST_F(CandidateStagesBoot, HostileSizesSaturateInsteadOfWrapping) {
  useSource(1000);
  // Sums that would wrap in 64 bits, or in 32, must not come out small.
  addBoot(100, ntfsBoot(UINT64_MAX));
  addBoot(200, ntfsBoot(UINT64_MAX - 199));
  addBoot(300, fatBoot(600, UINT32_MAX));
  addTable(0, {{0x07, 0xFFFFFF00u, 0x200}});
  EXPECT_EQ(runStages(), Lines{});
}

TEST_F(CandidateStagesBoot, BootSectorsJoinCompatibleEntriesOnly) {
  addTable(0, {{0x0B, 63, 100000}, {0x06, 200000, 5000}});
  addTable(150000, {{0x0C, 63, 100000}, {0x04, 200000, 5000}});
  addBoot(63, fatBoot(16, 100000));           // FAT16 on a FAT32 entry: a candidate of its own
  addBoot(200000, fatBoot(200, 5000));        // FAT16: joins the first compatible twin only
  EXPECT_EQ(runStages(), (Lines{
                             "63 part 0B/100000@0.0",
                             "63 part 0C/100000@150000.0",
                             "63 boot fat/100000",
                             "200000 part 06/5000@0.1 boot fat/5000",
                             "200000 part 04/5000@150000.1",
                         }));
}

TEST_F(CandidateStagesBoot, Fat32PrimaryAndBackupWithoutTable) {
  addBoot(10000, fatBoot(600, 200000));
  addBoot(10006, fatBoot(600, 200000));
  EXPECT_EQ(runStages(), (Lines{
                             "9994 backup@10000",
                             "10000 boot fat/200000 backup@10006",
                             "10006 boot fat/200000",
                         }));
}

TEST_F(CandidateStagesBoot, BackupNeedsMatchingPrimaryOrCompatibleEntry) {
  addTable(0, {{0x0C, 20000, 200000}});
  addBoot(10000, fatBoot(600, 200000));
  addBoot(10006, fatBoot(601, 200000));  // differs from the primary: not its backup
  addBoot(20006, fatBoot(700, 200000));  // only the entry at 20000 vouches for it
  EXPECT_EQ(runStages(), (Lines{
                             "9994 backup@10000",
                             "10000 boot fat/200000",
                             "10000 backup@10006",
                             "10006 boot fat/200000",
                             "20000 part 0C/200000@0.0 backup@20006",
                             "20006 boot fat/200000",
                         }));
}

TEST_F(CandidateStagesBoot, Fat32BootSectorNearTheStartIsNoBackup) {
  // Keys 0 to 5 cannot be backups; key 6 is the backup of the volume at 0.
  for (uint32_t lba : {0u, 1u, 5u, 6u}) addBoot(lba, fatBoot(600, 1000));
  const Lines lines = runStages();
  EXPECT_EQ(lines, (Lines{"0 boot fat/1000 backup@6", "1 boot fat/1000", "5 boot fat/1000", "6 boot fat/1000"}));
}

TEST_F(CandidateStagesBoot, SizeLimitBoundaries) {
  useSource(1000);  // L = 1000 + 64260 = 65260
  struct Case {
    const char* name;
    uint32_t lba;
    BootParams params;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"FAT ends at L", 100, fatBoot(200, 65160), {"100 boot fat/65160"}},
      {"FAT one past L", 100, fatBoot(200, 65161), {}},
      // FAT32 backup: its own LBA + total + 6 must stay within L.
      {"FAT32 backup at L", 106, fatBoot(600, 65148), {"100 backup@106", "106 boot fat/65148"}},
      {"FAT32 backup past L", 106, fatBoot(600, 65149), {"106 boot fat/65149"}},
      // NTFS: the backup boot sector after the total must fit as well.
      {"NTFS ends at L", 100, ntfsBoot(65159), {"100 boot ntfs/65159"}},
      {"NTFS one past L", 100, ntfsBoot(65160), {}},
      {"NTFS total equals its LBA", 5000, ntfsBoot(5000), {"0 backup@5000", "5000 boot ntfs/5000"}},
      {"NTFS total beyond its LBA", 5000, ntfsBoot(5001), {"5000 boot ntfs/5001"}},
      {"unknown kind", 100, BootParams(), {}},
  };
  for (const Case& c : cases) {
    results_.bootSectors.clear();
    addBoot(c.lba, c.params);
    EXPECT_EQ(runStages(), c.expected) << c.name;
  }
}

TEST_F(CandidateStagesBoot, NtfsVolumeWithItsBackup) {
  addTable(0, {{0x07, 2048, 90000}});
  addBoot(2048, ntfsBoot(89999));
  addBoot(92047, ntfsBoot(89999));
  EXPECT_EQ(runStages(), (Lines{
                             "2048 part 07/90000@0.0 boot ntfs/89999 backup@92047",
                             "92047 boot ntfs/89999",
                         }));
}
