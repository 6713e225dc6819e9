#pragma once
// Builds a description string: "key=value" pairs joined by "|", each value escaped
// so that it may hold any text (file names with "|" or "%" included).
#include <string>

class DescriptionBuilder {
 public:
  // Appends one pair; the key is taken as it is, the value is escaped.
  DescriptionBuilder& add(const std::string& key, const std::string& value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// "type=file|id=" followed by the escaped path.
std::string fileDescription(const std::string& path);
