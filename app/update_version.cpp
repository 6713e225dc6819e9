/*
 * Orders version texts by splitting each into its digit runs and comparing these pairwise from the
 * left until one pair differs. Numbers stay strings throughout, so their length has no limit.
 */
#include "app/update_version.h"

#include <vector>

namespace {

// The runs of decimal digits, leading zeros dropped ("0" stays "0"), so that
// numbers of any length compare without overflow: first by length, then by digit.
std::vector<std::string> numbersOf(const std::string& text) {
  std::vector<std::string> numbers;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    size_t first = start;
    while (first + 1 < at && text[first] == '0') ++first;
    // At least one digit is left: "007" gives "7" and "000" gives "0".
    numbers.push_back(text.substr(first, at - first));
  }
  return numbers;
}

int compareNumbers(const std::string& a, const std::string& b) {
  // With leading zeros gone, the longer number is the larger: "10" beats "9", though it sorts
  // before it as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = numbersOf(a);
  const std::vector<std::string> right = numbersOf(b);
  const size_t count = left.size() > right.size() ? left.size() : right.size();
  for (size_t index = 0; index < count; ++index) {
    // Both choices yield a temporary string, which the const reference keeps alive for this turn.
    const std::string& x = index < left.size() ? left[index] : std::string("0");
    const std::string& y = index < right.size() ? right[index] : std::string("0");
    if (const int order = compareNumbers(x, y)) return order;
  }
  return 0;
}

bool isNewerVersion(const std::string& offered, const std::string& current) {
  return !numbersOf(offered).empty() && compareVersions(offered, current) > 0;
}
