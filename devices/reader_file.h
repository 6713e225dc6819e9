#pragma once
// Disk images: an ordinary file whose bytes are the sectors of a source, and a
// file that raw data is written into at any offset. Both use 64-bit positions.
#include "devices/reader.h"

#include <cstdint>
#include <string>

namespace dt {

class ReaderFile : public Reader {
 public:
  ReaderFile() = default;
  ~ReaderFile() override;
  ReaderFile(const ReaderFile&) = delete;
  ReaderFile& operator=(const ReaderFile&) = delete;

  // Opens a UTF-8 path read-only; the size is the file's length now. On failure
  // an already open file stays open.
  bool open(const std::string& path);
  // Why the last open failed, the system's words for its error (empty after success).
  const std::string& openError() const { return openError_; }

  // Fails for bytes beyond the length the file had when it was opened.
  bool read(uint64_t offset, void* buffer, uint64_t length) override;

 private:
  int fd_ = -1;
  std::string openError_;
};

class WriterFile : public Writer {
 public:
  WriterFile() = default;
  ~WriterFile() override;
  WriterFile(const WriterFile&) = delete;
  WriterFile& operator=(const WriterFile&) = delete;

  // Opens a UTF-8 path for writing, creating it with mode 0644. An existing file
  // is never truncated, and a symbolic link is not followed. On failure an
  // already open file stays open.
  bool open(const std::string& path);
  // Why the last open failed, the system's words for its error (empty after success).
  const std::string& openError() const { return openError_; }

  // Writing beyond the end of the file extends it.
  bool write(uint64_t offset, const void* data, uint64_t length) override;

  // Writes what was written through to the disk; false (and a log line) when the
  // disk did not take it.
  bool flush() override;

  // Flushes the file to its disk and closes it. A write is not complete until
  // this succeeded. The destructor closes without telling.
  bool close();

 private:
  int fd_ = -1;
  std::string openError_;
};

}  // namespace dt
