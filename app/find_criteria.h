#pragma once
// What Find File looks for; the browser keeps it, so the dialog opens with the
// last search.
#include <cstdint>
#include <string>

struct FindCriteria {
  std::string pattern = "*.txt";  // UTF-8, "*" is the wildcard
  bool modifiedBetween = false;   // whether the time range applies
  uint32_t from = 315532800;      // 1980-01-01 00:00:00 UTC
  uint32_t to = 1577836800;       // 2020-01-01 00:00:00 UTC
};
