#pragma once
// A map of named text values and the reader of the "Key: value" text files that
// fill it: the program configuration and the records of the data files.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Config {
 public:
  using Map = std::map<std::string, std::string>;

  Config() = default;
  Config(const Config&) = default;
  Config& operator=(const Config&) = default;
  ~Config();

  void clear();

  // With keepExisting set, a key already present is left alone and the result is false.
  bool set(const std::string& key, const std::string& value, bool keepExisting);
  bool setCString(const std::string& key, const char* value, bool keepExisting);
  bool setInt(const std::string& key, int value, bool keepExisting);
  bool setInt64(const std::string& key, int64_t value, bool keepExisting);
  bool setLiteral(const std::string& key, const char* value, bool keepExisting);

  // `value` is untouched when the key is absent.
  bool get(const std::string& key, std::string& value) const;
  // Numbers are read as a stream reads them: leading white space, an optional
  // sign, the digits; text after them is ignored. False when the key is absent,
  // no number starts the text, or it does not fit; `value` is then untouched.
  bool getInt(const std::string& key, int& value) const;
  bool getInt64(const std::string& key, int64_t& value) const;
  bool contains(const std::string& key) const;

  std::string value(const std::string& key, const char* defaultValue) const;
  int intValue(const std::string& key, int defaultValue) const;
  int64_t int64Value(const std::string& key, int64_t defaultValue) const;

  const Map& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  Map entries_;
};

// Text format, one entry per line:  Key: value  ` comment
// Blank lines and lines starting with the comment character are skipped. Only the
// first colon separates key and value, so values may hold colons; blanks around
// key and value are dropped. Parsing stops at the first bad line (no colon, or a
// repeated key); what was stored before it stays.

bool loadConfig(Config& target, const char* path, char commentChar);
bool parseConfig(Config& target, const char* text, size_t length, char commentChar);

// Each line whose key is `recordKey` starts a new record; lines before the first
// one belong to the first record, and a text without any gives no record. Records
// are appended to `output`, which is never cleared.
bool loadConfigRecords(std::vector<Config>& output, const char* path, const char* recordKey,
                       char commentChar);
bool parseConfigRecords(std::vector<Config>& output, const char* recordKey, const char* text,
                        size_t length, char commentChar);
