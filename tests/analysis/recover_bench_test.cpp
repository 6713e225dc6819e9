// recover_bench opens any source the program can: a RAID 5 set of three image files
// and a range of a disk image, both described by a description string, and recovers
// from them what sleuthkit recovers from the volume they hold; --quick does the same
// from a quick scan at the volume's boot sector.
#include "foundation/description_value.h"
#include "support/raid5_members.h"
#include "support/scratch_mount.h"
#include "tool_images.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using disk_fixtures::number;
using disk_fixtures::q;

constexpr uint64_t kStripe = 65536;

std::string bench() { return RECOVER_BENCH_PATH; }

// The files recovered below the folder are those sleuthkit recovered, byte for byte.
// The tree lists the volume label's entry in the root as an empty file; sleuthkit
// shows it apart.
void expectRecovered(const std::string& folder, const std::map<std::string, std::string>& expected) {
  std::map<std::string, std::string> got = tool_images::digestsBelow(folder);
  got.erase(tool_images::kLabel);
  EXPECT_TRUE(got == expected) << folder << "\n" << tool_images::digestDifference(got, expected);
}

// Runs the bench; its output is shown when it fails.
bool runBench(const std::string& arguments, const std::string& outDir) {
  const CommandResult result = runCommand(q(bench()) + " " + arguments + " " + q(outDir) + " 2>&1");
  EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
  return result.status == 0;
}

class RecoverBenchTest : public testing::Test {
 protected:
  TempDir dir_{"quarvik-recover-bench"};
};

TEST_F(RecoverBenchTest, RecoversFromARaid5DescriptionWhatSleuthkitRecoversFromTheVolume) {
  std::string volume;
  ASSERT_TRUE(tool_images::makeImage(dir_, {"Fat16", 16, 0, 40000, 4}, volume));
  const std::vector<std::string> members = {dir_.file("member 0.img"), dir_.file("member|1.img"),
                                            dir_.file("member%2.img")};
  ASSERT_TRUE(splitIntoRaid5(volume, members, kStripe));
  const std::string description = "type=raid5|id=set|components=" + encodeDescriptionValue(members[0]) + "," +
                                  encodeDescriptionValue(members[1]) + "," + encodeDescriptionValue(members[2]) +
                                  "|blockSize=" + number(kStripe);

  const std::map<std::string, std::string> expected = tool_images::sleuthkitDigests(dir_, volume, 0);
  ASSERT_GE(expected.size(), 40u);
  const std::string out = dir_.file("out");
  ASSERT_TRUE(runBench(q(description), out));
  expectRecovered(out + "/1", expected);
}

TEST_F(RecoverBenchTest, RecoversFromARangeDescriptionAndFromAQuickScan) {
  const tool_images::ImageKind kind = tool_images::imageKinds()[2];  // FAT32 at sector 2048 of a disk
  std::string disk;
  ASSERT_TRUE(tool_images::makeImage(dir_, kind, disk));
  const std::map<std::string, std::string> expected = tool_images::sleuthkitDigests(dir_, disk, kind.volumeLba);
  ASSERT_GE(expected.size(), 40u);

  const std::string range = "type=range|id=part|components=" + encodeDescriptionValue(disk) +
                            "|rangeOffset=" + number(uint64_t(kind.volumeLba) * 512) +
                            "|rangeSize=" + number(uint64_t(kind.sectors) * 512);
  ASSERT_TRUE(runBench(q(range), dir_.file("range")));
  expectRecovered(dir_.file("range/1"), expected);

  ASSERT_TRUE(runBench("--quick " + number(kind.volumeLba) + " " + q(disk), dir_.file("quick")));
  expectRecovered(dir_.file("quick/1"), expected);
}

TEST_F(RecoverBenchTest, RefusesWhatItCannotOpenOrScan) {
  std::string volume;
  ASSERT_TRUE(tool_images::makeImage(dir_, tool_images::imageKinds()[0], volume));
  const std::string out = " " + q(dir_.file("out"));
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {q("type=raid5|id=set|components=" + volume + "|blockSize=512") + out, 1},  // one member is too few
      {q("type=range|id=r|components=" + volume + "|rangeOffset=0|rangeSize=99999999999") + out, 1},
      {"--quick 7 " + q(volume) + out, 1},  // no boot sector there
      {"--quick x " + q(volume) + out, 2},
      {q(volume), 2},  // no output folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runCommand(q(bench()) + " " + c.arguments + " >/dev/null 2>&1").status, c.status) << c.arguments;
  }
}

