#pragma once
// A compact list of named values kept in one byte string, so that it can be
// copied, compared and saved as a unit. Saved scans store the string as it is,
// so its layout must not change. Entries lie end to end:
//   [key length: 1 byte][value length: 1 byte][key bytes][value bytes]
// Keys and values are at most 255 bytes. Numbers are stored as raw values of
// 1, 4 or 8 bytes, little-endian; the value length tells their type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class AttributeList {
 public:
  static constexpr size_t npos = std::string::npos;

  AttributeList() = default;
  AttributeList(const AttributeList&) = default;
  AttributeList& operator=(const AttributeList&) = default;
  ~AttributeList() = default;

  void clear() { data_.clear(); }
  bool empty() const { return data_.empty(); }

  // Position of the first entry with this key, or npos. A string whose entry
  // lengths run past its end ends the walk there.
  size_t find(std::string_view key) const;

  std::string get(std::string_view key, const std::string& defaultValue) const;
  // The typed readers look only at the value length: any other length gives the default.
  uint8_t getByte(std::string_view key, uint8_t defaultValue) const;
  int32_t getInt32(std::string_view key, int32_t defaultValue) const;
  int64_t getInt64(std::string_view key, int64_t defaultValue) const;

  // Adds an entry at the end without looking for an existing one. Keys and
  // values longer than 255 bytes are cut (and logged).
  void append(std::string_view key, const void* value, uint32_t length);
  // Removes the first entry with this key, if any.
  void erase(std::string_view key);

  // Each replaces any entry of the key by a new one at the end of the list.
  void set(std::string_view key, const std::string& value);
  void setCString(std::string_view key, const char* value);
  void setByte(std::string_view key, uint8_t value);
  void setInt32(std::string_view key, int32_t value);
  void setInt64(std::string_view key, int64_t value);

  // The whole encoded string, as saved with a scan.
  const std::string& encoded() const { return data_; }
  void setEncoded(const std::string& data) { data_ = data; }

  bool operator==(const AttributeList& other) const { return data_ == other.data_; }
  bool operator!=(const AttributeList& other) const { return data_ != other.data_; }

 protected:
  // Removes the whole entry that starts at `pos` (as returned by find).
  void eraseEntry(size_t pos);

 private:
  // The value bytes of the key's entry; false when absent.
  bool findValue(std::string_view key, std::string_view& value) const;

  std::string data_;
};
