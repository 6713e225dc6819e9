/*
 * Turns a list of names into one display line, marking it when leading names were dropped.
 */
#include "tree/progress_path.h"

#include "foundation/file_names.h"

namespace tree {

std::string progressPathText(const std::vector<std::string>& lastLevels, bool levelsAbove) {
  const std::string joined = joinPathComponents(lastLevels);
  return levelsAbove ? "...\\" + joined : joined;
}

std::string progressPathText(const std::vector<std::string>& path) {
  if (path.size() <= kProgressPathLevels) return progressPathText(path, false);
  // The size exceeds 32 here, so the start stays inside the vector; 33 names lose one.
  const std::vector<std::string> last(path.end() - kProgressPathLevels, path.end());
  return progressPathText(last, true);
}

}  // namespace tree
