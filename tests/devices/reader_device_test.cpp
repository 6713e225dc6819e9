/*
 * Checks how dt::ReaderDevice opens, reads, caches and writes, on plain image files and on loop
 * devices. ProbedDevice overrides readDevice, the step below read(), so a test can compare what a
 * caller asked for with the transfers the device got, and can make chosen sectors fail. Results
 * are held against the image's own bytes or against the same change made by dd and compared by
 * md5sum. A LogCapture has to exist before the call whose log lines are wanted. The tests on loop
 * devices skip themselves where loop devices, partitions or mounts are not available.
 */
#include "devices/reader_device.h"

#include "support/command.h"
#include "support/log_capture.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The unit of the sector numbers in these tests, also on devices whose own sectors are 4096 bytes.
const uint64_t kSector = 512;

// A file that cannot be opened gives an empty string, so callers notice it by the size or the
// comparison.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An image of random bytes made by dd, so every sector differs.
std::string makeImage(const TempDir& folder, const std::string& name, uint64_t sectors) {
  const std::string path = folder.file(name);
  // An expectation, because GoogleTest's assertions cannot be used in a function that returns a
  // value. The path is returned even after a failed dd.
  EXPECT_EQ(commandStatus("dd if=/dev/urandom of=" + shellQuote(path) + " bs=512 count=" + std::to_string(sectors) +
                          " status=none"),
            0);
  return path;
}

// Records every device transfer and fails those that touch a bad 512-byte sector,
// as a disk with unreadable sectors would.
class ProbedDevice : public dt::ReaderDevice {
 public:
  // Numbered in 512-byte sectors. The order of the set is what lets readDevice find the first
  // candidate with one search.
  std::set<uint64_t> badSectors;
  // Filled before the outcome is known, so failed transfers are listed too.
  std::vector<std::pair<uint64_t, uint64_t>> transfers;  // offset, length
  // Counts the simulated failures; one from the real device below would not be added.
  int failedTransfers = 0;

 protected:
  bool readDevice(uint64_t offset, void* buffer, uint64_t length) override {
    transfers.emplace_back(offset, length);
    // The smallest bad sector at or after the start is enough to decide. The end is rounded up and
    // exclusive: with sector 3 bad, 1024 bytes from offset 1024 cover sectors 2 and 3, the end
    // comes out as 4, and 3 < 4 fails the transfer.
    const auto bad = badSectors.lower_bound(offset / kSector);
    if (bad != badSectors.end() && *bad < (offset + length + kSector - 1) / kSector) {
      ++failedTransfers;
      return false;
    }
    // Called by its qualified name to reach the real transfer instead of this override again.
    return ReaderDevice::readDevice(offset, buffer, length);
  }
};

using Transfers = std::vector<std::pair<uint64_t, uint64_t>>;

// Reads the first 256 sectors one at a time into `lost` those that fail; the
// others must hold the image's bytes.
void readFirstSectors(dt::ReaderDevice& device, const std::string& bytes, std::set<uint64_t>& lost) {
  // 256 sectors are 131072 bytes, as much as one fill of the cache takes. The assertion inside
  // leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  for (uint64_t sector = 0; sector < 256; ++sector) {
    char buffer[kSector];
    if (!device.read(sector * kSector, buffer, kSector))
      lost.insert(sector);
    else
      ASSERT_EQ(std::string(buffer, kSector), bytes.substr(sector * kSector, kSector)) << sector;
  }
}

// A device of 1,000 sectors: the cache is filled from sector-aligned offsets and
// cut at the end of the device.
class ReaderDeviceOnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = makeImage(folder_, "disk.img", 1000);
    bytes_ = fileBytes(path_);
    // Stops here if dd failed or wrote too little, before the tests do arithmetic on the size.
    ASSERT_EQ(bytes_.size(), 1000 * kSector);
  }
  TempDir folder_;
  std::string path_;
  std::string bytes_;
};

