#pragma once
// Readers that present other readers as one source: a window on a reader the
// caller keeps alive, and the software-defined drives (a range of one component,
// components laid end to end, RAID 0 and RAID 5 stripe sets). Components are
// shared, so one may serve several drives, and may themselves be composites.
// A read failure is one log line and false; a configuration found broken at read
// time throws std::runtime_error.
#include "devices/reader.h"
#include "foundation/pointers.h"

#include <cstdint>
#include <vector>

namespace dt {

using Components = std::vector<CountedPointer<Reader>>;

// A window [start, start + size) on a reader that is not owned.
class ReaderReader : public Reader {
 public:
  // A window over the whole source.
  explicit ReaderReader(Reader* source);

  // Needs start below the source's size; the window ends at the source's end at
  // the latest. On failure the window stays as it was.
  bool setWindow(uint64_t start, uint64_t maxLength);

  bool read(uint64_t offset, void* buffer, uint64_t length) override;

 private:
  Reader* source_;
  uint64_t start_ = 0;
};

// A byte range of one component.
class ReaderRange : public Reader {
 public:
  // The range must lie inside the component; a length of 0 is accepted.
  bool init(const CountedPointer<Reader>& component, uint64_t start, uint64_t length);

  bool read(uint64_t offset, void* buffer, uint64_t length) override;

 private:
  CountedPointer<Reader> component_;
  uint64_t start_ = 0;
};

// Components laid end to end.
class ReaderJBOD : public Reader {
 public:
  // Fails only when the sizes add up to more than 64 bits can count.
  bool setComponents(const Components& components);

  bool read(uint64_t offset, void* buffer, uint64_t length) override;

 private:
  Components components_;
};

// Components striped in blocks. Each member counts only the whole blocks of the
// smallest component. A block size of 0 is refused at set-up; a reader never set
// up throws on every read.
class StripedReader : public Reader {
 public:
  bool read(uint64_t offset, void* buffer, uint64_t length) override;

 protected:
  // `name` tags the log lines and exceptions; `parityMembers` is how many
  // members of each row hold no data.
  StripedReader(const char* name, uint64_t parityMembers, int readFailureLine)
      : name_(name), parityMembers_(parityMembers), readFailureLine_(readFailureLine) {}
  bool initStripes(const Components& components, uint64_t blockSize);
  uint64_t members() const { return components_.size(); }
  // Where logical block `block` lies: its component and its row (the block
  // index within that component).
  virtual void place(uint64_t block, uint64_t& component, uint64_t& row) const = 0;

 private:
  const char* name_;
  uint64_t parityMembers_;
  int readFailureLine_;
  Components components_;
  uint64_t blockSize_ = 0;
};

// Block b lies on component b mod n. Needs one component at least.
class ReaderRAID0 : public StripedReader {
 public:
  ReaderRAID0() : StripedReader("ReaderRAID0", 0, 51) {}
  bool init(const Components& components, uint64_t blockSize) { return initStripes(components, blockSize); }

 protected:
  void place(uint64_t block, uint64_t& component, uint64_t& row) const override;
};

// Rotating parity, left-asymmetric: row r has its parity on component
// (n - 1) - (r mod n), and its data blocks fill the other components in
// ascending order. Parity is never read, nor used to rebuild. Needs two
// components at least.
class ReaderRAID5 : public StripedReader {
 public:
  ReaderRAID5() : StripedReader("ReaderRAID5", 1, 57) {}
  bool init(const Components& components, uint64_t blockSize) { return initStripes(components, blockSize); }

 protected:
  void place(uint64_t block, uint64_t& component, uint64_t& row) const override;
};

}  // namespace dt
