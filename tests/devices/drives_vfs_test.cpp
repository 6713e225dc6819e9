/*
 * Checks how DrivesVFS describes disks, partitions, mount points and folders as lines of key=value
 * pairs separated by "|". FakeMachine builds a small machine out of files and points the
 * environment variables for the platform roots at it, after which a test creates a DrivesVFS and
 * lists an id. An empty id asks for the top level, a disk's id for its partitions and a folder's
 * path for its entries. Skipped devices and failures are recognised by their log lines, whose
 * numbers are part of the expected text. The device text helpers are tested on plain strings, and
 * one test lists the machine it runs on.
 */
#include "devices/drives_vfs.h"

#include "foundation/config.h"
#include "foundation/description_value.h"
#include "support/command.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the result of list here, with the id in the message, and returns the lines even after a
// failure so that callers can require an empty list.
std::vector<std::string> listOf(DrivesVFS& drives, const std::string& id, bool expectedResult = true) {
  std::vector<std::string> out;
  EXPECT_EQ(drives.list(id.c_str(), &out), expectedResult) << id;
  return out;
}

// Joins the lines into one text because googletest shows a line by line difference for unequal
// multi-line strings.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A machine made of plain files in a temporary folder: sysfs folders and links,
// device nodes as regular files, by-id links and a mount table. The roots of
// the platform layer point at it for the life of the fixture.
class FakeMachine : public ::testing::Test, protected FileTree {
 protected:
  FakeMachine()
      : sys_("QUARVIK_SYSFS_ROOT", path("sys").c_str()),
        dev_("QUARVIK_DEV_ROOT", path("dev").c_str()),
        byId_("QUARVIK_BY_ID_ROOT", path("by-id").c_str()),
        mountinfo_("QUARVIK_MOUNTINFO", path("mountinfo").c_str()) {
    // The mount table is not among these: it comes into being with the first addMount, so a test
    // that adds no mounts runs without one.
    for (const char* folder : {"sys/block", "sys/class/block", "sys/dev/block", "dev", "by-id", "mnt"}) {
      makeFolder(folder);
    }
  }

  // A block device folder with its number, size and the links sysfs has to it.
  void addBlockFolder(const std::string& folder, const std::string& name, const std::string& numbers,
                      uint64_t sectors, bool withNode) {
    writeFile(folder + "/dev", numbers + "\n");
    // Sysfs counts in units of 512 bytes, so 2000 here is listed as size=1024000.
    writeFile(folder + "/size", std::to_string(sectors) + "\n");
    // An empty holders folder means that no other device is stacked on this one.
    makeFolder(folder + "/holders");
    // The two links lead to the same folder, one by name and one by major:minor number. The mount
    // table identifies devices by number, so the second link is what can tie a mount to its
    // device.
    link("sys/class/block/" + name, path(folder));
    link("sys/dev/block/" + numbers, path(folder));
    // Without a node the device is known to sysfs but cannot be opened, which is the case sda4,
    // sde and fd1 provide.
    if (withNode) writeFile("dev/" + name, "");
  }
  // A whole disk under sys/<parent>/block/<name>; returns its folder.
  std::string addDisk(const std::string& parent, const std::string& name, const std::string& numbers,
                      uint64_t sectors, bool withNode = true) {
    const std::string folder = "sys/" + parent + "/block/" + name;
    addBlockFolder(folder, name, numbers, sectors, withNode);
    // Seen from the disk's folder, ../.. is sys/<parent>. Files written there, such as model and
    // rev, are thereby reachable as device/model and device/rev.
    link(folder + "/device", "../..");
    // Whole disks alone get a link in sys/block; addPartition makes none.
    link("sys/block/" + name, path(folder));
    return folder;
  }
  // Takes the folder addDisk returned, because a partition's folder lies inside its disk's. The
  // partition file with the number is what marks it as a partition.
  void addPartition(const std::string& disk, const std::string& name, const std::string& numbers, int number,
                    uint64_t sectors, bool withNode = true) {
    addBlockFolder(disk + "/" + name, name, numbers, sectors, withNode);
    writeFile(disk + "/" + name + "/partition", std::to_string(number) + "\n");
  }
  // Mount points are written as the kernel writes them, blanks as \040.
  void addMount(const std::string& numbers, const std::string& root, const std::string& mountPoint,
                const std::string& type, const std::string& source) {
    // Fields in the table are separated by blanks, so an unescaped blank in a mount point would
    // shift the fields after it.
    std::string escaped;
    for (char c : path(mountPoint)) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    // The first mount on 8:1 becomes "30 1 8:1 / <path> rw,relatime shared:1 - vfat <source> rw".
    // The lone "-" ends the optional fields, of which there is one here, and the type and source
    // follow it.
    mountinfo_text_ += std::to_string(30 + mountCount_++) + " 1 " + numbers + " " + root + " " + escaped +
                       " rw,relatime shared:1 - " + type + " " + source + " rw\n";
    // The text gathered so far is written each time, so the table is complete after any call.
    writeFile("mountinfo", mountinfo_text_);
  }

