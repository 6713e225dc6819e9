// The candidate search as a whole: stage order, progress and cancel, and real disks
// whose chosen candidates must give the parameter records fsstat reads.
#include "scan/candidate_driver.h"

#include "devices/driver.h"
#include "devices/reader_file.h"
#include "scan/candidate_filters.h"
#include "scan/boot_sector.h"
#include "scan/candidate_params.h"
#include "scan/disk_fixtures.h"
#include "scan/scan_helpers.h"
#include "scan/disk_layout.h"
#include "scan/sector_scanner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace disk_fixtures;

// A source of the given size that reads as zeros but for the sectors put into it.
class SparseReader : public dt::Reader {
 public:
  explicit SparseReader(uint64_t bytes) { setSize(bytes); }
  void put(uint64_t lba, const uint8_t sector[512]) { sectors_[lba].assign(sector, sector + 512); }
  bool read(uint64_t offset, void* buffer, uint64_t length) override {
    if (!dt::rangeFits(offset, length, size())) return false;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, length);
    for (auto it = sectors_.lower_bound(offset / 512); it != sectors_.end() && it->first * 512 < offset + length;
         ++it) {
      for (uint64_t i = 0; i < 512; ++i) {
        const uint64_t at = it->first * 512 + i;
        if (at >= offset && at < offset + length) bytes[at - offset] = it->second[i];
      }
    }
    return true;
  }

 private:
  std::map<uint64_t, std::vector<uint8_t>> sectors_;
};

// An NTFS boot sector with 8 sectors per cluster and 1 KiB FILE records.
std::vector<uint8_t> ntfsBootSector(uint64_t totalSectors, uint64_t mftCluster, uint64_t mirrCluster) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x52;
  s[2] = 0x90;
  std::memcpy(&s[3], "NTFS    ", 8);
  s[11] = 0x00;
  s[12] = 0x02;
  s[13] = 8;
  s[21] = 0xF8;
  s[64] = 0xF6;  // 2^10 bytes
  for (int i = 0; i < 8; ++i) {
    s[40 + i] = uint8_t(totalSectors >> (8 * i));
    s[48 + i] = uint8_t(mftCluster >> (8 * i));
    s[56 + i] = uint8_t(mirrCluster >> (8 * i));
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// Counts the progress checks and cancels at the given one (0: never).
class CancellingCallback : public InterfaceCallback {
 public:
  explicit CancellingCallback(int cancelAt) : cancelAt_(cancelAt) {}
  void check() override {
    ++checks;
    if (checks == cancelAt_) throw InterruptedException();
  }
  int checks = 0;

 private:
  int cancelAt_;
};

BootParams fat32Boot(uint32_t totalSectors) {
  BootParams p;
  p.kind = BootParams::kFat;
  p.fat.totalSectors = totalSectors;
  p.fat.sectorsPerCluster = 8;
  p.fat.sectorsPerFAT = 1000;
  p.fat.reservedSectors = 32;
  p.fat.rootCluster = 2;
  p.fat.dataLbaOffset = 2032;
  p.fat.rootDirectoryLbaOffset = 2032;
  return p;
}

void addTable(ScanResults& results, uint32_t lba, std::vector<PartitionEntry> entries) {
  ScanEvidence evidence;
  for (size_t i = 0; i < entries.size() && i < 4; ++i) evidence.partitionTable.entries[i] = entries[i];
  results.partitionTables.emplace(lba, evidence);
}

void addBoot(ScanResults& results, uint32_t lba, const BootParams& params) {
  ScanEvidence evidence;
  evidence.bootParams = params;
  results.bootSectors.emplace(lba, evidence);
}

std::unique_ptr<Driver> zeroDriver(uint64_t sectors, SparseReader** source = nullptr) {
  auto* sparse = new SparseReader(sectors * 512);
  CountedPointer<dt::Reader> reader(sparse);
  if (source) *source = sparse;
  return std::unique_ptr<Driver>(new Driver(reader, 512));
}

}  // namespace

