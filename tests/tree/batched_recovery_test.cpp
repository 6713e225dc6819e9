// The copy-off sink putting its files on the disk a batch at a time, with a
// destination whose syncfs and fsync fail on demand.
#include "tree/batch_sync_queue.h"
#include "tree/destination_sync.h"
#include "tree/memory_tree.h"
#include "tree/recover_walk.h"
#include "tree/recoverer_copy_off.h"
#include "tree/tree_walks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/file_system.h"
#include "foundation/progress.h"
#include "support/log_capture.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace {

// Records every syncfs and fsync; a syncfs fails while syncfsError is set, the fsync
// of a path named in failing fails with EIO. At each syncfs, the files then on the
// destination become durable. Called from the queue's thread.
class Destination {
 public:
  explicit Destination(std::string root) : root_(std::move(root)) {}

  tree::Durability durability(size_t batchFiles = 1000) {
    tree::Durability result;
    result.fsync = [this](int fd, const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      fsynced_.push_back(path);
      return failing.count(path) ? EIO : tree::fsyncFile(fd, path);
    };
    result.syncfs = [this](int fd) {
      const int error = syncfsError != 0 ? syncfsError : tree::syncFileSystem(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      ++syncfsCalls_;
      if (error == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
          if (entry.is_regular_file()) durable_.insert(entry.path().filename().string());
        }
      }
      return error;
    };
    // Only the count or someone waiting closes a batch: no test waits for a clock.
    result.limits.files = batchFiles;
    result.limits.age = std::chrono::hours(1);
    return result;
  }

  std::vector<std::string> fsynced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fsynced_;
  }
  int syncfsCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncfsCalls_;
  }
  bool durable(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return durable_.count(name) != 0;
  }

  int syncfsError = 0;  // set before the sink is made
  std::set<std::string> failing;

 private:
  std::string root_;
  std::mutex mutex_;
  std::vector<std::string> fsynced_;
  std::set<std::string> durable_;
  int syncfsCalls_ = 0;
};

void recover(tree::Recoverer& sink, const std::string& name, const std::vector<std::string>& folder) {
  sink.beginFile(tree::FileInfo(name, 4, 1000000000u), folder);
  sink.write("data", 4);
  sink.endFile();
}

std::string outcome(tree::Recoverer& sink) {
  try {
    sink.settleOldest();
  } catch (const tree::Recoverer::Exception& e) {
    return e.what();
  }
  return "whole";
}

struct BatchCase {
  const char* label;
  int syncfsError;
  std::set<std::string> failing;           // paths whose own fsync fails
  std::vector<std::string> outcomes;       // a.bin, b.bin, sub/c.bin
  std::vector<std::string> fsyncedFiles;   // the files synced on their own
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.label; }

class BatchErrorTest : public testing::TestWithParam<BatchCase> {};

// A failed syncfs fails no file by itself: each file of the batch is synced on its
// own, and only a file whose own fsync fails (or whose folder's does) fails, and is
// removed as a file the destination could not take.
TEST_P(BatchErrorTest, FailsExactlyTheFilesWhoseOwnSyncFails) {
  const BatchCase& c = GetParam();
  TempDir dest("quarvik-batch");
  Destination destination(dest.path());
  destination.syncfsError = c.syncfsError;
  destination.failing = c.failing;
  tree::RecovererCopyOff sink(dest.path(), "/shown", 0, destination.durability());
  recover(sink, "a.bin", {});
  recover(sink, "b.bin", {});
  recover(sink, "c.bin", {"sub"});
  EXPECT_FALSE(sink.wantsSettling());
  LogCapture log;
  std::vector<std::string> outcomes;
  while (sink.unsettledFiles() != 0) outcomes.push_back(outcome(sink));
  EXPECT_EQ(outcomes, c.outcomes);
  EXPECT_EQ(destination.syncfsCalls(), 1);

  std::vector<std::string> files;
  std::set<std::string> folders;
  for (const std::string& path : destination.fsynced()) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".bin") == 0) {
      files.push_back(path);
    } else {
      folders.insert(path);
    }
  }
  EXPECT_EQ(files, c.fsyncedFiles);
  // The folder made for the batch and the folder holding it, once each.
  EXPECT_EQ(folders, std::set<std::string>({"", "sub"}));
  // What failed was removed; what stands is exactly what came out whole.
  const std::vector<std::string> paths = {"a.bin", "b.bin", "sub/c.bin"};
  std::vector<std::string> standing;
  std::vector<std::string> whole;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (fileExists((dest.path() + "/" + paths[i]).c_str())) standing.push_back(paths[i]);
    if (i < outcomes.size() && outcomes[i] == "whole") whole.push_back(paths[i]);
  }
  EXPECT_EQ(standing, whole);
  EXPECT_EQ(sink.createdFiles(), whole);
}

