#include "analysis/headless_recovery.h"

#include "devices/reader_file.h"
#include "scan/disk_fixtures.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/refusing_destination.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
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

// An output with room for all but the biggest file: that file is removed and marked
// in a report written in full, the selection's size is warned of, the run goes on to
// the files found by content, and the summary tells the failure.
TEST_F(HeadlessRecoveryTest, SmallOutputFailsOnlyTheFilesItCannotHold) {
  const std::string small = dir_.file("small");
  ScratchMount disk(small, small, {{"true", "mount -t tmpfs -o size=1m tmpfs \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  HeadlessSummary summary;
  std::string error;
  testing::internal::CaptureStderr();
  bool ran;
  {
    LogCapture quiet;
    ran = recoverHeadless(openDriver(), small, false, summary, error);
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran) << error;
  ASSERT_EQ(summary.volumes, 1u);
  EXPECT_NE(warnings.find("warning: the tagged files of 1 take "), std::string::npos) << warnings;

  const std::string cause = g_strerror(ENOSPC);
  EXPECT_EQ(summary.errorFiles, 1);
  EXPECT_EQ(summary.notWrittenFiles, 1);
  ASSERT_FALSE(summary.failures.empty());
  EXPECT_EQ(summary.failures[0].rfind("1: 1 of ", 0), 0u) << summary.failures[0];
  EXPECT_NE(summary.failures[0].find(cause), std::string::npos) << summary.failures[0];
  EXPECT_EQ(summary.reportsNotWritten, 0);

  // No copy stands truncated: every file is missing or whole.
  for (const std::string& path : filesBelow(content_)) {
    const std::string copy = small + "/1/" + path;
    if (path == "Pictures/big photo.bin") {
      EXPECT_FALSE(g_file_test(copy.c_str(), G_FILE_TEST_EXISTS));
    } else {
      EXPECT_EQ(md5sumOf(copy), md5sumOf(content_ + "/" + path)) << path;
    }
  }
  const std::string report = commandOutput("grep '^big photo.bin ' " + q(small + "/1.txt"));
  EXPECT_NE(report.find(" (recovered with errors) (not written: " + cause + ")\n"), std::string::npos) << report;
  // The files found by content were still looked at.
  EXPECT_TRUE(g_file_test((small + "/found.txt").c_str(), G_FILE_TEST_IS_REGULAR));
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

  // Metadata files with no data stream of their own ($Secure, the $Extend indexes)
  // come out empty and whole: nothing is marked.
  const std::string report = commandOutput("cat " + q(out_.file("1.txt")));
  EXPECT_EQ(summary.errorFiles, 0) << report;
  EXPECT_EQ(report.find("recovered with errors"), std::string::npos) << report;
  EXPECT_EQ(commandOutput("stat -c %s " + q(out_.file("1/$Secure"))), "0\n");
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

// ---- Volumes whose entries were edited after the tools made them ----

using disk_fixtures::q;
using disk_fixtures::runTools;

// Edits a FAT volume image entry by entry: "same" gives every short name F<4
// digits>.TXT the one name SAME.TXT; "wild OLD NEW" puts NEW in place of the long name
// OLD (of the same length) in its one long-name entry. The long name's checksum covers
// only the short name, so the entry stays valid.
const char* kFatEditScript = R"PY(
import re, sys
image, mode = sys.argv[1], sys.argv[2]
data = bytearray(open(image, 'rb').read())
done = 0
if mode == 'same':
    for m in re.finditer(rb'F\d{4}   TXT', data):
        if m.start() % 32 == 0:
            data[m.start():m.start() + 11] = b'SAME    TXT'
            done += 1
else:
    old, new = sys.argv[3].encode('utf-16-le'), sys.argv[4].encode('utf-16-le')
    for at in range(0, len(data) - 31, 32):
        entry = data[at:at + 32]
        if entry[11] == 0x0F and entry[1:1 + len(old)] == old and entry[1 + len(old):3 + len(old)] == b'\0\0':
            data[at + 1:at + 1 + len(new)] = new
            done += 1
if done == 0:
    sys.exit('nothing to edit')
open(image, 'wb').write(data)
)PY";

// A FAT16 volume image without a partition table, filled by mcopy from a folder
// that the test's commands fill, then edited by kFatEditScript.
class HeadlessEditedFatTest : public testing::Test {
 protected:
  bool build(const std::string& fill, const std::vector<std::string>& edits) {
    const std::string script = dir_.file("edit.py");
    std::ofstream(script) << kFatEditScript;
    std::string commands = "mkdir -p " + q(content_) + "\ncd " + q(content_) + "\n" + fill +
                           "\ntruncate -s 32M " + q(image_) + "\nmkfs.vfat -F 16 " + q(image_) +
                           " >/dev/null\nmcopy -s -i " + q(image_) + " " + q(content_) + "/* ::/\n";
    for (const std::string& edit : edits) commands += "python3 " + q(script) + " " + q(image_) + " " + edit + "\n";
    return runTools(commands);
  }

  // Recovers without a user; the files written whole must be all of them.
  void recover() {
    HeadlessSummary summary;
    std::string error;
    ASSERT_TRUE(recoverHeadless(openImageDriver(image_), out_.path(), false, summary, error)) << error;
    ASSERT_EQ(summary.volumes, 1u);
    EXPECT_EQ(summary.errorFiles, 0) << commandOutput("cat " + q(out_.file("1.txt")));
  }

  TempDir dir_{"quarvik-headless-edited"};
  TempDir out_{"quarvik-headless-edited-out"};
  std::string content_ = dir_.file("content");
  std::string image_ = dir_.file("fat.img");
};

// A root holding a file "A?" and a folder "A*" with files at several depths: both
// become "A_" on disk. The folder is made as "A_-1", and everything below "A*" goes
// into it, as sleuthkit writes it below "A*".
TEST_F(HeadlessEditedFatTest, RenamedFolderTakesEverythingBelowIt) {
  ASSERT_TRUE(build("mkdir -p As/sub/deeper\necho 'file A' > Aq\necho top > As/top.txt\n"
                    "echo deep > As/sub/deep.txt\necho x > As/sub/deeper/x.txt\necho other > OTHER.TXT",
                    {"wild Aq 'A?'", "wild As 'A*'"}));
  recover();
  const std::string tsk = dir_.file("tsk");
  ASSERT_EQ(commandStatus("tsk_recover -e " + q(image_) + " " + q(tsk) + " >/dev/null"), 0);
  const std::vector<std::pair<std::string, std::string>> sameFiles = {
      {"A?", "A_"},
      {"A*/top.txt", "A_-1/top.txt"},
      {"A*/sub/deep.txt", "A_-1/sub/deep.txt"},
      {"A*/sub/deeper/x.txt", "A_-1/sub/deeper/x.txt"},
      {"OTHER.TXT", "OTHER.TXT"},
  };
  ASSERT_EQ(filesBelow(tsk).size(), sameFiles.size()) << commandOutput("find " + q(tsk));
  EXPECT_EQ(filesBelow(out_.file("1")).size(), sameFiles.size()) << commandOutput("find " + q(out_.path()));
  for (const auto& same : sameFiles) {
    const std::string expected = md5sumOf(tsk + "/" + same.first);
    EXPECT_FALSE(expected.empty()) << same.first;
    EXPECT_EQ(md5sumOf(out_.file("1/" + same.second)), expected) << same.second;
  }
}

// 2,100 entries of one name in one folder all come out, each under a name of its own.
TEST_F(HeadlessEditedFatTest, ThousandsOfEqualNamesAllComeOut) {
  ASSERT_TRUE(build("mkdir MANY\nfor i in $(seq -w 1 2100); do echo \"file $i\" > MANY/F$i.TXT; done", {"same"}));
  ASSERT_EQ(commandOutput("fls -r " + q(image_) + " | grep -c 'SAME.TXT$'"), "2100\n");
  recover();
  const std::string many = q(out_.file("1/MANY"));
  EXPECT_EQ(commandOutput("ls " + many + " | sort | md5sum"),
            commandOutput("(echo SAME.TXT; for i in $(seq 1 2099); do echo SAME-$i.TXT; done) | sort | md5sum"));
  EXPECT_EQ(commandOutput("cat " + many + "/* | sort | md5sum"),
            commandOutput("for i in $(seq -w 1 2100); do echo \"file $i\"; done | md5sum"));
}

// Rewrites the $DATA attribute of one FILE record of a volume made by mkntfs (4 KiB
// clusters, 1 KiB records): two sparse runs of 2^40 clusters and every size 8 PiB.
// The fixups are undone before the edit and made again after it.
const char* kSparseClaimScript = R"PY(
import sys
image, mft_cluster, record_no = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cluster, record_bytes, sector = 4096, 1024, 512
with open(image, 'r+b') as f:
    at = mft_cluster * cluster + record_no * record_bytes
    f.seek(at)
    r = bytearray(f.read(record_bytes))
    usa, count = int.from_bytes(r[4:6], 'little'), int.from_bytes(r[6:8], 'little')
    for k in range(1, count):
        r[k * sector - 2:k * sector] = r[usa + 2 * k:usa + 2 * k + 2]
    p = int.from_bytes(r[0x14:0x16], 'little')
    while int.from_bytes(r[p:p + 4], 'little') != 0x80:
        p += int.from_bytes(r[p + 4:p + 8], 'little')
    old_length = int.from_bytes(r[p + 4:p + 8], 'little')
    runs = (bytes([0x06]) + (1 << 40).to_bytes(6, 'little')) * 2 + b'\0'
    length = 0x40 + (len(runs) + 7) // 8 * 8
    rest = r[p + old_length:int.from_bytes(r[0x18:0x1c], 'little')]
    attribute = bytearray(r[p:p + 0x40]) + runs + bytes(length - 0x40 - len(runs))
    attribute[4:8] = length.to_bytes(4, 'little')
    attribute[0x18:0x20] = ((1 << 41) - 1).to_bytes(8, 'little')
    for field in (0x28, 0x30, 0x38):
        attribute[field:field + 8] = (1 << 53).to_bytes(8, 'little')
    body = r[:p] + attribute + rest
    r[:len(body)] = body
    r[0x18:0x1c] = len(body).to_bytes(4, 'little')
    for k in range(1, count):
        r[usa + 2 * k:usa + 2 * k + 2] = r[k * sector - 2:k * sector]
        r[k * sector - 2:k * sector] = r[usa:usa + 2]
    f.seek(at)
    f.write(r)
)PY";

// A 16 MiB NTFS volume image of 20 files copied in by ntfscp and one whose data
// claims 8 PiB of holes: sleuthkit skips that file. It cannot be held by a file of
// the destination, so it is an error of its own, written as no more than it is, and
// every other file is recovered.
TEST(HeadlessSparseClaimTest, FileOfPetabytesOfHolesFailsAloneAndTakesNoRoom) {
  if (commandStatus("PATH=\"$PATH:/usr/sbin:/sbin\" command -v mkntfs >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mkntfs is missing";
  }
  TempDir dir("quarvik-headless-sparse");
  TempDir out("quarvik-headless-sparse-out");
  const std::string image = dir.file("ntfs.img");
  const std::string content = dir.file("content");
  const std::string script = dir.file("claim.py");
  std::ofstream(script) << kSparseClaimScript;
  ASSERT_TRUE(runTools(
      "export PATH=\"$PATH:/usr/sbin:/sbin\"\nmkdir -p " + q(content) + "\ncd " + q(content) +
      "\nfor i in $(seq 1 20); do python3 -c \"import random, sys; random.seed($i); "
      "sys.stdout.buffer.write(random.randbytes(1000 * $i))\" > file$i.bin; done\n"
      "python3 -c 'import sys; sys.stdout.buffer.write(b\"huge\" * 2048)' > huge.bin\n"
      "truncate -s 16M " + q(image) + "\nmkntfs -F -Q -q -s 512 -c 4096 " + q(image) +
      " >/dev/null 2>&1\nfor f in *; do ntfscp -f -q " + q(image) + " \"$f\" \"$f\"; done\n"
      "mft=$(fsstat " + q(image) + " | sed -n 's/^First Cluster of MFT: //p')\n"
      "record=$(fls " + q(image) + " | sed -n 's/^r\\/r \\([0-9]*\\)-128-[0-9]*:\\thuge.bin$/\\1/p')\n"
      "python3 " + q(script) + " " + q(image) + " \"$mft\" \"$record\"\n"));
  const std::string tsk = dir.file("tsk");
  ASSERT_EQ(commandStatus("tsk_recover -e " + q(image) + " " + q(tsk) + " >/dev/null 2>&1"), 0);
  const std::vector<std::string> written = filesBelow(tsk);
  ASSERT_EQ(written.size(), 20u);

  HeadlessSummary summary;
  std::string error;
  {
    // Whatever the file system of the test's folder allows, no file grows past 1 GiB.
    FileSizeLimit limit(uint64_t(1) << 30);
    LogCapture quiet;
    ASSERT_TRUE(recoverHeadless(openImageDriver(image), out.path(), false, summary, error)) << error;
  }
  ASSERT_EQ(summary.volumes, 1u);
  const std::string report = commandOutput("cat " + q(out.file("1.txt")));
  EXPECT_NE(report.find("huge.bin"), std::string::npos) << report;
  // Only it and the metadata files without a data stream are marked.
  EXPECT_EQ(commandOutput("grep -c 'recovered with errors' " + q(out.file("1.txt"))),
            std::to_string(summary.errorFiles) + "\n");
  EXPECT_EQ(commandOutput("grep 'recovered with errors' " + q(out.file("1.txt")) + " | grep -v '^\\$'"),
            commandOutput("grep '^huge.bin .* (recovered with errors) (not written: " +
                          std::string(g_strerror(EFBIG)) + ")$' " + q(out.file("1.txt"))))
      << report;
  EXPECT_NE(commandOutput("grep '^huge.bin ' " + q(out.file("1.txt"))), "") << report;
  for (const std::string& file : written) {
    EXPECT_EQ(md5sumOf(out.file("1/" + file)), md5sumOf(tsk + "/" + file)) << file;
  }
  // The whole output takes about the room of the files' data.
  EXPECT_LT(std::stoull(commandOutput("du -sk " + q(out.path()) + " | cut -f1")), 8192u);
}

}  // namespace
