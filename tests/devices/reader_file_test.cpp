/*
 * Checks dt::ReaderFile and dt::WriterFile against real files in a temporary folder, with shell
 * tools such as head, dd and md5sum as the independent witness of what lies on disk. Contents are
 * mostly compared as MD5 sums, sizes through stat, and failures through the log text that
 * LogCapture collects, so a changed message breaks these tests too. Writers are closed before
 * their output is examined. The descriptor scan through /proc and the use of /dev/full tie the
 * tests to Linux.
 */
#include "devices/reader_file.h"

#include "fixtures.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using fixtures::md5OfBuffer;

constexpr uint64_t kMiB = 1 << 20;
// Being 64 bits wide, it keeps products such as 5 * kGiB, which is 5368709120, from wrapping at 32
// bits.
constexpr uint64_t kGiB = uint64_t(1) << 30;

// A failed stat also gives 0, so a missing file looks like an empty one; the callers here expect
// sizes above zero and still fail in that case.
uint64_t fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// True when a descriptor of this process that is open on `path` has FD_CLOEXEC set;
// false when none is, or one lacks it.
bool openDescriptorsCloseOnExec(const std::string& path, int& found) {
  // With no match, found stays 0 and the result is true, so a caller has to look at found to tell
  // a closed file from one whose descriptors all carry the flag.
  found = 0;
  bool all = true;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminator, so one byte of the buffer is kept back for it. For a number
    // that is not open the call fails and the loop moves on.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    // The comparison is exact and /proc gives the resolved absolute path, so the caller's path
    // must have that form to match.
    if (path != target) continue;
    ++found;
    if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC)) all = false;
  }
  return all;
}

