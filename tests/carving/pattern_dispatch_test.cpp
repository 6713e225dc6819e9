#include "carving/pattern_dispatch.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Every pattern whose signature bytes agree with the sector, by the plain loop.
std::vector<uint32_t> plainMatches(const std::vector<cbr::Pattern>& patterns, const uint8_t* sector) {
  std::vector<uint32_t> result;
  for (uint32_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].matches(sector, 512)) result.push_back(i);
  }
  return result;
}

std::vector<uint32_t> dispatchedMatches(cbr::PatternDispatch& dispatch, const std::vector<cbr::Pattern>& patterns,
                                        const uint8_t* sector, std::vector<uint32_t>* candidates = nullptr) {
  std::vector<uint32_t> result;
  dispatch.forEachCandidate(sector, [&](uint32_t i) {
    if (candidates) candidates->push_back(i);
    if (patterns[i].matches(sector, 512)) result.push_back(i);
    return true;
  });
  return result;
}

// Over 200 patterns (more than three words of candidates) at a few offsets, with
// short and long signatures drawn from a small alphabet so that sectors drawn from
// it match often, and some patterns without bytes.
TEST(PatternDispatch, FindsExactlyWhatThePlainLoopFinds) {
  std::mt19937 random(1234);
  const uint32_t offsets[] = {0, 0, 0, 4, 8, 128, 448, 511};
  std::vector<cbr::Pattern> patterns(203);
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i % 29 == 5) continue;  // no bytes: a candidate everywhere
    const uint32_t offset = offsets[random() % 8];
    const uint32_t length = std::min<uint32_t>(1 + random() % 4, 512 - offset);
    uint8_t bytes[4];
    for (uint8_t& b : bytes) b = uint8_t('a' + random() % 3);
    patterns[i].setBytes(offset, bytes, length);
  }
  cbr::PatternDispatch dispatch(patterns);

  std::vector<uint8_t> sector(512);
  size_t matched = 0;
  for (int round = 0; round < 3000; ++round) {
    for (uint8_t& b : sector) b = uint8_t(round % 2 ? 'a' + random() % 3 : random());
    std::vector<uint32_t> candidates;
    const std::vector<uint32_t> fast = dispatchedMatches(dispatch, patterns, sector.data(), &candidates);
    ASSERT_EQ(fast, plainMatches(patterns, sector.data())) << "round " << round;
    matched += fast.size();
    // Candidates come once each, in file order.
    for (size_t k = 1; k < candidates.size(); ++k) ASSERT_LT(candidates[k - 1], candidates[k]);
  }
  EXPECT_GT(matched, 3000u);
}

TEST(PatternDispatch, OnlyPatternsWhoseFirstByteAgreesAreCandidates) {
  std::vector<cbr::Pattern> patterns(4);
  patterns[0].setBytes(0, "\xFF\xD8\xFF", 3);
  patterns[1].setBytes(0, "BM", 2);
  patterns[3].setBytes(510, "\x55\xAA", 2);
  cbr::PatternDispatch dispatch(patterns);
  std::vector<uint8_t> sector(512, 0);
  sector[0] = 0xFF;
  sector[510] = 0x55;
  std::vector<uint32_t> candidates;
  dispatch.forEachCandidate(sector.data(), [&](uint32_t i) {
    candidates.push_back(i);
    return true;
  });
  EXPECT_EQ(candidates, (std::vector<uint32_t>{0, 2, 3}));

  // The walk stops where the visitor says so.
  candidates.clear();
  dispatch.forEachCandidate(sector.data(), [&](uint32_t i) {
    candidates.push_back(i);
    return i < 2;
  });
  EXPECT_EQ(candidates, (std::vector<uint32_t>{0, 2}));
}

TEST(PatternDispatch, NoPatternsNoCandidates) {
  cbr::PatternDispatch dispatch{std::vector<cbr::Pattern>()};
  std::vector<uint8_t> sector(512, 0);
  bool called = false;
  dispatch.forEachCandidate(sector.data(), [&](uint32_t) { return called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
