#include "analysis/headless_recovery.h"

#include "devices/reader_file.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The image as a source of 512-byte sectors.
CountedPointer<Driver> openImageDriver(const std::string& image) {
  auto* file = new dt::ReaderFile;
  CountedPointer<dt::Reader> reader(file);
  EXPECT_TRUE(file->open(image));
  return CountedPointer<Driver>(new Driver(reader, 512));
}

// Relative paths of the regular files below a folder, as find prints them.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  const std::string listing =
      commandOutput("cd " + shellQuote(folder) + " && find . -type f | sed 's|^\\./||' | sort");
  size_t begin = 0;
  for (size_t end; (end = listing.find('\n', begin)) != std::string::npos; begin = end + 1) {
    files.push_back(listing.substr(begin, end - begin));
  }
  return files;
}

const std::string kPartitionStart = "2048";  // sectors
const std::string kMtoolsImage = "@@1M";

// A partitioned disk with one FAT32 volume filled by mcopy, one file deleted by mdel,
// then the partition table and the volume's primary boot sector zeroed: only the
// backup boot sector and the scan's evidence are left to find the volume by.
class HeadlessRecoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    content_ = dir_.file("content");
    deleted_ = dir_.file("deleted.bin");
    image_ = dir_.file("disk.img");
    const std::string script =
        "set -e\n"
        "mkdir -p " + q(content_) + "\ncd " + q(content_) + "\n"
        "mkdir -p 'Documents/Deep Folder/Deeper' Pictures EMPTY\n"
        "echo hello > HELLO.TXT\n"
        "printf 'nested text\\n' > 'Documents/Deep Folder/Deeper/note.txt'\n"
        "python3 -c 'import random, sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(1536000))' "
        "> 'Pictures/big photo.bin'\n"
        "python3 -c 'import random, sys; random.seed(2); sys.stdout.buffer.write(random.randbytes(7777))' "
        "> Documents/report.dat\n"
        "seq 1 5000 > 'Documents/Deep Folder/numbers.txt'\n"
        "python3 -c 'import random, sys; random.seed(3); sys.stdout.buffer.write(random.randbytes(100000))' "
        "> " + q(deleted_) + "\n"
        "truncate -s 80M " + q(image_) + "\n"
        "echo 'start=" + kPartitionStart + ", type=c' | sfdisk -q " + q(image_) + "\n"
        "mkfs.vfat -F 32 -S 512 -s 1 --offset " + kPartitionStart + " -n HEADLESS " + q(image_) +
        " 80896 >/dev/null\n"
        "export MTOOLS_SKIP_CHECK=1\n"
        "mcopy -s -i " + q(image_ + kMtoolsImage) + " " + q(content_) + "/* ::/\n"
        "mcopy -i " + q(image_ + kMtoolsImage) + " " + q(deleted_) + " ::/DELME.BIN\n"
        "mdel -i " + q(image_ + kMtoolsImage) + " ::/DELME.BIN\n"
        "dd if=/dev/zero of=" + q(image_) + " bs=512 count=1 conv=notrunc status=none\n"
        "dd if=/dev/zero of=" + q(image_) + " bs=512 seek=" + kPartitionStart +
        " count=1 conv=notrunc status=none\n";
    ASSERT_EQ(commandStatus(script), 0) << script;
  }

  static std::string q(const std::string& text) { return shellQuote(text); }

  CountedPointer<Driver> openDriver() { return openImageDriver(image_); }

  TempDir dir_{"quarvik-headless"};
  TempDir out_{"quarvik-headless-out"};
  std::string content_;
  std::string deleted_;
  std::string image_;
};

