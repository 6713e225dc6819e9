#pragma once
// Small owning holders used instead of raw new and delete at the call sites.
// None of them is thread-safe; the program is single-threaded.
#include <glib-object.h>
#include <glib.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace pointers_detail {
// The counter of a CountedPointer lives out of line, so the compiler does not
// mistake one holder's use of a shared counter for a use after another holder
// freed it.
int32_t* newShareCount();
// Drops one share; frees the counter and returns true when it was the last.
bool dropShare(int32_t* count);
}  // namespace pointers_detail

// Shared owner of one heap object. The counter is allocated separately and exists
// for every holder, also for a null one. The last holder deletes the object through
// the held type, so hold polymorphic objects by a base with a virtual destructor.
template <typename T>
class CountedPointer {
 public:
  explicit CountedPointer(T* object = nullptr) : object_(object) {
    try {
      count_ = pointers_detail::newShareCount();
    } catch (...) {
      delete object;
      throw;
    }
  }

  CountedPointer(const CountedPointer& other) : object_(other.object_), count_(other.count_) { ++*count_; }

  // Shares an object held as a derived type.
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  CountedPointer(const CountedPointer<U>& other)  // implicit, like a pointer upcast
      : object_(other.object_), count_(other.count_) {
    ++*count_;
  }

  ~CountedPointer() { release(); }

  CountedPointer& operator=(const CountedPointer& other) {
    CountedPointer copy(other);
    swap(copy);
    return *this;
  }

  void swap(CountedPointer& other) {
    std::swap(object_, other.object_);
    std::swap(count_, other.count_);
  }

  // The old object is released as by the destructor, before the call returns.
  void reset(T* object = nullptr) {
    CountedPointer fresh(object);
    swap(fresh);
  }

  T* get() { return object_; }
  const T* get() const { return object_; }
  T* operator->() { return object_; }
  const T* operator->() const { return object_; }
  T& operator*() { return *object_; }
  const T& operator*() const { return *object_; }

  // Number of holders sharing the object (1 for a fresh holder, also of null).
  int32_t useCount() const { return *count_; }

 private:
  template <typename U>
  friend class CountedPointer;

  void release() {
    if (pointers_detail::dropShare(count_)) delete object_;
  }

  T* object_;
  int32_t* count_;
};

// Sole owner of one polymorphic object.
template <typename T>
class OwnedPointer {
 public:
  explicit OwnedPointer(T* object = nullptr) : object_(object) {}
  OwnedPointer(OwnedPointer&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  OwnedPointer& operator=(OwnedPointer&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedPointer(const OwnedPointer&) = delete;
  OwnedPointer& operator=(const OwnedPointer&) = delete;
  ~OwnedPointer() { delete object_; }

  // Deletes the held object, then holds the new one.
  void reset(T* object = nullptr) {
    T* old = object_;
    object_ = object;
    if (old != object) delete old;
  }
  // Gives up ownership without deleting.
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }

 private:
  T* object_;
};

// Sole owner of a byte buffer allocated with new[].
class ScopedArray {
 public:
  explicit ScopedArray(uint8_t* buffer = nullptr) : buffer_(buffer) {}
  ScopedArray(const ScopedArray&) = delete;
  ScopedArray& operator=(const ScopedArray&) = delete;
  ~ScopedArray() { delete[] buffer_; }

  // Releases the current buffer, then holds the new one.
  void reset(uint8_t* buffer = nullptr) {
    uint8_t* old = buffer_;
    buffer_ = buffer;
    if (old != buffer) delete[] old;
  }
  // Exchanges the held buffer with the variable's value.
  void swap(uint8_t*& buffer) { std::swap(buffer_, buffer); }

  uint8_t* get() const { return buffer_; }

 private:
  uint8_t* buffer_;
};

// Closes a directory handle that was opened successfully.
class GDirHandle {
 public:
  explicit GDirHandle(GDir* dir) : dir_(dir) {}
  GDirHandle(const GDirHandle&) = delete;
  GDirHandle& operator=(const GDirHandle&) = delete;
  ~GDirHandle() {
    if (dir_) g_dir_close(dir_);
  }
  GDir* get() const { return dir_; }

 private:
  GDir* dir_;
};

// Drops one reference to a non-null GObject (a file, a file-information object...).
class GObjectRef {
 public:
  explicit GObjectRef(gpointer object) : object_(G_OBJECT(object)) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (object_) g_object_unref(object_);
  }
  GObject* get() const { return object_; }

 private:
  GObject* object_;
};

// Frees a GLib-allocated string.
class GCharsHolder {
 public:
  explicit GCharsHolder(gchar* text) : text_(text) {}
  GCharsHolder(const GCharsHolder&) = delete;
  GCharsHolder& operator=(const GCharsHolder&) = delete;
  ~GCharsHolder() { g_free(text_); }
  gchar* get() const { return text_; }

 private:
  gchar* text_;
};
