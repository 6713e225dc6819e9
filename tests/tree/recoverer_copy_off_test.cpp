#include "tree/recoverer_copy_off.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/charsets.h"
#include "foundation/file_system.h"
#include "foundation/preferences.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/refusing_destination.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace {

using Path = std::vector<std::string>;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string patternData(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

// What a tree does with a sink: beginFile, the data in pieces, endFile.
void recover(tree::Recoverer& sink, const std::string& name, const Path& folder, const std::string& data,
             uint32_t time = 1000000000u, size_t pieceSize = 333) {
  sink.beginFile(tree::FileInfo(name, data.size(), time), folder);
  for (size_t at = 0; at < data.size(); at += pieceSize) {
    sink.write(data.data() + at, static_cast<uint32_t>(std::min(pieceSize, data.size() - at)));
  }
  sink.endFile();
}

int descriptorOf(const std::string& path);

std::string failureText(const std::function<void()>& action) {
  try {
    action();
  } catch (const tree::Recoverer::Exception& e) {
    return e.what();
  }
  return "no failure";
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool isSymlink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class RecovererCopyOffTest : public ::testing::Test {
 protected:
  std::string root() const { return dest_.path() + "/"; }

  TempDir dest_{"quarvik-copy-off"};
  TempDir outside_{"quarvik-copy-off-outside"};
};

TEST_F(RecovererCopyOffTest, NeverTruncatesAnExistingFile) {
  writeFile(dest_.file("a.txt"), "old");
  tree::RecovererCopyOff sink(dest_.path(), "shown", 0);
  recover(sink, "a.txt", {}, "new");
  EXPECT_EQ(readFile(dest_.file("a.txt")), "old");
  EXPECT_EQ(readFile(dest_.file("a-1.txt")), "new");
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"a-1.txt"}));

  struct stat info;
  ASSERT_EQ(stat(dest_.file("a-1.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~currentUmask());
}

TEST_F(RecovererCopyOffTest, NeverFollowsAPlantedSymlink) {
  const std::string target = outside_.file("target");
  writeFile(target, "keep me");
  ASSERT_EQ(symlink(target.c_str(), dest_.file("a.txt").c_str()), 0);
  const std::string missing = outside_.file("would-be-created");
  ASSERT_EQ(symlink(missing.c_str(), dest_.file("b.txt").c_str()), 0);

  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  recover(sink, "a.txt", {}, "data a");
  recover(sink, "b.txt", {}, "data b");

  EXPECT_EQ(readFile(target), "keep me");
  EXPECT_FALSE(fileExists(missing.c_str()));
  EXPECT_TRUE(isSymlink(dest_.file("a.txt")));
  EXPECT_TRUE(isSymlink(dest_.file("b.txt")));
  EXPECT_EQ(readFile(dest_.file("a-1.txt")), "data a");
  EXPECT_EQ(readFile(dest_.file("b-1.txt")), "data b");
}

TEST_F(RecovererCopyOffTest, FolderHeldByAFileOrLinkGetsANumber) {
  writeFile(dest_.file("docs"), "a file");
  ASSERT_EQ(symlink(outside_.path().c_str(), dest_.file("pics").c_str()), 0);
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  recover(sink, "x.txt", {"docs"}, "1");
  recover(sink, "y.txt", {"pics"}, "2");
  EXPECT_EQ(readFile(dest_.file("docs-1/x.txt")), "1");
  EXPECT_EQ(readFile(dest_.file("pics-1/y.txt")), "2");
  EXPECT_EQ(commandOutput("ls -A " + shellQuote(outside_.path())), "");

  // The folder made for a directory takes its subfolders too, also in a later sink
  // (which finds pics-1 usable); the link is never written through.
  ASSERT_EQ(mkdir(outside_.file("sub").c_str(), 0755), 0);
  recover(sink, "z.txt", {"pics", "sub"}, "3");
  tree::RecovererCopyOff later(dest_.path(), dest_.path(), 0);
  recover(later, "w.txt", {"pics", "sub"}, "4");
  EXPECT_EQ(readFile(dest_.file("pics-1/sub/z.txt")), "3");
  EXPECT_EQ(readFile(dest_.file("pics-1/sub/w.txt")), "4");
  EXPECT_EQ(commandOutput("ls -A " + shellQuote(outside_.file("sub"))), "");

  struct stat info;
  ASSERT_EQ(stat(dest_.file("docs-1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~currentUmask());
}

// A FAT root holding a file "A?" and a folder "A*" with files at several depths:
// all become "A_" on disk. The folder made for "A*" after renaming is the one all of
// its files and subfolders go into, and a second directory of the same safe name
// gets a folder of its own.
TEST_F(RecovererCopyOffTest, EveryFileGoesIntoTheFolderMadeForItsDirectory) {
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  struct Case {
    std::string name;
    Path folder;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"A?", {}, "A_"},
      {"top.txt", {"A*"}, "A_-1/top.txt"},
      {"deep.txt", {"A*", "sub"}, "A_-1/sub/deep.txt"},
      {"deeper.txt", {"A*", "sub", "s*"}, "A_-1/sub/s_/deeper.txt"},
      {"other.txt", {"A*", "sub", "s?"}, "A_-1/sub/s_-1/other.txt"},
      {"again.txt", {"A*", "sub", "s*"}, "A_-1/sub/s_/again.txt"},
      {"second.txt", {"A?"}, "A_-2/second.txt"},
      {"second deep.txt", {"A?", "sub"}, "A_-2/sub/second deep.txt"},
      {"last.txt", {"A*"}, "A_-1/last.txt"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    recover(sink, c.name, c.folder, c.name);
    expected.push_back(c.expected);
  }
  EXPECT_EQ(sink.createdFiles(), expected);
  for (const Case& c : cases) EXPECT_EQ(readFile(dest_.file(c.expected)), c.name) << c.expected;
}

TEST_F(RecovererCopyOffTest, EqualNamesNeverRunOut) {
  // Names past the 999th number: the folder already holds a.txt and a-1 to a-999.
  writeFile(dest_.file("a.txt"), "0");
  for (int n = 1; n <= 999; ++n) writeFile(dest_.file("a-" + std::to_string(n) + ".txt"), "0");
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  recover(sink, "a.txt", {}, "new");
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"a-1000.txt"}));

  // 2,100 files of one name in one folder all come out, numbered in order.
  constexpr int kCount = 2100;
  for (int i = 0; i < kCount; ++i) recover(sink, "same.bin", {"many"}, std::to_string(i));
  ASSERT_EQ(sink.createdFiles().size(), size_t(kCount) + 1);
  EXPECT_EQ(sink.createdFiles()[1], "many/same.bin");
  EXPECT_EQ(sink.createdFiles()[2], "many/same-1.bin");
  EXPECT_EQ(sink.createdFiles()[kCount], "many/same-2099.bin");
  EXPECT_EQ(readFile(dest_.file("many/same-2099.bin")), "2099");
  EXPECT_EQ(commandOutput("ls " + shellQuote(dest_.file("many")) + " | wc -l"), std::to_string(kCount) + "\n");
}

TEST_F(RecovererCopyOffTest, FailedBeginDoesNotKeepTheLastPartCount) {
  ImmutableFolder locked(dest_.file("locked"));
  if (!locked.made()) GTEST_SKIP() << "chattr +i is not possible here";
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 10);
  recover(sink, "big.bin", {}, patternData(25));
  EXPECT_EQ(sink.partCount(), 2);

  LogCapture log;
  const std::string cause = g_strerror(EPERM);
  EXPECT_EQ(failureText([&] { sink.beginFile(tree::FileInfo("a.txt", 1, 0), {"locked"}); }),
            "Cannot open file\n(/shown/locked/a.txt)\n" + cause);
  EXPECT_EQ(sink.partCount(), 0);
  EXPECT_NE(log.text().find("RecovererCopyOff(161): " + root() + "locked/a.txt "), std::string::npos);
  EXPECT_EQ(failureText([&] { sink.beginFile(tree::FileInfo("b.txt", 1, 0), {"locked", "inner"}); }),
            "Cannot make directory\n(/shown/locked/inner)\n" + cause);
  EXPECT_NE(log.text().find("RecovererCopyOff(143): " + root() + "locked/inner "), std::string::npos);
}

TEST_F(RecovererCopyOffTest, FullDestinationFailsTheFile) {
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  LogCapture log;
  std::string message;
  {
    FileSizeLimit limit(4096);
    message = failureText([&] { recover(sink, "full.bin", {"d"}, patternData(10000)); });
  }
  EXPECT_EQ(message, "Cannot write to file\n(/shown/d/full.bin)\n" + std::string(g_strerror(EFBIG)));
  EXPECT_NE(log.text().find("RecovererCopyOff(172): d/full.bin "), std::string::npos);
  // What the destination took of it is no copy: it is gone, and no longer listed.
  EXPECT_FALSE(fileExists(dest_.file("d/full.bin").c_str()));
  recover(sink, "next.bin", {}, "ok");
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"next.bin"}));
}

