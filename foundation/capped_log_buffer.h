#pragma once
// The stream buffer behind the in-memory debug log. A long session (a deep scan
// of a failing disk logs every bad sector) must not eat the machine's memory, so
// the buffer keeps the first `headLimit` bytes and the last `tailLimit` bytes and
// drops what lies between them; the start shows how the session began and the end
// what happened last, which is what a saved log is read for.
#include <cstdint>
#include <streambuf>
#include <string>

class CappedLogBuffer : public std::streambuf {
 public:
  static constexpr uint64_t kDefaultLimit = uint64_t(32) << 20;  // each side

  explicit CappedLogBuffer(uint64_t headLimit = kDefaultLimit, uint64_t tailLimit = kDefaultLimit);

  // The head, then (once anything was dropped) a line saying how much, then the tail.
  std::string text() const;
  uint64_t droppedBytes() const { return dropped_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;

 private:
  void append(const char* bytes, uint64_t count);

  uint64_t headLimit_;
  uint64_t tailLimit_;
  std::string head_;
  // Once the head is full, a ring of the last tailLimit_ bytes; tailStart_ is its
  // oldest byte when the ring is full.
  std::string tail_;
  uint64_t tailStart_ = 0;
  uint64_t dropped_ = 0;
};