  // The machine most tests look at: an ATA disk with three partitions (the
  // second one holding an encrypted volume), a USB stick, disks with odd
  // model and serial texts, loop, RAM and optical devices, two floppy drives.
  void buildMachine() {
    const std::string ata = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    const std::string sda = addDisk(ata, "sda", "8:0", 2000);
    // The trailing blanks imitate the padding of real model fields and must not show up in the
    // listing.
    writeFile("sys/" + ata + "/model", "Fake SSD 860    \n");
    writeFile("sys/" + ata + "/rev", "1B6Q\n");
    // The serial follows a header of four bytes, the last of which, 0x0e, is its length of 14. The
    // explicit length 4 is needed because the header contains zero bytes, at which a plain C
    // string would end. This disk has no serial file, so its listed serial has to come from here.
    writeFile("sys/" + ata + "/vpd_pg80", std::string("\x00\x80\x00\x0e", 4) + "S3Z1NB0K123456");
    addPartition(sda, "sda1", "8:1", 1, 100);
    addPartition(sda, "sda2", "8:2", 2, 200);
    addPartition(sda, "sda3", "8:3", 3, 300);
    // A partition without a node: it is left out of the disk's listing and logged.
    addPartition(sda, "sda4", "8:4", 4, 400, false);
    // Records that dm-0 is built on sda2. Through this entry the mount of dm-0 on mnt/root counts
    // as a drive letter of sda2 and of sda as well.
    makeFolder(sda + "/sda2/holders/dm-0");
    addDisk("devices/virtual", "dm-0", "253:0", 190);
    link("by-id/ata-Fake_SSD_860_S3Z1NB0K123456", "../dev/sda");
    // A second name for sda. The listing uses the ata- name as the id, but this one must still
    // lead to the same partitions.
    link("by-id/wwn-0x5002538e40a1b2c3", "../dev/sda");
    link("by-id/ata-Fake_SSD_860_S3Z1NB0K123456-part1", "../dev/sda1");
    link("by-id/dm-name-cryptroot", "../dev/dm-0");

    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    addDisk(usb, "sdb", "8:16", 400);
    // The literal is split because B is a hexadecimal digit and would otherwise become part of the
    // \x escape.
    writeFile("sys/" + usb + "/model", "Cruzer\x07" "Blade\n");
    // Hexadecimal text with the characters of each pair swapped: 39 is '9' and 57 is 'W', so the
    // listing shows W9.
    writeFile("sys/" + usb + "/serial", "3957\n");
    writeFile("sys/" + usb + "/rev", "1.0\n");
    link("by-id/usb-SanDisk_Cruzer_3957-0:0", "../dev/sdb");

    // Ends in a colon so that the last digit can be appended for each disk. These disks have gaps:
    // sdc has a revision but no model or serial, sdd has just a model, sde has no node and sr0 has
    // size 0.
    const std::string scsi = "devices/pci0000:00/0000:00:10.0/host4/target4:0:0/4:0:0:";
    addDisk(scsi + "2", "sdc", "8:32", 500);
    writeFile("sys/" + scsi + "2/rev", "1.0\n");
    addDisk(scsi + "3", "sdd", "8:48", 600);
    writeFile("sys/" + scsi + "3/model", "Plain\n");
    addDisk(scsi + "4", "sde", "8:64", 700, false);
    addDisk(scsi + "5", "sr0", "11:0", 0);

    const std::string nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    addDisk(nvme, "nvme0n1", "259:0", 800);
    // Both "|" and "%" have a meaning in description lines, so this model is listed as Fast%7CDisk
    // 100%25.
    writeFile("sys/" + nvme + "/model", "Fast|Disk 100%\n");
    writeFile("sys/" + nvme + "/serial", "S4EWNX0R123456      \n");
    // Here the revision is in firmware_rev, where the SCSI style disks have rev.
    writeFile("sys/" + nvme + "/firmware_rev", "2B2QEXM7\n");
    link("by-id/nvme-eui.0025385b71b0a1b2", "../dev/nvme0n1");
    link("by-id/nvme-Fast_Disk_S4EWNX0R123456", "../dev/nvme0n1");

    const std::string vda = addDisk("devices/pci0000:00/0000:00:02.0/virtio1", "vda", "254:0", 900);
    // This serial lies in the disk's own folder, not behind its device link. It is listed as it
    // stands, although it consists of hexadecimal digits.
    writeFile(vda + "/serial", "12345678\n");

    const std::string loop0 = addDisk("devices/virtual", "loop0", "7:0", 2048);
    writeFile(loop0 + "/loop/backing_file", "/images/a.img\n");
    // Without a backing file loop1 is unused and is passed over silently. loop2 has a backing file
    // but size 0, so it is considered, skipped and logged.
    addDisk("devices/virtual", "loop1", "7:1", 0);
    const std::string loop2 = addDisk("devices/virtual", "loop2", "7:2", 0);
    writeFile(loop2 + "/loop/backing_file", "/images/gone.img\n");
    // The two RAM devices have a size and a node like a usable disk, yet the top level must not
    // show them.
    addDisk("devices/virtual", "zram0", "251:0", 1000);
    addDisk("devices/virtual", "ram0", "1:0", 1000);
    addDisk("devices/platform/floppy.0", "fd0", "2:0", 2880);
    addDisk("devices/platform/floppy.1", "fd1", "2:1", 2880, false);

    for (const char* folder : {"mnt/boot", "mnt/boot2", "mnt/root", "mnt/with|bar and space", "mnt/tmp"}) {
      makeFolder(folder);
    }
    // A regular file as a mount point, as left by a bind mount of a single file.
    writeFile("mnt/hostsfile", "");
    addMount("8:1", "/", "mnt/boot", "vfat", path("dev/sda1"));
    addMount("8:1", "/", "mnt/boot2", "vfat", path("dev/sda1"));
    addMount("253:0", "/", "mnt/root", "ext4", path("dev/dm-0"));
    addMount("7:0", "/", "mnt/with|bar and space", "ext4", path("dev/loop0"));
    // The folder mnt/gone is never made, so this mount gives sdb no drive letter and no line of
    // its own.
    addMount("8:16", "/", "mnt/gone", "vfat", path("dev/sdb"));
    addMount("8:48", "/etc/hosts", "mnt/hostsfile", "ext4", path("dev/sdd"));
    // The folder exists, but no block device has the number 0:25, so it must not be listed as a
    // logical drive.
    addMount("0:25", "/", "mnt/tmp", "tmpfs", "tmpfs");
  }

