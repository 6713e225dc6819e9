#pragma once
// The listing walker: writes the body of a file listing (one "Directory of" block
// per directory, one line per shown entry, the level's counts) and the totals.
// The caller writes the listing's head before run() and closes the file after it.
#include "foundation/progress.h"
#include "tree/tree_parser.h"

#include <ostream>
#include <string>
#include <vector>

namespace tree {

class ParserReport : public Parser {
 public:
  // details false: each line ends with the entry's time; true: with its address,
  // first sector and status. ui may be null (no progress window, no Cancel).
  ParserReport(Map* map, std::ostream* report, bool details, FrTreeInterface* ui);
  ~ParserReport() override;

  // Writes the body for every shown entry of the tree. Output errors are left in
  // the stream's state for the caller; Cancel ends the body with the interruption
  // block and the totals of what was walked.
  void run();

  void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) override;

  // The pieces of a listing, shared with the recover walk.
  static void writeDirectoryHeader(std::ostream& out, const std::vector<std::string>& path);
  // One entry line without its newline.
  static void writeLine(std::ostream& out, MapIterator& cursor, bool details);
  static std::string statusColumn(MapIterator& cursor);
  static void writeLevelTotals(std::ostream& out, const ParserCounts& counts);
  static void writeTotals(std::ostream& out, const ParserCounts& counts);
  static void writeInterrupted(std::ostream& out);

  // Lines of a level between two polls, so Cancel works in very large directories.
  static constexpr uint64_t kLinesPerPoll = 100;

 protected:
  std::ostream* report() const { return report_; }
  FrTreeInterface* ui() const { return ui_; }
  bool details() const { return details_; }

 private:
  std::ostream* report_;
  FrTreeInterface* ui_;
  bool details_;
};

// The size text of the bytes, " - ", then the files and folders with their words.
std::ostream& printCounts(std::ostream& out, const ParserCounts& counts);

}  // namespace tree
