#pragma once
// Output stream buffer over one file with a 64 KiB buffer: reports and file
// listings are written through an std::ostream over it with one system write
// per 64 KiB. Stream flushes do not reach the file; close() does, and its
// result says whether every byte reached the disk.
//
// A failed open or write makes the buffer fail: later writes are refused, so
// the stream over it goes bad, and close() returns false.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

class ofilebuf : public std::streambuf {
 public:
  static constexpr uint32_t kBufferSize = 65536;

  ofilebuf() = default;
  ~ofilebuf() override;
  ofilebuf(const ofilebuf&) = delete;
  ofilebuf& operator=(const ofilebuf&) = delete;

  // Closes any open file, then creates the path for writing (mode 0644). An
  // existing file is never emptied or written: the open fails, unless it is a
  // character device such as /dev/null, which is written as it is. A symbolic
  // link is not followed.
  bool open(const char* path);
  // The same for a file that must not exist yet: any existing name fails.
  bool openNew(const char* path);
  // Creates the path, or the first free numbered name beside it when the name is
  // taken, and sets the path to the name used.
  bool openUnique(std::string& path);
  // Writes out the buffer and closes the file. False when any write, the sync
  // or the close failed since the file was opened, or the open itself failed.
  bool close();
  // Writes out the buffer now. False once anything has failed.
  bool flush();

  bool isOpen() const { return fd_ >= 0; }
  bool failed() const { return failed_; }
  // The errno of the first failure (open, write, sync or close) since the last
  // open, 0 when there was none; a failed open sets it too.
  int error() const { return error_; }

  // The paths of the files open now, forgotten as they are returned: after a
  // crash their writers never close them, and the log names them.
  static std::vector<std::string> forgetOpenFiles();

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int_type overflow(int_type c) override;

 private:
  // Takes the descriptor of an open, or records its failure (fd < 0, errno set).
  bool adopt(const char* path, int fd);

  int fd_ = -1;
  uint32_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
  char buffer_[kBufferSize];
};
