#pragma once
// Copies a run of sectors from a source onto a destination: the sector stream reads
// the source with the user's read-error policy (lost sectors arrive as filler),
// every chunk is written where it belongs as soon as it arrives, and three counters
// say where the copy stands. A copy that stopped (Cancel, a No to a read error, a
// write error) goes on from the counters when run again. Runs on the caller's
// thread; the caller's progress window is polled once per chunk.
#include "devices/sector_stream.h"

#include <cstdint>
#include <string>
#include <vector>

class Driver;
class FrTreeInterface;
class InterfaceCallback;

namespace dt {
class Writer;
}

class CloneEngine : private Reader::Listener {
 public:
  enum Result {
    kComplete,  // every sector written and the destination flushed
    kStopped,   // Cancel, or No to a read-error question; nothing was shown
    kFailed,    // the destination refused a write or the flush, or the ranges overlap; error() says why
  };

  // Keeps the pointers, owning none of them. ui (may be null) asks the read-error
  // questions and shows the failures.
  CloneEngine(Driver* source, dt::Writer* destination, FrTreeInterface* ui);

  // Where the next copy starts and how many sectors it copies. The caller clips
  // the count to both ends (a small destination takes only what fits).
  void setRange(uint64_t sourceLba, uint64_t destinationLba, uint64_t count);
  uint64_t sourceLba() const { return sourceLba_; }
  uint64_t destinationLba() const { return destinationLba_; }
  uint64_t remaining() const { return remaining_; }

  // The source and the destination are the same file or device (sameStorage):
  // ranges that overlap are then refused, since the copy would read sectors it had
  // already overwritten.
  void setSameStorage(bool same) { sameStorage_ = same; }
  bool rangesOverlap() const;
  // What a refused overlap says, so that it can be told before the copy is asked for.
  static std::string overlapText();

  // Copies from the counters on. Complete only once the writer's flush succeeded.
  // Other exceptions than InterruptedException pass through.
  Result run(InterfaceCallback* progress);
  // The text shown for the last kFailed, plain text.
  const std::string& error() const { return error_; }

  // True when both paths name the same regular file (device and inode) or the
  // same device (device number); false when either cannot be looked at.
  static bool sameStorage(const std::string& sourcePath, const std::string& destinationPath);

 private:
  void* buffer() override;
  void onData(uint64_t lba, uint64_t count) override;
  void onDataAt(uint64_t lba, uint64_t count, const void* data, uint64_t bytes) override;
  void writeChunk(uint64_t count, const void* data);
  Result fail(const std::string& text);

  Driver* source_;
  dt::Writer* destination_;
  FrTreeInterface* ui_;
  uint64_t sourceLba_ = 0;
  uint64_t destinationLba_ = 0;
  uint64_t remaining_ = 0;
  bool sameStorage_ = false;
  InterfaceCallback* progress_ = nullptr;  // during run()
  std::string writeError_;                 // set by the chunk that could not be written
  std::string error_;
  std::vector<unsigned char> buffer_;
};
