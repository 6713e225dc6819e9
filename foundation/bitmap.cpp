/*
 * Keeps a count of set bits in step with the bits, so asking for it needs no scan. get and set
 * both go through locate, which does the range test before any byte is touched.
 */
#include "foundation/bitmap.h"

#include <cstring>
#include <stdexcept>
#include <utility>

// The trailing parentheses zero the bytes, which the starting count of 0 relies on.
Bitmap::Bitmap(uint64_t size) : bytes_(new uint8_t[byteCountFor(size)]()), size_(size) {}

Bitmap::Bitmap(const Bitmap& other)
    : bytes_(new uint8_t[byteCountFor(other.size_)]), size_(other.size_), count_(other.count_) {
  if (other.size_ != 0) std::memcpy(bytes_.get(), other.bytes_.get(), byteCountFor(other.size_));
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this != &other) {
    // Copying first means a failed allocation leaves this bitmap unchanged.
    Bitmap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// A moved-from bitmap is left with no bits.
Bitmap::Bitmap(Bitmap&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), count_(other.count_) {
  other.size_ = 0;
  other.count_ = 0;
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

Bitmap::~Bitmap() = default;

// Bit 13 lies in byte 1 under mask 1 << 5 = 0x20.
Bitmap::Location Bitmap::locate(uint64_t bit) const {
  if (bit >= size_) throw std::runtime_error("Bitmap(72)");
  return Location{bit / 8, uint8_t(1u << (bit % 8))};
}

bool Bitmap::get(uint64_t bit) const {
  const Location at = locate(bit);
  return (bytes_[at.byte] & at.mask) != 0;
}

bool Bitmap::set(uint64_t bit, bool value) {
  const Location at = locate(bit);
  uint8_t& byte = bytes_[at.byte];
  const bool previous = (byte & at.mask) != 0;
  // Writing the value a bit already has must not move the count.
  if (previous != value) {
    if (value) {
      byte = uint8_t(byte | at.mask);
      ++count_;
    } else {
      byte = uint8_t(byte & ~at.mask);
      --count_;
    }
  }
  return previous;
}
