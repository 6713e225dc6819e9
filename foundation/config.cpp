/*
 * Parses "key: value" text into one Config or a list of them and gives typed access to the
 * entries. A single parser walks the text and passes each pair to a Callback, which decides where
 * it is stored and may stop the parse. Values are kept as text and become numbers only when read.
 * The load functions read the whole file first, then use the same parsers. A failure is logged at
 * each level it passes through, and entries stored before it stay.
 */
#include "foundation/config.h"

#include "foundation/debug_log.h"
#include "foundation/file_system.h"

#include <locale>
#include <sstream>

namespace {

// Reads a number exactly as a stream does, but never through a user locale
// (which could accept digit grouping).
template <typename Number>
bool readNumber(const std::string& text, Number& value) {
  // Leading blanks are skipped and reading stops at the first character that does not fit, so "12
  // kB" reads as 12. Text without a number, or a number out of range for the type, fails and
  // leaves value untouched.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  Number number{};
  if (!(in >> number)) return false;
  value = number;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Receives the entries of a text in order; returning false stops the parse.
class Callback {
 public:
  virtual bool onEntry(const std::string& key, const std::string& value) = 0;
  virtual ~Callback() = default;
};

// Stores entries straight into the caller's Config. A key that is already there, from this text or
// from before the parse, is refused and ends the parse.
class CallbackConfig : public Callback {
 public:
  explicit CallbackConfig(Config* target) : target_(target) {}

  bool onEntry(const std::string& key, const std::string& value) override {
    if (target_->set(key, value, true)) return true;
    *debugLog << "Config(90): " << key << " " << value << '\n';
    return false;
  }

 private:
  Config* target_;
};

// Splits the entries into records, each starting at recordKey. With the key "name", the lines
// name, size, name, size give two records. The last one has no following key to close it, so the
// destructor delivers it; the output is complete only once this object is gone.
class CallbackConfigs : public Callback {
 public:
  CallbackConfigs(std::vector<Config>* output, const char* recordKey)
      : output_(output), recordKey_(recordKey ? recordKey : "") {}
  // A copy would deliver the same open record a second time from its own destructor.
  CallbackConfigs(const CallbackConfigs&) = delete;
  CallbackConfigs& operator=(const CallbackConfigs&) = delete;

  // The record in progress is kept even when the parse failed.
  ~CallbackConfigs() override {
    if (recordOpen_) output_->push_back(current_);
  }

  bool onEntry(const std::string& key, const std::string& value) override {
    if (key == recordKey_) {
      if (recordOpen_) {
        // The finished record goes out before the new key is stored, so the key below lands in the
        // emptied Config as the first entry of the next record.
        output_->push_back(current_);
        current_.clear();
      } else {
        // Lines before the first record key belong to the first record.
        recordOpen_ = true;
      }
    }
    // Repeated keys are refused within a record only; the next record may use them again.
    if (current_.set(key, value, true)) return true;
    *debugLog << "Config(127): " << key << " " << value << '\n';
    return false;
  }

 private:
  std::vector<Config>* output_;
  std::string recordKey_;
  bool recordOpen_ = false;
  Config current_;
};

// Handles one entry per pass and returns true only when the end is reached between entries. With
// '#' as commentChar, "size : 12 # kB" gives the key "size" and the value "12". Quotes and escapes
// have no meaning, so a value cannot contain commentChar.
bool parseKeyValueText(const char* p, const char* end, char commentChar, Callback& sink) {
  for (;;) {
    while (p < end && (isBlank(*p) || isLineEnd(*p))) ++p;
    if (p == end) return true;

    if (*p == commentChar) {
      while (p < end && !isLineEnd(*p)) ++p;
      continue;
    }

    const char* const keyStart = p;
    const char* colon = p;
    while (colon < end && *colon != ':' && *colon != commentChar && !isLineEnd(*colon)) ++colon;
    // The key scan also stops at a comment or line end, so a line whose colon comes only after
    // commentChar fails, as does one without a colon.
    if (colon == end || *colon != ':') {
      *debugLog << "Config(149): " << std::string(keyStart, end) << '\n';
      return false;
    }
    const char* keyEnd = colon;
    while (keyEnd > keyStart && isBlank(keyEnd[-1])) --keyEnd;

    // Only the first colon separates; later ones belong to the value, so "time: 10:30" gives
    // "10:30". An empty value is accepted.
    const char* valueStart = colon + 1;
    while (valueStart < end && isBlank(*valueStart)) ++valueStart;
    const char* valueStop = valueStart;
    while (valueStop < end && *valueStop != commentChar && !isLineEnd(*valueStop)) ++valueStop;
    const char* valueEnd = valueStop;
    while (valueEnd > valueStart && isBlank(valueEnd[-1])) --valueEnd;

    const std::string key(keyStart, keyEnd);
    const std::string value(valueStart, valueEnd);
    if (!sink.onEntry(key, value)) {
      *debugLog << "Config(158): " << key << " " << value << '\n';
      return false;
    }

    // Continues from where the value scan stopped, not from the trimmed end. The line end itself
    // is left for the blank skipping at the top of the loop, which also takes care of "\r\n" and
    // empty lines.
    p = valueStop;
    while (p < end && !isLineEnd(*p)) ++p;  // a trailing comment
  }
}

}  // namespace

Config::~Config() = default;

void Config::clear() { entries_.clear(); }

// A new key is stored whatever keepExisting says. For a known key, true means refuse and return
// false, which is how the parsers detect duplicates; false means overwrite.
bool Config::set(const std::string& key, const std::string& value, bool keepExisting) {
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    entries_.emplace(key, value);
    return true;
  }
  if (keepExisting) return false;
  found->second = value;
  return true;
}

