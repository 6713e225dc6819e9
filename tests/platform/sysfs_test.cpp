/*
 * Builds a small machine out of plain files and checks what the platform code reads from it about
 * disks, partitions, serial numbers and stable names. Three environment variables point the sysfs,
 * device and by-id roots into a temporary tree; a test writes its entries there first and then
 * calls a function such as listBlockDevices. The tests without the fixture check the root settings
 * and the name order, and the last one lists whatever the running machine has.
 */
#include "platform/sysfs.h"

#include "support/file_tree.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A machine made of plain files: sysfs folders and links under sys/, device
// nodes as regular files under dev/, by-id links under by-id/.
class SysfsFakeMachine : public ::testing::Test, protected FileTree {
 protected:
  // The FileTree base is constructed before the members, so path() already works in their
  // initializers, and the base is destroyed after them.
  SysfsFakeMachine()
      : FileTree("quarvik-sysfs"),
        sys_("QUARVIK_SYSFS_ROOT", path("sys").c_str()),
        dev_("QUARVIK_DEV_ROOT", path("dev").c_str()),
        byId_("QUARVIK_BY_ID_ROOT", path("by-id").c_str()) {
    makeFolder("sys/block");
    makeFolder("sys/class/block");
    makeFolder("dev");
    makeFolder("by-id");
  }

  // A whole disk whose device folder is sys/<parent>/block/<name>, listed
  // under sys/block and sys/class/block, with a node dev/<name>. Returns the
  // folder relative to the root.
  std::string addDisk(const std::string& parent, const std::string& name, const std::string& numbers,
                      const std::string& sectors) {
    const std::string folder = "sys/" + parent + "/block/" + name;
    writeFile(folder + "/dev", numbers + "\n");
    // The size is a count of 512-byte units, whatever the sector size of the disk.
    writeFile(folder + "/size", sectors + "\n");
    makeFolder(folder + "/holders");
    // Resolved from inside the disk's folder, ../.. passes block and arrives at the parent folder,
    // so what a test writes there, such as model or vendor, is found through device/.
    link(folder + "/device", "../..");
    link("sys/block/" + name, path(folder));
    link("sys/class/block/" + name, path(folder));
    writeFile("dev/" + name, "");
    return folder;
  }
  // A partition lies inside its disk's folder and is linked under sys/class/block but not under
  // sys/block; its partition file with the number tells it from a disk.
  void addPartition(const std::string& diskFolder, const std::string& name, const std::string& numbers,
                    const std::string& number, const std::string& sectors) {
    const std::string folder = diskFolder + "/" + name;
    writeFile(folder + "/dev", numbers + "\n");
    writeFile(folder + "/size", sectors + "\n");
    writeFile(folder + "/partition", number + "\n");
    link("sys/class/block/" + name, path(folder));
    writeFile("dev/" + name, "");
  }

  // The pointer leads into the caller's vector and is valid while that vector lives unchanged.
  // Partitions nested in an entry are not searched.
  const platform::BlockDeviceInfo* find(const std::vector<platform::BlockDeviceInfo>& devices,
                                        const std::string& name) {
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const platform::BlockDeviceInfo& device) { return device.name == name; });
    return found == devices.end() ? nullptr : &*found;
  }

  ScopedEnv sys_;
  ScopedEnv dev_;
  ScopedEnv byId_;
};