  // The Config ends with this function, so whatever the drives need from it has to be taken during
  // create. An empty text leaves the key unset.
  std::unique_ptr<DrivesVFS> makeDrives(const std::string& hidden) {
    Config config;
    if (!hidden.empty()) config.set("Hidden Devices", hidden, false);
    return std::unique_ptr<DrivesVFS>(DrivesVFS::create(&config));
  }

  // The FileTree base is constructed before these members, which is why the constructor can
  // already call path() in their initialisers.
  ScopedEnv sys_;
  ScopedEnv dev_;
  ScopedEnv byId_;
  ScopedEnv mountinfo_;
  // The mount lines added so far; mountCount_ numbers them from 30 upwards so that their ids stay
  // distinct.
  std::string mountinfo_text_;
  int mountCount_ = 0;
};

TEST_F(FakeMachine, TopLevelListsDisksThenFloppiesThenMountPoints) {
  buildMachine();
  const std::string T = path("");
  // The disks come in the order of their kernel names, dm-0 to vda, not of their ids. An id is a
  // by-id link where there is one and the dev path otherwise. Serial and revision are joined by
  // "-", and sdc, which has no serial, shows its revision alone.
  const std::vector<std::string> expected = {
      "type=drive|id=" + T + "by-id/dm-name-cryptroot|size=97280|drive letters=" + T +
          "mnt/root|comment=Logical Drives: " + T + "mnt/root",
      "type=drive|id=" + T + "dev/loop0|size=1048576|drive letters=" + T +
          "mnt/with%7Cbar and space|comment=Logical Drives: " + T + "mnt/with%7Cbar and space",
      "type=drive|id=" + T +
          "by-id/nvme-Fast_Disk_S4EWNX0R123456|size=409600|model=Fast%7CDisk 100%25|serial=S4EWNX0R123456-2B2QEXM7",
      "type=drive|id=" + T +
          "by-id/ata-Fake_SSD_860_S3Z1NB0K123456|size=1024000|model=Fake SSD 860|serial=S3Z1NB0K123456-1B6Q"
          "|drive letters=" + T + "mnt/boot," + T + "mnt/boot2," + T + "mnt/root|comment=Logical Drives: " + T +
          "mnt/boot, " + T + "mnt/boot2, " + T + "mnt/root",
      "type=drive|id=" + T + "by-id/usb-SanDisk_Cruzer_3957-0:0|size=204800|model=Cruzer.Blade|serial=W9-1.0",
      "type=drive|id=" + T + "dev/sdc|size=256000|serial=1.0",
      "type=drive|id=" + T + "dev/sdd|size=307200|model=Plain",
      "type=drive|id=" + T + "dev/vda|size=460800|serial=12345678",
      "type=floppy|id=" + T + "dev/fd0|size=1474560",
      "type=directory|id=" + T + "mnt/boot|name=Logical Drive " + T + "mnt/boot",
      "type=directory|id=" + T + "mnt/boot2|name=Logical Drive " + T + "mnt/boot2",
      "type=directory|id=" + T + "mnt/root|name=Logical Drive " + T + "mnt/root",
      "type=directory|id=" + T + "mnt/with%7Cbar and space|name=Logical Drive " + T + "mnt/with%7Cbar and space",
  };
  auto drives = makeDrives("");
  LogCapture log;
  const std::vector<std::string> listed = listOf(*drives, "");
  EXPECT_EQ(joinedLines(listed), joinedLines(expected));

  // Devices without a medium, without a node or that do not open are skipped
  // with a line each; so are mount points that are gone or are not folders.
  for (const std::string& line :
       {"DrivesVFS(166): " + T + "dev/loop2\n", "DrivesVFS(166): " + T + "dev/sde\n",
        "DrivesVFS(166): " + T + "dev/sr0\n", "DrivesVFS(220): " + T + "dev/fd1\n",
        "DrivesVFS(239): " + T + "mnt/gone " + g_strerror(ENOENT) + "\n",
        "DrivesVFS(239): " + T + "mnt/hostsfile " + g_strerror(ENOTDIR) + "\n"}) {
    // Looks for the lines anywhere in the log, so the order in which devices are skipped is left
    // open.
    EXPECT_NE(log.text().find(line), std::string::npos) << line << "in\n" << log.text();
  }
  EXPECT_EQ(log.text().find("loop1"), std::string::npos) << "unused loop devices are no candidates at all";

  // The encoded values come back whole.
  std::string value;
  ASSERT_TRUE(getDescriptionValue(listed.back().c_str(), "id", value));
  EXPECT_EQ(value, T + "mnt/with|bar and space");
  ASSERT_TRUE(getDescriptionValue(listed[2].c_str(), "model", value));
  EXPECT_EQ(value, "Fast|Disk 100%");
}

