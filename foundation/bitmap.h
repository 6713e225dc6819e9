#pragma once
// An owning bit array that keeps the number of set bits. Bit i lives in byte i / 8
// under the mask 1 << (i % 8): the lowest-numbered bit of a byte is its least
// significant bit. Callers size it from a checked count (never a raw on-disk one).
#include <cstdint>
#include <memory>

class Bitmap {
 public:
  // All bits start cleared.
  explicit Bitmap(uint64_t size);
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;
  ~Bitmap();

  // Throws std::runtime_error("Bitmap(72)") for a bit not below the size.
  bool get(uint64_t bit) const;
  // Returns the previous value; the count follows every change. Throws like get and
  // then changes nothing.
  bool set(uint64_t bit, bool value);

  uint64_t size() const { return size_; }
  uint64_t count() const { return count_; }

  struct Location {
    uint64_t byte;
    uint8_t mask;
  };
  Location locate(uint64_t bit) const;

  const uint8_t* data() const { return bytes_.get(); }
  uint64_t byteCount() const { return byteCountFor(size_); }
  // (bits + 7) / 8 without overflow for any 64-bit size.
  static uint64_t byteCountFor(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t size_;
  uint64_t count_ = 0;
};
