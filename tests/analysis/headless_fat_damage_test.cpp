// Small FAT volumes (a few folders, so the subdirectories give the candidate search
// little to vote with) that lost one sector of a FAT or carry entries no FAT driver
// writes, recovered end to end the way recover_bench does it: the volume is still
// offered, every file comes out, and sleuthkit's tsk_recover -e finds no file that the
// recovery left out.
#include "analysis/headless_recovery.h"

#include "tree/fat_tree_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace fat_tree_fixtures;

constexpr uint32_t kVolumeLba = 2048;

struct SmallVolume {
  int fatBits;
  uint32_t sectors;
  uint8_t partitionType;
};
const SmallVolume kFat16Volume{16, 40000, 0x06};
const SmallVolume kFat32Volume{32, 80000, 0x0C};

// Where fsstat puts the volume's pieces, in bytes from the start of the image.
struct Pieces {
  uint64_t fat0 = 0;
  uint64_t fat1 = 0;
  uint64_t rootRegion = 0;  // FAT12/16: the fixed root directory
  uint64_t rootRegionBytes = 0;
  uint64_t cluster2 = 0;
  uint64_t clusterBytes = 0;
};

Pieces readPieces(const std::string& image) {
  const disk_fixtures::Fsstat fsstat = disk_fixtures::readFsstat(image, kVolumeLba);
  const uint64_t volume = uint64_t(kVolumeLba) * 512;
  Pieces pieces;
  pieces.fat0 = volume + fsstat.layoutRange("FAT 0").first * 512;
  pieces.fat1 = volume + fsstat.layoutRange("FAT 1").first * 512;
  pieces.cluster2 = volume + fsstat.layoutRange("Cluster Area").first * 512;
  pieces.clusterBytes = fsstat.number("Cluster Size");
  if (fsstat.hasLayout("Root Directory")) {
    const disk_fixtures::Range root = fsstat.layoutRange("Root Directory");
    pieces.rootRegion = volume + root.first * 512;
    pieces.rootRegionBytes = root.count() * 512;
  }
  return pieces;
}

// A disk with one partition holding a small FAT volume: a file written first, so that
// it takes the first clusters, a file beside it and two folders with a file each.
class SmallFatDisk {
 public:
  bool build(const SmallVolume& volume) {
    image = dir.file("disk.img");
    content = dir.file("content");
    const std::string target = disk_fixtures::mtoolsImage(image, kVolumeLba);
    return disk_fixtures::makeSparseImage(image, kVolumeLba + volume.sectors) &&
           disk_fixtures::writeDosPartitionTable(image, {{kVolumeLba, volume.sectors, volume.partitionType}}) &&
           disk_fixtures::formatFat(image, kVolumeLba, volume.sectors, volume.fatBits, "SMALL") &&
           disk_fixtures::runTools(
               "mkdir -p " + q(content + "/Long Name Folder/SUB") + "\ncd " + q(content) +
               "\npython3 -c 'import random, sys; random.seed(5); sys.stdout.buffer.write(random.randbytes(20000))'"
               " > BLOB.BIN\necho hello > HELLO.TXT\nseq 1 3000 > 'Long Name Folder/numbers.txt'\n"
               "echo deep > 'Long Name Folder/SUB/deep.txt'\n"
               "mcopy -i " + target + " BLOB.BIN ::/\nmcopy -i " + target + " HELLO.TXT ::/\n"
               "mcopy -s -i " + target + " 'Long Name Folder' ::/\n");
  }

  // Adds files to the root; names are upper-case 8.3, so no long-name entry is made.
  bool addRootFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string script = "cd " + q(content) + "\n";
    for (const auto& [name, text] : files) {
      script += "printf %s " + q(text) + " > " + q(name) + "\nmcopy -i " +
                disk_fixtures::mtoolsImage(image, kVolumeLba) + " " + q(name) + " ::/\n";
    }
    return disk_fixtures::runTools(script);
  }

  // The offset of the root entry with this 8.3 name (11 bytes) in the fixed root region.
  uint64_t rootEntry(const Pieces& pieces, const std::string& name11) const {
    const std::vector<uint8_t> region = readImage(image, pieces.rootRegion, pieces.rootRegionBytes);
    for (uint64_t at = 0; at + 32 <= region.size(); at += 32) {
      if (std::equal(name11.begin(), name11.end(), region.begin() + long(at))) return pieces.rootRegion + at;
    }
    ADD_FAILURE() << "no root entry " << name11;
    return 0;
  }

  TempDir dir{"quarvik-small-fat"};
  std::string image;
  std::string content;
};

void putLittleEndian16(const std::string& image, uint64_t offset, uint16_t value) {
  patchImage(image, offset, {uint8_t(value), uint8_t(value >> 8)});
}

// The folder tsk_recover -e fills from the image's volume.
std::string recoverWithSleuthkit(const TempDir& dir, const std::string& image) {
  const std::string folder = dir.file("sleuthkit");
  runChecked("tsk_recover -e -o " + number(kVolumeLba) + " " + q(image) + " " + q(folder) + " >/dev/null");
  return folder;
}