TEST_F(FakeMachine, ADiskListsItsPartitionsWhicheverPathNamesIt) {
  buildMachine();
  const std::string T = path("");
  // Partition lines carry neither model nor serial nor comment. sda2 gets mnt/root through dm-0,
  // which sits on it, and sda4 is missing because it has no node.
  const std::vector<std::string> expected = {
      "type=partition|id=" + T + "by-id/ata-Fake_SSD_860_S3Z1NB0K123456-part1|size=51200|drive letters=" + T +
          "mnt/boot," + T + "mnt/boot2",
      "type=partition|id=" + T + "dev/sda2|size=102400|drive letters=" + T + "mnt/root",
      "type=partition|id=" + T + "dev/sda3|size=153600",
  };
  auto drives = makeDrives("");
  LogCapture log;
  EXPECT_EQ(joinedLines(listOf(*drives, T + "by-id/ata-Fake_SSD_860_S3Z1NB0K123456")), joinedLines(expected));
  EXPECT_EQ(joinedLines(listOf(*drives, T + "by-id/wwn-0x5002538e40a1b2c3")), joinedLines(expected));
  EXPECT_EQ(joinedLines(listOf(*drives, T + "dev/sda")), joinedLines(expected));
  EXPECT_NE(log.text().find("DrivesVFS(268): " + T + "dev/sda4\n"), std::string::npos) << log.text();
}