// A file failed otherwise (here its descriptor was closed behind the sink's back)
// keeps what was written: only a failing destination makes a copy worthless.
TEST_F(RecovererCopyOffTest, OtherWriteFailuresLeaveTheFile) {
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  sink.beginFile(tree::FileInfo("kept.bin", 6, 1000000000u), {});
  sink.write("abc", 3);
  const int fd = descriptorOf(dest_.file("kept.bin"));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(close(fd), 0);
  LogCapture log;
  bool fileLeft = false;
  try {
    sink.write("def", 3);
  } catch (const tree::Recoverer::Exception& failure) {
    EXPECT_EQ(failure.error(), EBADF);
    fileLeft = failure.fileLeft();
  }
  EXPECT_TRUE(fileLeft);
  EXPECT_EQ(readFile(dest_.file("kept.bin")), "abc");
}

// A small tmpfs runs out of room in the middle of a file split into parts: every
// part of it goes, the file before it stays, and the room is free again.
TEST_F(RecovererCopyOffTest, FileTheDestinationHasNoRoomForLeavesNoPart) {
  const std::string small = dest_.file("small");
  ScratchMount disk(small, small, {{"true", "mount -t tmpfs -o size=64k tmpfs \"$M\""}});
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  tree::RecovererCopyOff sink(small, "/shown", 16384);
  recover(sink, "first.txt", {"d"}, "first");
  LogCapture log;
  bool fileLeft = true;
  std::string message;
  try {
    recover(sink, "big.bin", {"d"}, patternData(100000), 1000000000u, 4096);
  } catch (const tree::Recoverer::Exception& failure) {
    message = failure.what();
    fileLeft = failure.fileLeft();
  }
  EXPECT_EQ(message.substr(0, message.find('(')), "Cannot write to file\n") << message;
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), g_strerror(ENOSPC)) << message;
  EXPECT_FALSE(fileLeft);
  EXPECT_EQ(commandOutput("ls " + shellQuote(small + "/d")), "first.txt\n");
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"d/first.txt"}));
  // The room it took is free again for the next file.
  recover(sink, "after.bin", {"d"}, patternData(16000));
  EXPECT_TRUE(readFile(small + "/d/after.bin") == patternData(16000));
}

