// The time each tree entry carries, and the time the copy-off recoverer puts on the
// file it writes, against sleuthkit's body file (fls -m) of the same volume.
#include "tree/create_map.h"
#include "tree/recoverer_copy_off.h"
#include "support/scoped_zone.h"
#include "fat_tree_fixtures.h"
#include "ntfs_volume_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fat_tree_fixtures;

// Central European time with its summer time, written out so that no zone
// database is needed: FAT keeps local time, so summer dates must come back with
// the summer offset.
const char kLocalZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// One line of the body file: MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime.
struct BodyRow {
  std::string path;  // without the leading '/' and without the " (deleted)" and " ($FILE_NAME)" notes
  uint64_t inode = 0;
  bool deleted = false;
  bool fileName = false;  // the NTFS line of the $FILE_NAME times
  int64_t mtime = 0;
};

bool dropSuffix(std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  text.erase(text.size() - suffix.size());
  return true;
}

// fls -r -m / under the current TZ; the virtual files ($MBR, $FAT1, ...) included.
std::vector<BodyRow> readBodyFile(const std::string& image) {
  std::vector<BodyRow> rows;
  std::istringstream lines(runChecked("fls -r -m / " + shellQuote(image)));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
    if (fields.size() != 11 || fields[1].empty() || fields[1][0] != '/') continue;
    BodyRow row;
    row.path = fields[1].substr(1);
    row.deleted = dropSuffix(row.path, " (deleted)");
    row.fileName = dropSuffix(row.path, " ($FILE_NAME)");
    row.inode = std::stoull(fields[2]);  // NTFS: "record-type-id"
    row.mtime = std::stoll(fields[8]);
    rows.push_back(row);
  }
  return rows;
}

// The tree's path of an entry split into its folders, for the recoverer.
std::vector<std::string> folderPath(const std::string& path) {
  std::vector<std::string> folders;
  std::istringstream split(path);
  for (std::string part; std::getline(split, part, '/');) folders.push_back(part);
  folders.pop_back();
  return folders;
}

// Copies the entry off with the copy-off recoverer below root and returns what
// stat says of the written file.
struct stat recoverAndStat(tree::MapImpl& map, const TreeEntry& entry, const std::string& root) {
  struct stat info {};
  tree::RecovererCopyOff sink(root, root, 0);
  map.recoverFile(&sink, folderPath(entry.path), entry.element);
  EXPECT_EQ(sink.createdFiles().size(), 1u) << entry.path;
  if (sink.createdFiles().empty()) return info;
  EXPECT_EQ(stat((root + "/" + sink.createdFiles().front()).c_str(), &info), 0) << entry.path;
  return info;
}

std::map<std::string, BodyRow> rowsByPath(const std::vector<BodyRow>& rows) {
  std::map<std::string, BodyRow> byPath;
  for (const BodyRow& row : rows) byPath[row.path] = row;
  return byPath;
}

// The modification time of a file as stat sees it (seconds since 1970).
int64_t statMtime(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtime;
}

struct TimedFile {
  const char* path;  // below the volume's root
  const char* date;  // for touch -d, in the local zone
  bool deleted;
};

