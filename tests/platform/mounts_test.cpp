/*
 * Covers two jobs: turning the kernel's mountinfo text into a table, and picking from such a table
 * the mounts that lie on a given disk. Parsing is tested on literal text, damaged lines included,
 * and on a file named by an environment variable. The disk tests build a small device tree in a
 * temporary folder, which devicesStackedOn walks from a disk to its partitions and to the devices
 * built on them. mountsOn then matches the table against those device numbers, or by the source
 * node where the number is anonymous.
 */
#include "platform/mounts.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::MountedFileSystem;

void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> mountPoints(const std::vector<MountedFileSystem>& table) {
  std::vector<std::string> points;
  for (const MountedFileSystem& entry : table) points.push_back(entry.mountPoint);
  return points;
}

TEST(MountInfo, ParsesFieldsAroundOptionalFieldsAndDecodesEscapes) {
  // The number of fields between the mount options and the lone "-" varies: none in the first row,
  // two in the second. Type and source therefore have to be counted from the separator. Blanks
  // inside a field come as octal escapes, so \040 is 4 * 8 = 32, a space.
  const std::string text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue\n"
      "46 28 7:0 / /tmp/qv\\040mnt ro,relatime - vfat /dev/loop0 ro\n"
      "47 28 259:3 /sub\\134dir /media/tab\\011and\\012line rw shared:9 - ext4 /dev/my\\040disk rw\n"
      "48 28 0:50 / /run/fuse rw - fuse.sshfs  rw\n";
  const std::vector<MountedFileSystem> table = platform::parseMountInfo(text);
  ASSERT_EQ(table.size(), 5u);

  EXPECT_EQ(table[0].device, makedev(0, 21));
  EXPECT_EQ(table[0].mountPoint, "/proc");
  EXPECT_EQ(table[0].fsType, "proc");

  EXPECT_EQ(table[1].device, makedev(98, 0));
  EXPECT_EQ(table[1].root, "/mnt1");
  EXPECT_EQ(table[1].mountPoint, "/mnt2");
  EXPECT_EQ(table[1].fsType, "ext3");
  EXPECT_EQ(table[1].source, "/dev/root");

  EXPECT_EQ(table[2].mountPoint, "/tmp/qv mnt");
  EXPECT_EQ(table[2].source, "/dev/loop0");

  EXPECT_EQ(table[3].device, makedev(259, 3));
  // \134 is 1 * 64 + 3 * 8 + 4 = 92, the backslash itself, and decoding it must not start a new
  // escape with the "dir" behind it.
  EXPECT_EQ(table[3].root, "/sub\\dir");
  EXPECT_EQ(table[3].mountPoint, "/media/tab\tand\nline");
  EXPECT_EQ(table[3].source, "/dev/my disk");

  EXPECT_EQ(table[4].fsType, "fuse.sshfs");
  EXPECT_EQ(table[4].source, "");
}

TEST(MountInfo, SkipsLinesThatDoNotParse) {
  const std::string text =
      "\n"
      "garbage\n"
      "22 28 0:21 / /proc rw,relatime proc proc rw\n"        // no separator
      "22 28 0:21 / /proc rw,relatime - proc\n"              // separator without type and source
      "22 28 021 / /x rw,relatime - proc proc rw\n"          // no colon in the device number
      "22 28 a:b / /y rw,relatime - proc proc rw\n"          // not numbers
      "22 28 1:99999999999 / /z rw,relatime - proc proc rw\n"  // far too large
      "24 28 8:1 / /ok\\ rw - ext4 /dev/sda1 rw\n";         // a lone backslash stays
  const std::vector<MountedFileSystem> table = platform::parseMountInfo(text);
  // Of eight lines the last alone parses: a bad line is dropped without ending the parse. Its
  // mount point ends in a backslash with no octal digits behind it, so the character is kept.
  EXPECT_EQ(mountPoints(table), std::vector<std::string>{"/ok\\"});
}

TEST(MountInfo, ReadsTheTableNamedByTheEnvironment) {
  TempDir folder;
  writeText(folder.file("mountinfo"), "46 28 7:0 / /tmp/a\\040b ro - vfat /dev/loop0 ro\n");
  {
    ScopedEnv table("QUARVIK_MOUNTINFO", folder.file("mountinfo").c_str());
    EXPECT_EQ(platform::mountInfoPath(), folder.file("mountinfo"));
    std::vector<MountedFileSystem> entries;
    ASSERT_TRUE(platform::readMountTable(entries));
    EXPECT_EQ(mountPoints(entries), std::vector<std::string>{"/tmp/a b"});
  }
  {
    ScopedEnv table("QUARVIK_MOUNTINFO", folder.file("missing").c_str());
    std::vector<MountedFileSystem> entries;
    // A table that cannot be opened is a failure, which a caller can tell from a machine with no
    // mounts.
    EXPECT_FALSE(platform::readMountTable(entries));
  }
  ScopedEnv table("QUARVIK_MOUNTINFO", nullptr);
  EXPECT_EQ(platform::mountInfoPath(), "/proc/self/mountinfo");
}

// A fake sysfs shaped like the kernel's: device folders under devices/, reached
// through dev/block/MAJ:MIN and class/block/NAME links.
// sda (8:0) has partitions sda1 (8:1) and sda2 (8:2); dm-0 (253:0) holds sda2
// and md0 (9:0) holds dm-0; md0 claims dm-0 back, which must not loop. sdb (8:16)
// is unrelated.
class FakeSysfs : public ::testing::Test {
 protected:
  // Devices come before holders, because device() creates the holders folder in which holder()
  // places its link.
  void SetUp() override {
    device("sda", "8:0", "");
    device("sda/sda1", "8:1", "1");
    device("sda/sda2", "8:2", "2");
    device("dm-0", "253:0", "");
    device("md0", "9:0", "");
    device("sdb", "8:16", "");
    holder("sda/sda2", "dm-0");
    holder("dm-0", "md0");
    holder("md0", "dm-0");
  }

