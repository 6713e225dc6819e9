/*
 * Exercises BlockDevice first on regular image files and then on loop devices backed by such
 * files. What the class reports is compared with independent sources: od for bytes written, stat
 * for the device number, blockdev for sizes. The loop tests skip themselves when no loop device
 * can be set up. Checks of errno come directly after the failed call, since a later call may
 * overwrite it.
 */
#include "platform/block_device.h"

#include "support/command.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the caller opens it.
void makeFile(const std::string& path, size_t bytes, char fill) { std::ofstream(path) << std::string(bytes, fill); }

// The leading 0 keeps stoull from throwing when the tool prints nothing; the result is then 0, and
// "01048576" still reads as decimal 1048576.
uint64_t toolNumber(const std::string& command) { return std::stoull("0" + commandOutput(command)); }

TEST(BlockDevice, ARegularFileIsADiskOf512ByteSectors) {
  TempDir folder;
  makeFile(folder.file("image"), 5 * 512, 'a');
  platform::BlockDevice device;
  ASSERT_TRUE(device.open(folder.file("image"), false));
  EXPECT_FALSE(device.isBlockDevice());
  EXPECT_EQ(device.deviceNumber(), dev_t(0));
  uint64_t size = 0, sectorSize = 0;
  ASSERT_TRUE(device.querySize(size, sectorSize));
  EXPECT_EQ(size, 5u * 512);
  EXPECT_EQ(sectorSize, 512u);

  char buffer[512];
  // The image is 2560 bytes long: this read covers 2048 to 2559, while one starting at 2049 would
  // need byte 2560.
  EXPECT_TRUE(device.readAt(4 * 512, buffer, sizeof buffer));
  EXPECT_EQ(buffer[511], 'a');
  EXPECT_FALSE(device.readAt(4 * 512 + 1, buffer, sizeof buffer)) << "a read past the end is a failure";
  EXPECT_FALSE(device.writeAt(0, buffer, sizeof buffer)) << "opened read-only";
  EXPECT_FALSE(device.rereadPartitionTable());
  EXPECT_EQ(errno, ENOTBLK);
  EXPECT_TRUE(device.close());
  EXPECT_FALSE(device.isOpen());
}

TEST(BlockDevice, WritesReachTheFile) {
  TempDir folder;
  makeFile(folder.file("image"), 4 * 512, '\0');
  platform::BlockDevice device;
  ASSERT_TRUE(device.open(folder.file("image"), true));
  const std::string data(512, 'w');
  ASSERT_TRUE(device.writeAt(1024, data.data(), data.size()));
  EXPECT_TRUE(device.sync());
  EXPECT_TRUE(device.close());
  EXPECT_EQ(commandOutput("od -An -c -j 1024 -N 1 " + shellQuote(folder.file("image"))), "   w\n");
  // Byte 1535 is the last of the 512 written from 1024 on; byte 1536 still holds the zero of the
  // image.
  EXPECT_EQ(commandOutput("od -An -c -j 1535 -N 2 " + shellQuote(folder.file("image"))), "   w  \\0\n");
}

TEST(BlockDevice, FailedOpensSayWhyAndKeepTheOpenDevice) {
  TempDir folder;
  makeFile(folder.file("image"), 512, 'k');
  platform::BlockDevice device;
  ASSERT_TRUE(device.open(folder.file("image"), false));

  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{folder.file("missing"), ENOENT}, Case{folder.path(), EISDIR}, Case{"/dev/null", ENOTBLK}}) {
    SCOPED_TRACE(c.path);
    // Cleared so that a value left by the previous round cannot satisfy the comparison.
    errno = 0;
    EXPECT_FALSE(device.open(c.path, false));
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(platform::systemErrorText().empty());
  }
  char byte = 0;
  ASSERT_TRUE(device.isOpen());
  EXPECT_TRUE(device.readAt(0, &byte, 1));
  EXPECT_EQ(byte, 'k');
}

TEST(BlockDeviceOnLoop, SizeAndSectorSizeAgreeWithBlockdev) {
  TempDir folder;
  makeFile(folder.file("image"), 1 << 20, '\0');
  for (unsigned sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    LoopDevice loop(folder.file("image"), sectorSize);
    if (loop.path().empty()) GTEST_SKIP() << "losetup is not available";
    platform::BlockDevice device;
    ASSERT_TRUE(device.open(loop.path(), false));
    EXPECT_TRUE(device.isBlockDevice());
    // st_rdev is the number of the device a node stands for; st_dev would give the file system the
    // node lies on.
    struct stat info;
    ASSERT_EQ(stat(loop.path().c_str(), &info), 0);
    EXPECT_EQ(device.deviceNumber(), info.st_rdev);
    uint64_t size = 0, logical = 0;
    ASSERT_TRUE(device.querySize(size, logical));
    EXPECT_EQ(size, toolNumber("blockdev --getsize64 " + shellQuote(loop.path())));
    EXPECT_EQ(logical, toolNumber("blockdev --getss " + shellQuote(loop.path())));
    EXPECT_EQ(logical, sectorSize);
  }
}

TEST(BlockDeviceOnLoop, OpeningForWritingIsExclusive) {
  TempDir folder;
  makeFile(folder.file("image"), 1 << 20, '\0');
  LoopDevice loop(folder.file("image"), 512);
  if (loop.path().empty()) GTEST_SKIP() << "losetup is not available";
  platform::BlockDevice writer, second, reader;
  ASSERT_TRUE(writer.open(loop.path(), true));
  EXPECT_FALSE(second.open(loop.path(), true));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(reader.open(loop.path(), false)) << "readers are not locked out";
  EXPECT_TRUE(writer.sync());
  EXPECT_TRUE(writer.close());
  // The same open that failed with EBUSY succeeds now, because closing the writer gave up its
  // claim.
  EXPECT_TRUE(second.open(loop.path(), true));
}

}  // namespace
