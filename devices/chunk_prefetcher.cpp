#include "devices/chunk_prefetcher.h"

#include "devices/driver.h"

#include <algorithm>

ChunkPrefetcher::ChunkPrefetcher(Driver* driver, std::mutex* sourceLock, uint64_t lba, uint64_t count,
                                 uint64_t chunkSectors, uint64_t stepSectors, unsigned depth)
    : driver_(driver),
      sourceLock_(sourceLock),
      lba_(lba),
      count_(count),
      chunkSectors_(std::max<uint64_t>(chunkSectors, 1)),
      stepSectors_(std::max<uint64_t>(stepSectors, 1)),
      slots_(std::max(depth, 1u)) {
  for (Slot& slot : slots_) slot.data.resize(chunkSectors_ * driver_->sectorSize());
  thread_ = std::thread(&ChunkPrefetcher::run, this);
}

ChunkPrefetcher::~ChunkPrefetcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool ChunkPrefetcher::readLocked(uint64_t lba, uint64_t n, void* buffer) {
  if (!sourceLock_) return driver_->read(lba, n, buffer);
  std::lock_guard<std::mutex> source(*sourceLock_);
  return driver_->read(lba, n, buffer);
}

// Nothing a read throws may leave the thread: it is kept for the caller.
void ChunkPrefetcher::fill(Slot& slot, uint64_t lba, uint64_t n) {
  slot.sectors = n;
  slot.goodSectors = 0;
  slot.error = nullptr;
  try {
    if (readLocked(lba, n, slot.data.data())) slot.goodSectors = n;
    return;
  } catch (...) {
  }
  // Step by step, as the caller reads without read-ahead, so the exception it
  // sees comes from the same read, and the steps before it are not lost. A step
  // that fails without throwing is left to the caller's own read-error handling.
  const uint64_t sectorSize = driver_->sectorSize();
  for (uint64_t done = 0; done < n;) {
    const uint64_t step = std::min(stepSectors_, n - done);
    try {
      if (!readLocked(lba + done, step, slot.data.data() + done * sectorSize)) return;
    } catch (...) {
      slot.error = std::current_exception();
      return;
    }
    done += step;
    slot.goodSectors = done;
  }
}

void ChunkPrefetcher::run() {
  try {
    uint64_t lba = lba_;
    uint64_t left = count_;
    for (size_t index = 0; left > 0; index = (index + 1) % slots_.size()) {
      Slot& slot = slots_[index];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !slot.ready; });
        if (stop_) return;
      }
      // The slot is the thread's alone until it is marked ready.
      const uint64_t n = std::min(chunkSectors_, left);
      fill(slot, lba, n);
      const bool threw = slot.error != nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.ready = true;
      }
      changed_.notify_all();
      // The caller stops at the exception; reading on would only waste the disk.
      if (threw) return;
      lba += n;
      left -= n;
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threadError_ = std::current_exception();
    }
    changed_.notify_all();
  }
}

ChunkPrefetcher::Piece ChunkPrefetcher::take() {
  Slot& slot = slots_[nextTaken_];
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return slot.ready || threadError_; });
  if (!slot.ready) std::rethrow_exception(threadError_);
  // A ready slot is the caller's until it is given back.
  Piece piece;
  piece.data = slot.data.data();
  piece.goodSectors = slot.goodSectors;
  piece.error = slot.error;
  return piece;
}

void ChunkPrefetcher::giveBack() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[nextTaken_].ready = false;
  }
  changed_.notify_all();
  nextTaken_ = (nextTaken_ + 1) % slots_.size();
}