TEST_F(FakeMachine, DevicesThatAreNotDisksHoldNothingAndVanishedOnesFail) {
  buildMachine();
  const std::string T = path("");
  auto drives = makeDrives("");
  // Two names of a partition, a floppy and a disk without partitions: they exist, so listing
  // succeeds with nothing in it.
  for (const std::string& id : {T + "dev/sda1", T + "by-id/ata-Fake_SSD_860_S3Z1NB0K123456-part1",
                                T + "dev/fd0", T + "dev/sdc"}) {
    EXPECT_TRUE(listOf(*drives, id).empty()) << id;
  }
  LogCapture log;
  // A device that is gone is a failure, which lets a caller tell it from one that is merely empty.
  EXPECT_TRUE(listOf(*drives, T + "dev/sdz", false).empty());
  EXPECT_TRUE(listOf(*drives, T + "by-id/usb-unplugged", false).empty());
  EXPECT_NE(log.text().find("DrivesVFS(254): " + T + "dev/sdz\n"), std::string::npos) << log.text();
}

TEST_F(FakeMachine, HiddenDevicesAreLeftOutByTheirExactId) {
  buildMachine();
  const std::string T = path("");
  const std::string sda = T + "by-id/ata-Fake_SSD_860_S3Z1NB0K123456";
  // Items are separated by commas; the blanks and tabs around them are dropped, and so are empty
  // items.
  auto drives = makeDrives(" " + T + "dev/sdc ," + T + "mnt/boot,,\t" + sda + "\t,,");
  EXPECT_TRUE(drives->isHidden(T + "dev/sdc"));
  EXPECT_TRUE(drives->isHidden(T + "mnt/boot"));
  EXPECT_TRUE(drives->isHidden(sda));
  // If the empty items were kept, the empty id would count as hidden.
  EXPECT_FALSE(drives->isHidden(""));
  // Trimming applies to the setting alone; the id asked about is compared as it is.
  EXPECT_FALSE(drives->isHidden(" " + T + "dev/sdc"));
  EXPECT_FALSE(drives->isHidden(T + "dev/sda")) << "the disk is hidden by its id, not by another name";

  LogCapture log;
  const std::string listed = joinedLines(listOf(*drives, ""));
  EXPECT_EQ(listed.find("id=" + T + "dev/sdc|"), std::string::npos);
  EXPECT_EQ(listed.find("id=" + sda + "|"), std::string::npos);
  // The "|" after the id keeps mnt/boot from matching the start of mnt/boot2, which must remain.
  EXPECT_EQ(listed.find("type=directory|id=" + T + "mnt/boot|"), std::string::npos);
  EXPECT_NE(listed.find("type=directory|id=" + T + "mnt/boot2|"), std::string::npos);
  EXPECT_NE(listed.find("id=" + T + "dev/sdd|"), std::string::npos);
  EXPECT_NE(log.text().find("DrivesVFS(159): " + T + "dev/sdc\n"), std::string::npos);
  EXPECT_NE(log.text().find("DrivesVFS(235): " + T + "mnt/boot\n"), std::string::npos);
  // A hidden disk still lists its partitions when asked by id.
  EXPECT_EQ(listOf(*drives, sda).size(), 3u);
}

