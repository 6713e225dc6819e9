// The evidence map keeps its entries in the order of their sectors however they are
// added, one per sector as a map does, and finds them by sector.
#include "scan/scan_evidence_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

ScanEvidence runOf(uint32_t sectors) {
  ScanEvidence evidence;
  evidence.directoryRun.sectors = sectors;
  return evidence;
}

std::vector<uint32_t> keysOf(const ScanEvidenceMap& map) {
  std::vector<uint32_t> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

TEST(ScanEvidenceMap, EntriesStayInSectorOrderOnePerSectorTheFirstKept) {
  ScanEvidenceMap map;
  // Appended, then below the last, at the front, and at sectors already taken.
  for (uint32_t key : {10u, 20u, 30u, 25u, 5u, 0xFFFFFFFFu}) EXPECT_TRUE(map.emplace(key, runOf(key)).second) << key;
  EXPECT_FALSE(map.emplace(20, runOf(99)).second);
  EXPECT_FALSE(map.insert({5, runOf(99)}).second);
  EXPECT_EQ(map.emplace_hint(map.end(), 25, runOf(99))->second.directoryRun.sectors, 25u);
  map[15].directoryRun.sectors = 15;
  EXPECT_EQ(keysOf(map), (std::vector<uint32_t>{5, 10, 15, 20, 25, 30, 0xFFFFFFFFu}));
  for (const auto& entry : map) EXPECT_EQ(entry.second.directoryRun.sectors, entry.first) << "the first entry stays";

  EXPECT_EQ(map.lower_bound(20)->first, 20u);
  EXPECT_EQ(map.lower_bound(21)->first, 25u);
  EXPECT_EQ(map.upper_bound(20)->first, 25u);
  EXPECT_EQ(map.lower_bound(0)->first, 5u);
  EXPECT_EQ(map.upper_bound(0xFFFFFFFFu), map.end());
  EXPECT_EQ(map.find(21), map.end());
  EXPECT_EQ(map.count(30), 1u);
  EXPECT_EQ(map.count(31), 0u);
  EXPECT_EQ(map.at(10).directoryRun.sectors, 10u);
  EXPECT_THROW(map.at(11), std::out_of_range);

  EXPECT_EQ(map.erase(15u), 1u);
  EXPECT_EQ(map.erase(15u), 0u);
  map.erase(map.lower_bound(25), map.end());
  EXPECT_EQ(keysOf(map), (std::vector<uint32_t>{5, 10, 20}));
  map.clear();
  EXPECT_TRUE(map.empty());
}

}  // namespace
