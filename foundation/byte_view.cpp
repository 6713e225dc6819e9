/*
 * Makes narrower views of a parent view by moving a pointer, without copying bytes, and throws
 * std::out_of_range when the part does not fit. The bytes must therefore outlive every view of
 * them.
 */
#include "foundation/byte_view.h"

#include <cstring>
#include <stdexcept>

Array::Array(const Array& parent, uint32_t offset, uint32_t length) : data_(parent.data_), size_(length) {
  if (!byte_view_detail::fits(parent.size_, offset, length)) throw std::out_of_range("Array(23)");
  data_ += offset;
}

Array::Array(const Array& parent, uint32_t offset) : data_(parent.data_), size_(0) {
  // An offset equal to the size throws too, so a tail view has at least one byte.
  if (offset >= parent.size_) throw std::out_of_range("Array(15)");
  data_ += offset;
  size_ = parent.size_ - offset;
}

// The caller must have tested the range. Skipping length 0 keeps a null source away from memcpy.
void Array::copyIn(uint32_t offset, const void* source, uint32_t length, Unchecked) {
  if (length != 0) std::memcpy(data_ + offset, source, length);
}

void Array::throwOutOfRange() { throw std::out_of_range("Array(47)"); }

ConstArray::ConstArray(const ConstArray& parent, uint32_t offset, uint32_t length)
    : data_(parent.data_), size_(length) {
  if (!byte_view_detail::fits(parent.size_, offset, length)) throw std::out_of_range("Array(283)");
  data_ += offset;
}

ConstArray::ConstArray(const ConstArray& parent, uint32_t offset) : data_(parent.data_), size_(0) {
  if (offset >= parent.size_) throw std::out_of_range("Array(275)");
  data_ += offset;
  size_ = parent.size_ - offset;
}

void ConstArray::throwOutOfRange() { throw std::out_of_range("Array(392)"); }