TEST_F(ReaderDeviceOnFile, ReadsFillTheCacheFromAlignedOffsetsAndStopAtTheEnd) {
  // The transfers are those the device must see, in order. A null log text means the log is not
  // checked.
  struct Case {
    const char* what;
    uint64_t offset, length;
    bool ok;
    Transfers transfers;
    const char* logged;
  };
  // A fill starts at the sector holding the offset: 434200 lies in sector 848, and the 152 sectors
  // from there to the end are fewer than 256. Reading 256 sectors from offset 100 runs 100 bytes
  // into a second fill. At 511900 the last sector is fetched before the read fails, while a read
  // starting at 512000 or beyond reaches the device not at all.
  const std::vector<Case> cases = {
      {"cut at the end", 434200, 200, true, {{848 * kSector, 152 * kSector}}, nullptr},
      {"from a fresh cache", 300, 600, true, {{0, 256 * kSector}}, nullptr},
      {"from an unaligned sector", 255 * kSector + 7, 1024, true, {{255 * kSector, 256 * kSector}}, nullptr},
      {"longer than the cache", 100, 256 * kSector, true, {{0, 256 * kSector}, {256 * kSector, 256 * kSector}}, nullptr},
      {"last sector then past the end", 511900, 200, false, {{999 * kSector, kSector}},
       "ReaderDevice(268): 512000 512000\nReaderDevice(196): 512000\n"},
      {"at the end", 512000, 1, false, {}, "ReaderDevice(268): 512000 512000\n"},
      {"hostile offset", UINT64_MAX - 10, 5, false, {}, "ReaderDevice(268): "},
      {"nothing", 5, 0, true, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new device for each case, so its cache is empty and the transfers do not depend on the
    // case before.
    ProbedDevice device;
    ASSERT_TRUE(device.open(path_, true));
    EXPECT_EQ(device.size(), bytes_.size());
    EXPECT_EQ(device.deviceSectorSize(), kSector);
    EXPECT_EQ(device.kind(), dt::ReaderDevice::kOther);
    std::string buffer(c.length, '\0');
    // Started after the open, so it holds what the read itself reports.
    LogCapture log;
    EXPECT_EQ(device.read(c.offset, &buffer[0], c.length), c.ok);
    EXPECT_EQ(device.transfers, c.transfers);
    // After a failure the buffer may be partly filled, so it is compared only on success.
    if (c.ok) {
      EXPECT_EQ(buffer, bytes_.substr(c.offset, c.length));
    }
    if (c.logged) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
  }
  // The bytes before the end arrive even when the read as a whole fails.
  ProbedDevice device;
  ASSERT_TRUE(device.open(path_, true));
  std::string buffer(200, '\0');
  LogCapture log;
  // Of the 200 bytes asked for, 100 lie before the end at 512000.
  EXPECT_FALSE(device.read(511900, &buffer[0], 200));
  EXPECT_EQ(buffer.substr(0, 100), bytes_.substr(511900, 100));
}

TEST_F(ReaderDeviceOnFile, OneSectorReadsAreServedFromTheCache) {
  ProbedDevice device;
  ASSERT_TRUE(device.open(path_, true));
  std::string all;
  // One thousand small reads in order must cost four transfers: three of 256 sectors and one of
  // the remaining 232.
  for (uint64_t sector = 0; sector < 1000; ++sector) {
    char buffer[kSector];
    ASSERT_TRUE(device.read(sector * kSector, buffer, kSector));
    all.append(buffer, kSector);
  }
  EXPECT_EQ(all, bytes_);
  EXPECT_EQ(device.transfers, (Transfers{{0, 256 * kSector},
                                         {256 * kSector, 256 * kSector},
                                         {512 * kSector, 256 * kSector},
                                         {768 * kSector, 232 * kSector}}));
}

TEST_F(ReaderDeviceOnFile, WritesAreWholeSectorsInsideTheDevice) {
  struct Case {
    uint64_t offset, length;
    bool ok;
    const char* logged;
  };
  // Offset and length must be multiples of 512, the length at most 131072, and the end inside the
  // 512000 bytes. The last case starts at 2^64 - 512, so adding its length wraps to 0, and a plain
  // comparison of the sum with the size would let it pass.
  const std::vector<Case> cases = {
      {100, 512, false, "ReaderDevice(219): 100 512 512 131072\n"},
      {0, 100, false, "ReaderDevice(219): "},
      {0, 256 * kSector, true, nullptr},
      {0, 257 * kSector, false, "ReaderDevice(219): 0 131584 512 131072\n"},
      {999 * kSector, kSector, true, nullptr},
      {1000 * kSector, kSector, false, "ReaderDevice(221): 512000 512 512000\n"},
      {UINT64_MAX - 511, kSector, false, "ReaderDevice(221): "},
  };
  // As long as the longest case needs; shorter ones use the front of it.
  const std::string data(257 * kSector, 'w');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    dt::ReaderDevice device;
    // The second argument is true for reading alone and false for writing as well.
    ASSERT_TRUE(device.open(path_, false));
    LogCapture log;
    EXPECT_EQ(device.write(c.offset, data.data(), c.length), c.ok);
    if (c.logged) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
  }
  // The image is a plain file, so a write past the end would have made it longer.
  EXPECT_EQ(fileBytes(path_).size(), bytes_.size()) << "nothing was written past the end";
}

