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

class ofilebuf : public std::streambuf {
 public:
  static constexpr uint32_t kBufferSize = 65536;

  ofilebuf() = default;
  ~ofilebuf() override;
  ofilebuf(const ofilebuf&) = delete;
  ofilebuf& operator=(const ofilebuf&) = delete;

  // Closes any open file, then opens the path for writing, emptying an existing
  // file and creating a missing one (mode 0644). A symbolic link is not followed.
  bool open(const char* path);
  // The same for a file that must not exist yet: an existing name fails, and
  // nothing already on the disk is emptied.
  bool openNew(const char* path);
  // Writes out the buffer and closes the file. False when any write, the sync
  // or the close failed since the file was opened, or the open itself failed.
  bool close();
  // Writes out the buffer now. False once anything has failed.
  bool flush();

  bool isOpen() const { return fd_ >= 0; }
  bool failed() const { return failed_; }
  // The system's error number of the first failure since the last open (of the
  // open, a write, the sync or the close), 0 while nothing failed; close() keeps it.
  int error() const { return error_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int_type overflow(int_type c) override;

 private:
  bool openWith(const char* path, int flags);
  // Notes the first failure's error number.
  void noteError(int error);

  int fd_ = -1;
  uint32_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
  char buffer_[kBufferSize];
};
