#include "devices/unreadable_fill.h"

#include <algorithm>
#include <cstring>

namespace tree {

void fillUnreadable(void* buffer, uint64_t length) {
  if (length == 0) return;
  auto* out = static_cast<unsigned char*>(buffer);
  const uint64_t first = std::min(length, kUnreadableTextLength);
  std::memcpy(out, kUnreadableText, first);
  // Doubling copies of what is already written: a whole chunk takes a handful of
  // memcpy calls instead of one per copy. The written part is always a whole
  // number of copies until the last step, so the pattern stays in phase.
  uint64_t done = first;
  while (done < length) {
    const uint64_t step = std::min(done, length - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}

bool isUnreadableFill(const void* buffer, uint64_t length) {
  if (length == 0) return true;
  const auto* in = static_cast<const unsigned char*>(buffer);
  const uint64_t first = std::min(length, kUnreadableTextLength);
  if (std::memcmp(in, kUnreadableText, first) != 0) return false;
  // With the first copy right, the rest is the fill exactly when every byte equals
  // the one 12 places before it.
  if (length <= kUnreadableTextLength) return true;
  return std::memcmp(in + kUnreadableTextLength, in, length - kUnreadableTextLength) == 0;
}

}  // namespace tree
