#pragma once
// Reads the chunks of a sector run on a thread of its own, a few chunks ahead of
// the one being used, so that reading a disk overlaps the work done on what was
// read. Only the reading moves to the thread: every decision about a chunk that
// failed (re-reading, asking the user) stays with the caller's thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class Driver;

class ChunkPrefetcher {
 public:
  // Reads sectors [lba, lba + count) of the driver in pieces of chunkSectors (the
  // last may be shorter), at most depth pieces ahead. sourceLock, when not null, is held around every read, so
  // other readers of the same source may share it (the device readers keep a cache
  // and are not safe to call from two threads at once).
  ChunkPrefetcher(Driver* driver, std::mutex* sourceLock, uint64_t lba, uint64_t count, uint64_t chunkSectors,
                  unsigned depth);
  // Stops the thread and waits for it: no read is left running afterwards.
  ~ChunkPrefetcher();
  ChunkPrefetcher(const ChunkPrefetcher&) = delete;
  ChunkPrefetcher& operator=(const ChunkPrefetcher&) = delete;

  // Waits for the next piece in order. True when it was read, its sectors then at
  // data until giveBack; false when the read failed. Every take is followed by one
  // giveBack before the next take.
  bool take(const void*& data);
  void giveBack();

 private:
  struct Slot {
    std::vector<unsigned char> data;
    uint64_t sectors = 0;
    bool ready = false;
    bool ok = false;
  };

  void run();

  Driver* driver_;
  std::mutex* sourceLock_;
  uint64_t lba_;
  uint64_t count_;
  uint64_t chunkSectors_;
  std::vector<Slot> slots_;
  size_t nextTaken_ = 0;  // slot the caller takes next

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};