// A piece of a file as a tree hands it over: data, or a run of zeros it does not store.
struct Piece {
  std::string data;
  uint64_t zeros = 0;
};

void recoverPieces(tree::Recoverer& sink, const std::string& name, const std::vector<Piece>& pieces) {
  uint64_t size = 0;
  for (const Piece& piece : pieces) size += piece.data.size() + piece.zeros;
  sink.beginFile(tree::FileInfo(name, size, 1000000000u), {});
  for (const Piece& piece : pieces) {
    if (piece.zeros != 0) {
      sink.writeZeros(piece.zeros);
    } else {
      sink.write(piece.data.data(), static_cast<uint32_t>(piece.data.size()));
    }
  }
  sink.endFile();
}

Piece zeros(uint64_t length) { return Piece{std::string(), length}; }

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST_F(RecovererCopyOffTest, ZeroRunsAreHolesAndSplitLikeData) {
  struct Case {
    const char* what;
    uint64_t limit;
    std::vector<Piece> pieces;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"holes inside and at the end, no limit", 0, {{patternData(300)}, zeros(2500), {patternData(7)}, zeros(9)},
       {"f.bin"}},
      {"holes across parts", 1000, {{patternData(300)}, zeros(2500), {patternData(300)}, zeros(100)},
       {"f.bin", "f.bin.v1", "f.bin.v2", "f.bin.v3"}},
      {"a hole of exactly the limit stays one part", 1000, {zeros(1000)}, {"f.bin"}},
      {"only holes", 1000, {zeros(999), zeros(1001)}, {"f.bin", "f.bin.v1"}},
      {"a hole after a full part", 1000, {{patternData(1000)}, zeros(5)}, {"f.bin", "f.bin.v1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    tree::RecovererCopyOff sink(folder.path(), folder.path(), c.limit);
    recoverPieces(sink, "f.bin", c.pieces);
    EXPECT_EQ(sink.createdFiles(), c.parts);
    EXPECT_EQ(sink.partCount(), static_cast<int>(c.parts.size()) - 1);
    std::string expected;
    for (const Piece& piece : c.pieces) expected += piece.data + std::string(piece.zeros, '\0');
    std::string joined;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const std::string part = readFile(folder.file(c.parts[i]));
      if (i + 1 < c.parts.size()) {
        EXPECT_EQ(part.size(), c.limit) << c.parts[i];
      }
      joined += part;
    }
    EXPECT_EQ(joined, expected);
  }

  // Gigabytes of holes take no room, and the data lands at its place.
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  recoverPieces(sink, "sparse.bin", {{"head"}, zeros(3 * kGiB), {"tail"}, zeros(kGiB)});
  const struct stat info = statOf(dest_.file("sparse.bin"));
  EXPECT_EQ(uint64_t(info.st_size), 4 * kGiB + 8);
  EXPECT_LE(uint64_t(info.st_blocks) * 512, uint64_t(1) << 20);
  EXPECT_EQ(commandOutput("dd if=" + shellQuote(dest_.file("sparse.bin")) + " bs=4 skip=" +
                          std::to_string((3 * kGiB + 4) / 4) + " count=1 status=none"),
            "tail");
}

