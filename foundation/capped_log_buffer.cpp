/*
 * Keeps the first and the last part of what a stream writes. Single characters and whole blocks
 * both end in append(), which fills the head, then the tail, and from then on overwrites the tail
 * as a ring while counting what is lost. text() puts the pieces back in order of arrival.
 */
#include "foundation/capped_log_buffer.h"

#include <algorithm>

CappedLogBuffer::CappedLogBuffer(uint64_t headLimit, uint64_t tailLimit)
    : headLimit_(headLimit), tailLimit_(tailLimit) {}

CappedLogBuffer::int_type CappedLogBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  append(&byte, 1);
  return c;
}

std::streamsize CappedLogBuffer::xsputn(const char* bytes, std::streamsize count) {
  if (count > 0) append(bytes, static_cast<uint64_t>(count));
  return count;
}

void CappedLogBuffer::append(const char* bytes, uint64_t count) {
  const uint64_t toHead = std::min<uint64_t>(count, headLimit_ - head_.size());
  head_.append(bytes, toHead);
  bytes += toHead;
  count -= toHead;
  if (count == 0) return;
  if (tailLimit_ == 0) {
    dropped_ += count;
    return;
  }
  // Only the last tailLimit_ bytes of a very long write can survive.
  if (count > tailLimit_) {
    dropped_ += count - tailLimit_;
    bytes += count - tailLimit_;
    count = tailLimit_;
  }
  const uint64_t room = tailLimit_ - tail_.size();
  const uint64_t appended = std::min(room, count);
  tail_.append(bytes, appended);
  bytes += appended;
  count -= appended;
  // The ring is full: overwrite the oldest bytes in place.
  while (count > 0) {
    // A run stops at the physical end of the ring and the loop wraps. With a limit of 8, a start
    // of 6 and 5 bytes left, 2 go to index 6 and 3 to index 0, leaving the oldest byte at 3.
    const uint64_t run = std::min<uint64_t>(count, tailLimit_ - tailStart_);
    tail_.replace(tailStart_, run, bytes, run);
    dropped_ += run;
    bytes += run;
    count -= run;
    tailStart_ = (tailStart_ + run) % tailLimit_;
  }
}

std::string CappedLogBuffer::text() const {
  std::string result = head_;
  if (dropped_ > 0) {
    result += "\n[... " + std::to_string(dropped_) + " bytes of the log left out ...]\n";
  }
  // The oldest part comes first. Until the ring is full tailStart_ is 0 and the second append adds
  // nothing.
  result.append(tail_, tailStart_, std::string::npos);
  result.append(tail_, 0, tailStart_);
  return result;
}
