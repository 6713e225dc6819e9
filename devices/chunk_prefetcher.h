#pragma once
// Reads the chunks of a sector run on a thread of its own, a few chunks ahead of
// the one being used, so that reading a disk overlaps the work done on what was
// read. Only the reading moves to the thread: every decision about a chunk that
// failed (re-reading, asking the user) stays with the caller's thread, and so does
// every exception a read throws.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class Driver;

class ChunkPrefetcher {
 public:
  // What the thread made of one piece.
  struct Piece {
    const void* data = nullptr;
    // The sectors at the start of the piece that were read, all of them when the
    // read succeeded. The rest is not data.
    uint64_t goodSectors = 0;
    // Set when the read of the sectors right after the good ones threw: the
    // caller raises it where it would have made that read itself.
    std::exception_ptr error;
  };

  // Reads sectors [lba, lba + count) of the driver in pieces of chunkSectors (the
  // last may be shorter), at most depth pieces ahead. A piece whose read throws is
  // read again in steps of stepSectors, so the step that throws is known and the
  // steps before it are kept. sourceLock, when not null, is held around every read,
  // so other readers of the same source may share it (the device readers keep a
  // cache and are not safe to call from two threads at once).
  ChunkPrefetcher(Driver* driver, std::mutex* sourceLock, uint64_t lba, uint64_t count, uint64_t chunkSectors,
                  uint64_t stepSectors, unsigned depth);
  // Stops the thread and waits for it: no read is left running afterwards.
  ~ChunkPrefetcher();
  ChunkPrefetcher(const ChunkPrefetcher&) = delete;
  ChunkPrefetcher& operator=(const ChunkPrefetcher&) = delete;

  // Waits for the next piece in order; its data stays valid until giveBack. Every
  // take is followed by one giveBack before the next take. Once a piece carried an
  // error, no further piece is read.
  Piece take();
  void giveBack();

  // Copies the source's bytes [offset, offset + length) (offset counted from the
  // source's start) out of the piece taken and the pieces after it, waiting for
  // those the thread is still reading, so that a reader beside the stream needs no
  // read of its own for what the stream reads anyway. False, with the buffer
  // undefined, when a byte lies outside the sectors those pieces hold good; only
  // while a piece is taken, on the caller's thread.
  bool copyAhead(uint64_t offset, void* buffer, uint64_t length);
  // The bytes from offset on where they lie in a piece, without a copy: up to
  // `wanted` of them, as many as follow one another there, their count in `got`.
  // Null when the byte at offset is not there as read successfully. Under the same
  // conditions as copyAhead; the bytes stay valid until the piece taken is given back.
  const unsigned char* viewAhead(uint64_t offset, uint64_t wanted, uint64_t& got);

 private:
  struct Slot {
    std::vector<unsigned char> data;
    uint64_t lba = 0;
    uint64_t sectors = 0;
    uint64_t goodSectors = 0;
    std::exception_ptr error;
    // Changed under mutex_, read without it while waiting briefly.
    std::atomic<bool> ready{false};
  };

  void run();
  // True when [offset, offset + length) lies within the pieces from the one taken on.
  bool reaches(uint64_t offset, uint64_t length) const;
  void fill(Slot& slot, uint64_t lba, uint64_t n);
  bool readLocked(uint64_t lba, uint64_t n, void* buffer);

  Driver* driver_;
  std::mutex* sourceLock_;
  uint64_t lba_;
  uint64_t count_;
  uint64_t chunkSectors_;
  uint64_t stepSectors_;
  std::vector<Slot> slots_;
  size_t nextTaken_ = 0;  // slot the caller takes next
  bool holding_ = false;  // the caller holds slot nextTaken_

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool finished_ = false;  // the thread reads no further piece
  std::exception_ptr threadError_;  // the thread ended by it outside a read
  std::thread thread_;
};