TEST_F(RecovererCopyOffTest, HoleTheDestinationCannotHoldFailsTheFile) {
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  const uint64_t eightPiB = uint64_t(1) << 53;
  LogCapture log;
  std::vector<std::string> messages;
  {
    // Whatever the file system allows, no file may grow past the process's limit.
    FileSizeLimit limit(uint64_t(1) << 30);
    for (uint64_t size : {eightPiB, uint64_t(2) << 30, ~uint64_t(0)}) {
      messages.push_back(failureText([&] { recoverPieces(sink, "huge.bin", {{"data"}, zeros(size)}); }));
    }
  }
  for (const std::string& message : messages) {
    EXPECT_EQ(message.substr(0, message.find('(')), "Cannot write to file\n") << message;
  }
  EXPECT_EQ(messages[0], "Cannot write to file\n(/shown/huge.bin)\n" + std::string(g_strerror(EFBIG)));
  EXPECT_NE(log.text().find("RecovererCopyOff(172): huge.bin " + std::string(g_strerror(EFBIG))), std::string::npos)
      << log.text();
  // The destination cannot hold it, so nothing of it stays; the next file is written whole.
  recover(sink, "next.bin", {}, "ok");
  EXPECT_FALSE(fileExists(dest_.file("huge.bin").c_str()));
  EXPECT_EQ(readFile(dest_.file("next.bin")), "ok");
}

