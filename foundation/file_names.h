#pragma once
// Making names that a destination accepts: forbidden characters, device
// names, length limits and unique names.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// Replaces what a destination refuses or what could leave the destination
// folder (separators, NUL, control characters, "." and "..", device names,
// a trailing blank or dot, broken UTF-8) with "_". Never leaves the name empty.
void makeSafeFileName(std::string& name);

// When `name` has more than `maxBytes` bytes it becomes "~" and the longest
// tail that fits, cut at a character start.
void truncateNameBytes(std::string& name, int maxBytes);
// When `name` has more than `maxChars` UTF-8 characters it becomes "~" and its
// last maxChars - 1 characters.
void truncateNameChars(std::string& name, int maxChars);

// Finds a name under `folder` (which ends in a separator) that `isFree`
// accepts: the name itself, else stem-N.ext for N from 1 to maxTries. On
// failure the name is left unchanged and the result is false.
bool makeUniqueName(const std::string& folder, std::string& name,
                    const std::function<bool(const std::string&)>& isFree, int maxTries);

// makeUniqueName without a highest number, for a writer that may meet the same
// name thousands of times: the numbers tried for a name go on after the last one
// given for it, so each equal name costs a few tries, not one more than the one
// before. Every number tried and refused is a name the folder already holds, so
// the search ends.
class UniqueNames {
 public:
  bool make(const std::string& folder, std::string& name, const std::function<bool(const std::string&)>& isFree);

 private:
  std::unordered_map<std::string, uint64_t> lastNumbers_;  // by folder + wanted name
};

// The components joined with "\" (the program's display form of a path).
std::string joinPathComponents(const std::vector<std::string>& components);