const std::string kEio = g_strerror(EIO);

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchErrorTest,
    testing::Values(
        // syncfs put the batch on the disk: no file's own fsync is asked.
        BatchCase{"SyncfsWorks", 0, {"b.bin"}, {"whole", "whole", "whole"}, {}},
        BatchCase{"SyncfsFails",
                  EIO,
                  {"b.bin"},
                  {"whole", "Cannot write to file\n(/shown/b.bin)\n" + kEio, "whole"},
                  {"a.bin", "b.bin", "sub/c.bin"}},
        BatchCase{"FolderFails",
                  EIO,
                  {"sub"},
                  {"whole", "whole", "Cannot write to file\n(/shown/sub/c.bin)\n" + kEio},
                  {"a.bin", "b.bin", "sub/c.bin"}}),
    [](const testing::TestParamInfo<BatchCase>& param) { return std::string(param.param.label); });

TEST(DestinationSyncTest, SyncfsIsTrustedOnlyWhereItReportsWriteErrors) {
  struct Case {
    long type;
    bool trusted;
  };
  for (const Case& c : {Case{0xEF53, true},           // ext4
                        Case{0x01021994, true},       // tmpfs
                        Case{0x58465342, true},       // XFS
                        Case{0x65735546, false},      // FUSE
                        Case{0x6969, false},          // NFS
                        Case{0xFF534D42, false},      // CIFS
                        Case{0xFE534D42, false},      // SMB2
                        Case{0x01021997, false},      // 9P
                        Case{0x00C36400, false}}) {   // Ceph
    EXPECT_EQ(tree::syncfsReportsWriteErrors(c.type), c.trusted) << std::hex << c.type;
  }
  // As a 32-bit f_type would hold it.
  EXPECT_FALSE(tree::syncfsReportsWriteErrors(static_cast<long>(static_cast<int32_t>(0xFF534D42u))));
}