TEST_F(HeadlessRecoveryTest, RecoversLiveAndDeletedFilesOfAVolumeWithoutBootSector) {
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openDriver(), out_.path(), false, summary, error)) << error;
  ASSERT_EQ(summary.offered, 1u);
  ASSERT_EQ(summary.volumes, 1u);
  EXPECT_EQ(summary.errorFiles, 0);

  const std::string volume = out_.file("1");
  const std::vector<std::string> originals = filesBelow(content_);
  ASSERT_EQ(originals.size(), 5u);
  for (const std::string& path : originals) {
    EXPECT_EQ(md5sumOf(volume + "/" + path), md5sumOf(content_ + "/" + path)) << path;
  }

  // The deleted entry keeps its name but its first character.
  const std::string found =
      commandOutput("cd " + q(volume) + " && find . -maxdepth 1 -type f -name '?ELME.BIN' | head -1");
  ASSERT_FALSE(found.empty()) << commandOutput("ls -la " + q(volume));
  EXPECT_EQ(md5sumOf(volume + "/" + found.substr(0, found.size() - 1)), md5sumOf(deleted_));

  // The report names every recovered file.
  const std::string report = commandOutput("cat " + q(out_.file("1.txt")));
  for (const char* name : {"HELLO.TXT", "note.txt", "big photo.bin", "numbers.txt"}) {
    EXPECT_NE(report.find(name), std::string::npos) << name << "\n" << report;
  }
}

TEST_F(HeadlessRecoveryTest, DeletedOnlyRecoversJustTheDeletedFile) {
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openDriver(), out_.path(), true, summary, error)) << error;
  ASSERT_EQ(summary.volumes, 1u);
  const std::vector<std::string> files = filesBelow(out_.file("1"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(1), "ELME.BIN");
  EXPECT_EQ(md5sumOf(out_.file("1/" + files[0])), md5sumOf(deleted_));
}

TEST_F(HeadlessRecoveryTest, UnwritableOutputIsAnError) {
  HeadlessSummary summary;
  std::string error;
  ASSERT_EQ(commandStatus("touch " + q(out_.file("plain"))), 0);
  EXPECT_FALSE(recoverHeadless(openDriver(), out_.file("plain"), false, summary, error));
  EXPECT_NE(error, "");
}

// The same loss on an NTFS volume: filled through an ntfs-3g mount, one file
// removed, then the partition table and the volume's primary boot sector zeroed.
class HeadlessNtfsRecoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (commandStatus("PATH=\"$PATH:/usr/sbin:/sbin\" command -v mkntfs >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "mkntfs is missing";
    }
    content_ = dir_.file("content");
    deleted_ = dir_.file("deleted.bin");
    volume_ = dir_.file("vol.img");
    mount_ = dir_.file("mnt");
    image_ = dir_.file("disk.img");
    const std::string script =
        "set -e\nexport PATH=\"$PATH:/usr/sbin:/sbin\"\n"
        "mkdir -p " + q(content_) + " " + q(mount_) + "\ncd " + q(content_) + "\n"
        "mkdir -p 'Documents/Deep Folder/Deeper' Pictures Empty\n"
        "echo hello > hello.txt\n"
        "printf 'nested text\\n' > 'Documents/Deep Folder/Deeper/note.txt'\n"
        "python3 -c 'import random, sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(1536000))' "
        "> 'Pictures/big photo.bin'\n"
        "python3 -c 'import random, sys; random.seed(2); sys.stdout.buffer.write(random.randbytes(7777))' "
        "> Documents/report.dat\n"
        "seq 1 5000 > 'Documents/Deep Folder/numbers.txt'\n"
        "python3 -c 'import random, sys; random.seed(3); sys.stdout.buffer.write(random.randbytes(100000))' "
        "> " + q(deleted_) + "\n"
        "truncate -s " + std::to_string(kNtfsSectors * 512) + " " + q(volume_) + "\n"
        "mkntfs -F -Q -q -s 512 -c 4096 -p " + kPartitionStart + " " + q(volume_) + " >/dev/null 2>&1\n"
        "truncate -s 64M " + q(image_) + "\n"
        "echo 'start=" + kPartitionStart + ", size=" + std::to_string(kNtfsSectors) + ", type=7' | sfdisk -q " +
        q(image_) + "\n";
    ASSERT_EQ(commandStatus(script), 0) << script;
    fuse_ = commandStatus("ntfs-3g " + q(volume_) + " " + q(mount_) + " 2>/dev/null") == 0;
    std::string fill;
    if (fuse_) {
      fill = "set -e\n"
             "cp -r " + q(content_) + "/. " + q(mount_) + "/\n"
             "cp " + q(deleted_) + " " + q(mount_ + "/delme.bin") + "\n"
             "sync\nrm " + q(mount_ + "/delme.bin") + "\n"
             "fusermount -u " + q(mount_) + "\n";
    } else {
      // Without FUSE ntfscp can only add files to folders that exist: put them all in the root.
      fill = "set -e\nexport PATH=\"$PATH:/usr/sbin:/sbin\"\ncd " + q(content_) + "\n"
             "find . -type f | while read -r f; do ntfscp -f -q " + q(volume_) +
             " \"$f\" \"$(basename \"$f\")\"; done\n";
      flat_ = true;
    }
    const int filled = commandStatus(fill);
    if (fuse_ && filled != 0) commandStatus("fusermount -u " + q(mount_) + " 2>/dev/null");
    ASSERT_EQ(filled, 0) << fill;
    const std::string lose =
        "set -e\n"
        "dd if=" + q(volume_) + " of=" + q(image_) + " bs=512 seek=" + kPartitionStart +
        " conv=notrunc status=none\n"
        "dd if=/dev/zero of=" + q(image_) + " bs=512 count=1 conv=notrunc status=none\n"
        "dd if=/dev/zero of=" + q(image_) + " bs=512 seek=" + kPartitionStart +
        " count=1 conv=notrunc status=none\n";
    ASSERT_EQ(commandStatus(lose), 0) << lose;
  }

  static std::string q(const std::string& text) { return shellQuote(text); }

  CountedPointer<Driver> openDriver() { return openImageDriver(image_); }

  static constexpr uint64_t kNtfsSectors = 129024;  // 64 MiB less the first MiB

  TempDir dir_{"quarvik-headless-ntfs"};
  TempDir out_{"quarvik-headless-ntfs-out"};
  std::string content_;
  std::string deleted_;
  std::string volume_;
  std::string mount_;
  std::string image_;
  bool fuse_ = false;
  bool flat_ = false;
};

