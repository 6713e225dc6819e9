/*
 * Writes the body of a listing while the inherited walk moves through the tree. run sets up the
 * cursor and the progress window and starts the walk, whose levels are written by visitLevel. Each
 * entry there is counted twice, once for its level's line and once in the statistics that run
 * prints as totals at the end.
 */
#include "tree/report_walker.h"

#include "foundation/i18n.h"
#include "tree/report_lines.h"

#include <memory>

namespace tree {

// Neither pointer is owned. The report stream is used without a null test, so it must exist for as
// long as the walk runs.
ParserReport::ParserReport(Map* map, std::ostream* report, bool details, FrTreeInterface* ui)
    : Parser(map), report_(report), ui_(ui), details_(details) {}

ParserReport::~ParserReport() = default;

void ParserReport::run() {
  OwnedPointer<MapIterator> cursor = createIterator(topPosition, true, false);
  // When there is nothing to step down to, not even the totals are written.
  if (!cursor->down()) return;

  std::unique_ptr<InterfaceCallback> window;
  if (ui_) window = ui_->createProgress(_("Creating Report"));
  // Declared after the window, so it is destroyed first, while the callback it was given still
  // exists. Without a ui it is given null.
  const AttachedCallback attached(*this, window.get());
  // Lives outside the try block, so the counts gathered before an interruption are still there for
  // the totals.
  ParserStatistics statistics;
  std::vector<std::string> path;
  try {
    walk(*cursor, path, statistics);
  } catch (const InterruptedException&) {
    writeInterrupted(*report_);
  }
  // Any other error passes on, and a body that broke off gets no totals.
  writeTotals(*report_, statistics.all);
}

// The cursor must already stand on the level's first entry, because the loop writes before it
// moves on.
void ParserReport::visitLevel(MapIterator& cursor, const std::vector<std::string>& path,
                              ParserStatistics& statistics) {
  std::ostream& out = *report_;
  writeDirectoryHeader(out, path);
  // The level's own entries; statistics also collects them for the walk's sums.
  ParserCounts level;
  uint64_t lines = 0;
  do {
    writeLine(out, cursor, details_);
    out.put('\n');
    countElement(level, cursor);
    countElement(statistics.all, cursor);
    // Polls after the line is complete and counted, so an interruption here leaves no half line
    // and the totals match the lines written. A level of 250 entries polls after 100 and 200; one
    // of 99 does not poll here. The interrupted level gets no counts line.
    if (++lines % kLinesPerPoll == 0) check();
  } while (cursor.next());
  writeLevelTotals(out, level);
}

void ParserReport::writeDirectoryHeader(std::ostream& out, const std::vector<std::string>& path) {
  writeDirectoryHeaderText(out, path);
}

void ParserReport::writeLine(std::ostream& out, MapIterator& cursor, bool details) {
  const bool directory = cursor.isDirectory();
  // A directory's size is not asked for; the 0 is never printed, as the column shows "<DIR>".
  writeNameAndSize(out, cursor.name(), directory, directory ? 0 : cursor.size());
  if (details) {
    writeAddressColumns(out, cursor.address(), cursor.lba(), statusColumn(cursor));
  } else {
    writeTimeColumn(out, cursor.time());
  }
}

std::string ParserReport::statusColumn(MapIterator& cursor) {
  std::string word;
  const bool wantText = true;
  cursor.statusText(word, wantText);
  return statusColumnText(cursor.isDeleted(), word, cursor.hasUnreadable());
}

void ParserReport::writeLevelTotals(std::ostream& out, const ParserCounts& counts) {
  writeLevelTotalsText(out, counts.bytes, counts.files, counts.folders);
}

void ParserReport::writeTotals(std::ostream& out, const ParserCounts& counts) {
  writeTotalsText(out, counts.bytes, counts.files, counts.folders);
}

void ParserReport::writeInterrupted(std::ostream& out) { writeInterruptedText(out); }

std::ostream& printCounts(std::ostream& out, const ParserCounts& counts) {
  writeCountsText(out, counts.bytes, counts.files, counts.folders);
  return out;
}

}  // namespace tree
