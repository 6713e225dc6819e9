// Parameter records formed from candidates of real volumes, compared with what
// sleuthkit's fsstat reads from the same volumes.
#include "scan/candidate_params.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "scan/disk_fixtures.h"
#include "scan/scan_helpers.h"
#include "scan/sector_scanner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace disk_fixtures;
using namespace disk_fixtures::three_volume_disk;

constexpr uint32_t kWindow = 255 * 4 * 63;

// FAT16 and FAT32 primaries and an NTFS logical volume, made by the real tools.
bool buildDisk(const TempDir& dir, const std::string& image) {
  return build(dir.path(), image, {"ONE", "TWO"});
}

// The candidates stages 1 and 2 make from a scan of the image.
FSCollection entryAndBootCandidates(Driver& driver) {
  ScanResults results;
  scanWhole(driver, results);
  CreateFSCollectionParameters params(&results, &driver, kWindow);
  FSCollection out;
  addPartitionEntryCandidates(out, params);
  addBootSectorCandidates(out, params);
  return out;
}

// The first candidate at lba with a partition entry.
const FSCandidate* entryCandidateAt(const FSCollection& collection, uint32_t lba) {
  auto range = collection.equalRange(lba);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->part.present) return &*it;
  }
  return nullptr;
}

class CandidateParams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("quarvik-candidate-params");
    image_ = dir_->file("disk.img");
    built_ = buildDisk(*dir_, image_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(built_); }

  // A copy of the disk with the given sectors zeroed.
  std::string damagedCopy(const std::string& name, const std::vector<uint32_t>& zeroed) {
    const std::string copy = dir_->file(name);
    EXPECT_TRUE(copyImage(image_, copy));
    for (uint32_t lba : zeroed) EXPECT_TRUE(zeroSectors(copy, lba));
    return copy;
  }

  static TempDir* dir_;
  static std::string image_;
  static bool built_;
};

TempDir* CandidateParams::dir_ = nullptr;
std::string CandidateParams::image_;
bool CandidateParams::built_ = false;

}  // namespace

TEST_F(CandidateParams, RecordsOfFoundBootSectorsEqualFsstat) {
  std::unique_ptr<Driver> driver = openImage(image_);
  const FSCollection candidates = entryAndBootCandidates(*driver);

  for (uint32_t lba : {kFat16Lba, kFat32Lba}) {
    const FSCandidate* c = entryCandidateAt(candidates, lba);
    ASSERT_NE(c, nullptr) << lba;
    EXPECT_TRUE(c->boot.present) << lba;
    FAT_FS_PARAMS params;
    ASSERT_TRUE(formFatFsParams(*c, params, driver.get())) << lba;
    expectSame(params, fatParamsFromFsstat(image_, lba), std::to_string(lba));
    NTFS_FS_PARAMS wrongKind;
    EXPECT_FALSE(formNtfsFsParams(*c, wrongKind, driver.get()));

    FS_PARAMS either;
    ASSERT_TRUE(formFsParams(*c, either, driver.get()));
    EXPECT_EQ(either.fsCode, uint32_t(FS_PARAMS::kFat));
    expectSame(either.fat, params);
  }

  const FSCandidate* ntfs = entryCandidateAt(candidates, kNtfsLba);
  ASSERT_NE(ntfs, nullptr);
  EXPECT_TRUE(ntfs->boot.present && ntfs->bootBackup.present);
  NTFS_FS_PARAMS params;
  ASSERT_TRUE(formNtfsFsParams(*ntfs, params, driver.get()));
  expectSame(params, ntfsParamsFromFsstat(image_, kNtfsLba));
  FAT_FS_PARAMS wrongKind;
  EXPECT_FALSE(formFatFsParams(*ntfs, wrongKind, driver.get()));
  FS_PARAMS either;
  ASSERT_TRUE(formFsParams(*ntfs, either, driver.get()));
  EXPECT_EQ(either.fsCode, uint32_t(FS_PARAMS::kNtfs));
  expectSame(either.ntfs, params);
}

TEST_F(CandidateParams, FoundBootSectorOutweighsVotedGeometry) {
  std::unique_ptr<Driver> driver = openImage(image_);
  const FSCollection candidates = entryAndBootCandidates(*driver);
  const FSCandidate* found = entryCandidateAt(candidates, kFat32Lba);
  ASSERT_NE(found, nullptr);

  // Directory evidence that disagrees with the boot sector (cluster size 2): few
  // subdirectories can vote a wrong cluster size, the FAT guess can be off, and
  // the layout size can differ from the volume's.
  FSCandidate c = *found;
  c.subDir = {true, 4, kFat32Lba + 1112, 10, 5, 2};
  c.fats = {true, kFat32, kFat32Lba + 40, 700, false, false};
  c.rootDir = {true, kFat32Lba + 2000, 7};
  c.dl.sectors = kFat32Sectors + 5000;
  FAT_FS_PARAMS params;
  ASSERT_TRUE(formFatFsParams(c, params, driver.get()));
  expectSame(params, fatParamsFromFsstat(image_, kFat32Lba));
  EXPECT_EQ(params.sectorsPerCluster, 2u);
}

