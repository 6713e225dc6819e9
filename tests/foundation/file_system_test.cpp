/*
 * Runs the file helpers against real files in a temporary folder and checks their results together
 * with the errno value or log text that a failure leaves behind. Each test has its own fixture
 * object and so its own TempDir, and writeWholeFile prepares the input for many of them. The last
 * two tests hand names to openWithSystem that it must refuse, and compare the line it logs.
 */
#include "foundation/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <string>

#include "foundation/file_names.h"
#include "foundation/system_open.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  // Only builds the path and creates nothing, so tests can also ask for names that must not exist.
  std::string path(const char* name) const { return buildFileName(dir_.path().c_str(), name); }

  TempDir dir_{"quarvik-fs"};
};

TEST_F(FileSystemTest, WholeFileRoundTripKeepsEveryByte) {
  const std::string file = path("data.bin");
  // The length is given because the text holds zero bytes; a plain literal would stop at the first
  // one.
  std::string bytes("\0\x01\xFFtext\0\n\r", 10);
  // The cast keeps the low 8 bits of i * 7. As 7 is odd, all 256 byte values turn up, line ends
  // and zeros included.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
  ASSERT_TRUE(writeWholeFile(file.c_str(), bytes.data(), bytes.size()));
  std::string read;
  ASSERT_TRUE(readWholeFile(file.c_str(), read));
  EXPECT_EQ(read, bytes);

  // Shorter content must leave no tail of the 70010 old bytes, and reading must replace what the
  // string held, not append to it.
  ASSERT_TRUE(writeWholeFile(file.c_str(), "short", 5));
  ASSERT_TRUE(readWholeFile(file.c_str(), read));
  EXPECT_EQ(read, "short");

  // A null pointer is fine with length 0 and gives an empty file; with length 4 the call is
  // refused, as WholeFileFailuresAreClean checks.
  ASSERT_TRUE(writeWholeFile(file.c_str(), nullptr, 0));
  ASSERT_TRUE(readWholeFile(file.c_str(), read));
  EXPECT_EQ(read, "");
}

// The new content goes to a new file that replaces the old name, so a second
// link to the old file still sees the old bytes (nothing was truncated in place).
TEST_F(FileSystemTest, WriteWholeFileReplacesAtomically) {
  const std::string file = path("config.txt");
  const std::string secondName = path("config-link.txt");
  ASSERT_TRUE(writeWholeFile(file.c_str(), "old", 3));
  ASSERT_EQ(::link(file.c_str(), secondName.c_str()), 0);
  ASSERT_TRUE(writeWholeFile(file.c_str(), "new content", 11));
  std::string read;
  ASSERT_TRUE(readWholeFile(file.c_str(), read));
  EXPECT_EQ(read, "new content");
  ASSERT_TRUE(readWholeFile(secondName.c_str(), read));
  EXPECT_EQ(read, "old");
}

TEST_F(FileSystemTest, WholeFileFailuresAreClean) {
  std::string read = "stale";
  EXPECT_FALSE(readWholeFile(dir_.path().c_str(), read));
  // A failed read empties the output, so a caller can't mistake old text for file content.
  EXPECT_EQ(read, "");
  EXPECT_FALSE(readWholeFile(path("missing").c_str(), read));
  EXPECT_FALSE(readWholeFile(nullptr, read));
  EXPECT_FALSE(writeWholeFile(path("no/such/folder/file").c_str(), "x", 1));
  EXPECT_FALSE(writeWholeFile(dir_.path().c_str(), "x", 1));
  EXPECT_FALSE(writeWholeFile(path("null").c_str(), nullptr, 4));
  EXPECT_FALSE(writeWholeFile(path("huge").c_str(), "x", UINT64_MAX));
  // Refused arguments must not leave an empty or partial file under the name.
  EXPECT_FALSE(fileExists(path("null").c_str()));
  EXPECT_FALSE(fileExists(path("huge").c_str()));
}

// Files chosen by the user may be anything: only a regular file up to the cap is
// read, and a FIFO or a device is refused at once instead of read for ever.
TEST_F(FileSystemTest, ReadRegularFileTakesOnlyRegularFilesUpToTheCap) {
  const std::string file = path("ten.txt");
  ASSERT_TRUE(writeWholeFile(file.c_str(), "0123456789", 10));
  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    uint64_t cap;
    bool read;
  };
  // The cap is inclusive: 10 lets the ten-byte file through, while 9 gives no data at all, not the
  // first nine bytes.
  const Case cases[] = {
      {file, 10, true},
      {file, 9, false},
      {dir_.path(), 1000, false},
      {fifo, 1000, false},  // refused at once, not waiting for a writer
      {"/dev/zero", 1000, false},
      {path("missing"), 1000, false},
  };
  for (const Case& c : cases) {
    std::string data = "old";
    EXPECT_EQ(readRegularFile(c.path.c_str(), c.cap, data), c.read) << c.path << " cap " << c.cap;
    EXPECT_EQ(data, c.read ? "0123456789" : "") << c.path;
  }
}