TEST_F(SysfsFakeMachine, ReadsAnAtaDiskWithItsPartitionsInNumberOrder) {
  const std::string parent = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
  const std::string disk = addDisk(parent, "sda", "8:0", "1000215216");
  writeFile("sys/" + parent + "/model", "Fake SSD 860    \n");
  writeFile("sys/" + parent + "/vendor", "ATA     \n");
  writeFile("sys/" + parent + "/rev", "1B6Q\n");
  // The unit serial number page: code 0x80, length 14, then the serial padded.
  writeFile("sys/" + parent + "/vpd_pg80", std::string("\x00\x80\x00\x10", 4) + "  S3Z1NB0K123456");
  // The sector size is 4096 here, yet the size file still counts 512-byte units: 1000215216 * 512
  // = 512110190592 bytes.
  writeFile(disk + "/queue/logical_block_size", "4096\n");
  writeFile(disk + "/removable", "0\n");
  // Added as 10, 2, 1 so that neither the order of creation nor text order, which puts sda10
  // before sda2, gives the expected 1, 2, 10.
  addPartition(disk, "sda10", "8:10", "10", "2048");
  addPartition(disk, "sda2", "8:2", "2", "4096");
  addPartition(disk, "sda1", "8:1", "1", "1024");
  // The entry's name alone says who holds the partition, so a plain folder does in place of the
  // kernel's link.
  makeFolder(disk + "/sda2/holders/dm-0");

  const std::vector<platform::BlockDeviceInfo> devices = platform::listBlockDevices();
  ASSERT_EQ(devices.size(), 1u);
  const platform::BlockDeviceInfo& sda = devices[0];
  EXPECT_EQ(sda.name, "sda");
  EXPECT_EQ(sda.major, 8u);
  EXPECT_EQ(sda.minor, 0u);
  EXPECT_FALSE(sda.isPartition);
  EXPECT_EQ(sda.sizeBytes, 1000215216ull * 512);
  EXPECT_EQ(sda.logicalSectorSize, 4096u);
  EXPECT_FALSE(sda.removable);
  EXPECT_EQ(sda.model, "Fake SSD 860");
  EXPECT_EQ(sda.vendor, "ATA");
  EXPECT_EQ(sda.revision, "1B6Q");
  // The four header bytes end in 0x00 0x10, a length of 16: two leading blanks, which are dropped,
  // and the 14 characters of the serial.
  EXPECT_EQ(sda.serial, "S3Z1NB0K123456");
  EXPECT_EQ(sda.bus, "ata");

  ASSERT_EQ(sda.partitions.size(), 3u);
  const char* names[] = {"sda1", "sda2", "sda10"};
  const unsigned numbers[] = {1, 2, 10};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sda.partitions[i].name, names[i]);
    EXPECT_EQ(sda.partitions[i].partitionNumber, numbers[i]);
    EXPECT_TRUE(sda.partitions[i].isPartition);
    EXPECT_EQ(sda.partitions[i].logicalSectorSize, 4096u) << "partitions share the disk's sector size";
  }
  EXPECT_EQ(sda.partitions[1].sizeBytes, 4096u * 512);
  EXPECT_EQ(sda.partitions[1].holders, std::vector<std::string>{"dm-0"});
  EXPECT_EQ(sda.partitions[2].minor, 10u);
}