TEST_F(CandidateParams, BackupBootSectorStandsInForALostPrimary) {
  // The FAT32 and NTFS primaries wiped; their backups (6 sectors on, and in the
  // volume's last sector) remain.
  const std::string image = damagedCopy("no-primaries.img", {kFat32Lba, kNtfsLba});
  std::unique_ptr<Driver> driver = openImage(image);
  const FSCollection candidates = entryAndBootCandidates(*driver);

  const FSCandidate* fat32 = entryCandidateAt(candidates, kFat32Lba);
  ASSERT_NE(fat32, nullptr);
  EXPECT_FALSE(fat32->boot.present);
  ASSERT_TRUE(fat32->bootBackup.present);
  EXPECT_EQ(fat32->bootBackup.lba, kFat32Lba + 6);
  FAT_FS_PARAMS fatParams;
  ASSERT_TRUE(formFatFsParams(*fat32, fatParams, driver.get()));
  expectSame(fatParams, fatParamsFromFsstat(image_, kFat32Lba));

  const FSCandidate* ntfs = entryCandidateAt(candidates, kNtfsLba);
  ASSERT_NE(ntfs, nullptr);
  EXPECT_FALSE(ntfs->boot.present);
  ASSERT_TRUE(ntfs->bootBackup.present);
  NTFS_FS_PARAMS ntfsParams;
  ASSERT_TRUE(formNtfsFsParams(*ntfs, ntfsParams, driver.get()));
  expectSame(ntfsParams, ntfsParamsFromFsstat(image_, kNtfsLba));

  // A boot sector that the scan saw but that reads as zeros now counts as missing.
  for (const FSCandidate* found : {fat32, ntfs}) {
    FSCandidate claimed = *found;
    claimed.boot.present = true;
    claimed.boot.params = found->bootBackup.params;
    FS_PARAMS either;
    ASSERT_TRUE(formFsParams(claimed, either, driver.get())) << found->lba;
    if (found == fat32) {
      expectSame(either.fat, fatParams);
    } else {
      expectSame(either.ntfs, ntfsParams);
    }
  }
}

TEST_F(CandidateParams, NtfsVolumeKnownOnlyFromItsRecordsIsRebuiltInMemory) {
  std::unique_ptr<Driver> driver = openImage(image_);
  const NTFS_FS_PARAMS expected = ntfsParamsFromFsstat(image_, kNtfsLba);
  FSCandidate c;
  c.lba = kNtfsLba;
  c.ntfsVolume = {true, kNtfsLba + expected.mftLcn * expected.sectorsPerCluster,
                  kNtfsLba + expected.mftMirrLcn * expected.sectorsPerCluster, uint32_t(expected.sectorsPerCluster),
                  uint32_t(expected.sectorsPerFileRecord), (expected.totalSectors / 8 + 7) / 8};
  c.dl.sectors = kNtfsSectors;  // the layout's size, backup boot sector included
  NTFS_FS_PARAMS params;
  ASSERT_TRUE(formNtfsFsParams(c, params, driver.get()));
  expectSame(params, expected);
}

TEST_F(CandidateParams, CandidatesOfNoUsableKindFormNothing) {
  std::unique_ptr<Driver> driver = openImage(image_);
  struct Case {
    const char* name;
    FSCandidate candidate;
  };
  std::vector<Case> cases;
  FSCandidate other;
  other.lba = kFat16Lba;
  other.part = {true, 0x83, kFat16Sectors, 0, 0};
  cases.push_back({"linux entry", other});
  FSCandidate unknown;
  unknown.lba = kFat16Lba;
  unknown.part = {true, 0x06, kFat16Sectors, 0, 0};  // 0x06 alone names no FAT kind
  cases.push_back({"0x06 entry alone", unknown});
  cases.push_back({"nothing", FSCandidate()});
  for (const Case& c : cases) {
    FAT_FS_PARAMS fat;
    NTFS_FS_PARAMS ntfs;
    FS_PARAMS either;
    EXPECT_FALSE(formFatFsParams(c.candidate, fat, driver.get())) << c.name;
    EXPECT_FALSE(formNtfsFsParams(c.candidate, ntfs, driver.get())) << c.name;
    EXPECT_FALSE(formFsParams(c.candidate, either, driver.get())) << c.name;
    EXPECT_EQ(either.fsCode, uint32_t(FS_PARAMS::kNone)) << c.name;
  }
}
