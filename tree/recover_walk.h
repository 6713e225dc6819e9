#pragma once
// The recover walk: hands every tagged file of a tree to a sink, writes the report
// of what it did in the listing's format, marks files that were split or recovered
// with errors, untags the files recovered without error and asks whether to go on
// when the sink fails.
#include "foundation/progress.h"
#include "tree/recoverer.h"
#include "tree/report_walker.h"
#include "tree/tree_walks.h"

#include <ostream>
#include <string>
#include <vector>

namespace tree {

class ParserRecover : public ParserReport {
 public:
  // The tree, the sink and the report stream must outlive the walker. ui asks the
  // questions; without one nobody can answer, so a sink failure only fails its file
  // (marked and counted as an error) and the walk goes on.
  ParserRecover(Map* map, std::ostream* report, Recoverer* recoverer, FrTreeInterface* ui);
  ~ParserRecover() override;

  // Recovers every tagged, shown file of the tree and writes the report body:
  // one block per directory holding tagged files, then the totals of what was
  // recovered or attempted.
  void run();

  int splitFileCount() const { return splitFiles_; }
  int errorFileCount() const { return errorFiles_; }

  void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) override;
  // Only tagged directories hold anything to recover.
  bool shouldDescend(MapIterator& cursor) override;

  // Asks whether to go on after a sink failure, unless the user said not to ask
  // again or there is no user; No throws InterruptedException.
  void askToContinue(const Recoverer::Exception& failure);

 private:
  // One file's line, its recovery and its marks.
  void recoverFile(MapIterator& cursor, const std::vector<std::string>& path, ParserCounts& selected);

  Recoverer* recoverer_;
  ParserSelect untagger_;
  int errorFiles_ = 0;
  int splitFiles_ = 0;
  bool dontAskAgain_ = false;
};

}  // namespace tree