// The files below `from` (relative paths) that are missing below `to`, or, with
// sameContent, that differ there.
std::string filesNotIn(const std::string& from, const std::string& to, bool sameContent) {
  const std::string test = sameContent ? "cmp -s \"$f\" " + q(to) + "/\"$f\"" : "[ -f " + q(to) + "/\"$f\" ]";
  return commandOutput("cd " + q(from) + " && find . -type f | sort | while read -r f; do " + test +
                       " || echo \"$f\"; done");
}

size_t fileCount(const std::string& folder) {
  return std::stoul("0" + commandOutput("find " + q(folder) + " -type f | wc -l"));
}

// ---- One damaged sector ----

enum class Damage { kFirstFatSectorZeroed, kFirstFatMediaByteChanged, kChainContinuesInClusterTwo };

struct DamageCase {
  const char* name;
  SmallVolume volume;
  Damage damage;
};

// BLOB.BIN lies on clusters 2, 3, 4 ...: its first two clusters trade places, so
// that its chain runs 3 -> 2 -> 4, a chain any FAT driver may write.
void moveIntoClusterTwo(const SmallFatDisk& disk, const Pieces& pieces) {
  const uint64_t entry = disk.rootEntry(pieces, "BLOB    BIN");
  ASSERT_EQ(readImage(disk.image, entry + 26, 2), (std::vector<uint8_t>{2, 0}));
  const std::vector<uint8_t> first = readImage(disk.image, pieces.cluster2, pieces.clusterBytes);
  const std::vector<uint8_t> second = readImage(disk.image, pieces.cluster2 + pieces.clusterBytes, pieces.clusterBytes);
  patchImage(disk.image, pieces.cluster2, second);
  patchImage(disk.image, pieces.cluster2 + pieces.clusterBytes, first);
  putLittleEndian16(disk.image, entry + 26, 3);
  for (uint64_t fat : {pieces.fat0, pieces.fat1}) {
    putLittleEndian16(disk.image, fat + 3 * 2, 2);
    putLittleEndian16(disk.image, fat + 2 * 2, 4);
  }
}

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class SmallFatDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(SmallFatDamageTest, TheVolumeIsStillOfferedAndEveryFileComesOut) {
  const DamageCase& c = GetParam();
  SmallFatDisk disk;
  ASSERT_TRUE(disk.build(c.volume));
  const Pieces pieces = readPieces(disk.image);
  switch (c.damage) {
    case Damage::kFirstFatSectorZeroed:
      ASSERT_TRUE(disk_fixtures::zeroSectors(disk.image, pieces.fat0 / 512));
      break;
    case Damage::kFirstFatMediaByteChanged:
      patchImage(disk.image, pieces.fat0, {0xF9});
      break;
    case Damage::kChainContinuesInClusterTwo: {
      ASSERT_NO_FATAL_FAILURE(moveIntoClusterTwo(disk, pieces));
      // A sound volume: fsck finds nothing to mend.
      const std::string volume = disk.dir.file("volume.img");
      const CommandResult fsck = runCommand(
          "dd if=" + q(disk.image) + " of=" + q(volume) + " bs=512 skip=" + number(kVolumeLba) + " count=" +
          number(c.volume.sectors) + " status=none && PATH=\"$PATH:/usr/sbin:/sbin\" fsck.vfat -n " + q(volume) +
          " 2>&1");
      ASSERT_EQ(fsck.status, 0) << fsck.output;
      break;
    }
  }

  TempDir out{"quarvik-small-fat-out"};
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openDriver(disk.image), out.path(), false, summary, error)) << error;
  EXPECT_EQ(summary.offered, 1u);
  ASSERT_EQ(summary.volumes, 1u);
  EXPECT_EQ(summary.errorFiles, 0);

  const std::string recovered = out.file("1");
  EXPECT_EQ(filesNotIn(disk.content, recovered, true), "");
  const std::string sleuthkit = recoverWithSleuthkit(disk.dir, disk.image);
  EXPECT_EQ(fileCount(sleuthkit), 4u);
  EXPECT_EQ(filesNotIn(sleuthkit, recovered, false), "");
}

const DamageCase kDamageCases[] = {
    {"Fat16FirstFatSectorZeroed", kFat16Volume, Damage::kFirstFatSectorZeroed},
    {"Fat32FirstFatSectorZeroed", kFat32Volume, Damage::kFirstFatSectorZeroed},
    {"Fat16FirstFatMediaByteChanged", kFat16Volume, Damage::kFirstFatMediaByteChanged},
    {"Fat32FirstFatMediaByteChanged", kFat32Volume, Damage::kFirstFatMediaByteChanged},
    {"Fat16ChainContinuesInClusterTwo", kFat16Volume, Damage::kChainContinuesInClusterTwo},
};

INSTANTIATE_TEST_SUITE_P(OneSector, SmallFatDamageTest, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.name); });

// ---- Entries no FAT driver writes ----

