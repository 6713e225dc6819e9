/*
 * Checks the FAT and NTFS volume descriptions: how they count clusters, turn a cluster number into
 * a sector address, judge themselves valid, compare and print. Two builder functions each return a
 * small, consistent volume, and most tests change a field or two of a copy so that a failure
 * points at that field. Exception and log texts are compared whole, so changing one in the code
 * under test means changing it here too.
 */
#include "scan/fs_params.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A FAT16 volume at sector 100: 10000 sectors, data area 200 sectors in, 4 per cluster.
FAT_FS_PARAMS fat16() {
  // The areas at the start follow each other without a gap: the FAT at 101 is 40 sectors long, so
  // the mirror is at 141 and the root directory at 181.
  FAT_FS_PARAMS p;
  p.startingLba = 100;
  p.totalSectors = 10000;
  p.sectorsPerCluster = 4;
  p.fatLba = 101;
  p.fatMirrLba = 141;
  p.sectorsPerFat = 40;
  p.rootDirectoryEntries = 512;
  p.rootDirectoryLba = 181;
  p.rootDirectoryCluster = 0;
  p.dataClusterLba = 300;
  return p;
}

TEST(FatFsParams, ClusterCountAndValidClusters) {
  const FAT_FS_PARAMS p = fat16();
  // 9800 sectors in clusters of 4 give 2450 clusters. Numbering starts at 2, so 2 to 2451 are
  // valid, which is why count + 1 passes and count + 2 does not.
  EXPECT_EQ(p.clusterCount(), (10000u - 200u) / 4u);
  EXPECT_FALSE(p.isValidCluster(0));
  EXPECT_FALSE(p.isValidCluster(1));
  EXPECT_TRUE(p.isValidCluster(2));
  EXPECT_TRUE(p.isValidCluster(p.clusterCount() + 1));
  EXPECT_FALSE(p.isValidCluster(p.clusterCount() + 2));
  EXPECT_FALSE(p.isValidCluster(0xFFFFFFFFu));
}

TEST(FatFsParams, ClusterCountOfAZeroClusterSizeThrows) {
  FAT_FS_PARAMS p = fat16();
  p.sectorsPerCluster = 0;
  try {
    p.clusterCount();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FAT_FS_PARAMS(8)");
  }
}

TEST(FatFsParams, DataAreaOutsideTheVolumeHoldsNoCluster) {
  FAT_FS_PARAMS p = fat16();
  p.dataClusterLba = 50;  // before the volume: would wrap to billions of clusters
  EXPECT_EQ(p.clusterCount(), 0u);
  EXPECT_FALSE(p.isValidCluster(2));
  p.dataClusterLba = 100 + 10000;  // at the end
  EXPECT_EQ(p.clusterCount(), 0u);
  p.dataClusterLba = 100 + 10000 - 4;  // room for one cluster
  EXPECT_EQ(p.clusterCount(), 1u);
}

TEST(FatFsParams, ClusterLbaOfValidClustersDoesNotLog) {
  const FAT_FS_PARAMS p = fat16();
  LogCapture log;
  EXPECT_EQ(p.get_cluster_LBA(2), 300u);
  // Cluster 10 is eight clusters after the first: 300 + 8 * 4 = 332.
  EXPECT_EQ(p.get_cluster_LBA(10), 332u);
  EXPECT_EQ(log.text(), "");
}

TEST(FatFsParams, ClusterLbaOfAnInvalidClusterLogsAndStillComputes) {
  const FAT_FS_PARAMS p = fat16();
  LogCapture log;
  // One cluster below the first gives 300 - 4 = 296. The call reports the bad number but leaves it
  // to the caller to stop.
  EXPECT_EQ(p.get_cluster_LBA(1), 300u - 4u);
  EXPECT_EQ(log.text(), "FAT_FS_PARAMS(22): FAT_FS_PARAMS::get_cluster_LBA: 1\n");
}

TEST(FatFsParams, ClusterLbaPastSector2Pow32DoesNotWrap) {
  FAT_FS_PARAMS p;
  p.startingLba = 0xF0000000u;
  p.totalSectors = 0x20000000u;
  p.sectorsPerCluster = 64;
  p.dataClusterLba = 0xF0010000u;
  // The data area has 0x20000000 - 0x10000 sectors, so 0x7FFC00 clusters, and the last one starts
  // at 0x10FFFFFC0, 64 sectors before the volume end. Sums made in 32 bits would lose the top
  // digit.
  const uint32_t last = p.clusterCount() + 1;
  LogCapture log;
  EXPECT_EQ(p.get_cluster_LBA(last), 0xF0010000ull + uint64_t(last - 2) * 64);
  EXPECT_GT(p.get_cluster_LBA(last), 0xFFFFFFFFull);
  EXPECT_EQ(log.text(), "");
}