// A source that cannot be opened stops the run with the reason: the key and value
// refused, or the component and the system's words.
TEST_F(RecoverBenchTest, SaysWhyASourceCannotBeOpened) {
  std::string members;
  for (const char* name : {"a.img", "b.img", "c.img"}) {
    std::ofstream(dir_.file(name), std::ios::binary) << std::string(65536, 'x');
    members += (members.empty() ? "" : ",") + dir_.file(name);
  }
  const std::string missing = dir_.file("gone.img");
  const struct {
    std::string source;
    std::string reason;
  } cases[] = {
      {"type=raid5|id=set|components=" + members + "|blockSize=0", "blockSize \"0\" is not a positive multiple of 512"},
      {"type=raid0|id=set|components=" + members, "blockSize \"\" is not a positive multiple of 512"},
      {"type=raid5|id=set|components=" + members + "|blockSize=3", "blockSize \"3\" is not a positive multiple of 512"},
      {"type=raid5|id=set|components=" + dir_.file("a.img") + "|blockSize=512",
       "wrong number of components: 1 (raid5 needs at least 2)"},
      {"type=jbod|id=set|components=" + members + "," + missing,
       "component " + missing + ": No such file or directory"},
      {missing, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const CommandResult result =
        runCommand(q(bench()) + " " + q(c.source) + " " + q(dir_.file("out")) + " 2>&1 >/dev/null");
    EXPECT_EQ(result.status, 1) << c.source;
    EXPECT_EQ(result.output, "cannot open " + c.source + ": " + c.reason + "\n");
  }
}

TEST_F(RecoverBenchTest, ASavedScanRecoversWhatTheScanRecovered) {
  const tool_images::ImageKind kind = tool_images::imageKinds()[1];  // FAT16 behind a partition table
  std::string disk;
  ASSERT_TRUE(tool_images::makeImage(dir_, kind, disk));
  const std::map<std::string, std::string> expected = tool_images::sleuthkitDigests(dir_, disk, kind.volumeLba);
  const std::string scan = dir_.file("Scan.bin");
  ASSERT_TRUE(runBench("--save-scan " + q(scan) + " " + q(disk), dir_.file("scanned")));
  ASSERT_TRUE(runBench("--load-scan " + q(scan) + " " + q(disk), dir_.file("loaded")));
  expectRecovered(dir_.file("loaded/1"), expected);
  EXPECT_TRUE(tool_images::digestsBelow(dir_.file("loaded")) == tool_images::digestsBelow(dir_.file("scanned")));
  // A damaged saved scan is refused.
  runChecked("truncate -s 100 " + q(scan));
  EXPECT_EQ(runCommand(q(bench()) + " --load-scan " + q(scan) + " " + q(disk) + " " + q(dir_.file("x")) +
                       " >/dev/null 2>&1").status,
            1);
}

// An image that ends inside its volume: the folder that lay past the end cannot be
// read. The printed summary and the report say how many of its sectors were lost,
// the exit status says the recovery is not whole, and the file before the end
// still comes out whole.
TEST_F(RecoverBenchTest, AFolderPastTheEndOfTheImageIsCountedAndFailsTheRun) {
  const std::string image = dir_.file("cut.img");
  const std::string content = dir_.file("content");
  ASSERT_TRUE(disk_fixtures::makeSparseImage(image, 40000));
  ASSERT_TRUE(disk_fixtures::formatFat(image, 0, 40000, 16, "CUT"));
  const std::string target = disk_fixtures::mtoolsImage(image, 0);
  ASSERT_TRUE(disk_fixtures::runTools("mkdir -p " + q(content + "/DIR") + "\ncd " + q(content) +
                                      "\nhead -c 200000 /dev/urandom > BIG.BIN\necho inside > DIR/IN.TXT\n"
                                      "mcopy -i " + target + " BIG.BIN ::/\nmcopy -s -i " + target + " DIR ::/\n"));
  uint64_t folderInode = 0;
  for (const fat_tree_fixtures::FlsRow& row : fat_tree_fixtures::readFls(image, 0, false)) {
    if (row.path == "DIR") folderInode = row.inode;
  }
  ASSERT_NE(folderInode, 0u);
  const std::vector<uint64_t> folderSectors = disk_fixtures::readFatFileSectors(image, 0, folderInode);
  ASSERT_FALSE(folderSectors.empty());
  const uint64_t clusterSectors = disk_fixtures::readFsstat(image, 0).number("Cluster Size") / 512;
  ASSERT_NE(clusterSectors, 0u);
  const std::string big = commandOutput("md5sum < " + q(content + "/BIG.BIN"));
  runChecked("truncate -s " + number(folderSectors.front() * 512) + " " + q(image));

  const std::string out = dir_.file("out");
  const CommandResult result = runCommand(q(bench()) + " --all " + q(image) + " " + q(out) + " 2>&1");
  EXPECT_EQ(result.status, 3) << result.output;
  const std::string line =
      number(clusterSectors) + " directory sectors could not be read; files listed there may be missing or unnamed\n";
  EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
  const std::string report = commandOutput("cat " + q(out + "/1.txt"));
  EXPECT_NE(report.find("\n" + line), std::string::npos) << report;
  EXPECT_EQ(commandOutput("md5sum < " + q(out + "/1/BIG.BIN")), big);
}

// Output on the source could overwrite what is being recovered: a saved scan onto a
// member of the RAID set, or an output folder in the file system mounted from the
// image, is refused before anything is written.
TEST_F(RecoverBenchTest, RefusesOutputOnTheSource) {
  std::string volume;
  ASSERT_TRUE(tool_images::makeImage(dir_, tool_images::imageKinds()[3], volume));  // NTFS
  const std::string digest = commandOutput("md5sum < " + q(volume));
  const std::string raid = "type=raid5|id=set|blockSize=512|components=" + volume + "," + volume + "," + volume;
  const std::string out = " " + q(dir_.file("out"));
  for (const std::string& arguments : {"--save-scan " + q(volume) + " " + q(volume) + out,
                                       "--save-scan " + q(volume) + " " + q(raid) + out, q(volume) + " " + q(volume)}) {
    EXPECT_EQ(runCommand(q(bench()) + " " + arguments + " >/dev/null 2>&1").status, 1) << arguments;
  }
  EXPECT_EQ(commandOutput("md5sum < " + q(volume)), digest);

  const std::string mounted = dir_.file("mounted");
  ScratchMount mount(volume, mounted, {{"true", "ntfs-3g \"$D\" \"$M\""}});
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount the image here";
  EXPECT_EQ(runCommand(q(bench()) + " " + q(volume) + " " + q(mounted + "/recovered") + " >/dev/null 2>&1").status, 1);
  struct stat info;
  EXPECT_NE(stat((mounted + "/recovered").c_str(), &info), 0);
}

}  // namespace
