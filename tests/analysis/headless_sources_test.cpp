// Image files of every kind recovered without a user: the source's attributes come
// from what the image holds (a floppy, a disk with a partition table, a volume of
// its own), and the files that come out are those sleuthkit recovers.
#include "scan/source_attributes.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "analysis/headless_recovery.h"
#include "tool_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tool_images::digestsBelow;

std::string q(const std::string& text) { return shellQuote(text); }

struct ImageCase {
  const char* what;
  const char* make;        // shell commands that make an empty volume in $IMG
  const char* volumeByte;  // byte offset of the volume, for mtools
  const char* volumeLba;   // its sector, for sleuthkit
  bool usesPartitionTables;
  bool isFloppy;
};

const ImageCase kImageCases[] = {
    {"1.44 MB floppy", "mkfs.vfat -C -F 12 \"$IMG\" 1440 >/dev/null", "0", "0", false, true},
    {"disk with a FAT partition",
     "truncate -s 16M \"$IMG\"\n"
     "echo 'start=2048, type=6' | sfdisk -q \"$IMG\"\n"
     "mkfs.vfat -F 16 --offset 2048 \"$IMG\" 15360 >/dev/null",
     "1048576", "2048", true, false},
    {"volume without a table", "truncate -s 16M \"$IMG\"\nmkfs.vfat -F 16 \"$IMG\" >/dev/null", "0", "0", false,
     false},
};

TEST(HeadlessSourcesTest, EveryKindOfImageGivesWhatSleuthkitRecovers) {
  for (const ImageCase& c : kImageCases) {
    SCOPED_TRACE(c.what);
    TempDir dir("quarvik-sources");
    const std::string image = dir.file("source.img");
    const std::string content = dir.file("content");
    const std::string script =
        "set -e\nexport MTOOLS_SKIP_CHECK=1\nIMG=" + q(image) + "\n" + c.make + "\n" +
        "TARGET=\"$IMG@@" + c.volumeByte + "\"\n"
        "mkdir -p " + q(content + "/SUB") + "\ncd " + q(content) + "\n"
        "echo hello > A.TXT\n"
        "seq 1 20000 > SUB/NUMBERS.TXT\n"
        "python3 -c 'import random, sys; random.seed(4); sys.stdout.buffer.write(random.randbytes(3000))' "
        "> 'Long name here.dat'\n"
        "python3 -c 'import random, sys; random.seed(5); sys.stdout.buffer.write(random.randbytes(30000))' "
        "> gone.bin\n"
        "mcopy -s -i \"$TARGET\" * ::/\n"
        "mdel -i \"$TARGET\" ::/gone.bin\n"
        "tsk_recover -e -o " + c.volumeLba + " \"$IMG\" " + q(dir.file("sleuthkit")) + " >/dev/null\n";
    ASSERT_EQ(commandStatus("bash -c " + q(script)), 0) << script;

    CountedPointer<Driver> driver = openImageSource(image);
    ASSERT_NE(driver.get(), nullptr);
    EXPECT_EQ(driver->usesPartitionTables(), c.usesPartitionTables);
    EXPECT_EQ(driver->isFloppy(), c.isFloppy);

    const std::string out = dir.file("out");
    HeadlessSummary summary;
    std::string error;
    ASSERT_TRUE(recoverHeadless(driver, out, false, summary, error)) << error;
    EXPECT_EQ(summary.offered, 1u);
    EXPECT_EQ(summary.volumes, 1u);
    EXPECT_EQ(summary.errorFiles, 0);

    const std::map<std::string, std::string> expected = digestsBelow(dir.file("sleuthkit"));
    ASSERT_EQ(expected.size(), 4u) << commandOutput("cd " + q(dir.file("sleuthkit")) + " && find .");
    EXPECT_EQ(digestsBelow(out + "/1"), expected);
  }
}

}  // namespace