TEST_F(FakeMachine, WithoutAMountTableDisksHaveNoDriveLetters) {
  buildMachine();
  ASSERT_EQ(g_remove(path("mountinfo").c_str()), 0);
  auto drives = makeDrives("");
  const std::vector<std::string> listed = listOf(*drives, "");
  // Eight disks and one floppy remain of the 13 lines, since the four mount points came from the
  // table. The listing itself must still succeed.
  ASSERT_EQ(listed.size(), 9u) << joinedLines(listed);
  for (const std::string& line : listed) {
    EXPECT_EQ(line.find("drive letters"), std::string::npos) << line;
    EXPECT_EQ(line.find("comment"), std::string::npos) << line;
  }
}

// Puts LC_ALL to a UTF-8 locale for the life of the object.
class ScopedUtf8Locale {
 public:
  // The result of setlocale may be overwritten by the next call, so the old name is copied into a
  // string before the locale is changed. When C.UTF-8 is not available the call changes nothing
  // and ok() is false.
  ScopedUtf8Locale() : saved_(std::setlocale(LC_ALL, nullptr)) { ok_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr; }
  ~ScopedUtf8Locale() { std::setlocale(LC_ALL, saved_.c_str()); }
  // A copy would put the old locale back a second time, possibly while the other object still
  // needs its own.
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

TEST_F(FakeMachine, AFolderListsItsEntriesInCollationOrderWithSizes) {
  // Declared first so that the locale is in force for the listings below, whose order depends on
  // it.
  ScopedUtf8Locale locale;
  if (!locale.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Entry {
    std::string name;   // as stored
    std::string shown;  // as listed
    int size;           // -1 for a folder
  };
  // The name starting with \xff is not valid UTF-8, so it is shown with the replacement character
  // while its id must keep the original byte.
  const std::vector<Entry> entries = {
      {"b.img", "b.img", 3},         {"A.img", "A.img", 10},     {"c", "c", -1},
      {"x|y%z.bin", "x|y%z.bin", 1}, {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 2},
      {"\xff.raw", "\xef\xbf\xbd.raw", 0},
      // Compatibility forms sort as what they stand for: the ligature as "fi",
      // the A followed by a combining ring as the one letter.
      {"\xef\xac\x81le", "\xef\xac\x81le", 4}, {"A\xcc\x8a.img", "A\xcc\x8a.img", 5},
  };
  makeFolder("images");
  for (const Entry& entry : entries) {
    if (entry.size < 0) {
      makeFolder("images/" + entry.name);
    } else {
      writeFile("images/" + entry.name, std::string(static_cast<size_t>(entry.size), 'x'));
    }
  }
  // The expected order comes from Python's collation in the same locale, on
  // the compatibility-composed names.
  std::string names;
  for (const Entry& entry : entries) names += entry.shown + "\n";
  writeFile("names", names);
  // The program stands in single quotes for the shell and therefore uses none itself. Names go
  // through a file and come back as UTF-8 bytes, so neither quoting nor the encoding of the output
  // can alter them.
  const std::string sorted = runChecked(
      "python3 -c 'import locale, sys, unicodedata\n"
      "locale.setlocale(locale.LC_ALL, \"C.UTF-8\")\n"
      "names = open(sys.argv[1], encoding=\"utf-8\").read().splitlines()\n"
      "key = lambda n: locale.strxfrm(unicodedata.normalize(\"NFKC\", n))\n"
      "sys.stdout.buffer.write(\"\".join(n + \"\\n\" for n in sorted(names, key=key)).encode())' " +
      shellQuote(path("names")));

  std::vector<std::string> expected;
  std::string rest = sorted;
  // Takes one sorted name at a time and finds its entry again. For b.img this gives
  // "type=file|size=3|id=<path>|name=b.img", with the id built from the stored name and the name
  // from the shown one.
  for (size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
    const std::string shown = rest.substr(0, end);
    for (const Entry& entry : entries) {
      if (entry.shown != shown) continue;
      const std::string id = encodeDescriptionValue(path("images/" + entry.name));
      expected.push_back(entry.size < 0 ? "type=directory|id=" + id
                                        : "type=file|size=" + std::to_string(entry.size) + "|id=" + id);
      expected.back() += "|name=" + encodeDescriptionValue(shown);
    }
  }
  // Catches a name that was lost or changed on its way through Python, which would otherwise
  // shorten the expected list unnoticed.
  ASSERT_EQ(expected.size(), entries.size());

  // Added after the expected list is complete, because a link to nothing must be logged and left
  // out.
  link("images/dangling", path("nowhere"));
  auto drives = makeDrives("");
  LogCapture log;
  EXPECT_EQ(joinedLines(listOf(*drives, path("images"))), joinedLines(expected));
  EXPECT_NE(log.text().find("DrivesVFS(391): " + path("images/dangling") + " "), std::string::npos) << log.text();
  EXPECT_EQ(joinedLines(listOf(*drives, path("images/"))), joinedLines(expected)) << "a trailing / is harmless";
  // An empty folder succeeds with no lines, unlike one that cannot be opened.
  EXPECT_TRUE(listOf(*drives, path("images/c")).empty());
}

TEST_F(FakeMachine, AFolderThatCannotBeOpenedFails) {
  writeFile("plain.img", "data");
  auto drives = makeDrives("");
  LogCapture log;
  EXPECT_TRUE(listOf(*drives, path("missing"), false).empty());
  // A regular file fails in the same way as a missing path, since neither can be opened as a
  // folder.
  EXPECT_TRUE(listOf(*drives, path("plain.img"), false).empty());
  EXPECT_NE(log.text().find("DrivesVFS(365): " + path("missing") + " "), std::string::npos) << log.text();
}

TEST(DeviceTexts, SerialsAreDecodedFromSwappedHexadecimal) {
  struct Case {
    std::string text;
    std::string decoded;
    bool leftover;
  };
  // Four digits make a group of two characters in swapped order. 20574120 gives "W " and " A",
  // together "W  A"; trimming happens after decoding and so leaves the inner blanks.
  const std::vector<Case> cases = {
      {"3957", "W9", false},
      {"39572020", "W9", false},        // padding blanks are trimmed
      {"20574120", "W  A", false},      // inner blanks stay
      {"395", "", true},                // too short for a group
      {"3957zz12", "W9", true},         // stops at the first bad group
      {"39574", "W9", true},
      {"", "", false},
      {"6a6B", "kj", false},            // either case
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(decodeHexSerial(c.text), c.decoded) << c.text;
    // Compares two truth values: the exact log line must appear when digits are left over and must
    // not when the whole text was used.
    EXPECT_EQ(log.text() == "DevicesInfo(95): " + c.text + "\n", c.leftover) << c.text << ": " << log.text();
  }
}

TEST(DeviceTexts, HexDigitsAndBytes) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hexDigitValue(digits[i]), values[i]) << digits[i];
  // These are the neighbours of the three digit ranges, such as "/" before 0 and ":" after 9. The
  // byte \x80 is negative where char is signed, so it must not be used as an index unconverted.
  for (char c : std::string("gG/:@`\x80 ")) EXPECT_EQ(hexDigitValue(c), -1) << int(c);
  EXPECT_EQ(hexByteValue('7', 'f'), 0x7f);
  // 255 and the error value -1 must remain distinct, which they would not in a signed byte.
  EXPECT_EQ(hexByteValue('F', 'F'), 0xff);
  EXPECT_EQ(hexByteValue('0', '0'), 0);
  EXPECT_EQ(hexByteValue('g', '0'), -1);
  EXPECT_EQ(hexByteValue('0', 'g'), -1);
}