TEST(FatFsParams, Validity) {
  struct Case {
    const char* what;
    void (*change)(FAT_FS_PARAMS&);
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as made", [](FAT_FS_PARAMS&) {}, true},
      {"no total", [](FAT_FS_PARAMS& p) { p.totalSectors = 0; }, false},
      {"no FAT LBA", [](FAT_FS_PARAMS& p) { p.fatLba = 0; }, false},
      {"no mirror LBA", [](FAT_FS_PARAMS& p) { p.fatMirrLba = 0; }, false},
      {"no FAT size", [](FAT_FS_PARAMS& p) { p.sectorsPerFat = 0; }, false},
      {"no data LBA", [](FAT_FS_PARAMS& p) { p.dataClusterLba = 0; }, false},
      {"no cluster size", [](FAT_FS_PARAMS& p) { p.sectorsPerCluster = 0; }, false},
      {"no root LBA", [](FAT_FS_PARAMS& p) { p.rootDirectoryLba = 0; }, false},
      {"root at the data area", [](FAT_FS_PARAMS& p) { p.rootDirectoryLba = 300; }, false},
      {"data area at the volume end", [](FAT_FS_PARAMS& p) { p.dataClusterLba = 10100; }, false},
      {"data area before the volume", [](FAT_FS_PARAMS& p) { p.dataClusterLba = 99; }, false},
      {"FAT32 with a root cluster",
       [](FAT_FS_PARAMS& p) {
         // Zero root entries select the FAT32 rule: the root is then found by its cluster, so its
         // LBA may be 0.
         p.rootDirectoryEntries = 0;
         p.rootDirectoryLba = 0;
         p.rootDirectoryCluster = 2;
       },
       true},
      {"FAT32 without a root cluster",
       [](FAT_FS_PARAMS& p) {
         // The root LBA stays at 181 here and does not make up for the missing root cluster.
         p.rootDirectoryEntries = 0;
         p.rootDirectoryCluster = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    FAT_FS_PARAMS p = fat16();
    c.change(p);
    EXPECT_EQ(p.isValid(), c.valid) << c.what;
  }
}

TEST(FatFsParams, EqualityLooksAtEveryField) {
  // A field added to the struct has to be added here by hand to be covered; the array type accepts
  // only uint32_t members.
  uint32_t FAT_FS_PARAMS::*const fields[] = {
      &FAT_FS_PARAMS::startingLba,          &FAT_FS_PARAMS::totalSectors,     &FAT_FS_PARAMS::sectorsPerCluster,
      &FAT_FS_PARAMS::fatLba,               &FAT_FS_PARAMS::fatMirrLba,       &FAT_FS_PARAMS::sectorsPerFat,
      &FAT_FS_PARAMS::rootDirectoryEntries, &FAT_FS_PARAMS::rootDirectoryLba, &FAT_FS_PARAMS::rootDirectoryCluster,
      &FAT_FS_PARAMS::dataClusterLba,
  };
  EXPECT_TRUE(fat16() == fat16());
  for (auto field : fields) {
    FAT_FS_PARAMS p = fat16();
    p.*field += 1;
    EXPECT_FALSE(p == fat16());
  }
}

TEST(FatFsParams, Dump) {
  std::ostringstream out;
  // The bar goes through the returned stream, which shows both that the call can be chained and
  // that no newline follows the last field.
  printFatFsParams(out, fat16()) << '|';
  EXPECT_EQ(out.str(),
            "Starting LBA: 100\nTotal Sectors: 10000\nSectors Per Cluster: 4\nFAT LBA: 101\nFATMirr LBA: 141\n"
            "Sectors Per FAT: 40\nRoot Directory Entries: 512\nRoot Directory LBA: 181\n"
            "Root Directory Cluster: 0\nData Cluster LBA: 300|");
}

NTFS_FS_PARAMS ntfs() {
  NTFS_FS_PARAMS p;
  p.startingLba = 2048;
  p.totalSectors = 0x1'0000'0000ull;
  p.sectorsPerCluster = 8;
  p.mftLcn = 786432;
  p.mftMirrLcn = 2;
  p.sectorsPerFileRecord = 2;
  return p;
}

TEST(NtfsFsParams, Validity) {
  EXPECT_TRUE(ntfs().isValid());
  NTFS_FS_PARAMS p = ntfs();
  // One of the two MFT positions is enough: with mftLcn 0 the mirror at 2 keeps the volume valid,
  // and only with both 0 is it refused.
  p.mftLcn = 0;
  EXPECT_TRUE(p.isValid());
  p.mftMirrLcn = 0;
  EXPECT_FALSE(p.isValid());
  for (uint64_t NTFS_FS_PARAMS::*field :
       {&NTFS_FS_PARAMS::totalSectors, &NTFS_FS_PARAMS::sectorsPerCluster, &NTFS_FS_PARAMS::sectorsPerFileRecord}) {
    p = ntfs();
    p.*field = 0;
    EXPECT_FALSE(p.isValid());
  }
}

TEST(NtfsFsParams, ClusterCount) {
  // 2^32 sectors in clusters of 8 are 2^29 clusters. The total does not fit in 32 bits, so a
  // narrowed copy of it would give 0.
  EXPECT_EQ(ntfs().clusterCount(), 0x2000'0000ull);
  NTFS_FS_PARAMS p = ntfs();
  p.sectorsPerCluster = 0;
  try {
    p.clusterCount();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NTFS_FS_PARAMS(17)");
  }
}

TEST(NtfsFsParams, EqualityAndDump) {
  NTFS_FS_PARAMS p = ntfs();
  EXPECT_TRUE(p == ntfs());
  p.sectorsPerFileRecord = 1;
  EXPECT_FALSE(p == ntfs());
  p = ntfs();
  p.startingLba = 0x1'0000'0007ull;  // only the low 32 bits are shown
  std::ostringstream out;
  printNtfsFsParams(out, p);
  EXPECT_EQ(out.str(),
            "Starting LBA: 7\nTotal Sectors: 4294967296\nSectors Per Cluster: 8\nMFT LCN: 786432\n"
            "MFTMirr LCN: 2\nSectors Per File Record: 2");
}

TEST(FsParams, StartsWithoutAFileSystem) {
  const FS_PARAMS p;
  EXPECT_EQ(p.fsCode, uint32_t(FS_PARAMS::kNone));
}

}  // namespace
