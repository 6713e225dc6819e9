#pragma once
// Destinations that refuse part of what a recovery writes, for tests of what happens
// to a file that cannot be written: the process's file-size limit stands in for a
// full or small disk, and an immutable folder for one in which nothing can be made.
#include "support/command.h"

#include <signal.h>
#include <sys/resource.h>

#include <string>

// Writes and size changes past `bytes` fail with EFBIG (SIGXFSZ ignored) while the
// object lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

// A folder in which nothing can be made, not even by root (chattr +i); made
// writable again when the object goes, so the test's folder can be removed.
// made() is false where the file system or the process cannot set the flag.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& path) : path_(path) {
    made_ = commandStatus("mkdir -p " + shellQuote(path) + " && chattr +i " + shellQuote(path) + " 2>/dev/null") ==
            0;
  }
  ~ImmutableFolder() {
    if (made_) commandStatus("chattr -i " + shellQuote(path_));
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;

  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};
