#pragma once
// A case-insensitive wildcard pattern ("*" any run, "?" one character).
#include <glib.h>

class WildcardMask {
 public:
  explicit WildcardMask(const char* pattern);
  ~WildcardMask();
  WildcardMask(const WildcardMask&) = delete;
  WildcardMask& operator=(const WildcardMask&) = delete;

  // True when the whole name matches, ignoring case.
  bool matches(const char* name) const;

 private:
  GPatternSpec* spec_;
};
