#pragma once
// Reads a run of sectors in chunks and owns what happens when the source cannot
// deliver one: re-read it sector by sector or give it up whole (the user's
// read-error mode), say so on the progress window, ask whether to go on, and hand
// the listener "(unreadable)" in place of the lost data. One Reader per operation.
#include "foundation/progress.h"

#include <cstdint>
#include <mutex>
#include <string>

class ChunkPrefetcher;
class Driver;

class Reader : public UsesInterfaceCallback {
 public:
  // Receives the chunks. It owns the buffer they are read into.
  class Listener {
   public:
    static constexpr uint64_t kDefaultMaxSectors = 256;

    virtual ~Listener() = default;
    // Room for at least maxSectors() × sector size bytes; may be the same every time.
    virtual void* buffer() = 0;
    // The first count × sector size bytes of the buffer hold sectors lba to
    // lba + count - 1, unreadable ones already filled.
    virtual void onData(uint64_t lba, uint64_t count) = 0;
    // The same sectors, read elsewhere (ahead of time): `bytes` bytes at data, valid
    // during the call. By default they are copied into buffer() for onData; a
    // listener that can work on them where they lie saves the copy.
    virtual void onDataAt(uint64_t lba, uint64_t count, const void* data, uint64_t bytes);

    uint64_t maxSectors() const { return maxSectors_; }
    // A chunk holds at least one sector, so 0 is taken as 1.
    void setMaxSectors(uint64_t sectors) { maxSectors_ = sectors == 0 ? 1 : sectors; }

   private:
    uint64_t maxSectors_ = kDefaultMaxSectors;
  };

  // Keeps the pointers, owning none of them. Without a ui, read errors are only
  // shown on the progress window and the read goes on with the filler. The extra
  // paragraph, when not empty, is added to the read-error question.
  Reader(Driver* driver, Listener* listener, FrTreeInterface* ui, const std::string& extraParagraph);

  // Reads up to `depth` chunks ahead on a thread of its own while the listener works
  // on the current chunk; 0 (the default) reads each chunk when it is needed. The
  // listener, the progress calls and every question stay on the caller's thread.
  // sourceLock, when not null, is held around every read this stream makes; share it
  // with whatever else reads the same source during the operation.
  void setReadAhead(unsigned depth, std::mutex* sourceLock);

  // Delivers sectors [lba, lba + count) in ascending order. Throws
  // InterruptedException when the user cancels or answers No to a read error;
  // sectors not yet delivered then never are.
  void read(uint64_t lba, uint64_t count);

  // Copies the source's bytes [offset, offset + length) (offset counted from the
  // source's start, as the driver's reader counts it) out of the chunks read ahead,
  // from the one being delivered on, so that a reader beside the stream takes what
  // the stream reads anyway instead of reading it again. Only from the listener's
  // calls; waits for chunks the thread is still reading. False, with the buffer
  // undefined, when any of the bytes is not there as read successfully.
  bool copyReadAhead(uint64_t offset, void* buffer, uint64_t length);
  // The same bytes where they lie in the chunks read ahead, without a copy: up to
  // `wanted` of them, as many as follow one another there, their count in `got`.
  // Null when the byte at offset is not there as read successfully. The bytes stay
  // valid while the listener's call that asked for them runs.
  const unsigned char* viewReadAhead(uint64_t offset, uint64_t wanted, uint64_t& got);

  // One chunk of at most maxSectors sectors.
  void readChunk(uint64_t lba, uint64_t n);
  // Tells the user that sectors [lba, lba + n) cannot be read and, until they
  // ticked "Yes To All", asks whether to go on.
  void reportReadError(uint64_t lba, uint64_t n);

 private:
  void fillSectors(void* buffer, uint64_t n) const;
  bool readSource(uint64_t lba, uint64_t n, void* buffer);
  // What follows a chunk read, whether it was read here or ahead.
  void deliverChunk(uint64_t lba, uint64_t n, bool readOk);

  Driver* driver_;
  Listener* listener_;
  FrTreeInterface* ui_;
  bool yesToAll_ = false;
  std::string extraParagraph_;
  unsigned readAheadDepth_ = 0;
  std::mutex* sourceLock_ = nullptr;
  ChunkPrefetcher* ahead_ = nullptr;  // while read() reads ahead
};