// Short entries without long names, edited on disk: a name led by 0x05 (which stands
// for 0xE5), names holding "/" or "\", a live file whose size runs past its one
// cluster, and one whose size is larger than the whole volume.
TEST(SmallFatEntriesTest, NoEntryIsDroppedAndShortChainsAreRecoveredWithErrors) {
  SmallFatDisk disk;
  ASSERT_TRUE(disk.build(kFat16Volume));
  const std::string huge(5000, 'h');
  ASSERT_TRUE(disk.addRootFiles({{"SLASH.TXT", "slash\n"}, {"BACK.TXT", "back\n"}, {"SHORT.TXT", "short\n"},
                                 {"HUGE.BIN", huge}}));
  const Pieces pieces = readPieces(disk.image);
  patchImage(disk.image, disk.rootEntry(pieces, "HELLO   TXT"), {0x05});
  patchImage(disk.image, disk.rootEntry(pieces, "SLASH   TXT"), {'S', 'L', '/'});
  patchImage(disk.image, disk.rootEntry(pieces, "BACK    TXT"), {'B', 'A', '\\'});
  const uint32_t shortSize = uint32_t(3 * pieces.clusterBytes + 100);
  const uint64_t shortEntry = disk.rootEntry(pieces, "SHORT   TXT");
  patchImage(disk.image, shortEntry + 28, {uint8_t(shortSize), uint8_t(shortSize >> 8), uint8_t(shortSize >> 16), 0});
  patchImage(disk.image, disk.rootEntry(pieces, "HUGE    BIN") + 28, {0xF0, 0xFF, 0xFF, 0xFF});

  TempDir out{"quarvik-small-fat-out"};
  HeadlessSummary summary;
  std::string error;
  ASSERT_TRUE(recoverHeadless(openDriver(disk.image), out.path(), false, summary, error)) << error;
  ASSERT_EQ(summary.volumes, 1u);
  EXPECT_EQ(summary.errorFiles, 2);
  const std::string report = commandOutput("cat " + q(out.file("1.txt")));
  EXPECT_EQ(commandOutput("grep -c 'recovered with errors' " + q(out.file("1.txt"))), "2\n") << report;
  for (const char* name : {"SHORT.TXT", "HUGE.BIN"}) {
    EXPECT_EQ(commandOutput("grep -c '^" + std::string(name) + " .*(recovered with errors)' " + q(out.file("1.txt"))),
              "1\n")
        << name << "\n" << report;
  }

  const std::string recovered = out.file("1");
  const std::vector<std::pair<std::string, std::string>> same = {
      {"BLOB.BIN", "BLOB.BIN"},
      {"Long Name Folder/numbers.txt", "Long Name Folder/numbers.txt"},
      {"Long Name Folder/SUB/deep.txt", "Long Name Folder/SUB/deep.txt"},
      {"\xCF\x83" "ELLO.TXT", "HELLO.TXT"},  // 0xE5 is sigma in code page 437
      {"SL_SH.TXT", "SLASH.TXT"},
      {"BA_K.TXT", "BACK.TXT"},
  };
  for (const auto& [name, original] : same) {
    EXPECT_EQ(md5sumOf(recovered + "/" + name), md5sumOf(disk.content + "/" + original))
        << name << "\n" << commandOutput("cd " + q(recovered) + " && find . -type f | sort");
  }
  // The claimed size is written: the cluster of the chain, then those after it.
  const std::vector<uint8_t> shortFile = readImage(recovered + "/SHORT.TXT", 0, shortSize + 1);
  EXPECT_EQ(shortFile.size(), shortSize);
  EXPECT_EQ(std::string(shortFile.begin(), shortFile.begin() + 6), "short\n");
  // Nothing beyond the volume's clusters is written.
  const std::vector<uint8_t> hugeFile = readImage(recovered + "/HUGE.BIN", 0, uint64_t(kFat16Volume.sectors) * 512);
  EXPECT_LT(hugeFile.size(), uint64_t(kFat16Volume.sectors) * 512);
  EXPECT_EQ(std::string(hugeFile.begin(), hugeFile.begin() + long(huge.size())), huge);

  // sleuthkit drops the names with separators and the file larger than the volume,
  // shows 0x05 as "^", and writes only the chain of SHORT.TXT.
  const std::string sleuthkit = recoverWithSleuthkit(disk.dir, disk.image);
  EXPECT_EQ(filesNotIn(sleuthkit, recovered, false), "./^ELLO.TXT\n");
  EXPECT_EQ(md5sumOf(sleuthkit + "/^ELLO.TXT"), md5sumOf(recovered + "/\xCF\x83" "ELLO.TXT"));
  const std::vector<uint8_t> shortChain = readImage(sleuthkit + "/SHORT.TXT", 0, shortSize);
  ASSERT_EQ(shortChain.size(), pieces.clusterBytes);
  EXPECT_TRUE(std::equal(shortChain.begin(), shortChain.end(), shortFile.begin()));
}

}  // namespace
