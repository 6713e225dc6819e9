/*
 * Readers that present other readers as one run of bytes: a movable window, a fixed range,
 * components laid end to end, and striped sets. Each is set up first, which fixes its size, and
 * read then checks the request against that size before translating the offset for the source or
 * component. A setup that is refused logs a line and leaves the earlier state in place. The
 * striped readers share one read loop and differ in place, which maps a block number to a
 * component and a row.
 */
#include "devices/composite_readers.h"

#include "foundation/debug_log.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace dt {
namespace {

// A missing component counts as empty, so it adds nothing to a JBOD and brings a stripe set's size
// down to 0.
uint64_t componentSize(const CountedPointer<Reader>& component) {
  return component.get() ? component->size() : 0;
}

// The bytes each member of a stripe set contributes: the smallest component,
// cut to whole blocks so that no stripe reaches past a member's end. The block
// size is not 0.
uint64_t memberSize(const Components& components, uint64_t blockSize) {
  uint64_t smallest = std::numeric_limits<uint64_t>::max();
  for (const CountedPointer<Reader>& component : components) smallest = std::min(smallest, componentSize(component));
  // With a smallest component of 1000 bytes and blocks of 512, each member contributes 512.
  return smallest / blockSize * blockSize;
}

// members * memberBytes, or false when the product does not fit 64 bits.
bool stripedSize(uint64_t members, uint64_t memberBytes, uint64_t& size) {
  // Dividing the limit finds an overflow before it happens; the test for 0 guards that division.
  if (memberBytes != 0 && members > std::numeric_limits<uint64_t>::max() / memberBytes) return false;
  size = members * memberBytes;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

ReaderReader::ReaderReader(Reader* source) : source_(source) { setSize(source_ ? source_->size() : 0); }

bool ReaderReader::setWindow(uint64_t start, uint64_t maxLength) {
  const uint64_t sourceSize = source_ ? source_->size() : 0;
  // A start equal to the size is refused too, so an empty source never gets a window.
  if (start >= sourceSize) {
    *debugLog << "ReaderReader(19): " << start << ' ' << maxLength << ' ' << sourceSize << '\n';
    return false;
  }
  start_ = start;
  setSize(std::min(maxLength, sourceSize - start));
  return true;
}

bool ReaderReader::read(uint64_t offset, void* buffer, uint64_t length) {
  // A reader without a source has size 0, but an empty read may still fit that, hence the separate
  // test for null.
  if (!rangeFits(offset, length, size()) || !source_) {
    *debugLog << "ReaderReader(30): " << offset << ' ' << length << ' ' << size() << '\n';
    return false;
  }
  // start + size never passes the source's size, so the sum cannot wrap.
  if (!source_->read(start_ + offset, buffer, length)) {
    *debugLog << "ReaderReader(34): " << offset << ' ' << start_ << ' ' << length << '\n';
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

bool ReaderRange::init(const CountedPointer<Reader>& component, uint64_t start, uint64_t length) {
  // Unlike setWindow, a range reaching past the component's end is refused, not cut short.
  if (!component.get() || !rangeFits(start, length, component->size())) {
    *debugLog << "ReaderRange(17)\n";
    return false;
  }
  component_ = component;
  start_ = start;
  setSize(length);
  return true;
}

bool ReaderRange::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!rangeFits(offset, length, size()) || !component_.get()) {
    *debugLog << "ReaderRange(29)\n";
    return false;
  }
  if (!component_->read(start_ + offset, buffer, length)) {
    *debugLog << "ReaderRange(33)\n";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

bool ReaderJBOD::setComponents(const Components& components) {
  uint64_t total = 0;
  for (const CountedPointer<Reader>& component : components) {
    const uint64_t size = componentSize(component);
    // Comparing with the room left keeps the sum from wrapping.
    if (size > std::numeric_limits<uint64_t>::max() - total) {
      *debugLog << "ReaderJBOD(17)\n";
      return false;
    }
    total += size;
  }
  components_ = components;
  setSize(total);
  return true;
}

bool ReaderJBOD::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!rangeFits(offset, length, size())) {
    *debugLog << "ReaderJBOD(23)\n";
    return false;
  }
  // Without this an empty read at the very end would pass every component and reach the throw
  // below.
  if (length == 0) return true;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (CountedPointer<Reader>& component : components_) {
    const uint64_t size = componentSize(component);
    // For components of 100 and 50 bytes, offset 120 skips the first and becomes 20 in the second.
    // A null component has size 0, so it is skipped here and never dereferenced.
    if (offset >= size) {
      offset -= size;
      continue;
    }
    const uint64_t n = std::min(size - offset, length);
    if (!component->read(offset, out, n)) {
      *debugLog << "ReaderJBOD(35)\n";
      return false;
    }
    length -= n;
    if (length == 0) return true;
    out += n;
    // Whatever is left continues at the first byte of the next component.
    offset = 0;
  }
  // Component sizes are asked again on every read, so this is reached only when they now add up to
  // less than the total taken in setComponents.
  throw std::runtime_error("ReaderJBOD(45)");
}

// ---------------------------------------------------------------------------

bool StripedReader::initStripes(const Components& components, uint64_t blockSize) {
  // At least one member must remain for data. This also keeps the subtraction below from wrapping
  // and memberSize from seeing an empty list.
  if (components.size() < parityMembers_ + 1) {
    *debugLog << name_ << "(19)\n";
    return false;
  }
  // Without a block nothing could be read: every read would throw.
  if (blockSize == 0) {
    *debugLog << name_ << "(22)\n";
    return false;
  }
  uint64_t size = 0;
  if (!stripedSize(components.size() - parityMembers_, memberSize(components, blockSize), size)) {
    *debugLog << name_ << "(25)\n";
    return false;
  }
  components_ = components;
  blockSize_ = blockSize;
  setSize(size);
  return true;
}

bool StripedReader::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!rangeFits(offset, length, size())) {
    *debugLog << name_ << "(38)\n";
    return false;
  }
  if (blockSize_ == 0) throw std::runtime_error(std::string(name_) + "(41)");
  if (components_.size() <= parityMembers_) throw std::runtime_error(std::string(name_) + "(45)");
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t block = offset / blockSize_;
  uint64_t inBlock = offset % blockSize_;
  // One pass handles the part of the request inside one block. When a later block fails, the
  // blocks before it have already been written to the buffer.
  while (length > 0) {
    uint64_t component = 0;
    uint64_t row = 0;
    place(block, component, row);
    const uint64_t k = std::min(blockSize_ - inBlock, length);
    // The size counts whole blocks of every member, so this stays inside the component.
    if (!components_[component]->read(row * blockSize_ + inBlock, out, k)) {
      *debugLog << name_ << '(' << readFailureLine_ << ")\n";
      return false;
    }
    out += k;
    length -= k;
    ++block;
    // Only the first block can be entered midway.
    inBlock = 0;
  }
  return true;
}

// Blocks go round the members in turn: with 3 members, block 7 is on component 1 in row 2.
void ReaderRAID0::place(uint64_t block, uint64_t& component, uint64_t& row) const {
  component = block % members();
  row = block / members();
}

void ReaderRAID5::place(uint64_t block, uint64_t& component, uint64_t& row) const {
  const uint64_t dataPerRow = members() - 1;
  row = block / dataPerRow;
  // Parity starts on the last member and moves one down per row, returning to the last after
  // member 0. The remainder is at most dataPerRow, so the subtraction cannot go below 0.
  const uint64_t parity = dataPerRow - row % members();
  const uint64_t j = block % dataPerRow;
  // Data blocks fill the row in order and step over the parity member. With 4 members, block 5 is
  // in row 1 with parity on 2, so j = 2 gives component 3, while block 4 stays on component 1.
  component = j < parity ? j : j + 1;
}

}  // namespace dt
