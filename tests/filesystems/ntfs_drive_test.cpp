// NTFSDrive over a source held in memory: cluster arithmetic, range checks that cannot
// wrap, and the refusal of geometry that places nothing.
#include "filesystems/ntfs/ntfs_drive.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fat_fixtures.h"
#include "support/log_capture.h"

namespace {

using fat_fixtures::MemorySource;

NTFS_FS_PARAMS params(uint64_t totalSectors, uint64_t sectorsPerCluster, uint64_t sectorsPerRecord = 2) {
  NTFS_FS_PARAMS p;
  p.startingLba = 0x100000000ull | 4;  // only the low 32 bits count
  p.totalSectors = totalSectors;
  p.sectorsPerCluster = sectorsPerCluster;
  p.mftLcn = 3;
  p.mftMirrLcn = 5;
  p.sectorsPerFileRecord = sectorsPerRecord;
  return p;
}

// Sector n holds the byte n in every position, so a read shows where it came from.
MemorySource numberedSource(uint64_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512);
  for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / 512);
  return MemorySource(bytes);
}

TEST(NtfsDriveTest, RefusesGeometryThatPlacesNothing) {
  MemorySource source = numberedSource(8);
  const struct {
    uint64_t sectorsPerCluster, sectorsPerRecord;
  } cases[] = {{0, 2}, {8, 0}, {0, 0}, {uint64_t(1) << 40, 2}, {8, uint64_t(1) << 40}};
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_THROW(NTFSDrive(source.driver, params(100, c.sectorsPerCluster, c.sectorsPerRecord), nullptr),
                 std::runtime_error);
    EXPECT_NE(log.text().find("NTFSDrive(20)"), std::string::npos);
  }
}

TEST(NtfsDriveTest, ClusterArithmeticAndRangeChecks) {
  MemorySource source = numberedSource(64);
  NTFSDrive drive(source.driver, params(59, 4), nullptr);  // 14 whole clusters from LBA 4
  EXPECT_EQ(drive.startingLba(), 4u);
  EXPECT_EQ(drive.totalClusters(), 14u);
  EXPECT_EQ(drive.mftLcn(false), 3u);
  EXPECT_EQ(drive.mftLcn(true), 5u);
  EXPECT_EQ(drive.clusterToLba(0), 4u);
  EXPECT_EQ(drive.clusterToLba(13), 4u + 52u);
  EXPECT_TRUE(drive.isExtentInRange(10, 4));
  EXPECT_FALSE(drive.isExtentInRange(10, 5));
  EXPECT_FALSE(drive.isExtentInRange(1, ~uint64_t(0)));  // would wrap back into range
  EXPECT_FALSE(drive.isExtentInRange(~uint64_t(0), 2));
  {
    LogCapture log;
    EXPECT_EQ(drive.clusterToLba(14), ~uint64_t(0));
    EXPECT_NE(log.text().find("NTFSDrive(65)"), std::string::npos);
  }
  const uint64_t readsBefore = source.reader->reads;
  uint8_t buffer[4 * 512];
  for (uint64_t cluster : {uint64_t(14), ~uint64_t(0), uint64_t(1) << 62}) {
    LogCapture log;
    EXPECT_FALSE(drive.readClusters(cluster, buffer, 0));
    EXPECT_NE(log.text().find("NTFSDrive(44)"), std::string::npos);
  }
  {
    // A count that runs past the end of the volume reads nothing either.
    LogCapture log;
    EXPECT_FALSE(drive.readClusters(13, buffer, 59 - 52 + 1));
    EXPECT_FALSE(drive.readClusters(13, buffer, ~uint64_t(0)));
  }
  EXPECT_EQ(source.reader->reads, readsBefore);
}

TEST(NtfsDriveTest, CountZeroReadsOneWholeCluster) {
  MemorySource source = numberedSource(64);
  NTFSDrive drive(source.driver, params(59, 4), nullptr);
  std::vector<uint8_t> buffer(5 * 512, 0xEE);
  ASSERT_TRUE(drive.readClusters(2, buffer.data(), 0));
  for (int s = 0; s < 4; ++s) EXPECT_EQ(buffer[s * 512 + 7], 4 + 8 + s) << s;
  EXPECT_EQ(buffer[4 * 512], 0xEE);  // nothing beyond the cluster
  ASSERT_TRUE(drive.readClusters(13, buffer.data(), 3));
  EXPECT_EQ(buffer[0], 4 + 52);
}

}  // namespace
