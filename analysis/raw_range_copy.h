#pragma once
// Copying a byte range of a source into a raw destination (Save Raw Data into an
// image file, Restore Raw Data back onto a source) in fixed chunks, with progress,
// Cancel and a question after each failure. Unreadable bytes are written as zeros
// and the copy goes on unless the user says No, so the result tells how many bytes
// were lost on each side instead of a bare "Complete".
#include <cstdint>
#include <string>

#include "analysis/storage_identity.h"

class FrTreeInterface;

namespace dt {
class Reader;
class Writer;
}  // namespace dt

constexpr uint64_t kRawCopyChunkSize = 32768;
// The unit a failed chunk is read again in, so a bad sector costs only itself.
constexpr uint64_t kRawCopySectorSize = 512;

struct RawCopyResult {
  enum class Outcome { kComplete, kCompletedWithFailures, kCancelled, kRefused };
  Outcome outcome = Outcome::kComplete;
  uint64_t bytesNotRead = 0;     // written as zeros
  uint64_t bytesNotWritten = 0;  // every byte when the final flush failed
  bool flushFailed = false;
  // What the dialog shows when the copy ends; empty after Cancel or No.
  std::string message;

  // True when the whole range was processed (the user did not cancel).
  bool processed() const {
    return outcome == Outcome::kComplete || outcome == Outcome::kCompletedWithFailures;
  }
};

// Why a copy between the two ends is refused before it starts (both are the same
// file and the ranges overlap), or "" when it may go ahead.
std::string rawCopyRefusal(uint64_t size, uint64_t readOffset, uint64_t writeOffset,
                           const StorageIdentity& readerFile, const StorageIdentity& writerFile);

// Copies `size` bytes at readOffset of the reader to writeOffset of the writer under
// a progress window titled `title`, then flushes the writer. Questions go through
// the ui with the check box "Yes To _All", one for reads and one for writes. The
// copy is refused when both ends are the same file and the ranges overlap. Cancel
// or No ends it without a message; other exceptions pass through.
RawCopyResult copyRawRange(FrTreeInterface& ui, const std::string& title, uint64_t size, dt::Reader& reader,
                           uint64_t readOffset, dt::Writer& writer, uint64_t writeOffset,
                           const StorageIdentity& readerFile = {}, const StorageIdentity& writerFile = {});
