#pragma once
// The charsets of names found inside files (ARJ archive names, ID3 tags), and the
// conversion to UTF-8 that keeps the valid beginning of a broken text.
#include <cstdint>
#include <string>

// Converts `length` bytes from `charset` to UTF-8. On a broken sequence only the
// valid prefix is kept; an unusable charset gives an empty text. Never throws.
std::string convertToUtf8(const char* bytes, int32_t length, const char* charset);

namespace cbr {

class Charsets {
 public:
  static Charsets& instance();

  const std::string& arjName() const { return arjName_; }
  const std::string& id3v1() const { return id3v1_; }
  const std::string& id3v2() const { return id3v2_; }
  void setArjName(const std::string& name) { arjName_ = name; }
  void setId3v1(const std::string& name) { id3v1_ = name; }
  void setId3v2(const std::string& name) { id3v2_ = name; }

 private:
  Charsets() = default;
  std::string arjName_ = "CP850";
  std::string id3v1_ = "CP850";
  std::string id3v2_ = "ISO8859-1";
};

}  // namespace cbr
