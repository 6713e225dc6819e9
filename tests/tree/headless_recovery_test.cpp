/*
 * Each test builds a real FAT32 disk image with shell tools, runs tree::recoverHeadless on it and
 * checks what lands in the output folder. The reference data stays outside the image: the content
 * folder for live files and deleted.bin for the deleted one, compared by MD5. SetUp runs before
 * each test, so no test sees an image or output left by another.
 */
#include "tree/headless_recovery.h"

#include "devices/reader_file.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 2048 sectors of 512 bytes are 1 MiB, the offset kMtoolsImage gives to mtools, so the two must
// change together.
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
    // The volume takes 80896 KiB, which is 79 MiB: the 80 MiB image less the 1 MiB before the
    // partition. Fixed seeds make the random files the same on every run. DELME.BIN is copied last
    // and nothing is written to the volume's files after mdel, so its clusters are not reused.
    // Both dd calls need conv=notrunc, or they would cut the image off after the sector they
    // write.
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
    // A fatal failure here makes the test body be skipped, so no test runs on a half-built image.
    ASSERT_EQ(commandStatus(script), 0) << script;
  }

  static std::string q(const std::string& text) { return shellQuote(text); }

  // A failed open is recorded with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function
  // that returns a value; the driver is returned either way.
  CountedPointer<Driver> openDriver() {
    auto* file = new dt::ReaderFile;
    CountedPointer<dt::Reader> reader(file);
    EXPECT_TRUE(file->open(image_));
    return CountedPointer<Driver>(new Driver(reader, 512));
  }

  // Relative paths of the regular files below a folder, as find prints them.
  static std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    const std::string listing = commandOutput("cd " + q(folder) + " && find . -type f | sed 's|^\\./||' | sort");
    size_t begin = 0;
    // Only text ended by a newline becomes an entry, so an empty listing gives an empty vector.
    for (size_t end; (end = listing.find('\n', begin)) != std::string::npos; begin = end + 1) {
      files.push_back(listing.substr(begin, end - begin));
    }
    return files;
  }

  TempDir dir_{"quarvik-headless"};
  TempDir out_{"quarvik-headless-out"};
  std::string content_;
  std::string deleted_;
  std::string image_;
};

TEST_F(HeadlessRecoveryTest, RecoversLiveAndDeletedFilesOfAVolumeWithoutBootSector) {
  tree::HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(tree::recoverHeadless(openDriver(), out_.path(), false, summary, error)) << error;
  ASSERT_EQ(summary.offered, 1u);
  ASSERT_EQ(summary.volumes, 1u);
  EXPECT_EQ(summary.errorFiles, 0);

  const std::string volume = out_.file("1");
  const std::vector<std::string> originals = filesBelow(content_);
  // Without this count, an empty listing would let the loop below pass with nothing compared.
  ASSERT_EQ(originals.size(), 5u);
  for (const std::string& path : originals) {
    EXPECT_EQ(md5sumOf(volume + "/" + path), md5sumOf(content_ + "/" + path)) << path;
  }

  // The deleted entry keeps its name but its first character.
  const std::string found =
      commandOutput("cd " + q(volume) + " && find . -maxdepth 1 -type f -name '?ELME.BIN' | head -1");
  // This also guards the size() - 1 below, which drops the newline that head leaves at the end.
  ASSERT_FALSE(found.empty()) << commandOutput("ls -la " + q(volume));
  EXPECT_EQ(md5sumOf(volume + "/" + found.substr(0, found.size() - 1)), md5sumOf(deleted_));

  // The report names every recovered file.
  const std::string report = commandOutput("cat " + q(out_.file("1.txt")));
  for (const char* name : {"HELLO.TXT", "note.txt", "big photo.bin", "numbers.txt"}) {
    EXPECT_NE(report.find(name), std::string::npos) << name << "\n" << report;
  }
}

TEST_F(HeadlessRecoveryTest, DeletedOnlyRecoversJustTheDeletedFile) {
  tree::HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(tree::recoverHeadless(openDriver(), out_.path(), true, summary, error)) << error;
  ASSERT_EQ(summary.volumes, 1u);
  const std::vector<std::string> files = filesBelow(out_.file("1"));
  ASSERT_EQ(files.size(), 1u);
  // The path is relative to the volume folder, so this match also shows that the file was
  // recovered at the top level.
  EXPECT_EQ(files[0].substr(1), "ELME.BIN");
  EXPECT_EQ(md5sumOf(out_.file("1/" + files[0])), md5sumOf(deleted_));
}

TEST_F(HeadlessRecoveryTest, UnwritableOutputIsAnError) {
  tree::HeadlessSummary summary;
  std::string error;
  // A plain file stands where the output folder should be, so the failure does not depend on
  // permissions and occurs for root too.
  ASSERT_EQ(commandStatus("touch " + q(out_.file("plain"))), 0);
  EXPECT_FALSE(tree::recoverHeadless(openDriver(), out_.file("plain"), false, summary, error));
  EXPECT_NE(error, "");
}

}  // namespace