TEST_F(FileSystemTest, PathIsFreeRefusesDanglingLinks) {
  const std::string file = path("present");
  ASSERT_TRUE(writeWholeFile(file.c_str(), "x", 1));
  const std::string dangling = path("dangling");
  ASSERT_EQ(symlink(path("nowhere").c_str(), dangling.c_str()), 0);

  EXPECT_TRUE(fileExists(file.c_str()));
  EXPECT_FALSE(pathIsFree(file.c_str()));
  EXPECT_FALSE(fileExists(path("absent").c_str()));
  EXPECT_TRUE(pathIsFree(path("absent").c_str()));
  // The two calls disagree about what a link is. fileExists follows it and finds no target,
  // whereas for pathIsFree the name itself is taken: creating a file there would either fail or
  // write to wherever the link points.
  EXPECT_FALSE(fileExists(dangling.c_str()));
  EXPECT_FALSE(pathIsFree(dangling.c_str()));
  EXPECT_FALSE(fileExists(nullptr));
  // Null is neither present nor free, so pathIsFree is not simply the opposite of fileExists.
  EXPECT_FALSE(pathIsFree(nullptr));
}

TEST_F(FileSystemTest, MakeUniqueNameWithRealFiles) {
  ASSERT_TRUE(writeWholeFile(path("report.txt").c_str(), "1", 1));
  ASSERT_TRUE(writeWholeFile(path("report-1.txt").c_str(), "2", 1));
  std::string name = "report.txt";
  const auto isFree = [](const std::string& candidate) { return pathIsFree(candidate.c_str()); };
  // makeUniqueName puts the name directly behind the folder text, so the separator has to be part
  // of that text.
  EXPECT_TRUE(makeUniqueName(dir_.path() + G_DIR_SEPARATOR_S, name, isFree, 10));
  EXPECT_EQ(name, "report-2.txt");
}

TEST_F(FileSystemTest, WrappersPassGlibResultsThrough) {
  EXPECT_EQ(buildFileName("/a", "b.txt"), "/a/b.txt");
  EXPECT_EQ(pathDirName("/a/b.txt"), "/a");
  EXPECT_EQ(pathBaseName("/a/b.txt"), "b.txt");
  EXPECT_FALSE(tempDirectory().empty());

  const std::string nested = path("one/two/three");
  // Creates the missing parents one and one/two as well.
  EXPECT_EQ(makeDirectories(nested.c_str(), 0755), 0);
  EXPECT_EQ(accessPath(nested.c_str(), F_OK), 0);
  // The single-level call reports a folder that is already there as an error. errno has to be read
  // right after it, before another call can change it.
  EXPECT_EQ(makeDirectory(nested.c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(makeDirectory(path("single").c_str(), 0755), 0);

  const std::string file = path("sized");
  ASSERT_TRUE(writeWholeFile(file.c_str(), "12345", 5));
  GStatBuf info;
  ASSERT_EQ(statPath(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 5);

  // The access time comes first in utimbuf and the modification time second, so st_mtime must show
  // the second number.
  struct utimbuf times = {1000000000, 1200000000};
  ASSERT_EQ(setFileTimes(file.c_str(), &times), 0);
  ASSERT_EQ(statPath(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1200000000);

  EXPECT_EQ(removeFile(file.c_str()), 0);
  EXPECT_EQ(removeFile(file.c_str()), -1);
  EXPECT_EQ(statPath(nullptr, &info), -1);
}

TEST_F(FileSystemTest, OpenPathDoesNotLeakIntoChildren) {
  const std::string file = path("opened");
  // O_EXCL makes the call fail when the name exists, which the second open below depends on.
  const int fd = openPath(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // With FD_CLOEXEC set the kernel closes the descriptor on exec, so a program started meanwhile
  // does not inherit it.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(openPath(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(FileSystemTest, TmpFilesRemovesEveryListedFile) {
  const std::string first = path("tmp1");
  const std::string second = path("tmp2");
  const std::string missing = path("never-made");
  ASSERT_TRUE(writeWholeFile(first.c_str(), "a", 1));
  ASSERT_TRUE(writeWholeFile(second.c_str(), "b", 1));
  // Declared outside the inner block because TmpFiles removes its files when it is destroyed at
  // the closing brace, and the capture must still be there to receive the log line.
  LogCapture log;
  {
    TmpFiles files;
    files.add(first.c_str());
    files.add(missing.c_str());
    files.add(second.c_str());
  }
  EXPECT_FALSE(fileExists(first.c_str()));
  EXPECT_FALSE(fileExists(second.c_str()));
  // The missing file is logged but does not keep the one listed after it from being removed; the
  // two successful removals log nothing.
  EXPECT_EQ(log.text(), "TmpFiles(18): " + missing + "\n");
}

TEST_F(FileSystemTest, OpenWithSystemLogsPathsItCannotHandOver) {
  LogCapture log;
  // The byte 0xFF cannot occur in UTF-8. The path is logged with its bytes unchanged, under
  // another number than the refusals in the next test.
  EXPECT_FALSE(openWithSystem("bad\xFF" "name.txt"));
  EXPECT_EQ(log.text(), "SystemOpen(16): bad\xFF" "name.txt\n");
}

TEST_F(FileSystemTest, OpenWithSystemLogsRefusals) {
  const std::string missing = path("missing file.txt");
  {
    LogCapture log;
    EXPECT_FALSE(openWithSystem(missing));
    // The reason behind the path comes from the system and can vary, so the test compares just the
    // start and then wants some text besides the line end.
    const std::string prefix = "SystemOpen(23): " + missing + " ";
    EXPECT_EQ(log.text().compare(0, prefix.size(), prefix), 0) << log.text();
    EXPECT_GT(log.text().size(), prefix.size() + 1);
  }
  {
    LogCapture log;
    EXPECT_FALSE(openWithSystem("quarvik-no-such-scheme:item"));
    EXPECT_EQ(log.text().rfind("SystemOpen(23): quarvik-no-such-scheme:item ", 0), 0u) << log.text();
  }
}

}  // namespace
