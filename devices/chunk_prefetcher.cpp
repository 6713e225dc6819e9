#include "devices/chunk_prefetcher.h"

#include "devices/driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// How long a thread waiting for the other spins before it sleeps. A piece takes the
// thread and the caller some tens of microseconds each, so the wait for it is most
// often shorter than going to sleep and being woken up, which on a busy machine
// can cost far more than the wait itself.
constexpr std::chrono::microseconds kSpin(100);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() holds or the spin time is up.
template <typename Done>
void spinFor(Done done) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + kSpin;
  for (unsigned i = 1; !done(); ++i) {
    if (i % 64 == 0 && Clock::now() >= until) return;
    relax();
  }
}

}  // namespace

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
  slot.lba = lba;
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
  // Whichever way the thread ends, a caller waiting for a piece beyond the last one
  // learns that none comes.
  struct Finish {
    ChunkPrefetcher& owner;
    ~Finish() {
      {
        std::lock_guard<std::mutex> lock(owner.mutex_);
        owner.finished_ = true;
      }
      owner.changed_.notify_all();
    }
  } finish{*this};
  try {
    uint64_t lba = lba_;
    uint64_t left = count_;
    for (size_t index = 0; left > 0; index = (index + 1) % slots_.size()) {
      Slot& slot = slots_[index];
      spinFor([&] { return !slot.ready.load(std::memory_order_acquire); });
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
  spinFor([&] { return slot.ready.load(std::memory_order_acquire); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return slot.ready || threadError_; });
  if (!slot.ready) std::rethrow_exception(threadError_);
  // A ready slot is the caller's until it is given back.
  Piece piece;
  piece.data = slot.data.data();
  piece.goodSectors = slot.goodSectors;
  piece.error = slot.error;
  holding_ = true;
  return piece;
}

void ChunkPrefetcher::giveBack() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[nextTaken_].ready = false;
  }
  holding_ = false;
  changed_.notify_all();
  nextTaken_ = (nextTaken_ + 1) % slots_.size();
}

bool ChunkPrefetcher::reaches(uint64_t offset, uint64_t length) const {
  const uint64_t sectorSize = driver_->sectorSize();
  // The pieces follow each other from the one taken on, one slot after the other, so
  // what the slots can hold is known before any is waited for. None of the sector
  // numbers wraps: they lie inside the source.
  const Slot& taken = slots_[nextTaken_];
  const uint64_t room = lba_ + count_ - taken.lba;
  const uint64_t reachLba = taken.lba + (chunkSectors_ > room / slots_.size() ? room : chunkSectors_ * slots_.size());
  return offset >= taken.lba * sectorSize && length <= reachLba * sectorSize - offset &&
         offset <= reachLba * sectorSize - length;
}

const unsigned char* ChunkPrefetcher::viewAhead(uint64_t offset, uint64_t wanted, uint64_t& got) {
  if (!holding_ || wanted == 0 || !reaches(offset, 1)) return nullptr;
  const uint64_t sectorSize = driver_->sectorSize();
  for (size_t k = 0; k < slots_.size(); ++k) {
    Slot& slot = slots_[(nextTaken_ + k) % slots_.size()];
    if (k != 0) {
      // A piece cut short by a failed read is the last the thread read.
      const Slot& before = slots_[(nextTaken_ + k - 1) % slots_.size()];
      if (before.goodSectors != before.sectors) return nullptr;
      spinFor([&] { return slot.ready.load(std::memory_order_acquire); });
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return slot.ready || finished_ || stop_; });
      if (!slot.ready) return nullptr;
    }
    // A ready slot is left alone by the thread until it is given back.
    const uint64_t first = slot.lba * sectorSize;
    if (offset >= first + slot.sectors * sectorSize) continue;
    const uint64_t goodEnd = first + slot.goodSectors * sectorSize;
    if (offset < first || offset >= goodEnd) return nullptr;
    got = std::min(wanted, goodEnd - offset);
    return slot.data.data() + (offset - first);
  }
  return nullptr;
}

bool ChunkPrefetcher::copyAhead(uint64_t offset, void* buffer, uint64_t length) {
  // The whole range is checked first, so that no piece is waited for in vain.
  if (!holding_ || !reaches(offset, length)) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  for (uint64_t pos = offset, end = offset + length; pos < end;) {
    uint64_t step = 0;
    const unsigned char* at = viewAhead(pos, end - pos, step);
    if (!at) return false;
    std::memcpy(out, at, step);
    out += step;
    pos += step;
  }
  return true;
}