TEST(ReaderFile, ReadsInsideTheFileAndFailsPastItsEnd) {
  TempDir dir;
  const std::string path = dir.file("image");
  runChecked("head -c 5000 /dev/urandom > " + shellQuote(path));
  dt::ReaderFile reader;
  ASSERT_TRUE(reader.open(path));
  EXPECT_EQ(reader.size(), 5000u);

  std::vector<uint8_t> buffer(5001);
  ASSERT_TRUE(reader.read(0, buffer.data(), 5000));
  EXPECT_EQ(md5OfBuffer(buffer.data(), 5000), md5sumOf(path));
  // A read ending exactly at the end succeeds, and its bytes are what dd reads there.
  ASSERT_TRUE(reader.read(4000, buffer.data(), 1000));
  // Four skipped blocks of 1000 bytes put dd at offset 4000. The first 32 characters of md5sum's
  // line are the digest; the rest names the input.
  EXPECT_EQ(md5OfBuffer(buffer.data(), 1000),
            runChecked("dd if=" + shellQuote(path) + " bs=1000 skip=4 count=1 status=none | md5sum").substr(0, 32));
  // An empty read at exactly the file size is accepted; the case {5001, 0} below shows that one
  // byte further on it is refused, although nothing would be read.
  EXPECT_TRUE(reader.read(5000, buffer.data(), 0));

  struct Case {
    uint64_t offset;
    uint64_t length;
    std::string log;
  };
  // The third number in each log line is what remains from the offset: 5000 - 4000 = 1000, or 0 at
  // or past the end. The last two cases catch a range check that adds offset and length: 10 +
  // 18446744073709551610 wraps to 4, which would seem to lie inside the file.
  const std::vector<Case> cases = {
      {4000, 1001, "ReaderFile(54): 4000 1001 1000 end of file\n"},
      {5000, 1, "ReaderFile(54): 5000 1 0 end of file\n"},
      {5001, 0, "ReaderFile(54): 5001 0 0 end of file\n"},
      {std::numeric_limits<uint64_t>::max(), 2, "ReaderFile(54): 18446744073709551615 2 0 end of file\n"},
      {10, std::numeric_limits<uint64_t>::max() - 5, "ReaderFile(54): 10 18446744073709551610 4990 end of file\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(reader.read(c.offset, buffer.data(), c.length));
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST(ReaderFile, EmptyFileHasSizeZero) {
  TempDir dir;
  const std::string path = dir.file("empty");
  runChecked(": > " + shellQuote(path));
  dt::ReaderFile reader;
  ASSERT_TRUE(reader.open(path));
  EXPECT_EQ(reader.size(), 0u);
  uint8_t byte = 0;
  EXPECT_TRUE(reader.read(0, &byte, 0));
  LogCapture log;
  EXPECT_FALSE(reader.read(0, &byte, 1));
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(log.text().rfind("ReaderFile(54): ", 0), 0u);
}

TEST(ReaderFile, AFailedOpenKeepsTheFileThatWasOpen) {
  TempDir dir;
  const std::string path = dir.file("image");
  runChecked("printf 'abcdef' > " + shellQuote(path));
  dt::ReaderFile reader;
  ASSERT_TRUE(reader.open(path));

  const std::string missing = dir.file("missing");
  {
    LogCapture log;
    EXPECT_FALSE(reader.open(missing));
    EXPECT_EQ(log.text(), "ReaderFile(31): " + missing + " No such file or directory\n");
  }
  {
    LogCapture log;
    EXPECT_FALSE(reader.open(dir.path()));  // a folder is no image
    EXPECT_EQ(log.text(), "ReaderFile(31): " + dir.path() + " Is a directory\n");
  }
  {
    // A named pipe is refused at once instead of waiting for a writer.
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    LogCapture log;
    EXPECT_FALSE(reader.open(pipe));
    EXPECT_EQ(log.text(), "ReaderFile(31): " + pipe + " Illegal seek\n");
  }
  // After three refused opens both size and bytes still belong to the first file, so open must not
  // give up the old descriptor or size before the new file is accepted.
  EXPECT_EQ(reader.size(), 6u);
  char text[6];
  ASSERT_TRUE(reader.read(0, text, 6));
  EXPECT_EQ(std::string(text, 6), "abcdef");

  // A successful open replaces the file and closes the old descriptor.
  const std::string other = dir.file("other");
  runChecked("printf 'xyz' > " + shellQuote(other));
  ASSERT_TRUE(reader.open(other));
  EXPECT_EQ(reader.size(), 3u);
  int found = 0;
  openDescriptorsCloseOnExec(path, found);
  EXPECT_EQ(found, 0);
}

TEST(ReaderFile, DescriptorIsClosedOnExecAndOnDestruction) {
  TempDir dir;
  const std::string path = dir.file("image");
  runChecked("head -c 512 /dev/zero > " + shellQuote(path));
  int found = 0;
  {
    dt::ReaderFile reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_TRUE(openDescriptorsCloseOnExec(path, found));
    // The count is needed beside the flag check, which would also be true if no descriptor were
    // found. The inner scope then destroys the reader before the second scan.
    EXPECT_EQ(found, 1);
  }
  openDescriptorsCloseOnExec(path, found);
  EXPECT_EQ(found, 0);
}

TEST(ReaderFile, ReadsBeyondFourGiBOfASparseImage) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  const uint64_t size = 5 * kGiB + 12345;
  struct Marker {
    uint64_t offset;
    std::string text;
  };
  // The first text has 15 bytes, 3 before the 4 GiB boundary and 12 from it on. The last has 9, so
  // it ends exactly at the end of the file.
  const std::vector<Marker> markers = {
      {4 * kGiB - 3, "across four GiB"},  // straddles the 32-bit boundary
      {4 * kGiB + 4096, "past four GiB"},
      {size - 9, "last byte"},
  };
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // This sets the length without writing data; the gaps between the markers read as zeros and
    // need no disk blocks where the file system supports holes.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const Marker& marker : markers)
      ASSERT_EQ(pwrite(fd, marker.text.data(), marker.text.size(), static_cast<off_t>(marker.offset)),
                static_cast<ssize_t>(marker.text.size()));
    close(fd);
  }
  dt::ReaderFile reader;
  ASSERT_TRUE(reader.open(path));
  EXPECT_EQ(reader.size(), size);
  for (const Marker& marker : markers) {
    std::string back(marker.text.size(), '\0');
    ASSERT_TRUE(reader.read(marker.offset, &back[0], back.size())) << marker.offset;
    EXPECT_EQ(back, marker.text);
  }
  // What dd reads at a position past 4 GiB is what the reader reads there.
  std::vector<uint8_t> block(4096);
  // This block holds the last 12 bytes of the first marker and then zeros. An offset cut to 32
  // bits would become 0 and yield zeros only, so the digests would differ.
  ASSERT_TRUE(reader.read(kGiB * 4, block.data(), block.size()));
  EXPECT_EQ(md5OfBuffer(block.data(), block.size()),
            runChecked("dd if=" + shellQuote(path) + " bs=4096 skip=" + std::to_string(kGiB * 4 / 4096) +
                       " count=1 status=none | md5sum")
                .substr(0, 32));
  uint8_t byte;
  EXPECT_FALSE(reader.read(size, &byte, 1));
}

TEST(WriterFile, WritingPastTheEndOfANewFileExtendsItWithZeros) {
  TempDir dir;
  const std::string path = dir.file("out");
  // The mode bits of a new file depend on the process-wide mask, so it is fixed for the 0644
  // expected below and put back afterwards.
  const mode_t oldMask = umask(022);
  {
    dt::WriterFile writer;
    ASSERT_TRUE(writer.open(path));
    const std::vector<uint8_t> sector = fixtures::patternBytes(512, 9);
    ASSERT_TRUE(writer.write(kMiB, sector.data(), sector.size()));
    EXPECT_TRUE(writer.close());
  }
  umask(oldMask);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // The gap of 1048576 bytes plus the sector of 512.
  EXPECT_EQ(fileSize(path), 1049088u);
  EXPECT_EQ(runChecked("head -c 1048576 " + shellQuote(path) + " | md5sum"),
            runChecked("head -c 1048576 /dev/zero | md5sum"));
  const std::vector<uint8_t> sector = fixtures::patternBytes(512, 9);
  EXPECT_EQ(runChecked("tail -c 512 " + shellQuote(path) + " | md5sum").substr(0, 32),
            md5OfBuffer(sector.data(), sector.size()));
}

TEST(WriterFile, NeverTruncatesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.file("existing");
  runChecked("head -c 10485760 /dev/urandom > " + shellQuote(path));
  // These 9437184 bytes are the 9 MiB behind the 1 MiB about to be overwritten. The digest is
  // taken first because random content cannot be rebuilt for comparison later.
  const std::string tailBefore = runChecked("tail -c 9437184 " + shellQuote(path) + " | md5sum");
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open(path));
  const std::vector<uint8_t> data(kMiB, 0x5A);
  ASSERT_TRUE(writer.write(0, data.data(), data.size()));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(fileSize(path), 10 * kMiB);
  EXPECT_EQ(runChecked("tail -c 9437184 " + shellQuote(path) + " | md5sum"), tailBefore);
  EXPECT_EQ(runChecked("head -c 1048576 " + shellQuote(path) + " | md5sum").substr(0, 32),
            md5OfBuffer(data.data(), data.size()));
}