TEST_F(HeadlessNtfsRecoveryTest, RecoversFilesOfAVolumeWithoutBootSector) {
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openDriver(), out_.path(), false, summary, error)) << error;
  ASSERT_EQ(summary.offered, 1u);
  ASSERT_EQ(summary.volumes, 1u);

  // Metadata files with no unnamed data stream ($Secure, the $Extend files) cannot
  // be copied and are marked; no user file may be.
  const std::string reportFile = q(out_.file("1.txt"));
  const std::string report = commandOutput("cat " + reportFile);
  const std::string marked = commandOutput("grep -c 'recovered with errors' " + reportFile);
  const std::string markedSystem = commandOutput("grep -c '^\\$.*recovered with errors' " + reportFile);
  EXPECT_EQ(marked, markedSystem) << report;
  EXPECT_EQ(std::to_string(summary.errorFiles) + "\n", marked) << report;
  for (const char* name : {"hello.txt", "note.txt", "big photo.bin", "numbers.txt", "report.dat"}) {
    EXPECT_NE(report.find(name), std::string::npos) << name << "\n" << report;
  }

  const std::string volume = out_.file("1");
  const std::vector<std::string> originals = filesBelow(content_);
  ASSERT_EQ(originals.size(), 5u);
  for (const std::string& path : originals) {
    const std::string recovered = flat_ ? path.substr(path.rfind('/') + 1) : path;
    EXPECT_EQ(md5sumOf(volume + "/" + recovered), md5sumOf(content_ + "/" + path))
        << path << "\n" << commandOutput("cd " + q(volume) + " && find . | sort");
  }
  // The root no longer lists the removed file, so it comes out under "Found", whole.
  if (fuse_) {
    EXPECT_EQ(md5sumOf(volume + "/Found/delme.bin"), md5sumOf(deleted_))
        << commandOutput("cd " + q(volume) + " && find . | sort");
  }
}

}  // namespace