bool Config::setCString(const std::string& key, const char* value, bool keepExisting) {
  // A null value is stored as an empty string, so the key still counts as present.
  return set(key, value ? value : "", keepExisting);
}

bool Config::setInt(const std::string& key, int value, bool keepExisting) {
  return set(key, std::to_string(value), keepExisting);
}

bool Config::setInt64(const std::string& key, int64_t value, bool keepExisting) {
  return set(key, std::to_string(value), keepExisting);
}

bool Config::setLiteral(const std::string& key, const char* value, bool keepExisting) {
  return setCString(key, value, keepExisting);
}

bool Config::get(const std::string& key, std::string& value) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return false;
  value = found->second;
  return true;
}

// False covers both a missing key and text that is not a number; contains() tells the two apart.
// The caller's value is unchanged in both cases.
bool Config::getInt(const std::string& key, int& value) const {
  auto found = entries_.find(key);
  return found != entries_.end() && readNumber(found->second, value);
}

bool Config::getInt64(const std::string& key, int64_t& value) const {
  auto found = entries_.find(key);
  return found != entries_.end() && readNumber(found->second, value);
}

bool Config::contains(const std::string& key) const { return entries_.count(key) != 0; }

std::string Config::value(const std::string& key, const char* defaultValue) const {
  auto found = entries_.find(key);
  if (found != entries_.end()) return found->second;
  return defaultValue ? defaultValue : "";
}

int Config::intValue(const std::string& key, int defaultValue) const {
  int value = defaultValue;
  // An unreadable number gives the default just as a missing key does.
  return getInt(key, value) ? value : defaultValue;
}

int64_t Config::int64Value(const std::string& key, int64_t defaultValue) const {
  int64_t value = defaultValue;
  return getInt64(key, value) ? value : defaultValue;
}

bool parseConfig(Config& target, const char* text, size_t length, char commentChar) {
  CallbackConfig sink(&target);
  if (parseKeyValueText(text, text + length, commentChar, sink)) return true;
  *debugLog << "Config(172)\n";
  return false;
}

bool parseConfigRecords(std::vector<Config>& output, const char* recordKey, const char* text,
                        size_t length, char commentChar) {
  bool ok;
  {
    // The sink appends, so records already in output stay. After a failure output also holds the
    // finished records and the one in progress, cut off at the bad line.
    CallbackConfigs sink(&output, recordKey);
    ok = parseKeyValueText(text, text + length, commentChar, sink);
  }  // the sink hands over its last record here
  if (!ok) *debugLog << "Config(183)\n";
  return ok;
}

bool loadConfig(Config& target, const char* path, char commentChar) {
  std::string data;
  // Nothing has been parsed yet, so a read failure leaves target unchanged, unlike a parse failure
  // below.
  if (!readWholeFile(path, data)) {
    *debugLog << "Config(193): " << (path ? path : "") << '\n';
    return false;
  }
  if (parseConfig(target, data.data(), data.size(), commentChar)) return true;
  *debugLog << "Config(197)\n";
  return false;
}

bool loadConfigRecords(std::vector<Config>& output, const char* path, const char* recordKey,
                       char commentChar) {
  std::string data;
  if (!readWholeFile(path, data)) {
    *debugLog << "Config(208): " << (path ? path : "") << '\n';
    return false;
  }
  // Parsing copies keys and values into the records, so they do not depend on data after this
  // function returns.
  if (parseConfigRecords(output, recordKey, data.data(), data.size(), commentChar)) return true;
  *debugLog << "Config(212)\n";
  return false;
}