TEST(WriterFile, WritesBeyondFourGiBReadBackThroughTheImageReader) {
  TempDir dir;
  const std::string path = dir.file("big");
  // The 18 bytes of text start 7 before the 5 GiB boundary and end 11 after it, so the write
  // crosses it at an offset that does not fit in 32 bits.
  const uint64_t offset = 5 * kGiB - 7;
  const std::string text = "written past 4 GiB";
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open(path));
  ASSERT_TRUE(writer.write(offset, text.data(), text.size()));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(fileSize(path), offset + text.size());
  dt::ReaderFile reader;
  ASSERT_TRUE(reader.open(path));
  std::string back(text.size(), '\0');
  ASSERT_TRUE(reader.read(offset, &back[0], back.size()));
  EXPECT_EQ(back, text);
}

TEST(WriterFile, RefusesSymbolicLinksAndKeepsTheOpenFile) {
  TempDir dir;
  const std::string target = dir.file("target");
  const std::string link = dir.file("link");
  // The relative link resolves from its own folder to an existing regular file, so the refusal
  // below concerns the link itself and not a missing target.
  runChecked("printf 'keep' > " + shellQuote(target) + " && ln -s target " + shellQuote(link));
  const std::string first = dir.file("first");
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open(first));
  {
    LogCapture log;
    EXPECT_FALSE(writer.open(link));
    EXPECT_EQ(log.text().rfind("WriterFile(30): " + link + " ", 0), 0u) << log.text();
  }
  {
    LogCapture log;
    EXPECT_FALSE(writer.open(dir.file("no/such/folder")));
    EXPECT_EQ(log.text(), "WriterFile(30): " + dir.file("no/such/folder") + " No such file or directory\n");
  }
  {
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    LogCapture log;
    EXPECT_FALSE(writer.open(pipe));  // neither blocks nor succeeds
    EXPECT_EQ(log.text().rfind("WriterFile(30): " + pipe + " ", 0), 0u) << log.text();
  }
  // Still writing into the first file.
  ASSERT_TRUE(writer.write(0, "data", 4));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(runChecked("cat " + shellQuote(first)), "data");
  EXPECT_EQ(runChecked("cat " + shellQuote(target)), "keep");
}

TEST(WriterFile, FailedWritesLogAndReturnFalse) {
  struct Case {
    uint64_t offset;
    uint64_t length;
    // Despite its name this is compared with the whole log, so no further text may follow it.
    std::string logStart;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t maxPosition = std::numeric_limits<int64_t>::max();
  // In each case offset plus length exceeds the largest signed 64-bit position; 1 +
  // 9223372036854775807 is already 2^63. As data holds just four bytes, the third case must be
  // refused before its length is used to read from it.
  const std::vector<Case> cases = {
      {max, 1, "WriterFile(42): 18446744073709551615\n"},
      {maxPosition, 1, "WriterFile(42): 9223372036854775807\n"},
      {1, maxPosition, "WriterFile(42): 1\n"},
  };
  TempDir dir;
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open(dir.file("out")));
  const char data[4] = {1, 2, 3, 4};
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(writer.write(c.offset, data, c.length));
    EXPECT_EQ(log.text(), c.logStart);
  }
  // A writer that holds no file fails through the system.
  dt::WriterFile closed;
  LogCapture log;
  EXPECT_FALSE(closed.write(0, data, 4));
  // A failed system call logs offset, length, the result -1 and the error text, unlike the range
  // refusals above, which log the offset alone.
  EXPECT_EQ(log.text(), "WriterFile(47): 0 4 -1 Bad file descriptor\n");
}

TEST(WriterFile, AFullDiskIsAFailedWrite) {
  // /dev/full takes the open (it exists and is no link) and refuses every byte.
  dt::WriterFile writer;
  ASSERT_TRUE(writer.open("/dev/full"));
  std::vector<uint8_t> data(4096, 1);
  LogCapture log;
  EXPECT_FALSE(writer.write(0, data.data(), data.size()));
  EXPECT_EQ(log.text(), "WriterFile(47): 0 4096 -1 No space left on device\n");
}

}  // namespace