TEST_F(ReaderDeviceOnFile, AReadAfterAWriteComesFromTheDevice) {
  dt::ReaderDevice device;
  ASSERT_TRUE(device.open(path_, false));
  char before[kSector];
  // Puts sectors 10 and up into the cache. If the write left them there, the later read could
  // return the old bytes.
  ASSERT_TRUE(device.read(10 * kSector, before, kSector));
  const std::string data(2 * kSector, 'n');
  ASSERT_TRUE(device.write(10 * kSector, data.data(), data.size()));
  std::string after(3 * kSector, '\0');
  // Starts one sector before the change, so the result must join old data from sector 9 with new
  // data from 10 and 11.
  ASSERT_TRUE(device.read(9 * kSector, &after[0], after.size()));
  EXPECT_EQ(after, bytes_.substr(9 * kSector, kSector) + data);
  EXPECT_TRUE(device.flush());
  LogCapture log;
  device.close();
  EXPECT_EQ(log.text(), "") << "a clean close has nothing to report";

  // What an outside tool makes of the same change.
  const std::string expected = folder_.file("expected.img");
  // Written from the bytes read in SetUp, before the device changed the image, and closed at the
  // end of the statement so that dd finds it complete.
  std::ofstream(expected, std::ios::binary) << bytes_;
  // In the shell, %.0s uses up an argument and prints nothing of it, so printf repeats the n once
  // per number: 1024 times, two sectors. The notrunc option keeps the rest of the file.
  ASSERT_EQ(commandStatus("printf 'n%.0s' $(seq 1024) | dd of=" + shellQuote(expected) +
                          " bs=512 seek=10 conv=notrunc status=none"),
            0);
  EXPECT_EQ(md5sumOf(path_), md5sumOf(expected));
}

TEST_F(ReaderDeviceOnFile, AWriteToADeviceOpenedForReadingFails) {
  dt::ReaderDevice device;
  ASSERT_TRUE(device.open(path_, true));
  const std::string data(kSector, 'x');
  LogCapture log;
  // The range is valid, so the refusal comes from how the device was opened and not from the
  // checks on offset and length.
  EXPECT_FALSE(device.write(0, data.data(), data.size()));
  // The searched text stops after the length, which leaves the end of the log line open.
  EXPECT_NE(log.text().find("ReaderDevice(235): 0 512 "), std::string::npos) << log.text();
}

