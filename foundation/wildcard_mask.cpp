#include "foundation/wildcard_mask.h"

#include <string>

namespace {

// GLib's case mapping walks UTF-8 by lead bytes, so broken text is repaired first.
std::string lowerCase(const char* text) {
  if (!text) return std::string();
  gchar* valid = g_utf8_validate(text, -1, nullptr) ? g_strdup(text) : g_utf8_make_valid(text, -1);
  gchar* lower = g_utf8_strdown(valid, -1);
  std::string result = lower;
  g_free(lower);
  g_free(valid);
  return result;
}

}  // namespace

WildcardMask::WildcardMask(const char* pattern) : spec_(g_pattern_spec_new(lowerCase(pattern).c_str())) {}

WildcardMask::~WildcardMask() { g_pattern_spec_free(spec_); }

bool WildcardMask::matches(const char* name) const {
  if (!name) return false;
  return g_pattern_spec_match_string(spec_, lowerCase(name).c_str());
}
