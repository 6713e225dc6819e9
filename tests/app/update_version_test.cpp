/*
 * Checks that versions are ordered by their numbers alone, with the text around them ignored.
 */
#include "app/update_version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpdateVersion, NumbersDecideInOrderWhateverTheNames) {
  struct Case {
    std::string offered;
    std::string current;
    bool newer;
  };
  // Missing parts count as zero, so 1.2 equals 1.2.0, and leading zeros do not matter: 00120 beats
  // 119. The row beyond 64 bits rules out comparing through a plain integer conversion.
  const Case cases[] = {
      {"Quarvik v110714", "Quarvik v20000", true},   // byte-wise "v2" would sort after "v1"
      {"Quarvik v20000", "Quarvik v110714", false},
      {"Quarvik v110714", "Quarvik v110714", false},
      {"Quarvik v110715", " v110714", true},          // the current one without a program name
      {"Quarvik v110714", " v110714", false},
      {"Quarvik v110713", " v110714", false},
      {"Quarvik 1.10", "Quarvik 1.9", true},
      {"Quarvik 1.2", "Quarvik 1.2.0", false},
      {"Quarvik 1.2.1", "Quarvik 1.2", true},
      {"Quarvik v00120", "Quarvik v119", true},
      {"Quarvik v99999999999999999999999", "Quarvik v99999999999999999999998", true},  // beyond 64 bits
      {"Quarvik beta", "Quarvik v1", false},           // no number: never newer
      {"Quarvik v2", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNewerVersion(c.offered, c.current), c.newer) << c.offered << " / " << c.current;
  }
  // Zero means equal, even though the names differ.
  EXPECT_EQ(compareVersions("a 7", "b 7"), 0);
}

}  // namespace