// The descriptor of the newly written file, found through /proc.
int descriptorOf(const std::string& path) {
  for (int fd = 0; fd < 1024; ++fd) {
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == path) return fd;
  }
  return -1;
}

TEST_F(RecovererCopyOffTest, CloseFailureIsAnErrorOfTheFile) {
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  sink.beginFile(tree::FileInfo("c.bin", 3, 1000000000u), {});
  sink.write("abc", 3);
  // Closing the descriptor behind the sink's back makes its sync and close fail.
  const int fd = descriptorOf(dest_.file("c.bin"));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(close(fd), 0);
  LogCapture log;
  sink.endFile();
  EXPECT_EQ(sink.unsettledFiles(), 1u);
  EXPECT_EQ(failureText([&] { sink.settleOldest(); }),
            "Cannot write to file\n(/shown/c.bin)\n" + std::string(g_strerror(EBADF)));
  EXPECT_EQ(sink.unsettledFiles(), 0u);
  EXPECT_NE(log.text().find("RecovererCopyOff(196): c.bin "), std::string::npos);
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"c.bin"}));
}

// Records every sync and fails those of the parts named in `failing`, as a
// destination whose disk reports a write error only when the data is flushed. The
// sink calls it from its own thread too.
class SyncRecorder {
 public:
  explicit SyncRecorder(std::set<std::string> failing) : failing_(std::move(failing)) {}
  tree::RecovererCopyOff::PartSync sync() {
    return [this](int fd, const std::string& path) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        synced_.push_back(path);
      }
      return failing_.count(path) ? EIO : tree::RecovererCopyOff::fsyncPart(fd, path);
    };
  }
  std::vector<std::string> synced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return synced_;
  }

 private:
  std::set<std::string> failing_;
  std::mutex mutex_;
  std::vector<std::string> synced_;
};

TEST_F(RecovererCopyOffTest, EndedFilesAreSyncedInOrderAndFailAlone) {
  SyncRecorder recorder({"b.bin"});
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 10, recorder.sync());
  // Every part but the last is synced at once, when it is full.
  recover(sink, "split.bin", {}, patternData(25));
  EXPECT_EQ(sink.unsettledFiles(), 1u);
  recover(sink, "b.bin", {}, "b");
  recover(sink, "c.bin", {}, "c");
  EXPECT_EQ(sink.unsettledFiles(), 3u);
  // Readable before their sync returned.
  EXPECT_EQ(readFile(dest_.file("c.bin")), "c");

  LogCapture log;
  std::vector<std::string> outcomes;
  while (sink.unsettledFiles() != 0) outcomes.push_back(failureText([&] { sink.settleOldest(); }));
  EXPECT_EQ(outcomes, std::vector<std::string>({"no failure",
                                                "Cannot write to file\n(/shown/b.bin)\n" +
                                                    std::string(g_strerror(EIO)),
                                                "no failure"}));
  // The full parts first, at once; the files after, in any order.
  std::vector<std::string> synced = recorder.synced();
  ASSERT_EQ(synced.size(), 5u);
  std::sort(synced.begin() + 2, synced.end());
  EXPECT_EQ(synced, std::vector<std::string>({"split.bin", "split.bin.v1", "b.bin", "c.bin", "split.bin.v2"}));
  EXPECT_NE(log.text().find("RecovererCopyOff(196): b.bin " + std::string(g_strerror(EIO))), std::string::npos);
  // The file whose sync failed is removed; the others stand.
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"split.bin", "split.bin.v1", "split.bin.v2", "c.bin"}));
  EXPECT_FALSE(fileExists(dest_.file("b.bin").c_str()));
  EXPECT_FALSE(sink.wantsSettling());
  // Settling with nothing left does nothing.
  EXPECT_EQ(failureText([&] { sink.settleOldest(); }), "no failure");
}

