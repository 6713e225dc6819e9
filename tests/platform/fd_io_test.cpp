/*
 * Tests the helpers that transfer a whole buffer through a file descriptor or report failure,
 * using a temporary file, /dev/full and a pipe. The positioned calls take an explicit offset,
 * while writeAll continues from the descriptor's current position. A transfer that cannot be
 * completed counts as a failure.
 */
#include "platform/fd_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TempFile {
 public:
  // mkstemp writes the final name over the X's, so the pattern is a writable array and is copied
  // after the call.
  TempFile() {
    char pattern[] = "/tmp/quarvik-fdio-XXXXXX";
    fd_ = mkstemp(pattern);
    path_ = pattern;
  }
  ~TempFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

TEST(FdIo, WritesAndReadsBackAtOffsetsBeyondFourGiB) {
  TempFile file;
  const std::string text = "sector data";
  const uint64_t offset = (uint64_t(1) << 32) + 512;  // sparse, so it costs no disk
  ASSERT_TRUE(platform::pwriteAll(file.fd(), text.data(), text.size(), offset));
  std::string back(text.size(), '\0');
  ASSERT_TRUE(platform::preadAll(file.fd(), &back[0], back.size(), offset));
  EXPECT_EQ(back, text);
}

TEST(FdIo, ReadPastTheEndIsAFailureNotAShortSuccess) {
  TempFile file;
  ASSERT_TRUE(platform::writeAll(file.fd(), "abcd", 4));
  char buffer[8];
  EXPECT_TRUE(platform::preadAll(file.fd(), buffer, 4, 0));
  EXPECT_FALSE(platform::preadAll(file.fd(), buffer, 8, 0));
  EXPECT_FALSE(platform::preadAll(file.fd(), buffer, 1, 4));
}

TEST(FdIo, WriteToAFullDeviceFails) {
  // Writes to /dev/full fail with ENOSPC.
  int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<char> data(100000, 'x');
  EXPECT_FALSE(platform::writeAll(fd, data.data(), data.size()));
  close(fd);
}

TEST(FdIo, LargeWriteThroughAPipeArrivesWhole) {
  // A pipe accepts at most its capacity per write, so this exercises short writes.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<char> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  std::vector<char> received;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // _exit ends the child without running the exit handlers and stream flushes it inherited from
    // the test program.
    _exit(platform::writeAll(fds[1], data.data(), data.size()) ? 0 : 1);
  }
  // read reports the end only once no write end is open, so the parent has to close its own copy.
  close(fds[1]);
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk, chunk + n);
  close(fds[0]);
  int status = 0;
  // Waiting before the pipe is drained would hang: the child would block on a full pipe.
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received, data);
}

}  // namespace