TEST_F(SysfsFakeMachine, BusComesFromWhereTheDiskSitsInTheDeviceTree) {
  struct Case {
    const char* parent;
    const char* name;
    const char* numbers;
    const char* bus;
  };
  // The usb and ata rows run through the same kind of host and target folders as the scsi row, so
  // the more telling usb2 or ata3 higher up must win over them. The path of fd0 names none of the
  // expected buses and gives an empty one.
  const std::vector<Case> cases = {
      {"devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "8:16", "usb"},
      {"devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", "sdc", "8:32", "ata"},
      {"devices/pci0000:00/0000:00:10.0/host4/target4:0:0/4:0:0:0", "sdd", "8:48", "scsi"},
      {"devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", "259:0", "nvme"},
      {"devices/pci0000:00/0000:00:02.0/virtio1", "vda", "254:0", "virtio"},
      {"devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa", "mmcblk0", "179:0", "mmc"},
      {"devices/virtual", "loop0", "7:0", "virtual"},
      {"devices/platform/floppy.0", "fd0", "2:0", ""},
  };
  for (const Case& c : cases) addDisk(c.parent, c.name, c.numbers, "8");
  const std::vector<platform::BlockDeviceInfo> devices = platform::listBlockDevices();
  ASSERT_EQ(devices.size(), cases.size());
  for (const Case& c : cases) {
    const platform::BlockDeviceInfo* device = find(devices, c.name);
    ASSERT_NE(device, nullptr) << c.name;
    EXPECT_EQ(device->bus, c.bus) << c.name;
  }
  EXPECT_TRUE(find(devices, "fd0")->isFloppy());
  EXPECT_TRUE(find(devices, "loop0")->isLoop());
}

TEST_F(SysfsFakeMachine, ReadsTheOtherPlacesOfModelSerialAndRevision) {
  // The NVMe strings sit in the controller's folder, the parent that the device link leads to; the
  // revision is named firmware_rev there.
  const std::string nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
  addDisk(nvme, "nvme0n1", "259:0", "100");
  writeFile("sys/" + nvme + "/model", "Samsung SSD 970 EVO\n");
  writeFile("sys/" + nvme + "/serial", "S4EWNX0R123456      \n");
  writeFile("sys/" + nvme + "/firmware_rev", "2B2QEXM7\n");
  const std::string mmc = "devices/platform/soc/mmc_host/mmc0/mmc0:aaaa";
  const std::string card = addDisk(mmc, "mmcblk0", "179:0", "100");
  writeFile("sys/" + mmc + "/name", "SD32G\n");
  writeFile("sys/" + mmc + "/serial", "0x1234abcd\n");
  writeFile("sys/" + mmc + "/fwrev", "0x8\n");
  writeFile(card + "/removable", "1\n");
  const std::string vda = addDisk("devices/pci0000:00/0000:00:02.0/virtio1", "vda", "254:0", "100");
  // A virtio disk has its serial in the block folder itself, not behind the device link.
  writeFile(vda + "/serial", "virtio-disk-7\n");
  const std::string loop = addDisk("devices/virtual", "loop0", "7:0", "100");
  writeFile(loop + "/loop/backing_file", "/images/card 1.img\n");

  const std::vector<platform::BlockDeviceInfo> devices = platform::listBlockDevices();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(find(devices, "nvme0n1")->model, "Samsung SSD 970 EVO");
  EXPECT_EQ(find(devices, "nvme0n1")->serial, "S4EWNX0R123456");
  EXPECT_EQ(find(devices, "nvme0n1")->revision, "2B2QEXM7");
  EXPECT_EQ(find(devices, "mmcblk0")->model, "SD32G");
  EXPECT_EQ(find(devices, "mmcblk0")->serial, "0x1234abcd");
  EXPECT_EQ(find(devices, "mmcblk0")->revision, "0x8");
  EXPECT_TRUE(find(devices, "mmcblk0")->removable);
  EXPECT_EQ(find(devices, "vda")->serial, "virtio-disk-7");
  EXPECT_EQ(find(devices, "loop0")->backingFile, "/images/card 1.img");
  EXPECT_EQ(find(devices, "loop0")->logicalSectorSize, 512u) << "default without queue/";
}

TEST_F(SysfsFakeMachine, DamagedEntriesAreLeftOutOrReadAsUnknown) {
  addDisk("devices/virtual", "good", "7:1", "8");
  // Without a readable device number the entry is dropped altogether, unlike one with a bad size.
  addDisk("devices/virtual", "nodev", "not-a-number", "8");
  // 2^55 units of 2^9 bytes make 2^64, one more than 64 bits can hold, so the size is expected as
  // unknown, 0. The negative count below is treated alike, and both disks stay in the list.
  addDisk("devices/virtual", "huge", "7:2", "36028797018963968");  // * 512 does not fit 64 bits
  addDisk("devices/virtual", "garbage", "7:3", "-5");
  const std::string pci = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
  const std::string disk = addDisk(pci, "sda", "8:0", "8");
  // A serial page that claims more than it holds, and a sector size far too big.
  writeFile("sys/" + pci + "/vpd_pg80", std::string("\x00\x80\xff\xff", 4) + "SHORT");
  writeFile(disk + "/queue/logical_block_size", "999999999999\n");
  const std::string hidden = addDisk("devices/virtual", "nvme9c9n1", "259:9", "8");
  writeFile(hidden + "/hidden", "1\n");

  const std::vector<platform::BlockDeviceInfo> devices = platform::listBlockDevices();
  EXPECT_EQ(find(devices, "nodev"), nullptr);
  EXPECT_EQ(find(devices, "nvme9c9n1"), nullptr);
  ASSERT_NE(find(devices, "good"), nullptr);
  EXPECT_EQ(find(devices, "good")->sizeBytes, 4096u);
  EXPECT_EQ(find(devices, "huge")->sizeBytes, 0u);
  EXPECT_EQ(find(devices, "garbage")->sizeBytes, 0u);
  // The header claims 0xFFFF = 65535 bytes and five follow; the serial ends with the data.
  EXPECT_EQ(find(devices, "sda")->serial, "SHORT");
  // 999999999999 does not fit 32 bits, and the default of 512 takes its place.
  EXPECT_EQ(find(devices, "sda")->logicalSectorSize, 512u);
}

TEST_F(SysfsFakeMachine, ClassBlockServesWhenThereIsNoBlockFolder) {
  const std::string disk = addDisk("devices/virtual", "loop3", "7:3", "64");
  addPartition(disk, "loop3p1", "259:1", "1", "32");
  // This has to follow addDisk, which puts a link into sys/block. rm removes the links without
  // following them, so the device folders stay and can be reached through sys/class/block.
  ASSERT_EQ(system(("rm -rf '" + path("sys/block") + "'").c_str()), 0);
  const std::vector<platform::BlockDeviceInfo> devices = platform::listBlockDevices();
  ASSERT_EQ(devices.size(), 1u) << "the partition is not a disk of its own";
  EXPECT_EQ(devices[0].name, "loop3");
  ASSERT_EQ(devices[0].partitions.size(), 1u);
  EXPECT_EQ(devices[0].partitions[0].name, "loop3p1");
}

TEST_F(SysfsFakeMachine, StableNamesPreferThoseThatSayWhichDiskItIs) {
  writeFile("dev/sda", "");
  writeFile("dev/sda1", "");
  writeFile("dev/sdb", "");
  writeFile("dev/nvme0n1", "");
  link("by-id/ata-Fake_SSD_S3Z1", "../dev/sda");
  link("by-id/wwn-0x5002538e40a1b2c3", "../dev/sda");
  link("by-id/ata-Fake_SSD_S3Z1-part1", "../dev/sda1");
  link("by-id/wwn-0x5002538e40a1b2c3-part1", "../dev/sda1");
  link("by-id/wwn-0x50014ee2b5c6d7e8", "../dev/sdb");
  link("by-id/nvme-eui.0025385b71b0a1b2", "../dev/nvme0n1");
  link("by-id/nvme-vendor_model_S4EW", "../dev/nvme0n1");
  link("by-id/usb-dangling", "../dev/sdq");
  link("by-id/elsewhere", "/");

  const std::map<std::string, std::string> stable = platform::stableDevicePaths();
  const std::string byId = path("by-id/");
  // sda has an ata and a wwn name, and the one with model and serial wins; sdb has a wwn name
  // alone and keeps it. For nvme0n1 the eui name sorts first yet loses, so text order does not
  // decide. The dangling link and the one to / add no entry.
  const std::map<std::string, std::string> expected = {
      {"sda", byId + "ata-Fake_SSD_S3Z1"},
      {"sda1", byId + "ata-Fake_SSD_S3Z1-part1"},
      {"sdb", byId + "wwn-0x50014ee2b5c6d7e8"},
      {"nvme0n1", byId + "nvme-vendor_model_S4EW"},
  };
  EXPECT_EQ(stable, expected);
}

TEST_F(SysfsFakeMachine, PathsLeadToKernelNamesOnlyDirectlyUnderTheDevRoot) {
  writeFile("dev/sda", "");
  makeFolder("dev/mapper");
  // cryptroot resolves to dev/sda, directly under the root, and so has a name; plain is a file
  // that stays in dev/mapper and has none.
  link("dev/mapper/cryptroot", "../sda");
  writeFile("dev/mapper/plain", "");
  link("by-id/ata-X", "../dev/sda");
  struct Case {
    std::string path;
    std::string name;
  };
  const std::vector<Case> cases = {
      {path("dev/sda"), "sda"},
      {path("by-id/ata-X"), "sda"},
      {path("dev/mapper/cryptroot"), "sda"},
      {path("dev/mapper/plain"), ""},
      {path("dev/missing"), ""},
      {path("dev"), ""},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::blockDeviceNameOfPath(c.path), c.name) << c.path;
  EXPECT_EQ(platform::devicePath("sda"), path("dev/sda"));
}

TEST_F(SysfsFakeMachine, ANodeThatOpensIsAvailableOneThatDoesNotIsNot) {
  writeFile("dev/fd0", std::string(1474560 / 1024, 'x'));
  EXPECT_TRUE(platform::deviceOpensForReading(path("dev/fd0")));
  EXPECT_FALSE(platform::deviceOpensForReading(path("dev/fd1")));
}

TEST(SysfsRoots, DefaultToTheRealMachineAndDropTrailingSlashes) {
  {
    ScopedEnv sys("QUARVIK_SYSFS_ROOT", "");
    ScopedEnv dev("QUARVIK_DEV_ROOT", "");
    ScopedEnv byId("QUARVIK_BY_ID_ROOT", "");
    EXPECT_EQ(platform::sysfsRoot(), "/sys");
    EXPECT_EQ(platform::devRoot(), "/dev");
    EXPECT_EQ(platform::byIdRoot(), "/dev/disk/by-id");
  }
  ScopedEnv sys("QUARVIK_SYSFS_ROOT", "/tmp/fake/sys//");
  // Both trailing slashes go, so that a folder name can be appended with a single slash.
  EXPECT_EQ(platform::sysfsRoot(), "/tmp/fake/sys");
}

TEST(NaturalNameOrder, DigitRunsCompareByValue) {
  // loop2 comes before loop10 because 2 < 10, although text order compares 2 with 1. sda1 and
  // sda01x hold the same value 1, so the shorter run goes first. A name that is the start of
  // another precedes it, and a digit precedes a letter, as in sda2 and sdaa.
  const std::vector<std::string> sorted = {"dm-0", "fd0",     "loop2",   "loop10", "mmcblk0", "mmcblk0p2",
                                           "mmcblk0p10", "nvme0n1", "nvme1n1", "sda",    "sda1",    "sda01x",
                                           "sda2",       "sdaa",    "sdb",     "sr0"};
  std::vector<std::string> names = sorted;
  std::reverse(names.begin(), names.end());
  std::sort(names.begin(), names.end(), platform::naturalNameLess);
  EXPECT_EQ(names, sorted);
  // std::sort needs a strict order: a name is not less than itself, and of two names at most one
  // is less than the other.
  EXPECT_FALSE(platform::naturalNameLess("sda", "sda"));
  EXPECT_TRUE(platform::naturalNameLess("a1", "a01")) << "equal values: the shorter run first";
  EXPECT_FALSE(platform::naturalNameLess("a01", "a1"));
}

TEST(SysfsRealMachine, ListingTheMachineSucceedsWithConsistentEntries) {
  // No roots are replaced here, and an empty list passes too; the loop checks just that disks and
  // partitions are not mixed up.
  for (const platform::BlockDeviceInfo& disk : platform::listBlockDevices()) {
    EXPECT_FALSE(disk.isPartition) << disk.name;
    for (const platform::BlockDeviceInfo& partition : disk.partitions) EXPECT_TRUE(partition.isPartition);
  }
}

}  // namespace
