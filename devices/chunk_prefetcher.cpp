#include "devices/chunk_prefetcher.h"

#include "devices/driver.h"

#include <algorithm>

ChunkPrefetcher::ChunkPrefetcher(Driver* driver, std::mutex* sourceLock, uint64_t lba, uint64_t count,
                                 uint64_t chunkSectors, unsigned depth)
    : driver_(driver),
      sourceLock_(sourceLock),
      lba_(lba),
      count_(count),
      chunkSectors_(std::max<uint64_t>(chunkSectors, 1)),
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

void ChunkPrefetcher::run() {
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
    bool ok;
    if (sourceLock_) {
      std::lock_guard<std::mutex> source(*sourceLock_);
      ok = driver_->read(lba, n, slot.data.data());
    } else {
      ok = driver_->read(lba, n, slot.data.data());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.sectors = n;
      slot.ok = ok;
      slot.ready = true;
    }
    changed_.notify_all();
    lba += n;
    left -= n;
  }
}

bool ChunkPrefetcher::take(const void*& data) {
  Slot& slot = slots_[nextTaken_];
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return slot.ready; });
  // A ready slot is the caller's until it is given back.
  data = slot.data.data();
  return slot.ok;
}

void ChunkPrefetcher::giveBack() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[nextTaken_].ready = false;
  }
  changed_.notify_all();
  nextTaken_ = (nextTaken_ + 1) % slots_.size();
}