TEST_F(ReaderDeviceOnFile, FailedOpensLeaveThePreviousDeviceInPlace) {
  dt::ReaderDevice device;
  ASSERT_TRUE(device.open(path_, true));
  // 1000 bytes are not a whole number of 512-byte sectors, and the file below has none at all.
  // Both exist and can be opened, so they fail at the size check and not where the missing file
  // does.
  std::ofstream(folder_.file("odd.img")) << std::string(1000, 'o');
  std::ofstream(folder_.file("empty.img")) << "";
  struct Case {
    std::string path;
    const char* logged;
  };
  for (const Case& c : {Case{folder_.file("missing.img"), "ReaderDevice(71): "},
                        Case{folder_.file("odd.img"), "Utils(71): 1000 512\nReaderDevice(77): "},
                        Case{folder_.file("empty.img"), "Utils(71): 0 512\nReaderDevice(77): "}}) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    EXPECT_FALSE(device.open(c.path, true));
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    // Besides the log lines, a failed open must leave a text for the user.
    EXPECT_FALSE(device.openError().empty());
  }
  // The device opened first must still be there and readable, not merely remembered by its path.
  EXPECT_EQ(device.path(), path_);
  EXPECT_EQ(device.size(), bytes_.size());
  char buffer[4];
  ASSERT_TRUE(device.read(0, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer, 4), bytes_.substr(0, 4));
}

TEST_F(ReaderDeviceOnFile, ABadSectorCostsOnlyItself) {
  ProbedDevice device;
  // One bad sector alone, two side by side, and 255, the last one of the first fill.
  device.badSectors = {3, 100, 101, 255};
  ASSERT_TRUE(device.open(path_, true));
  LogCapture log;
  std::set<uint64_t> lost;
  ASSERT_NO_FATAL_FAILURE(readFirstSectors(device, bytes_, lost));
  // A failed fill must not take its good sectors with it: exactly the bad ones are lost.
  EXPECT_EQ(lost, device.badSectors);
  // The failed fill, then one direct read per bad sector: the disk is not asked
  // for a bad sector again and again.
  EXPECT_EQ(device.failedTransfers, 1 + int(device.badSectors.size()));

  // Past the bad region the cache is filled again, once per 256 sectors.
  device.transfers.clear();
  // Reading beyond the first 256 sectors shows whether the device went back to large transfers or
  // stayed with single sectors.
  for (uint64_t sector = 256; sector < 512; ++sector) {
    char buffer[kSector];
    ASSERT_TRUE(device.read(sector * kSector, buffer, kSector));
  }
  EXPECT_EQ(device.transfers, (Transfers{{256 * kSector, 256 * kSector}}));

  // A read that asks for a bad sector fails; one that asks for its neighbours does not.
  std::string buffer(6 * kSector, '\0');
  // Sectors 0 to 5 include the bad 3, while the read below covers 4 to 9 and must succeed although
  // it begins right beside it.
  EXPECT_FALSE(device.read(0, &buffer[0], buffer.size()));
  EXPECT_TRUE(device.read(4 * kSector, &buffer[0], buffer.size()));
  EXPECT_EQ(buffer, bytes_.substr(4 * kSector, 6 * kSector));
}