// FAT keeps the write date and time of an entry as local wall-clock time in
// 2-second units (mcopy -m stores the seconds halved, so an odd second is rounded
// down). The tree's time is that write time, which is the body file's mtime
// column (atime holds the access date only, crtime the creation time); fls and the
// tree both read it in the zone of TZ, with summer time as it applies on the date.
TEST(TreeTimesTest, FatEntriesCarryTheWriteTimeAsSleuthkitReadsIt) {
  if (!haveTool("fls") || !haveTool("mcopy") || !haveTool("mkfs.vfat")) GTEST_SKIP() << "no sleuthkit or mtools";
  const ScopedZone zone(kLocalZone);
  const std::vector<TimedFile> files = {
      {"SUMMER.TXT", "2019-07-14 12:30:40", false},          // summer time
      {"WINTER.TXT", "2020-01-05 08:15:20", false},          // standard time
      {"ODD.TXT", "2021-03-09 23:59:59", false},             // odd second: 23:59:58 is kept
      {"Long Summer Name.txt", "2016-08-31 00:00:01", false},  // just after midnight, odd
      {"DIR/NESTED.TXT", "2010-12-31 23:59:58", false},
      {"DIR/INNER/DEEP.BIN", "1999-06-30 14:45:33", false},
      {"GONE.TXT", "2015-06-15 06:06:07", true},             // deleted: the entry keeps its time
  };
  TempDir dir("quarvik-tree-times");
  const std::string image = dir.file("fat32.img");
  std::string script = "mkdir -p src/DIR/INNER && cd src\n";
  for (const TimedFile& file : files) {
    script += "printf '%s\\n' " + q(file.path) + " > " + q(file.path) + "\n";
    script += "touch -d " + q(file.date) + " " + q(file.path) + "\n";
  }
  script += "touch -d '2005-05-05 05:05:05' DIR\n";
  ASSERT_TRUE(disk_fixtures::makeSparseImage(image, 80000));
  ASSERT_TRUE(disk_fixtures::formatFat(image, 0, 80000, 32, "TIMES"));
  ASSERT_TRUE(disk_fixtures::runTools("cd " + q(dir.path()) + "\n" + script + "mcopy -m -s -i " + q(image) +
                                      " * ::/\nmdel -i " + q(image) + " ::/GONE.TXT"));

  CountedPointer<Driver> driver = openDriver(image);
  FS_PARAMS params;
  ASSERT_TRUE(readFatParams(*driver, 0, params));
  ScanResults results;
  scanWhole(*driver, results);
  CountedPointer<tree::Map> built = tree::createMap(driver, params, results, false, nullptr);
  ASSERT_NE(built.get(), nullptr);
  tree::MapImpl& map = dynamic_cast<tree::MapImpl&>(*built);

  const std::map<std::string, BodyRow> body = rowsByPath(readBodyFile(image));
  std::map<std::string, TreeEntry> entries;
  for (const TreeEntry& entry : walkFromRoot(map)) entries[asSleuthkitName(entry.path)] = entry;

  // Every entry of the tree, folders too, against its line.
  int compared = 0;
  for (const auto& [path, row] : body) {
    if (path[0] == '$' || path.find("(Volume Label Entry)") != std::string::npos) continue;
    const auto entry = entries.find(path);
    ASSERT_NE(entry, entries.end()) << path;
    EXPECT_EQ(int64_t(entry->second.element.time()), row.mtime) << path;
    EXPECT_EQ(entry->second.element.hasFlag(tree::DELETED), row.deleted) << path;
    ++compared;
  }
  EXPECT_EQ(compared, int(files.size()) + 2) << "the files, DIR and DIR/INNER";

  const std::string out = dir.file("out");
  for (const TimedFile& file : files) {
    std::string path = file.path;
    if (file.deleted) path[0] = '_';  // the lost first character
    SCOPED_TRACE(path);
    ASSERT_EQ(entries.count(path), 1u);
    ASSERT_EQ(body.count(path), 1u);
    const TreeEntry& entry = entries[path];
    const int64_t expected = body.at(path).mtime;
    // The source file's time to the 2-second step below it: fls is not the only witness.
    EXPECT_EQ(expected, statMtime(dir.file("src/") + file.path) & ~int64_t(1)) << file.date;
    EXPECT_EQ(int64_t(entry.element.time()), expected);
    const struct stat written = recoverAndStat(map, entry, out);
    EXPECT_EQ(int64_t(written.st_mtime), expected);
    EXPECT_EQ(int64_t(written.st_atime), expected);
  }
}

