#pragma once
// One signature of the patterns file "cbr.files": bytes at a fixed place in a
// 512-byte sector, the modules that confirm and measure what starts there, the
// largest size such a file may have and the type name its files get.
#include "carving/file_module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cbr {

class Pattern {
 public:
  static constexpr uint32_t kMaxBytes = 64;
  static constexpr uint32_t kSectorBytes = 512;
  static constexpr uint64_t kDefaultMaxSize = 100000000;

  Pattern() = default;

  const std::string& type() const { return type_; }
  void setType(const std::string& type) { type_ = type; }
  int32_t offset() const { return offset_; }
  uint32_t length() const { return length_; }
  const uint8_t* bytes() const { return bytes_; }
  FileModule* scanModule() const { return scanModule_; }
  void setScanModule(FileModule* module) { scanModule_ = module; }
  FileModule* analyzeModule() const { return analyzeModule_; }
  void setAnalyzeModule(FileModule* module) { analyzeModule_ = module; }
  uint64_t maxSize() const { return maxSize_; }
  void setMaxSize(uint64_t size) { maxSize_ = size; }

  // Stores the signature when it lies wholly inside one sector: at most 64 bytes,
  // offset not negative, offset + length at most 512 (worked out in 64 bits).
  // Otherwise nothing changes and std::runtime_error "Patterns(58)" is thrown.
  void setBytes(int64_t offset, const void* bytes, uint32_t length);

  // Whether the signature bytes agree (no bytes always agree) and then the scan
  // module, if any, accepts the sector. data is the sector's first byte; `available`
  // bytes may be read from it, at least 512.
  bool matches(const uint8_t* data, uint32_t available) const;
  // The byte test alone.
  bool bytesMatch(const uint8_t* data) const;

 private:
  std::string type_;
  int32_t offset_ = 0;
  uint32_t length_ = 0;
  uint8_t bytes_[kMaxBytes] = {};
  FileModule* scanModule_ = nullptr;
  FileModule* analyzeModule_ = nullptr;
  uint64_t maxSize_ = 0;
};

// Decodes the escaped byte text of a "Pattern" value: a backslash followed by one to
// three octal digits (at most 255), by x and one or two hexadecimal digits, by one of
// n t v b r f a, or by a second backslash; every other byte stands for itself.
// Throws std::runtime_error "CString(28)" (octal above 255), "CString(42)" (x
// without a digit), "CString(60)" (x with three or more digits) or "CString(86)"
// (any other escape, or a backslash at the end).
std::string decodeCString(const char* text);

// Appends one record per record of the patterns file at `path`, in file order,
// with module pointers into the table (which must outlive the records). Every
// problem throws std::runtime_error; records appended before it stay:
// "PatternsFile(17)" the file cannot be read or parsed, "PatternsFile(38)" /
// "PatternsFile(47)" an unknown scan / analyze module name, "PatternsFile(53)" a
// Max Size of 0 or less, plus the errors of setBytes and decodeCString.
void loadPatternsFile(const std::string& path, FileModules* modules, std::vector<Pattern>& patterns);

}  // namespace cbr