// A file system made on `device` and mounted at `folder`, unmounted at the end.
// FAT when the kernel can mount it, else ext2; mounted() is false when neither
// could be mounted here.
class ScratchMount {
 public:
  // Failure is not reported from here; callers have to ask mounted() before they rely on the
  // mount.
  ScratchMount(const std::string& device, const std::string& folder) : folder_(folder) {
    mkdir(folder.c_str(), 0700);
    // The formats are tried in order. If FAT can be made but not mounted, the second pass writes
    // ext2 over it.
    for (const char* format : {"mkfs.vfat", "mkfs.ext2 -q -F"}) {
      if (commandStatus(std::string(format) + " " + shellQuote(device) + " >/dev/null 2>&1") == 0 &&
          commandStatus("mount -o ro " + shellQuote(device) + " " + shellQuote(folder) + " 2>/dev/null") == 0) {
        // Set only once the mount has succeeded, so unmount() does nothing for a folder that was
        // never mounted.
        mounted_ = true;
        return;
      }
    }
  }
  // In the tests the mount is declared after the loop device and is therefore destroyed first, so
  // the file system is gone before the device under it.
  ~ScratchMount() { unmount(); }
  // A copy would unmount the same folder a second time.
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  // May be called early and again by the destructor; the flag makes the second call do nothing.
  void unmount() {
    // If the plain umount fails, for instance because the folder is busy, the lazy one detaches it
    // now and finishes once it is no longer in use.
    if (mounted_ && commandStatus("umount " + shellQuote(folder_)) != 0)
      commandStatus("umount -l " + shellQuote(folder_));
    mounted_ = false;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// A macro because GTEST_SKIP returns from the function it stands in; in a helper function it would
// end the helper and let the test run on. The do-while makes it one statement that takes a
// semicolon.
#define ATTACH_OR_SKIP(loop)                                                    \
  do {                                                                          \
    if ((loop).path().empty()) GTEST_SKIP() << "losetup is not available here"; \
  } while (0)

// Reads the whole device in pieces of awkward sizes into a file.
void copyInOddPieces(dt::ReaderDevice& device, const std::string& output) {
  // Lengths just below and above 512, 4096 and 131072 bytes, and one longer than two cache fills,
  // so reads start and end at many different places in a sector.
  const uint64_t pieces[] = {1, 511, 4097, 777, 131071, 65537, 3, 300001, 131072, 8191};
  std::ofstream out(output, std::ios::binary);
  std::string buffer;
  uint64_t offset = 0;
  for (size_t i = 0; offset < device.size(); ++i) {
    // The list is used over and over, and the last piece is cut at the end of the device.
    const uint64_t length = std::min(pieces[i % std::size(pieces)], device.size() - offset);
    buffer.resize(length);
    // A failed read ends the copy early, which the caller's checksum comparison then shows as
    // well. The file is closed on return, before it is summed.
    ASSERT_TRUE(device.read(offset, &buffer[0], length)) << offset << ' ' << length;
    out.write(buffer.data(), std::streamsize(length));
    offset += length;
  }
}

TEST(ReaderDeviceOnLoop, ReadsTheImageExactlyWithEitherSectorSize) {
  TempDir folder;
  const std::string image = makeImage(folder, "disk.img", 8192);  // 4 MiB
  for (unsigned sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    // Made anew in each pass, since the sector size is chosen when the loop device is set up.
    LoopDevice loop(image, sectorSize);
    ATTACH_OR_SKIP(loop);
    dt::ReaderDevice device;
    // Started before the open so that its log lines can explain a failure.
    LogCapture log;
    ASSERT_TRUE(device.open(loop.path(), true)) << log.text();
    EXPECT_EQ(device.deviceSectorSize(), sectorSize);
    EXPECT_EQ(device.kind(), dt::ReaderDevice::kWholeDisk);
    // The size is in bytes and must not change with the sector size.
    EXPECT_EQ(device.size(), 8192 * kSector);
    const std::string copy = folder.file("copy-" + std::to_string(sectorSize));
    copyInOddPieces(device, copy);
    EXPECT_EQ(md5sumOf(copy), md5sumOf(image));
  }
}

TEST(ReaderDeviceOnLoop, ABadSectorOnA4096ByteDeviceCostsItsDeviceSector) {
  TempDir folder;
  // 2048 sectors of 512 bytes are 256 device sectors of 4096.
  const std::string image = makeImage(folder, "disk.img", 2048);
  const std::string bytes = fileBytes(image);
  LoopDevice loop(image, 4096);
  ATTACH_OR_SKIP(loop);
  ProbedDevice device;
  device.badSectors = {17, 200};  // in the device sectors 2 and 25
  ASSERT_TRUE(device.open(loop.path(), true));
  LogCapture log;
  std::set<uint64_t> lost;
  ASSERT_NO_FATAL_FAILURE(readFirstSectors(device, bytes, lost));
  std::set<uint64_t> expected;
  // Device sector 2 holds the sectors 16 to 23, and device sector 25 holds 200 to 207. One bad
  // sector costs all eight, because the device cannot be asked for less.
  for (uint64_t sector = 16; sector < 24; ++sector) expected.insert(sector);
  for (uint64_t sector = 200; sector < 208; ++sector) expected.insert(sector);
  EXPECT_EQ(lost, expected);
  // The single reads after a failed fill are checked too: one for sector 17, at offset 8704, has
  // to be widened to the 4096 bytes from 8192.
  for (const auto& transfer : device.transfers) {
    EXPECT_EQ(transfer.first % 4096, 0u);
    EXPECT_EQ(transfer.second % 4096, 0u);
  }
}

TEST(ReaderDeviceOnLoop, PartialDeviceSectorsAreReadChangedAndWrittenBack) {
  TempDir folder;
  const std::string image = makeImage(folder, "disk.img", 2048);
  const std::string expected = folder.file("expected.img");
  // Both files start out equal and have sector 0 cleared, so from here on they differ by the
  // writes alone.
  ASSERT_EQ(commandStatus("cp " + shellQuote(image) + " " + shellQuote(expected)), 0);
  // Sector 0 cleared, so the kernel finds no partition table when it looks again.
  ASSERT_EQ(commandStatus("dd if=/dev/zero of=" + shellQuote(image) + " bs=512 count=1 conv=notrunc status=none"), 0);
  ASSERT_EQ(commandStatus("dd if=/dev/zero of=" + shellQuote(expected) + " bs=512 count=1 conv=notrunc status=none"),
            0);
  // Sector and count are in 512-byte units, so eight of them make one device sector.
  struct Write {
    uint64_t sector, count;
    char fill;
  };
  // The fourth one covers sectors 30 to 49: the last two of device sector 3, all of 4 and 5, and
  // the first two of 6. Both ends need the old contents of their device sector.
  const std::vector<Write> writes = {
      {3, 1, 'a'},     // inside one device sector
      {7, 3, 'b'},     // the end of one and the start of the next
      {16, 8, 'c'},    // exactly one device sector
      {30, 20, 'd'},   // partial, whole, partial
      {2040, 8, 'e'},  // the last device sector
  };
  {
    LoopDevice loop(image, 4096, true);
    ATTACH_OR_SKIP(loop);
    dt::ReaderDevice device;
    ASSERT_TRUE(device.open(loop.path(), false));
    for (const Write& w : writes) {
      const std::string data(w.count * kSector, w.fill);
      ASSERT_TRUE(device.write(w.sector * kSector, data.data(), data.size())) << w.sector;
    }
    // Reads see the writes at once.
    std::string buffer(2 * kSector, '\0');
    // Sector 6 shares a device sector with the written 7. It must still hold its old bytes, which
    // come from the expected file because that has not been changed yet.
    ASSERT_TRUE(device.read(6 * kSector, &buffer[0], buffer.size()));
    EXPECT_EQ(buffer, fileBytes(expected).substr(6 * kSector, kSector) + std::string(kSector, 'b'));
    EXPECT_TRUE(device.flush());
    // Started just before the close, so a line in it comes from closing the device.
    LogCapture log;
    device.close();
    EXPECT_EQ(log.text(), "") << "fsync and the partition-table reread succeed";
  }
  // Makes the same changes with dd. As printf repeats its one letter per argument, seq supplies as
  // many numbers as there are bytes to write.
  for (const Write& w : writes)
    ASSERT_EQ(commandStatus("printf '" + std::string(1, w.fill) + "%.0s' $(seq " + std::to_string(w.count * kSector) +
                            ") | dd of=" + shellQuote(expected) + " bs=512 seek=" + std::to_string(w.sector) +
                            " conv=notrunc status=none"),
              0);
  // Done after the block, when the device and its loop device are gone. Equal sums also prove that
  // the neighbours of the partial writes were kept.
  EXPECT_EQ(md5sumOf(image), md5sumOf(expected));
}

TEST(ReaderDeviceOnLoop, WritingIsRefusedWhileTheDeviceIsMounted) {
  TempDir folder;
  const std::string image = folder.file("disk.img");
  ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image)), 0);
  LoopDevice loop(image, 512);
  ATTACH_OR_SKIP(loop);
  // The kernel's mount table writes a space as an escape, so finding this name in the log shows
  // that it was decoded.
  const std::string mountPoint = folder.file("mount point");
  ScratchMount mount(loop.path(), mountPoint);
  if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here";

  // One object is used throughout, so a refused open must not spoil the ones that follow.
  dt::ReaderDevice device;
  {
    LogCapture log;
    EXPECT_FALSE(device.open(loop.path(), false));
    EXPECT_NE(log.text().find("ReaderDevice(120): " + loop.path() + " is mounted on " + mountPoint + "\n"),
              std::string::npos)
        << log.text();
    // The text for the user has to say where the device is mounted, not just that it is in use.
    EXPECT_NE(device.openError().find(mountPoint), std::string::npos) << device.openError();
  }
  EXPECT_TRUE(device.open(loop.path(), true)) << "reading a mounted device is allowed";
  device.close();

  mount.unmount();
  // The refusal depends on the mount alone: the same device opens for writing once that is gone.
  EXPECT_TRUE(device.open(loop.path(), false));
}