// On a FUSE destination syncfs may not report write errors: each file is synced on
// its own, as ever.
TEST(DestinationSyncTest, FuseDestinationKeepsTheSyncOfEachFile) {
  TempDir scratch("quarvik-batch-fuse");
  const std::string folder = scratch.file("mnt");
  ScratchMount disk(scratch.file("ntfs.img"), folder,
                    {{"truncate -s 8M \"$D\" && mkntfs -F -Q -q \"$D\"", "ntfs-3g \"$D\" \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here";
  Destination destination(folder);
  {
    tree::RecovererCopyOff sink(folder, folder, 0, destination.durability());
    recover(sink, "a.bin", {});
    recover(sink, "b.bin", {});
    EXPECT_EQ(outcome(sink), "whole");
    EXPECT_EQ(outcome(sink), "whole");
  }
  EXPECT_EQ(destination.syncfsCalls(), 0);
  std::vector<std::string> synced = destination.fsynced();
  std::sort(synced.begin(), synced.end());
  EXPECT_EQ(synced, std::vector<std::string>({"a.bin", "b.bin"}));
}

// A flat tree of files, each of four bytes; the Cancel comes at cancelAt's beginFile,
// as from the progress window. Every file begun checks that the report names no
// file before its batch was put on the disk.
class FlatTree : public memory_tree::MemoryTree {
 public:
  FlatTree(memory_tree::Disk disk, Destination& destination, const std::ostringstream& report)
      : MemoryTree(1, false, true, std::move(disk)), destination_(destination), report_(report) {}

  bool recoverFile(tree::Recoverer* sink, const std::vector<std::string>& path, const tree::Element& file) override {
    checkReport();
    if (file.name() == cancelAt) throw InterruptedException();
    sink->beginFile(tree::FileInfo(file.name(), 4, 1000000000u), path);
    sink->write("data", 4);
    sink->endFile();
    return true;
  }

  void checkReport() {
    std::istringstream lines(report_.str());
    for (std::string line; std::getline(lines, line);) {
      const size_t end = line.find(".bin");
      if (end == std::string::npos) continue;
      const std::string name = line.substr(0, end + 4);
      EXPECT_TRUE(destination_.durable(name)) << name << " reported before its batch was synced\n" << report_.str();
      ++linesChecked;
    }
  }

  std::string cancelAt;
  int linesChecked = 0;

 private:
  Destination& destination_;
  const std::ostringstream& report_;
};

memory_tree::Disk flatDisk(int files) {
  memory_tree::Disk disk;
  for (int i = 1; i <= files; ++i) {
    disk.directories[1].entries.push_back(
        tree::Element("f" + std::to_string(i) + ".bin", uint64_t(100 + i), tree::kNoIndex, 4, 1000000000u));
  }
  return disk;
}

size_t taggedFiles(tree::Map* map) {
  tree::ParserStatistics counts;
  tree::ParserInformation information(map);
  information.run(&counts, true, nullptr);
  return size_t(counts.selected.files);
}

// Batches of two: every line the report holds, at every file and at every write-out,
// names a file that syncfs had put on the disk.
TEST(BatchedRecoveryTest, NoLineIsReportedBeforeItsBatchIsDurable) {
  TempDir dest("quarvik-batch");
  Destination destination(dest.path());
  std::ostringstream report;
  FlatTree map(flatDisk(7), destination, report);
  tree::ParserSelect tagAll(&map, "");
  ASSERT_TRUE(tagAll.run(tree::topPosition, true, nullptr));
  tree::RecovererCopyOff sink(dest.path(), dest.path(), 0, destination.durability(2));
  tree::ParserRecover walk(&map, &report, &sink, nullptr);
  walk.setReportFlush([&] { map.checkReport(); });
  walk.run();

  map.checkReport();
  EXPECT_GE(map.linesChecked, 7 + 6);  // the last check sees every line; those before some
  EXPECT_GE(destination.syncfsCalls(), 4);
  EXPECT_EQ(walk.recoveredCounts().files, 7u);
  EXPECT_EQ(walk.errorFileCount(), 0);
  EXPECT_EQ(sink.unsettledFiles(), 0u);
}

// Cancel while a batch fills: the files written before it are put on the disk and
// reported whole before the run ends, and untagged; nothing after is written.
TEST(BatchedRecoveryTest, CancelInTheMiddleOfABatchAccountsForEveryWrittenFile) {
  TempDir dest("quarvik-batch");
  Destination destination(dest.path());
  std::ostringstream report;
  FlatTree map(flatDisk(6), destination, report);
  map.cancelAt = "f4.bin";
  tree::ParserSelect tagAll(&map, "");
  ASSERT_TRUE(tagAll.run(tree::topPosition, true, nullptr));
  tree::RecovererCopyOff sink(dest.path(), dest.path(), 0, destination.durability());
  tree::ParserRecover walk(&map, &report, &sink, nullptr);
  walk.run();

  EXPECT_TRUE(walk.interrupted());
  EXPECT_EQ(destination.syncfsCalls(), 1);
  EXPECT_EQ(sink.unsettledFiles(), 0u);
  EXPECT_EQ(walk.recoveredCounts().files, 3u);
  EXPECT_EQ(walk.recoveredCounts().bytes, 12u);
  const std::string body = report.str();
  for (const char* name : {"f1.bin", "f2.bin", "f3.bin"}) {
    EXPECT_TRUE(destination.durable(name)) << name;
    EXPECT_NE(body.find(std::string("\n") + name + " "), std::string::npos) << body;
  }
  EXPECT_EQ(body.find("(recovered with errors)"), std::string::npos) << body;
  EXPECT_NE(body.find("*** Interrupted ***"), std::string::npos) << body;
  EXPECT_EQ(body.find("f5.bin"), std::string::npos) << body;
  EXPECT_EQ(taggedFiles(&map), 3u);
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"f1.bin", "f2.bin", "f3.bin"}));
}

}  // namespace
