#pragma once
// Non-owning views of a byte buffer with little- and big-endian access.
//
// Every accessor comes in two forms. The plain call tests the whole range of bytes
// it touches first and throws std::out_of_range when it leaves the view; recognisers
// of on-disk structures catch that and treat the structure as invalid. The form
// that takes kUnchecked does no test and compiles to a plain load or store, for
// inner loops whose bounds were tested once:
//
//   uint32_t next = fat.getLE32(4 * entry);              // may throw
//   uint32_t next = fat.getLE32(4 * entry, kUnchecked);  // caller tested the range
#include "foundation/byte_order.h"

#include <cstdint>
#include <cstring>

struct Unchecked {};
inline constexpr Unchecked kUnchecked{};

namespace byte_view_detail {

inline uint16_t byteSwapped(uint16_t value) { return __builtin_bswap16(value); }
inline uint32_t byteSwapped(uint32_t value) { return __builtin_bswap32(value); }
inline uint64_t byteSwapped(uint64_t value) { return __builtin_bswap64(value); }

// Stores of a fixed width in one byte order. Written with memcpy so they compile to
// a single (byte-swapped where needed) store.
template <typename T>
inline void storeLE(uint8_t* p, T value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = byteSwapped(value);
#endif
  std::memcpy(p, &value, sizeof value);
}

// The most significant byte goes first.
template <typename T>
inline void storeBE(uint8_t* p, T value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  value = byteSwapped(value);
#endif
  std::memcpy(p, &value, sizeof value);
}

// offset + length within size, without forming the sum.
inline bool fits(uint32_t size, uint32_t offset, uint32_t length) {
  return length <= size && offset <= size - length;
}

}  // namespace byte_view_detail

// The readers both views share. View gives data() and check(offset, length), which
// throws the view's own out-of-range text.
template <typename View>
class ByteReaders {
 public:
  uint8_t getU8(uint32_t offset, Unchecked) const { return bytes()[offset]; }
  uint8_t getLE8(uint32_t offset, Unchecked) const { return bytes()[offset]; }
  uint16_t getLE16(uint32_t offset, Unchecked) const { return readLittleEndian16(bytes(), offset); }
  uint32_t getLE32(uint32_t offset, Unchecked) const { return readLittleEndian32(bytes(), offset); }
  uint64_t getLE64(uint32_t offset, Unchecked) const { return readLittleEndian64(bytes(), offset); }
  uint16_t getBE16(uint32_t offset, Unchecked) const { return readBigEndian16(bytes(), offset); }
  uint32_t getBE32(uint32_t offset, Unchecked) const { return readBigEndian32(bytes(), offset); }
  uint64_t getBE64(uint32_t offset, Unchecked) const { return readBigEndian64(bytes(), offset); }

  uint8_t getU8(uint32_t offset) const {
    view().check(offset, 1);
    return getU8(offset, kUnchecked);
  }
  uint8_t getLE8(uint32_t offset) const { return getU8(offset); }
  uint16_t getLE16(uint32_t offset) const {
    view().check(offset, 2);
    return getLE16(offset, kUnchecked);
  }
  uint32_t getLE32(uint32_t offset) const {
    view().check(offset, 4);
    return getLE32(offset, kUnchecked);
  }
  uint64_t getLE64(uint32_t offset) const {
    view().check(offset, 8);
    return getLE64(offset, kUnchecked);
  }
  uint16_t getBE16(uint32_t offset) const {
    view().check(offset, 2);
    return getBE16(offset, kUnchecked);
  }
  uint32_t getBE32(uint32_t offset) const {
    view().check(offset, 4);
    return getBE32(offset, kUnchecked);
  }
  uint64_t getBE64(uint32_t offset) const {
    view().check(offset, 8);
    return getBE64(offset, kUnchecked);
  }

 private:
  const View& view() const { return static_cast<const View&>(*this); }
  const uint8_t* bytes() const { return view().data(); }
};

