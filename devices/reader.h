#pragma once
// Every source is a random-access byte source, every raw destination a byte sink.
#include <cstdint>

namespace dt {

// True when [offset, offset + length) lies inside a source of `size` bytes,
// tested without forming the sum, so hostile values cannot wrap.
inline bool rangeFits(uint64_t offset, uint64_t length, uint64_t size) {
  return length <= size && offset <= size - length;
}

class Reader {
 public:
  virtual ~Reader() = default;
  // True only when every one of the `length` bytes was read; on false one
  // debug-log line has been written and the buffer's content is undefined.
  virtual bool read(uint64_t offset, void* buffer, uint64_t length) = 0;
  // Where the bytes from offset on already lie in memory, for a reader that holds
  // them: up to `wanted` of them, as many as follow one another there, their count in
  // `got` (at least 1). Null when the reader holds none there (by default), and the
  // caller reads them. Valid until the caller's next call on the reader.
  virtual const uint8_t* view(uint64_t /*offset*/, uint64_t /*wanted*/, uint64_t& /*got*/) { return nullptr; }
  uint64_t size() const { return size_; }

 protected:
  void setSize(uint64_t size) { size_ = size; }

 private:
  uint64_t size_ = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // True only when all `length` bytes were written; on false one debug-log line,
  // and errno tells why.
  virtual bool write(uint64_t offset, const void* data, uint64_t length) = 0;
  // Makes what was written durable. A clone or restore is finished only when
  // this succeeded; false comes with a log line, and errno tells why.
  virtual bool flush() { return true; }
};

}  // namespace dt
