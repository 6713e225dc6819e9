/*
 * Tests data against file signatures and loads those signatures from a configuration file.
 * loadPatternsFile turns each record into a Pattern: the text of its bytes goes through
 * decodeCString into setBytes, and module names are resolved to modules owned elsewhere. A bad
 * record ends the load with an exception whose text carries a fixed number.
 */
#include "carving/pattern.h"

#include "foundation/config.h"
#include "foundation/debug_log.h"

#include <cstring>
#include <stdexcept>

namespace cbr {

void Pattern::setBytes(int64_t offset, const void* bytes, uint32_t length) {
  // Keeps the bytes inside one sector. The sum is done in 64 bits before offset is narrowed, and a
  // throw leaves the pattern unchanged.
  if (length > kMaxBytes || offset < 0 || offset > int64_t(kSectorBytes) - int64_t(length)) {
    throw std::runtime_error("Patterns(58)");
  }
  offset_ = int32_t(offset);
  length_ = length;
  if (length != 0) std::memcpy(bytes_, bytes, length);
}

// Takes no length, so the caller must supply at least offset_ + length_ readable bytes; a whole
// sector is enough.
bool Pattern::bytesMatch(const uint8_t* data) const {
  return length_ == 0 || std::memcmp(data + offset_, bytes_, length_) == 0;
}

bool Pattern::matches(const uint8_t* data, uint32_t available) const {
  // The plain comparison runs first and spares the module's scan on most data. Without a scan
  // module the bytes alone decide.
  if (!bytesMatch(data)) return false;
  return !scanModule_ || scanModule_->scan(data, available);
}

namespace {

int octalDigit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of a one-letter escape, or -1.
int letterEscape(char c) {
  switch (c) {
    case 'n': return 10;
    case 't': return 9;
    case 'v': return 11;
    case 'b': return 8;
    case 'r': return 13;
    case 'f': return 12;
    case 'a': return 7;
    case '\\': return 92;
    default: return -1;
  }
}

// Does not return null: a missing module list counts as an unknown name and throws. The two
// numbers only label the log line and the exception.
FileModule* findModule(FileModules* modules, const std::string& name, int logLine, int throwLine) {
  FileModule* module = modules ? modules->find(name) : nullptr;
  if (!module) {
    *debugLog << "PatternsFile(" << logLine << "): " << name << '\n';
    throw std::runtime_error("PatternsFile(" + std::to_string(throwLine) + ")");
  }
  return module;
}

}  // namespace

std::string decodeCString(const char* text) {
  std::string out;
  for (const char* p = text; *p;) {
    if (*p != '\\') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (octalDigit(*p) >= 0) {
      int value = 0;
      // Takes up to three octal digits, so \101 gives 65, while \400 is 256 and throws.
      for (int n = 0; n < 3 && octalDigit(*p) >= 0; ++n) value = value * 8 + octalDigit(*p++);
      if (value > 255) throw std::runtime_error("CString(28)");
      out.push_back(char(value));
    } else if (*p == 'x') {
      ++p;
      if (hexDigit(*p) < 0) throw std::runtime_error("CString(42)");
      int value = 0;
      for (int n = 0; n < 2 && hexDigit(*p) >= 0; ++n) value = value * 16 + hexDigit(*p++);
      // A third hex digit is an error and not a literal character: \x4D4 throws.
      if (hexDigit(*p) >= 0) throw std::runtime_error("CString(60)");
      out.push_back(char(value));
    } else if (letterEscape(*p) >= 0) {
      out.push_back(char(letterEscape(*p++)));
    } else {
      // A backslash at the end of the text also lands here, so p does not run past the terminator.
      throw std::runtime_error("CString(86)");
    }
  }
  return out;
}

// Appends to `patterns`; when a later record throws, those already added remain.
void loadPatternsFile(const std::string& path, FileModules* modules, std::vector<Pattern>& patterns) {
  std::vector<Config> records;
  if (!loadConfigRecords(records, path.c_str(), "Type", '#')) {
    *debugLog << "PatternsFile(16): " << path << '\n';
    throw std::runtime_error("PatternsFile(17)");
  }
  for (const Config& record : records) {
    Pattern pattern;
    pattern.setType(record.value("Type", ""));
    const std::string bytes = record.value("Pattern", "");
    if (!bytes.empty()) {
      const std::string decoded = decodeCString(bytes.c_str());
      if (decoded.size() > Pattern::kMaxBytes) throw std::runtime_error("Patterns(58)");
      // Decoded bytes may include zeros, so the string's size is passed on. The offset is read
      // only when there are bytes to place.
      pattern.setBytes(record.int64Value("Pattern Offset", 0), decoded.data(), uint32_t(decoded.size()));
    }
    const std::string scanName = record.value("Scan File Module", "");
    if (!scanName.empty()) pattern.setScanModule(findModule(modules, scanName, 37, 38));
    const std::string analyzeName = record.value("Analyze File Module", "");
    if (!analyzeName.empty()) pattern.setAnalyzeModule(findModule(modules, analyzeName, 46, 47));
    // A size of 0 or less would give empty windows and empty files.
    const int64_t maxSize = record.int64Value("Max Size", int64_t(Pattern::kDefaultMaxSize));
    if (maxSize <= 0) {
      *debugLog << "PatternsFile(52): " << pattern.type() << ' ' << maxSize << '\n';
      throw std::runtime_error("PatternsFile(53)");
    }
    pattern.setMaxSize(uint64_t(maxSize));
    patterns.push_back(pattern);
  }
}

}  // namespace cbr
