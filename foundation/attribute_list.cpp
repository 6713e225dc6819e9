/*
 * Stores and looks up small named values by walking one byte string from its start, entry by
 * entry. The getters share findValue and fall back to the caller's default, while the setters
 * erase the first match and append a new entry, so setting a value moves it to the end. Because
 * equality compares the raw string, two lists with the same values in a different order are
 * unequal.
 */
#include "foundation/attribute_list.h"

#include "foundation/byte_order.h"
#include "foundation/debug_log.h"

#include <algorithm>

namespace {

constexpr size_t kMaxLength = 255;
constexpr size_t kHeaderSize = 2;

}  // namespace

// A key of 2 bytes with a 4-byte value takes 2 + 2 + 4 = 8 bytes, so the next entry starts 8
// further on. pos never passes size, which keeps the unsigned subtraction from wrapping.
size_t AttributeList::find(std::string_view key) const {
  const size_t size = data_.size();
  size_t pos = 0;
  while (size - pos >= kHeaderSize) {
    // Through uint8_t because char may be signed: a length of 200 would otherwise turn negative.
    const size_t keyLength = static_cast<uint8_t>(data_[pos]);
    const size_t valueLength = static_cast<uint8_t>(data_[pos + 1]);
    const size_t entryLength = kHeaderSize + keyLength + valueLength;
    // A string from a saved scan may be damaged: an entry running past the end ends the walk.
    if (entryLength > size - pos) return npos;
    if (keyLength == key.size() && data_.compare(pos + kHeaderSize, keyLength, key) == 0) return pos;
    pos += entryLength;
  }
  return npos;
}

// The view points into data_ and is valid only until the list changes. value is left untouched
// when the key is absent.
bool AttributeList::findValue(std::string_view key, std::string_view& value) const {
  const size_t pos = find(key);
  if (pos == npos) return false;
  const size_t keyLength = static_cast<uint8_t>(data_[pos]);
  const size_t valueLength = static_cast<uint8_t>(data_[pos + 1]);
  value = std::string_view(data_).substr(pos + kHeaderSize + keyLength, valueLength);
  return true;
}

std::string AttributeList::get(std::string_view key, const std::string& defaultValue) const {
  std::string_view value;
  if (!findValue(key, value)) return defaultValue;
  return std::string(value);
}

uint8_t AttributeList::getByte(std::string_view key, uint8_t defaultValue) const {
  std::string_view value;
  if (!findValue(key, value) || value.size() != 1) return defaultValue;
  return static_cast<uint8_t>(value[0]);
}

int32_t AttributeList::getInt32(std::string_view key, int32_t defaultValue) const {
  std::string_view value;
  if (!findValue(key, value) || value.size() != 4) return defaultValue;
  return static_cast<int32_t>(readLittleEndian32(value.data(), 0));
}

int64_t AttributeList::getInt64(std::string_view key, int64_t defaultValue) const {
  std::string_view value;
  if (!findValue(key, value) || value.size() != 8) return defaultValue;
  return static_cast<int64_t>(readLittleEndian64(value.data(), 0));
}

// A null value is stored as an empty one, whatever the length says. Both lengths are cut before
// they are written, since each has to fit its single byte.
void AttributeList::append(std::string_view key, const void* value, uint32_t length) {
  if (key.size() > kMaxLength) {
    *debugLog << "Attributes(51): " << key.size() << '\n';
    key = key.substr(0, kMaxLength);
  }
  size_t valueLength = value ? length : 0;
  if (valueLength > kMaxLength) {
    *debugLog << "Attributes(55): " << valueLength << '\n';
    valueLength = kMaxLength;
  }
  // This may move the string, so neither key nor value may point into this list.
  data_.reserve(data_.size() + kHeaderSize + key.size() + valueLength);
  data_.push_back(static_cast<char>(key.size()));
  data_.push_back(static_cast<char>(valueLength));
  data_.append(key.data(), key.size());
  data_.append(static_cast<const char*>(value), valueLength);
}

void AttributeList::eraseEntry(size_t pos) {
  if (pos >= data_.size() || data_.size() - pos < kHeaderSize) return;
  const size_t entryLength = kHeaderSize + static_cast<uint8_t>(data_[pos]) +
                             static_cast<uint8_t>(data_[pos + 1]);
  // The clamp matters for a damaged entry whose lengths run past the end: the rest of the string
  // is then removed.
  data_.erase(pos, std::min(entryLength, data_.size() - pos));
}

void AttributeList::erase(std::string_view key) {
  const size_t pos = find(key);
  if (pos != npos) eraseEntry(pos);
}

void AttributeList::set(std::string_view key, const std::string& value) {
  erase(key);
  // Limits the size before narrowing; a plain cast would turn 2^32 into 0 instead of letting
  // append cut the value.
  append(key, value.data(), static_cast<uint32_t>(std::min<size_t>(value.size(), UINT32_MAX)));
}

// Null is stored as an empty value, so the key is still present afterwards.
void AttributeList::setCString(std::string_view key, const char* value) {
  const std::string_view text = value ? std::string_view(value) : std::string_view();
  erase(key);
  append(key, text.data(), static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX)));
}

void AttributeList::setByte(std::string_view key, uint8_t value) {
  erase(key);
  append(key, &value, 1);
}

// Going through bytes makes the saved form independent of the machine: -2 is stored as FE FF FF
// FF.
void AttributeList::setInt32(std::string_view key, int32_t value) {
  uint8_t bytes[4];
  writeLittleEndian32(bytes, 0, static_cast<uint32_t>(value));
  erase(key);
  append(key, bytes, sizeof bytes);
}

void AttributeList::setInt64(std::string_view key, int64_t value) {
  uint8_t bytes[8];
  writeLittleEndian64(bytes, 0, static_cast<uint64_t>(value));
  erase(key);
  append(key, bytes, sizeof bytes);
}