TEST_F(RecovererCopyOffTest, FilesNobodySettledAreSyncedWhenTheSinkGoes) {
  SyncRecorder recorder({"bad.bin"});
  LogCapture log;
  {
    tree::RecovererCopyOff sink(dest_.path(), "/shown", 0, recorder.sync());
    recover(sink, "good.bin", {}, "g");
    recover(sink, "bad.bin", {}, "b");
  }
  std::vector<std::string> synced = recorder.synced();
  std::sort(synced.begin(), synced.end());
  EXPECT_EQ(synced, std::vector<std::string>({"bad.bin", "good.bin"}));
  EXPECT_NE(log.text().find("RecovererCopyOff(196): bad.bin " + std::string(g_strerror(EIO))), std::string::npos);
}

// The sink wants its oldest file settled once that file's sync returned, and
// before more than kMostUnsettled files wait.
TEST_F(RecovererCopyOffTest, WantsSettlingWhenTheOldestIsDoneOrTooManyWait) {
  std::mutex gate;
  gate.lock();  // holds every sync until released
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0, [&gate](int fd, const std::string& path) {
    std::lock_guard<std::mutex> pass(gate);
    return tree::RecovererCopyOff::fsyncPart(fd, path);
  });
  const size_t most = tree::RecovererCopyOff::kMostUnsettled;
  for (size_t i = 0; i + 1 < most; ++i) recover(sink, "f" + std::to_string(i), {}, "x");
  EXPECT_FALSE(sink.wantsSettling());
  recover(sink, "last", {}, "x");
  EXPECT_TRUE(sink.wantsSettling());
  gate.unlock();
  sink.settleOldest();
  // Fewer than the most wait now: the sink wants the next one only once its sync returned.
  while (!sink.wantsSettling()) std::this_thread::yield();
  while (sink.unsettledFiles() != 0) sink.settleOldest();
  EXPECT_FALSE(sink.wantsSettling());
}

class SizeLimitPreference : public RecovererCopyOffTest {
 protected:
  void TearDown() override { Preferences::instance().setFileSizeLimit(saved_); }
  uint64_t saved_ = Preferences::instance().fileSizeLimit();
};