TEST(ReaderDeviceOnLoop, WritingToADiskIsRefusedWhileAPartitionIsMounted) {
  TempDir folder;
  const std::string image = folder.file("disk.img");
  // Makes an image with a single partition that starts at sector 2048.
  ASSERT_EQ(commandStatus("truncate -s 8M " + shellQuote(image) + " && echo 'start=2048, type=c' | sfdisk -q " +
                          shellQuote(image)),
            0);
  LoopDevice loop(image, 512, true);
  ATTACH_OR_SKIP(loop);
  // Empty when the kernel offers no device for the partition, in which case there is nothing to
  // mount.
  const std::string partition = loop.firstPartition();
  if (partition.empty()) GTEST_SKIP() << "the kernel shows no partitions of loop devices here";
  const std::string mountPoint = folder.file("mnt");
  ScratchMount mount(partition, mountPoint);
  if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here";

  // The partition is what is mounted, yet the whole disk must be refused as well, and the message
  // names the path that was asked for.
  for (const std::string& path : {loop.path(), partition}) {
    SCOPED_TRACE(path);
    dt::ReaderDevice device;
    LogCapture log;
    EXPECT_FALSE(device.open(path, false));
    EXPECT_NE(log.text().find("ReaderDevice(120): " + path + " is mounted on " + mountPoint + "\n"),
              std::string::npos)
        << log.text();
  }
  dt::ReaderDevice device;
  // Reading is allowed while the partition is mounted, and the kind must differ from that of a
  // whole disk.
  ASSERT_TRUE(device.open(partition, true));
  EXPECT_EQ(device.kind(), dt::ReaderDevice::kPartition);
}

}  // namespace

// A disk the user may not read says who may.
TEST(ReaderDeviceTexts, ARefusedOpenSaysWhoMayReadDisks) {
  // Both errors mean missing rights, so both get the advice in addition to the system's own text.
  for (int error : {EACCES, EPERM}) {
    const std::string text = dt::ReaderDevice::openFailureText(error);
    EXPECT_NE(text.find(g_strerror(error)), std::string::npos) << text;
    EXPECT_NE(text.find("root"), std::string::npos) << text;
    EXPECT_NE(text.find("\"disk\" group"), std::string::npos) << text;
  }
  // For any other error the advice would mislead; here the system's text must stand alone.
  EXPECT_EQ(dt::ReaderDevice::openFailureText(ENOENT), g_strerror(ENOENT));
}
