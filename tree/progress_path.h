#pragma once
// The path a progress window shows while a tree is built or walked. Only its last
// levels are shown, so that making the text costs the same at any depth: a line of
// thousands of nested names would be unreadable anyway, and building it for every
// folder of a deep tree would take time in the square of the depth.
#include <cstddef>
#include <string>
#include <vector>

namespace tree {

constexpr size_t kProgressPathLevels = 32;

// The names joined with "\", after "...\" when levels above them were left out.
std::string progressPathText(const std::vector<std::string>& lastLevels, bool levelsAbove);

// A path from the first level below the root down, cut to its last kProgressPathLevels.
std::string progressPathText(const std::vector<std::string>& path);

}  // namespace tree