TEST_F(SizeLimitPreference, PartsRejoinWithCat) {
  struct Case {
    uint64_t limit;
    size_t size;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {1000, 2500, {"f.bin", "f.bin.v1", "f.bin.v2"}},
      {1000, 1000, {"f.bin"}},
      {1000, 2000, {"f.bin", "f.bin.v1"}},
      {0, 5000, {"f.bin"}},
      {1, 3, {"f.bin", "f.bin.v1", "f.bin.v2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.size));
    TempDir folder;
    Preferences::instance().setFileSizeLimit(c.limit);
    tree::RecovererCopyOff sink(folder.path(), folder.path(), Preferences::instance().fileSizeLimit());
    const std::string data = patternData(c.size);
    recover(sink, "f.bin", {}, data, 1000000000u, 333);
    EXPECT_EQ(sink.createdFiles(), c.parts);
    EXPECT_EQ(sink.partCount(), static_cast<int>(c.parts.size()) - 1);
    std::string partList;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const std::string part = folder.file(c.parts[i]);
      partList += " " + shellQuote(part);
      if (i + 1 < c.parts.size()) {
        EXPECT_EQ(readFile(part).size(), c.limit);
      }
    }
    writeFile(folder.file("original"), data);
    EXPECT_EQ(commandOutput("cat" + partList + " | md5sum").substr(0, 32), md5sumOf(folder.file("original")));
  }
}

TEST_F(RecovererCopyOffTest, HostileNamesStayInside) {
  struct Case {
    Path folder;
    std::string name;
  };
  const std::vector<Case> cases = {
      // Folders first: a later file named like a folder gets a number instead.
      {{".."}, "x"},        {{"..", ".."}, "y"},  {{"../../z"}, "w"},  {{}, "../../escape"},
      {{}, ".."},           {{}, "."},            {{}, "a/b"},         {{}, "c:d"},
      {{}, "e\x01\x1f f"},  {{"/abs"}, "/etc"},   {{}, "CON"},        {{}, std::string("n\0ul", 4)},
      {{}, "bad\xff\xfe"},  {{"a:b"}, "\\\\x"},
  };
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  for (const Case& c : cases) recover(sink, c.name, c.folder, "x");

  ASSERT_EQ(sink.createdFiles().size(), cases.size());
  char* realRoot = realpath(dest_.path().c_str(), nullptr);
  for (const std::string& created : sink.createdFiles()) {
    SCOPED_TRACE(created);
    char* real = realpath((root() + created).c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(std::string(real).rfind(std::string(realRoot) + "/", 0), 0u);
    EXPECT_EQ(readFile(real), "x");
    EXPECT_EQ(created.find_first_of(std::string(":\x01\x1f\0", 4)), std::string::npos);
    free(real);
  }
  free(realRoot);
  EXPECT_EQ(commandOutput("ls -A " + shellQuote(outside_.path())), "");
  // ".." of a file becomes "._", which the folder of the first case already holds.
  EXPECT_EQ(sink.createdFiles(),
            std::vector<std::string>({"._/x", "._/._/y", ".._.._z/w", ".._.._escape", "-1._", "_", "a_b", "c_d",
                                      "e__ f", "_abs/_etc", "CO_", "n_ul", "bad__", "a_b-1/__x"}));
}

TEST_F(RecovererCopyOffTest, NamesStayUtf8OnALinuxDestination) {
  const std::string saved = getFileNameCharset();
  setFileNameCharset("ISO8859-1");
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  recover(sink, "Grüße 日本.txt", {"Ωmega"}, "u");
  setFileNameCharset(saved);
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({"Ωmega/Grüße 日本.txt"}));
  EXPECT_EQ(readFile(dest_.file("Ωmega/Grüße 日本.txt")), "u");
}

TEST_F(RecovererCopyOffTest, EveryPartGetsTheTreeTime) {
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 4);
  recover(sink, "t.bin", {"sub"}, "0123456789", 1234567890u, 3);
  recover(sink, "none.bin", {}, "x", tree::FileInfo::kNoTime);
  for (const char* part : {"sub/t.bin", "sub/t.bin.v1", "sub/t.bin.v2"}) {
    SCOPED_TRACE(part);
    struct stat info;
    ASSERT_EQ(stat(dest_.file(part).c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1234567890);
    EXPECT_EQ(info.st_atime, 1234567890);
  }
  // A file without a time keeps the time it was written.
  struct stat info;
  ASSERT_EQ(stat(dest_.file("none.bin").c_str(), &info), 0);
  EXPECT_GT(info.st_mtime, 1234567890);
  EXPECT_LT(info.st_mtime, 0xFFFFFFFFll);
}

TEST_F(RecovererCopyOffTest, LongPathIsCutToTheDestinationLimit) {
  // The limit the system gives for the destination, not one of our own.
  const long pathMax = std::stol(commandOutput("getconf PATH_MAX " + shellQuote(dest_.path())));
  const int expected = static_cast<int>(pathMax - 1 - static_cast<long>(root().size()) -
                                        tree::RecovererCopyOff::kPathReserve);
  EXPECT_EQ(tree::relativePathLimit(root()), expected);

  Path folder;
  for (char c = 'a'; c < 'a' + 20; ++c) folder.push_back(std::string(300, c));
  const std::string name = std::string(300, 'n') + ".txt";
  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  recover(sink, name, folder, "deep");

  ASSERT_EQ(sink.createdFiles().size(), 1u);
  const std::string& created = sink.createdFiles()[0];
  EXPECT_EQ(created.size(), static_cast<size_t>(expected));
  EXPECT_EQ(created[0], '~');
  // The file name keeps its end, cut to 246 bytes; the folders to 251.
  const std::string fileName = created.substr(created.rfind('/') + 1);
  EXPECT_EQ(fileName, "~" + std::string(241, 'n') + ".txt");
  const std::string deepest = created.substr(0, created.rfind('/'));
  EXPECT_EQ(deepest.substr(deepest.rfind('/') + 1), "~" + std::string(250, 't'));
  // Every folder keeps room for a number: any of them may need one.
  EXPECT_NE(created.find("/~" + std::string(250, 's') + "/"), std::string::npos);
  EXPECT_EQ(readFile(root() + created), "deep");
}

// A path exactly as long as the destination allows is not cut: its folders are the
// ones made for its directories, so another directory of the same safe name gets a
// folder of its own.
TEST_F(RecovererCopyOffTest, PathAtTheLimitKeepsItsFoldersApart) {
  const int limit = tree::relativePathLimit(root());
  ASSERT_GT(limit, 300);
  const int rest = limit - 3 - 4;  // "A_/" and a name of at least 4 bytes
  Path levels(size_t(rest / 201), std::string(200, 'd'));
  const std::string name = std::string(size_t(rest % 201), 'n') + ".txt";
  Path first = levels;
  first.push_back("A*");
  Path second = levels;
  second.push_back("A?");
  std::string prefix;
  for (const std::string& level : levels) prefix += level + "/";
  ASSERT_EQ(prefix.size() + 3 + name.size(), size_t(limit));

  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  recover(sink, name, first, "at the limit");
  recover(sink, "b.txt", second, "beside it");
  EXPECT_EQ(sink.createdFiles(), std::vector<std::string>({prefix + "A_/" + name, prefix + "A_-1/b.txt"}));
  EXPECT_EQ(readFile(root() + prefix + "A_/" + name), "at the limit");
}

// A link planted where a folder of a cut path goes is never written through, in the
// middle of the path as anywhere.
TEST_F(RecovererCopyOffTest, LongPathNeverGoesThroughALinkAtAMiddleFolder) {
  Path folder;
  for (char c = 'a'; c < 'a' + 20; ++c) folder.push_back(std::string(300, c));
  const std::string name = std::string(300, 'n') + ".txt";
  std::string created;
  {
    tree::RecovererCopyOff probe(dest_.path(), dest_.path(), 0);
    recover(probe, name, folder, "probe");
    ASSERT_EQ(probe.createdFiles().size(), 1u);
    created = probe.createdFiles()[0];
  }
  const size_t top = created.find('/');
  const size_t middle = created.find('/', top + 1);
  ASSERT_NE(middle, std::string::npos);
  ASSERT_NE(created.find('/', middle + 1), std::string::npos);
  const std::string topFolder = root() + created.substr(0, top);
  ASSERT_EQ(commandStatus("rm -rf " + shellQuote(topFolder) + " && mkdir " + shellQuote(topFolder)), 0);
  const std::string link = root() + created.substr(0, middle);
  ASSERT_EQ(symlink(outside_.path().c_str(), link.c_str()), 0);

  tree::RecovererCopyOff sink(dest_.path(), dest_.path(), 0);
  LogCapture log;
  EXPECT_NE(failureText([&] { recover(sink, name, folder, "deep"); }), "no failure");
  EXPECT_EQ(commandOutput("ls -A " + shellQuote(outside_.path())), "");
  EXPECT_TRUE(isSymlink(link));
}

TEST_F(RecovererCopyOffTest, ProgressShowsTreePathAndDestination) {
  struct Recorder : InterfaceCallback {
    void setText(uint64_t kind, const std::string& text) override { texts.push_back(std::to_string(kind) + text); }
    void setValue(uint64_t kind, uint64_t value) override {
      if (kind == kAddToPosition) added += value;
    }
    std::vector<std::string> texts;
    uint64_t added = 0;
  } recorder;
  tree::RecovererCopyOff sink(dest_.path(), "/shown", 0);
  sink.setCallback(&recorder);
  recover(sink, "f.txt", {"a", "b"}, patternData(1000));
  EXPECT_EQ(recorder.texts, std::vector<std::string>({"0a\\b\\f.txt", "1/shown/a/b/f.txt"}));
  EXPECT_EQ(recorder.added, 1000u);
}

}  // namespace