TEST(CandidateDriver, ChecksAfterEveryStageAndStartsEmpty) {
  ScanResults results;
  std::unique_ptr<Driver> driver = zeroDriver(100000);
  CreateFSCollectionParameters params(&results, driver.get(), candidateWindowSectors(*driver));
  EXPECT_EQ(params.windowSectors, 64260u);
  CancellingCallback callback(0);
  params.setCallback(&callback);

  FSCollection out;
  FSCandidate stale;
  stale.lba = 77;
  out.insert(stale);
  CreateFSCollection(out, params);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(callback.checks, 7);  // nothing to loop over: one check after each stage
}

TEST(CandidateDriver, CancelLeavesWhatTheFinishedStagesBuilt) {
  ScanResults results;
  addTable(results, 0, {{0x0C, 2048, 200000}});
  addBoot(results, 2048, fat32Boot(200000));
  std::unique_ptr<Driver> driver = zeroDriver(300000);
  CreateFSCollectionParameters params(&results, driver.get(), 64260);

  for (int cancelAt : {1, 2}) {
    CancellingCallback callback(cancelAt);
    params.setCallback(&callback);
    FSCollection out;
    EXPECT_THROW(CreateFSCollection(out, params), InterruptedException);
    // Cancelled after stage 1 the boot sector is not attached yet; after stage 2 it
    // is, and it has been tried as a backup of a volume 6 sectors earlier.
    ASSERT_EQ(out.size(), cancelAt == 1 ? 1u : 2u) << cancelAt;
    const FSCandidate& c = *out.equalRange(2048).first;
    EXPECT_TRUE(c.part.present);
    EXPECT_EQ(c.boot.present, cancelAt == 2);
    for (const FSCandidate& any : out) EXPECT_EQ(any.minSectors, 0u);  // stage 7 never ran
  }
}

TEST(CandidateDriver, TerabytePartitionOnThreeTerabyteDisk) {
  // Sector counts past 2^32: cut to 32 bits, the source would look 1.56e9 sectors
  // long and refuse the volume.
  const uint64_t diskSectors = 3000000000000ull / 512;
  const uint32_t volumeSectors = uint32_t(1000000000000ull / 512);
  SparseReader* source = nullptr;
  std::unique_ptr<Driver> driver = zeroDriver(diskSectors, &source);
  const std::vector<uint8_t> boot = ntfsBootSector(volumeSectors - 1, 786432, 2);
  source->put(2048, boot.data());
  source->put(2048 + volumeSectors - 1, boot.data());
  BootParams parsed;
  ASSERT_TRUE(parseBootSector(boot.data(), parsed));
  ScanResults results;
  addTable(results, 0, {{0x07, 2048, volumeSectors}});
  addBoot(results, 2048, parsed);
  addBoot(results, 2048 + volumeSectors - 1, parsed);
  CreateFSCollectionParameters params(&results, driver.get(), 64260);
  FSCollection out;
  CreateFSCollection(out, params);

  auto range = out.equalRange(2048);
  ASSERT_NE(range.first, range.second);
  const FSCandidate& c = *range.first;
  EXPECT_TRUE(c.part.present && c.boot.present && c.bootBackup.present);
  EXPECT_EQ(c.minSectors, volumeSectors);
  EXPECT_EQ(c.maxSectors, volumeSectors);

  markSelectedCandidates(out);
  FSCollection filtered;
  filterCandidates(filtered, out, driver.get());
  markSelectedCandidates(filtered);
  ASSERT_NE(nthSelectedFileSystem(filtered, 0), nullptr);
  EXPECT_EQ(nthSelectedFileSystem(filtered, 0)->lba, 2048u);
  NTFS_FS_PARAMS formed;
  ASSERT_TRUE(formNtfsFsParams(*nthSelectedFileSystem(filtered, 0), formed, driver.get()));
  EXPECT_EQ(formed.startingLba, 2048u);
  EXPECT_EQ(formed.totalSectors, volumeSectors - 1u);
}