  // An empty partition text means a whole disk, which gets no partition file. The first writeText
  // also creates the device folder, and the two links lead to it by number and by name.
  void device(const std::string& folder, const std::string& number, const std::string& partition) {
    const std::string path = root_.file("devices/" + folder);
    writeText(path + "/dev", number + "\n");
    if (!partition.empty()) writeText(path + "/partition", partition + "\n");
    std::filesystem::create_directories(path + "/holders");
    std::filesystem::create_directories(root_.file("dev/block"));
    std::filesystem::create_directories(root_.file("class/block"));
    std::filesystem::create_directory_symlink(path, root_.file("dev/block/" + number));
    const std::string name = std::filesystem::path(folder).filename();
    std::filesystem::create_directory_symlink(path, root_.file("class/block/" + name));
  }
  void holder(const std::string& folder, const std::string& name) {
    std::filesystem::create_directory_symlink(root_.file("class/block/" + name),
                                              root_.file("devices/" + folder + "/holders/" + name));
  }

  TempDir root_;
  // Declared after root_ because its initializer needs the path; it is also destroyed before
  // root_.
  ScopedEnv sysfs_{"QUARVIK_SYSFS_ROOT", root_.path().c_str()};
};

TEST_F(FakeSysfs, StackedDevicesAreThePartitionsAndTheirHoldersEachOnce) {
  // From 8:0 the walk takes in 8:1 and 8:2, then dm-0 through sda2 and md0 through dm-0; md0 leads
  // back to dm-0, which is already listed. The sort makes the check independent of the order
  // found.
  std::vector<dev_t> devices = platform::devicesStackedOn(makedev(8, 0));
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<dev_t>{makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(9, 0), makedev(253, 0)}));

  // The walk does not go back down: sda1 has no holders, and neither its disk nor its sibling is
  // added.
  devices = platform::devicesStackedOn(makedev(8, 1));
  EXPECT_EQ(devices, std::vector<dev_t>{makedev(8, 1)});
  // A device sysfs does not know is only itself.
  EXPECT_EQ(platform::devicesStackedOn(makedev(3, 3)), std::vector<dev_t>{makedev(3, 3)});
}

TEST_F(FakeSysfs, PartitionNumbers) {
  // Starting at 99 shows that the call itself writes the 0 that stands for a whole disk.
  unsigned number = 99;
  ASSERT_TRUE(platform::partitionNumberOf(makedev(8, 0), number));
  EXPECT_EQ(number, 0u);
  ASSERT_TRUE(platform::partitionNumberOf(makedev(8, 2), number));
  EXPECT_EQ(number, 2u);
  EXPECT_FALSE(platform::partitionNumberOf(makedev(3, 3), number));
}

TEST_F(FakeSysfs, MountsOnADiskIncludeItsPartitionsAndHolders) {
  const std::vector<MountedFileSystem> table = platform::parseMountInfo(
      "1 0 8:1 / /boot rw - vfat /dev/sda1 rw\n"
      "2 0 253:0 / /home\\040dir rw - ext4 /dev/mapper/vg-home rw\n"
      "3 0 8:16 / /other rw - ext4 /dev/sdb rw\n"
      "4 0 0:30 / /run rw - tmpfs tmpfs rw\n");
  // 8:1 matches as a partition and 253:0 as a holder of sda2; 8:16 is another disk and 0:30 is on
  // no disk here.
  EXPECT_EQ(mountPoints(platform::mountsOn(makedev(8, 0), table)), (std::vector<std::string>{"/boot", "/home dir"}));
  EXPECT_EQ(mountPoints(platform::mountsOn(makedev(8, 2), table)), std::vector<std::string>{"/home dir"});
  EXPECT_EQ(mountPoints(platform::mountsOn(makedev(8, 16), table)), std::vector<std::string>{"/other"});
  EXPECT_TRUE(platform::mountsOn(makedev(8, 32), table).empty());
}

TEST(MountsOn, FuseMountsAreMatchedByTheirSourceNode) {
  // A file system in user space outside the kernel's block-device mode reports an
  // anonymous device number; only its source names the disk.
  std::string node;
  for (const char* candidate : {"/dev/loop0", "/dev/loop1", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
    struct stat info;
    if (stat(candidate, &info) == 0 && S_ISBLK(info.st_mode)) {
      node = candidate;
      break;
    }
  }
  if (node.empty()) GTEST_SKIP() << "no block device node to name";
  struct stat info;
  ASSERT_EQ(stat(node.c_str(), &info), 0);
  TempDir emptySysfs;
  ScopedEnv sysfs("QUARVIK_SYSFS_ROOT", emptySysfs.path().c_str());
  const std::vector<MountedFileSystem> table =
      platform::parseMountInfo("5 0 0:55 / /media/ntfs rw - fuse " + node + " rw\n" +
                               "6 0 0:56 / /media/other rw - fuse.x /nonexistent/node rw\n");
  // 0:55 is not the disk's number, so the match has to come from the source node. The source of
  // the other row does not exist, and that row is passed over.
  EXPECT_EQ(mountPoints(platform::mountsOn(info.st_rdev, table)), std::vector<std::string>{"/media/ntfs"});
}

}  // namespace
