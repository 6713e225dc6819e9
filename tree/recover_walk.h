#pragma once
// The recover walk: hands every tagged file of a tree to a sink, writes the report
// of what it did in the listing's format, marks files that were split or recovered
// with errors, untags the files recovered without error and asks whether to go on
// when the sink fails. A file of which the sink left nothing on the destination is
// also marked as not written, with the cause.
//
// The report is handed on as files go (see setReportFlush), so that a run stopped
// in any way leaves a report of every file handled until then.
//
// A sink may settle its files later, several at a time (see recoverer.h). Each
// file's line, its marks and its untagging are then held back until the sink says
// whether the file reached the disk, and the report is written in walk order.
#include "foundation/progress.h"
#include "tree/recoverer.h"
#include "tree/report_walker.h"
#include "tree/tree_walks.h"

#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <sstream>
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

  // Called to write what the report stream buffers out to its file: at most every
  // kReportFlushInterval as files are reported, before every question and at the
  // end of a run.
  void setReportFlush(std::function<void()> flush) { flushReport_ = std::move(flush); }
  static constexpr std::chrono::milliseconds kReportFlushInterval{250};

  int splitFileCount() const { return splitFiles_; }
  // Files marked " (recovered with errors)", those not written included.
  int errorFileCount() const { return errorFiles_; }
  // Files the sink failed of which nothing stands on the destination.
  int notWrittenFileCount() const { return notWrittenFiles_; }
  // The message of the first sink failure of the last run, "" when none failed.
  const std::string& firstFailure() const { return firstFailure_; }
  // What the last run put on the disk whole: the files and bytes of the files
  // recovered without error, and the folders the sink made for them.
  const ParserCounts& recoveredCounts() const { return recovered_; }
  // Whether the last run was ended by the user (Cancel, or No to going on).
  bool interrupted() const { return interrupted_; }
  // The tree's directory sectors that could not be read, as the last run's report
  // states them after its totals.
  uint64_t unreadDirectorySectors() const { return unreadDirectorySectors_; }

  void visitLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) override;
  // Only tagged directories hold anything to recover.
  bool shouldDescend(MapIterator& cursor) override;

  // Asks whether to go on after a sink failure, unless the user said not to ask
  // again or there is no user; No throws InterruptedException.
  void askToContinue(const Recoverer::Exception& failure);

 private:
  // A recovered file whose line is not written yet.
  struct HeldFile {
    std::string text;  // the report after the file before, up to the end of this one's line
    MapPosition position;
    uint64_t size;
    bool split;
    bool ok;         // neither the tree nor the sink failed it so far
    bool unsettled;  // the sink has not said yet whether it reached the disk
    bool notWritten = false;  // the sink failed it and left nothing of it
    std::string cause;        // the system's text for that failure
  };

  // One file's line, its recovery and its marks.
  void recoverFile(MapIterator& cursor, const std::vector<std::string>& path, ParserCounts& selected);
  // Writes the held files in order, each that waits for the sink once the sink
  // settled it: while the sink wants to, or every one with settleAll. With ask a
  // failed sync asks whether to go on (No throws InterruptedException, the failed
  // file still held). The text after the last held file follows when none is left.
  void release(bool settleAll, bool ask);
  // The file's line with its marks; untags it when it was recovered whole.
  void writeHeld(const HeldFile& file);
  // Keeps what the failure tells of the file and of the run.
  void noteFailure(HeldFile& file, const Recoverer::Exception& failure);
  // Whether a failure would be put to the user.
  bool willAsk() const;
  // Everything handled so far into the report and out to its file, then the question.
  void writeOutAndAsk(const Recoverer::Exception& failure);
  void flushReport();

  Recoverer* recoverer_;
  ParserSelect untagger_;
  std::deque<HeldFile> held_;
  std::ostringstream pending_;  // the report after the last held file's line
  int errorFiles_ = 0;
  int splitFiles_ = 0;
  int notWrittenFiles_ = 0;
  std::string firstFailure_;
  std::function<void()> flushReport_;
  std::chrono::steady_clock::time_point lastFlush_;
  ParserCounts recovered_;
  bool interrupted_ = false;
  bool dontAskAgain_ = false;
  uint64_t unreadDirectorySectors_ = 0;
};

}  // namespace tree