TEST(CandidateDriver, SelectionFollowsTheExpectedType) {
  FSCollection collection;
  struct Case {
    uint8_t type;
    bool selected;
  };
  const std::vector<Case> cases = {{0x0B, true}, {0x06, false}, {0x17, true}, {0x83, false}, {0x01, true}};
  for (const Case& c : cases) {
    FSCandidate candidate;
    candidate.part = {true, c.type, 100, 0, 0};
    candidate.selected = !c.selected;
    collection.insert(candidate);
  }
  markSelectedCandidates(collection);
  size_t i = 0;
  for (const FSCandidate& c : collection) EXPECT_EQ(c.selected, cases[i++].selected) << int(c.part.type);
}

namespace {

using namespace disk_fixtures::three_volume_disk;

// FAT16 with a few folders, FAT32 with 2 sectors per cluster and a single
// subdirectory (no pair of heads to vote a cluster size; the usual size for a volume
// this small would be 1), and an NTFS logical volume.
bool buildDisk(const TempDir& dir, const std::string& image) {
  return build(dir.path(), image, {"ONE"});
}

// What the analysis offers the user: scan, search, filters, selection, layout.
DLayout analyse(Driver& driver, FSCollection* unfiltered = nullptr) {
  ScanResults results;
  scanWhole(driver, results);
  CreateFSCollectionParameters params(&results, &driver, candidateWindowSectors(driver));
  FSCollection collection;
  CreateFSCollection(collection, params);
  FSCollection filtered;
  filterCandidates(filtered, collection, &driver);
  markSelectedCandidates(filtered);
  DLayout layout;
  CreateDLayout(layout, DLayoutParameters(&filtered, uint32_t(driver.sectorCount() - 1), true, true));
  if (unfiltered) *unfiltered = collection;
  return layout;
}

std::string dump(const FSCollection& collection, Driver* driver) {
  std::ostringstream out;
  printFSCollection(out, collection, driver);
  return out.str();
}

}  // namespace

TEST(CandidateDriverImages, ChosenVolumesGiveTheRecordsFsstatReads) {
  TempDir dir("quarvik-candidate-driver");
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(buildDisk(dir, image));
  std::unique_ptr<Driver> driver = openImage(image);
  FSCollection unfiltered;
  const DLayout layout = analyse(*driver, &unfiltered);

  std::vector<uint32_t> offered;
  for (int n = 0; const FSCandidate* c = nthSelectedFileSystem(layout, n); ++n) offered.push_back(c->lba);
  ASSERT_EQ(offered, (std::vector<uint32_t>{kFat16Lba, kFat32Lba, kNtfsLba})) << dump(unfiltered, driver.get());

  for (int n = 0; n < 3; ++n) {
    const FSCandidate& c = *nthSelectedFileSystem(layout, n);
    FS_PARAMS params;
    ASSERT_TRUE(formFsParams(c, params, driver.get())) << c.lba;
    if (c.lba == kNtfsLba) {
      ASSERT_EQ(params.fsCode, uint32_t(FS_PARAMS::kNtfs));
      expectSame(params.ntfs, ntfsParamsFromFsstat(image, c.lba));
    } else {
      ASSERT_EQ(params.fsCode, uint32_t(FS_PARAMS::kFat));
      expectSame(params.fat, fatParamsFromFsstat(image, c.lba), std::to_string(c.lba));
    }
  }
  // The FAT32 volume keeps the cluster size its boot sector states.
  const FSCandidate& fat32Node = *nthSelectedFileSystem(layout, 1);
  EXPECT_FALSE(fat32Node.subDir.present);
  FS_PARAMS fat32;
  ASSERT_TRUE(formFsParams(fat32Node, fat32, driver.get()));
  EXPECT_EQ(fat32.fat.sectorsPerCluster, 2u);
}