TEST(DeviceTexts, SanitizingReplacesUnprintableBytesAndTrims) {
  EXPECT_EQ(sanitizeDeviceText("Cruzer\x07" "Blade"), "Cruzer.Blade");
  EXPECT_EQ(sanitizeDeviceText("  Model  "), "Model");
  EXPECT_EQ(sanitizeDeviceText(" \tModel \t"), ".Model .") << "a tab is unprintable before it is a blank";
  // 0x7f and 0xff are replaced, while "~", the last printable ASCII character, stays.
  EXPECT_EQ(sanitizeDeviceText("\x7f\xff~ "), "..~");
  // The length is given so that the zero byte becomes part of the string.
  EXPECT_EQ(sanitizeDeviceText(std::string("a\0b", 3)), "a.b");
  EXPECT_EQ(sanitizeDeviceText("\n"), ".") << "a newline is not a blank";
  EXPECT_EQ(sanitizeDeviceText(""), "");
}

TEST(DrivesVFSRealMachine, TopLevelListingSucceeds) {
  // An override still in force would make this test look at a fake tree, so it stops if one of the
  // variables is set.
  for (const char* name : {"QUARVIK_SYSFS_ROOT", "QUARVIK_DEV_ROOT", "QUARVIK_BY_ID_ROOT", "QUARVIK_MOUNTINFO"}) {
    ASSERT_EQ(std::getenv(name), nullptr) << name << " is set";
  }
  std::unique_ptr<DrivesVFS> drives(DrivesVFS::create(nullptr));
  std::vector<std::string> out;
  EXPECT_TRUE(drives->list("", &out));
  // What is listed depends on the machine, so the start of the lines is checked and not their
  // number; an empty list passes too.
  for (const std::string& line : out) EXPECT_EQ(line.compare(0, 5, "type="), 0) << line;
}

}  // namespace

// Whether a row gets an expander is decided by the first entry alone.
TEST_F(FakeMachine, AFolderHasChildrenWhenItHoldsAnyEntry) {
  writeFile("full/one.img", "data");
  makeFolder("empty");
  auto drives = makeDrives("");
  EXPECT_TRUE(drives->hasChildren(path("full").c_str()));
  EXPECT_FALSE(drives->hasChildren(path("empty").c_str()));
  // A missing folder counts as having no children.
  EXPECT_FALSE(drives->hasChildren(path("missing").c_str()));
}