// A view of a writable buffer.
class Array : public ByteReaders<Array> {
 public:
  Array() = default;
  Array(void* data, uint32_t size) : data_(static_cast<uint8_t*>(data)), size_(size) {}
  // The part [offset, offset + length) of the parent; throws "Array(23)" when it
  // does not fit.
  Array(const Array& parent, uint32_t offset, uint32_t length);
  // The parent from offset to its end; throws "Array(15)" unless offset is below the
  // parent's size, so an empty remainder is refused.
  Array(const Array& parent, uint32_t offset);

  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

  // Throws std::out_of_range("Array(47)") unless [offset, offset + length) lies in the
  // view. A length of 0 at the end is allowed.
  void check(uint32_t offset, uint32_t length) const {
    if (!byte_view_detail::fits(size_, offset, length)) throwOutOfRange();
  }


  void setU8(uint32_t offset, uint8_t value, Unchecked) { data_[offset] = value; }
  void setLE8(uint32_t offset, uint8_t value, Unchecked) { data_[offset] = value; }
  void setLE16(uint32_t offset, uint16_t value, Unchecked) {
    byte_view_detail::storeLE<uint16_t>(data_ + offset, value);
  }
  void setLE32(uint32_t offset, uint32_t value, Unchecked) {
    byte_view_detail::storeLE<uint32_t>(data_ + offset, value);
  }
  void setLE64(uint32_t offset, uint64_t value, Unchecked) {
    byte_view_detail::storeLE<uint64_t>(data_ + offset, value);
  }
  void setBE16(uint32_t offset, uint16_t value, Unchecked) {
    byte_view_detail::storeBE<uint16_t>(data_ + offset, value);
  }
  void setBE32(uint32_t offset, uint32_t value, Unchecked) {
    byte_view_detail::storeBE<uint32_t>(data_ + offset, value);
  }
  void setBE64(uint32_t offset, uint64_t value, Unchecked) {
    byte_view_detail::storeBE<uint64_t>(data_ + offset, value);
  }
  void copyIn(uint32_t offset, const void* source, uint32_t length, Unchecked);

  void setU8(uint32_t offset, uint8_t value) {
    check(offset, 1);
    setU8(offset, value, kUnchecked);
  }
  void setLE8(uint32_t offset, uint8_t value) { setU8(offset, value); }
  void setLE16(uint32_t offset, uint16_t value) {
    check(offset, 2);
    setLE16(offset, value, kUnchecked);
  }
  void setLE32(uint32_t offset, uint32_t value) {
    check(offset, 4);
    setLE32(offset, value, kUnchecked);
  }
  void setLE64(uint32_t offset, uint64_t value) {
    check(offset, 8);
    setLE64(offset, value, kUnchecked);
  }
  void setBE16(uint32_t offset, uint16_t value) {
    check(offset, 2);
    setBE16(offset, value, kUnchecked);
  }
  void setBE32(uint32_t offset, uint32_t value) {
    check(offset, 4);
    setBE32(offset, value, kUnchecked);
  }
  void setBE64(uint32_t offset, uint64_t value) {
    check(offset, 8);
    setBE64(offset, value, kUnchecked);
  }
  void copyIn(uint32_t offset, const void* source, uint32_t length) {
    check(offset, length);
    copyIn(offset, source, length, kUnchecked);
  }

 private:
  [[noreturn]] static void throwOutOfRange();

  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// A view of a read-only buffer.
class ConstArray : public ByteReaders<ConstArray> {
 public:
  ConstArray() = default;
  ConstArray(const void* data, uint32_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  ConstArray(const Array& view)
      : data_(view.data()), size_(view.size()) {}  // implicit: read-only use of a writable view
  // The part [offset, offset + length) of the parent; throws "Array(283)" when it
  // does not fit.
  ConstArray(const ConstArray& parent, uint32_t offset, uint32_t length);
  // The parent from offset to its end; throws "Array(275)" unless offset is below the
  // parent's size, so an empty remainder is refused.
  ConstArray(const ConstArray& parent, uint32_t offset);

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

  // Throws std::out_of_range("Array(392)") unless [offset, offset + length) lies in the
  // view. A length of 0 at the end is allowed.
  void check(uint32_t offset, uint32_t length) const {
    if (!byte_view_detail::fits(size_, offset, length)) throwOutOfRange();
  }


 private:
  [[noreturn]] static void throwOutOfRange();

  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};