// NTFS keeps 100-nanosecond UTC times twice: in $STANDARD_INFORMATION, which every
// change renews (the body file's plain line), and in each $FILE_NAME of the record,
// which holds the times of the naming (its "($FILE_NAME)" line). A directory
// listing carries copies of the latter, which ntfs-3g keeps equal to the former.
// The tree's time is the modification time, whole seconds (the fraction dropped):
// the mtime column of the plain line, for listed and for deleted files alike.
class NtfsTimesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveTool("fls") || !haveTool("mkntfs") || !haveTool("ntfs-3g")) return;
    const ScopedZone zone("UTC0");
    dir_ = new TempDir("quarvik-tree-times");
    image_ = dir_->file("ntfs.img");
    const std::string m = q(dir_->file("mnt"));
    if (commandStatus("truncate -s 16M " + q(image_) + " && mkntfs -F -Q -s 512 -c 4096 " + q(image_) +
                      " >/dev/null 2>&1 && mkdir -p " + m + " && ntfs-3g " + q(image_) + " " + m) != 0) {
      return;
    }
    std::string script = "cd " + m + " && mkdir d";
    for (const TimedFile& file : files()) {
      script += " && head -c " + std::string(file.deleted ? "3000" : "9000") + " /dev/urandom > " + q(file.path) +
                " && touch -d " + q(file.date) + " " + q(file.path);
    }
    script += " && touch -d '2017-06-01 10:00:01' d && sync && rm gone.bin";
    const int status = commandStatus(script);
    commandStatus("fusermount -u " + m + " || umount " + m);
    ready_ = status == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no sleuthkit, no mkntfs or no FUSE mount";
  }

  static std::vector<TimedFile> files() {
    return {
        {"d/a.txt", "2019-07-14 12:30:41.987654321", false},  // the fraction is dropped, not rounded
        {"big.bin", "2020-01-05 08:15:21", false},
        {"late.bin", "2099-12-31 23:59:59", false},  // beyond 2038: the time is unsigned
        {"gone.bin", "2018-02-03 04:05:07", true},   // found by its record only
    };
  }

  static TempDir* dir_;
  static std::string image_;
  static bool ready_;
};

TempDir* NtfsTimesTest::dir_ = nullptr;
std::string NtfsTimesTest::image_;
bool NtfsTimesTest::ready_ = false;

TEST_F(NtfsTimesTest, EntriesCarryTheModificationTimeAsSleuthkitReadsIt) {
  const ScopedZone zone("UTC0");
  CountedPointer<Driver> driver = openDriver(image_);
  uint8_t sector[512];
  ASSERT_TRUE(driver->read(0, 1, sector));
  FS_PARAMS params;
  params.fsCode = FS_PARAMS::kNtfs;
  ASSERT_TRUE(ntfsFsParamsFromBootSector(0, sector, params.ntfs));
  ScanResults results;
  scanWhole(*driver, results);
  CountedPointer<tree::Map> built = tree::createMap(driver, params, results, false, nullptr);
  ASSERT_NE(built.get(), nullptr);
  tree::MapImpl& map = dynamic_cast<tree::MapImpl&>(*built);

  // By record number.
  std::map<uint64_t, BodyRow> body, fileNames;
  for (const BodyRow& row : readBodyFile(image_)) (row.fileName ? fileNames : body)[row.inode] = row;
  std::map<std::string, TreeEntry> entries;
  for (const TreeEntry& entry : walkFromRoot(map)) {
    const std::string path = entry.node == tree::kFoundNodeAddress ? entry.path.substr(6) : entry.path;
    if (entry.element.address() != tree::kFoundNodeAddress) entries[path] = entry;
  }
  int compared = 0;
  for (const auto& [path, entry] : entries) {
    if (ntfs_volume_fixtures::isSystemPath(path)) continue;
    const auto row = body.find(entry.element.address());
    ASSERT_NE(row, body.end()) << path;
    EXPECT_EQ(row->second.path, path);
    EXPECT_EQ(int64_t(entry.element.time()), row->second.mtime) << path;
    ++compared;
  }
  EXPECT_EQ(compared, int(files().size()) + 1) << "the files and d";

  const std::string out = dir_->file("out");
  for (const TimedFile& file : files()) {
    SCOPED_TRACE(file.path);
    ASSERT_EQ(entries.count(file.path), 1u);
    const TreeEntry& entry = entries[file.path];
    EXPECT_EQ(entry.element.hasFlag(tree::DELETED), file.deleted);
    const int64_t expected = body.at(entry.element.address()).mtime;
    // The record's own $FILE_NAME still holds the time the file was made.
    ASSERT_EQ(fileNames.count(entry.element.address()), 1u);
    EXPECT_NE(fileNames.at(entry.element.address()).mtime, expected);
    // touch's own reading of the date, to the second below it.
    EXPECT_EQ(expected, std::stoll(runChecked("date -u -d " + q(file.date) + " +%s")));
    const struct stat written = recoverAndStat(map, entry, out);
    EXPECT_EQ(int64_t(written.st_mtime), expected);
    EXPECT_EQ(int64_t(written.st_atime), expected);
  }
}

}  // namespace
